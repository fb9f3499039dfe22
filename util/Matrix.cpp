#include "util/Matrix.h"

#include <sys/mman.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>

namespace sampling {

namespace {

// Gives `advice` for the whole pages of `page` bytes that lie inside `bytes` at `data`, if any.
void adviseWholePages(void* data, std::size_t bytes, std::uintptr_t page, int advice) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (first < last) {
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, advice));
    }
}

}  // namespace

void AdviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Refused advice changes nothing: the pages are then the usual ones.
    adviseWholePages(data, bytes, std::uintptr_t{1} << 21, MADV_HUGEPAGE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

void PrefaultPages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // A system without it refuses the advice, and the pages are taken as they are written.
    adviseWholePages(data, bytes, 4096, MADV_POPULATE_WRITE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

Matrix Reservmemdouble(int rows, int cols) { return Matrix(rows, cols); }

int min(int a, int b) { return a > b ? b : a; }

int max(int a, int b) { return a < b ? b : a; }

double fmin(double a, double b) { return b > a ? a : b; }

int toIntSaturated(double x) {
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
