// Owns the scanning of one number beyond the plain decimal: the signs, hexadecimal digits,
// special values and out-of-range values the C library's "%lf" takes, and the tokens it refuses.
#include "util/NumberScan.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace sampling::numberscan {
namespace {

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text[pos..] starts with `word` (lower case), ignoring case.
bool matchesWord(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

// End of "inf", "infinity", "nan" at pos (after the sign), or kNoNumber. The C library takes
// "infinity" whole or "inf" alone, and fails on a partial "infinity"; "nan" never takes a
// parenthesised tail.
std::size_t scanSpecial(std::string_view text, std::size_t pos) {
    if (lower(text[pos]) == 'n') return matchesWord(text, pos, "nan") ? pos + 3 : kNoNumber;
    if (!matchesWord(text, pos, "inf")) return kNoNumber;
    pos += 3;
    if (pos < text.size() && lower(text[pos]) == 'i') {
        return matchesWord(text, pos, "inity") ? pos + 5 : kNoNumber;
    }
    return pos;
}

// End of the digits, point and exponent that scanf collects for a decimal or hexadecimal
// number starting at pos (after the sign). `failed` is set when what was collected cannot be
// converted: nothing at all, a bare "0x" prefix or a lone point.
std::size_t scanDigits(std::string_view text, std::size_t pos, bool& hex, bool& failed) {
    const std::size_t begin = pos;
    const std::size_t n = text.size();
    bool gotDigit = false;
    bool gotDot = false;
    bool gotExponent = false;
    char exponentChar = 'e';
    hex = false;
    if (text[pos] == '0') {
        ++pos;
        if (pos < n && lower(text[pos]) == 'x') {
            hex = true;
            exponentChar = 'p';
            ++pos;
        } else {
            gotDigit = true;
        }
    }
    for (; pos < n; ++pos) {
        const char c = text[pos];
        if (isDigit(c) || (!gotExponent && hex && isHexDigit(c))) {
            gotDigit = true;
        } else if (gotExponent && lower(text[pos - 1]) == exponentChar && (c == '+' || c == '-')) {
            // a sign directly after the exponent letter belongs to the exponent
        } else if (gotDigit && !gotExponent && lower(c) == exponentChar) {
            gotExponent = true;
            gotDot = true;
        } else if (!gotDot && c == '.') {
            gotDot = true;
        } else {
            break;
        }
    }
    const std::size_t length = pos - begin;
    failed = length == 0 || (hex && length == 2) || (length == 1 && text[begin] == '.');
    return pos;
}

}  // namespace

double convert(std::string_view token, bool plainDecimal) {
    if (plainDecimal) {
        // from_chars takes no sign; negating afterwards is exact.
        const bool negative = token.front() == '-';
        const std::size_t skip = (token.front() == '-' || token.front() == '+') ? 1 : 0;
        double value = 0.0;
        const auto [ptr, ec] =
            std::from_chars(token.data() + skip, token.data() + token.size(), value);
        if (ec == std::errc()) return negative ? -value : value;
    }
    // Hexadecimal, special values and out-of-range results take the C library's own conversion.
    const std::string copy(token);
    return std::strtod(copy.c_str(), nullptr);
}

std::size_t scanOther(std::string_view text, std::size_t pos, double* value) {
    const std::size_t n = text.size();
    const std::size_t tokenBegin = pos;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos >= n) return kNoNumber;
    std::size_t end = kNoNumber;
    bool plainDecimal = false;
    const char first = lower(text[pos]);
    if (first == 'n' || first == 'i') {
        end = scanSpecial(text, pos);
    } else {
        bool hex = false;
        bool failed = false;
        end = scanDigits(text, pos, hex, failed);
        if (failed) end = kNoNumber;
        plainDecimal = !hex;
    }
    if (end != kNoNumber && value != nullptr) {
        *value = convert(text.substr(tokenBegin, end - tokenBegin), plainDecimal);
    }
    return end;
}

}  // namespace sampling::numberscan
