// Owns the scanning of one number: the token that the C library's "%lf" conversion takes at a
// position, its value, and the tokens it refuses. The common plain decimal is read here, inline,
// so that the line readers take it without a call per token; the rest is in NumberScan.cpp.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sampling {

/// What ScanNumber returns when no number can be read.
inline constexpr std::size_t kNoNumber = std::string_view::npos;

/// White space as the C locale's isspace sees it: what scanf skips before a number.
inline bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

namespace numberscan {

// A plain decimal token: its end and, when the digits allow it, its value.
struct PlainDecimal {
    std::size_t end = kNoNumber;
    bool exact = false;  ///< `value` holds the correctly rounded value
    double value = 0.0;
};

// Plain decimal token starting at pos (digits with at most one point, at least one digit, then
// an optional exponent with digits) when a blank, a NUL or the end follows it; end kNoNumber for
// anything else, which takes the full recognition. When the digits, read as one integer, and the
// power of ten are both exact doubles (at most 2^53, and 10^0 to 10^22), one multiplication or
// division rounds the value correctly, as the C library's conversion does; other tokens are left
// to it.
inline PlainDecimal plainDecimal(std::string_view text, std::size_t pos) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Up to 19 digits, leading zeros included, fit in 64 bits; longer tokens are left to the
    // library, and the wrapped sum they leave is never used.
    constexpr std::size_t kMaxDigits = 19;
    constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
    // An exponent that reaches this bound no longer counts exactly: the value is left to the
    // library.
    constexpr int kExponentLimit = 100000;
    const std::size_t n = text.size();
    const char* const data = text.data();
    std::size_t i = pos;
    std::uint64_t digits = 0;
    while (i < n && isDigit(data[i])) {
        digits = digits * 10 + static_cast<std::uint64_t>(data[i] - '0');
        ++i;
    }
    std::size_t count = i - pos;
    std::size_t fraction = 0;  // digits after the point
    if (i < n && data[i] == '.') {
        const std::size_t first = ++i;
        while (i < n && isDigit(data[i])) {
            digits = digits * 10 + static_cast<std::uint64_t>(data[i] - '0');
            ++i;
        }
        fraction = i - first;
        count += fraction;
    }
    PlainDecimal result;
    if (count == 0) return result;
    int exponent = 0;
    bool saturated = false;
    if (i < n && (data[i] == 'e' || data[i] == 'E')) {
        std::size_t e = i + 1;
        bool negative = false;
        if (e < n && (data[e] == '+' || data[e] == '-')) negative = data[e++] == '-';
        if (e >= n || !isDigit(data[e])) return result;
        for (; e < n && isDigit(data[e]); ++e) {
            if (exponent < kExponentLimit) {
                exponent = exponent * 10 + (data[e] - '0');
            } else {
                saturated = true;
            }
        }
        if (negative) exponent = -exponent;
        i = e;
    }
    if (!(i == n || isCSpace(data[i]) || data[i] == '\0')) return result;
    result.end = i;
    if (count > kMaxDigits || saturated) return result;
    if (digits == 0) {
        result.exact = true;
        return result;
    }
    const int power = exponent - static_cast<int>(fraction);
    if (digits <= kExactLimit && power >= -22 && power <= 22) {
        const double value = static_cast<double>(digits);
        result.value = power < 0 ? value / kPowers[-power] : value * kPowers[power];
        result.exact = true;
    }
    return result;
}

/// The C library's conversion of a token already recognised; `plainDecimal` tells a decimal
/// token, which a faster exact conversion may take.
double convert(std::string_view token, bool plainDecimal);

/// The full recognition of the token at pos (white space already skipped), for every token
/// that is not a plain decimal: sign, hexadecimal, "inf", "infinity", "nan". Returns its end, or
/// kNoNumber; stores its value when `value` is not null.
std::size_t scanOther(std::string_view text, std::size_t pos, double* value);

}  // namespace numberscan

/// One "%lf" conversion at text[start..]: skips leading white space as scanf does, recognises the
/// longest number the C library would take and stores its value when `value` is not null.
/// Returns the position just after the number, or kNoNumber when the conversion fails.
[[nodiscard]] inline std::size_t ScanNumber(std::string_view text,
                                            std::size_t start,
                                            double* value) {
    std::size_t pos = start;
    const std::size_t n = text.size();
    while (pos < n && isCSpace(text[pos])) ++pos;
    // The common token, a plain decimal up to a blank or the end, needs no recognition: its end
    // is plain to see.
    const bool negative = pos < n && text[pos] == '-';
    const numberscan::PlainDecimal plain =
        numberscan::plainDecimal(text, pos + (negative ? 1 : 0));
    if (plain.end != kNoNumber) {
        if (value != nullptr) {
            // The sign by its bit, not a branch: data change sign at random. The value is at
            // least +0, so this is its negation when negative.
            *value = plain.exact ? std::copysign(plain.value, negative ? -1.0 : 1.0)
                                 : numberscan::convert(text.substr(pos, plain.end - pos), true);
        }
        return plain.end;
    }
    return numberscan::scanOther(text, pos, value);
}

}  // namespace sampling
