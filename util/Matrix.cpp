/*
 * Clamps doubles and decimal text into the int range, beside two-value comparisons and a
 * zero-filled matrix maker; the functions share no state.
 */
#include "util/Matrix.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace sampling {

Matrix Reservmemdouble(int rows, int cols) { return Matrix(rows, cols); }

int min(int a, int b) { return a > b ? b : a; }

int max(int a, int b) { return a < b ? b : a; }

double fmin(double a, double b) { return b > a ? a : b; }

int toIntSaturated(double x) {
    // Tested first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

int atoiSaturated(const char* text) {
    if (text == nullptr) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;  // held within [INT_MIN, INT_MAX + 1], so never overflows
    // The negative limit is one larger: "2147483648" stops at 2147483647, while "-2147483648"
    // reaches its limit of 2147483648 and negates to exactly INT_MIN.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    while (std::isdigit(*p)) {
        value = value * 10 + (*p++ - '0');
        if (value >= limit) {
            value = limit;
            while (std::isdigit(*p)) ++p;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace sampling
