// Owns the line grammar of a data file: the end of the data, the NUL end, the tokens of a line,
// its column count and its values as a row.
#include "util/LineGrammar.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/NumberScan.h"

namespace sampling {
namespace {

// The common line, numbers that each fill a token, separated by blanks and ended by the line
// feed (CRLF included) or the end of the text: its column count and values in one go, exactly
// as the dimension scan and the value pass find them. Up to `limit` values go to `values`,
// `finite` telling whether they all are. -1 for any other line.
int readPlainLine(std::string_view line,
                  std::vector<double>& values,
                  std::size_t limit,
                  bool& finite) {
    values.clear();
    const std::size_t n = line.size();
    const auto atLineEnd = [&](std::size_t i) {
        return i == n || (line[i] == '\n' && i + 1 == n) ||
               (line[i] == '\r' && i + 2 == n && line[i + 1] == '\n');
    };
    finite = true;
    int count = 0;
    std::size_t pos = 0;
    for (;;) {
        while (pos < n && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (atLineEnd(pos)) return count;
        const char c = line[pos];
        if (!isDigit(c) && c != '-' && c != '+' && c != '.') return -1;
        double value = 0.0;
        const bool stored = static_cast<std::size_t>(count) < limit;
        const std::size_t end = ScanNumber(line, pos, stored ? &value : nullptr);
        if (end == kNoNumber ||
            (end < n && line[end] != ' ' && line[end] != '\t' && !atLineEnd(end))) {
            return -1;
        }
        if (stored) {
            values.push_back(value);
            if (!std::isfinite(value)) finite = false;
        }
        if (count == INT_MAX) return -1;
        ++count;
        pos = end;
    }
}

}  // namespace

// A line as the dimension scan reads it: a C string, which an embedded NUL ends.
std::string_view upToNul(std::string_view line) {
    const std::size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// A short line of blanks ends the data: at most 9 characters, terminator included, read as a C
// string. A line with a digit after its NUL is the exception: in UTF-16 text every line after
// the first starts with a NUL, and the file would otherwise be read as its first value alone.
bool endsData(std::string_view line) {
    // The common data line: longer than a short line with no NUL early on.
    if (line.size() > 9 && std::memchr(line.data(), '\0', 10) == nullptr) return false;
    const std::string_view text = upToNul(line);
    if (text.size() > 9) return false;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    const std::string_view rest = line.substr(text.size());
    return std::none_of(rest.begin(), rest.end(), [](char c) { return isDigit(c); });
}

// Of what follows a NUL only whether it holds a digit counts (endsData), and the row and the
// column count end at the NUL: a NUL tail squeezed to its first digit reads the same.
std::size_t squeezeAfterNul(char* line, std::size_t length) {
    const void* nul = std::memchr(line, '\0', length);
    if (nul == nullptr) return length;
    const auto tail = static_cast<std::size_t>(static_cast<const char*>(nul) - line) + 1;
    char* const end = line + length;
    char* const digit = std::find_if(line + tail, end, isDigit);
    if (digit == end) return tail;
    line[tail] = *digit;
    return tail + 1;
}

int countColumns(std::string_view line) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const std::size_t length = line.size();
    std::size_t pos = 0;
    while (pos < length && isBlank(line[pos])) ++pos;
    int count = 0;
    while (pos < length && count < INT_MAX) {
        const std::size_t end = ScanNumber(line, pos, nullptr);
        if (end == kNoNumber) return count;
        ++count;
        // The number need not fill its token: 1.0abc counts once. A number that starts right
        // here is part of its token, so the search for the token's end can start after it.
        if (!isCSpace(line[pos])) pos = end;
        while (pos < length && !isBlank(line[pos])) ++pos;
        while (pos < length && (isBlank(line[pos]) || line[pos] == '\n')) ++pos;
    }
    return count;
}

// Row i is read from line i. The dimension scan counts tokens, so a line such as "1-2 3" or
// "1 \r 2" can hold more or fewer values than it counts; reading on across the line end would
// then shift every later row silently, so such a line fails the read instead (unless it is the
// last row read, whose rest is never looked at). Two things fail it on every row, since the last
// row read would otherwise take wrong values: a token holding a second number, and a carriage
// return inside the line (a file whose lines end with CR alone is one long line). The first
// kept.size() values are stored. The row ends at a NUL, as the column count does; the NUL itself
// is text after the values.
RowRead readRow(std::string_view whole, int cols, std::span<double> kept) {
    const std::string_view line = upToNul(whole);
    // A carriage return other than the line's last character or the CR of its CRLF: lines
    // ended by CR alone, run together into one.
    const std::size_t cr = line.find('\r');
    if (cr != std::string_view::npos && cr + 1 < line.size() &&
        !(cr + 2 == line.size() && line[cr + 1] == '\n')) {
        return {};
    }
    std::size_t pos = 0;
    // True when the rest of the value's token, up to the next blank, holds a digit: a second
    // number ("1-2", "4/5", "4e5e6").
    const auto tokenHoldsMore = [&] {
        for (std::size_t i = pos; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) {
            if (isDigit(line[i])) return true;
        }
        return false;
    };
    for (int j = 0; j < cols; ++j) {
        double value = 0.0;  // the conversion skips the white space before the number
        const std::size_t end = ScanNumber(line, pos, &value);
        if (end == kNoNumber || !std::isfinite(value)) return {};
        pos = end;
        if (tokenHoldsMore()) return {};
        if (static_cast<std::size_t>(j) < kept.size()) kept[static_cast<std::size_t>(j)] = value;
    }
    while (pos < line.size() && isCSpace(line[pos])) ++pos;
    return {true, pos < line.size() || line.size() < whole.size()};
}

RowFault diagnoseRow(std::string_view whole, int cols) {
    using Kind = RowFault::Kind;
    // The row ends at a NUL, as readRow's does: the NUL is text after its values.
    const std::string_view line = upToNul(whole);
    const std::size_t cr = line.find('\r');
    if (cr != std::string_view::npos && cr + 1 < line.size() &&
        !(cr + 2 == line.size() && line[cr + 1] == '\n')) {
        return {Kind::kCarriageReturn, 0, line.substr(cr, 1)};
    }
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto tokenAt = [&](std::size_t from) {
        std::size_t to = from;
        while (to < line.size() && !isCSpace(line[to])) ++to;
        return line.substr(from, to - from);
    };
    std::size_t pos = 0;
    std::size_t previous = 0;  // where the previous value's token began
    for (int j = 0; j < cols; ++j) {
        while (pos < line.size() && isCSpace(line[pos])) ++pos;
        const std::size_t begin = pos;
        if (begin == line.size()) return {Kind::kMissing, j, {}};
        double value = 0.0;
        const std::size_t end = ScanNumber(line, pos, &value);
        if (end == kNoNumber) {
            // Right after a number ("1.0abc"), the text is the rest of that number's token.
            if (j > 0 && !isCSpace(line[begin - 1])) {
                return {Kind::kNotNumber, j - 1, tokenAt(previous)};
            }
            return {Kind::kNotNumber, j, tokenAt(begin)};
        }
        previous = begin;
        if (!std::isfinite(value)) return {Kind::kNotFinite, j, tokenAt(begin)};
        pos = end;
        for (std::size_t i = pos; i < line.size() && !isBlank(line[i]); ++i) {
            if (isDigit(line[i])) return {Kind::kHoldsMore, j, tokenAt(begin)};
        }
    }
    while (pos < line.size() && isCSpace(line[pos])) ++pos;
    if (pos < line.size()) {
        std::size_t to = line.size();
        while (to > pos && isCSpace(line[to - 1])) --to;
        return {Kind::kTextAfter, cols, line.substr(pos, to - pos)};
    }
    if (line.size() < whole.size()) return {Kind::kTextAfter, cols, whole.substr(line.size(), 1)};
    return {};
}

LineRead readLine(std::string_view line, std::vector<double>& plain, int maxValues) {
    LineRead read;
    read.plainCount =
        readPlainLine(line, plain, static_cast<std::size_t>(maxValues), read.finite);
    read.count = read.plainCount >= 0 ? read.plainCount : countColumns(upToNul(line));
    return read;
}

}  // namespace sampling
