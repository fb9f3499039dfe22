#include "util/Reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace sampling {
namespace {

constexpr std::size_t kNoNumber = std::string_view::npos;

// White space as the C locale's isspace sees it: what scanf skips before a number.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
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
PlainDecimal plainDecimal(std::string_view text, std::size_t pos) {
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

}  // namespace

std::size_t ScanNumber(std::string_view text, std::size_t start, double* value) {
    std::size_t pos = start;
    const std::size_t n = text.size();
    while (pos < n && isCSpace(text[pos])) ++pos;
    // The common token, a plain decimal up to a blank or the end, needs no recognition: its end
    // is plain to see.
    const bool negative = pos < n && text[pos] == '-';
    const PlainDecimal plain = plainDecimal(text, pos + (negative ? 1 : 0));
    if (plain.end != kNoNumber) {
        if (value != nullptr) {
            // The sign by its bit, not a branch: data change sign at random. The value is at
            // least +0, so this is its negation when negative.
            *value = plain.exact ? std::copysign(plain.value, negative ? -1.0 : 1.0)
                                 : convert(text.substr(pos, plain.end - pos), true);
        }
        return plain.end;
    }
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

int ReturnColonne(const char* line) {
    return line == nullptr ? 0 : ReturnColonne(std::string_view(line));
}

int ReturnColonne(std::string_view line) {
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

namespace {

// Lines of a data file, each with its line feed, of any length.
class FileLines {
  public:
    explicit FileLines(const std::string& path) : file_(std::fopen(path.c_str(), "r")) {}
    [[nodiscard]] bool opened() const { return file_ != nullptr; }
    [[nodiscard]] bool failed() const { return file_ == nullptr || std::ferror(file_.get()) != 0; }

    /// The next line, valid until the next call; false at the end of the file or on an error.
    bool next(std::string_view& line) {
        for (;;) {
            const char* data = buffer_.data();
            const void* feed = std::memchr(data + begin_, '\n', end_ - begin_);
            if (feed != nullptr) {
                const std::size_t stop =
                    static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
                line = std::string_view(data + begin_, stop - begin_);
                begin_ = stop;
                return true;
            }
            if (eof_) {
                if (begin_ == end_) return false;
                line = std::string_view(data + begin_, end_ - begin_);
                begin_ = end_;
                return true;
            }
            refill();
        }
    }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void refill() {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < kChunk) buffer_.resize(buffer_.size() * 2 + kChunk);
        const std::size_t got =
            std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
        end_ += got;
        if (got == 0) eof_ = true;
    }

    static constexpr std::size_t kChunk = 1 << 16;
    std::unique_ptr<std::FILE, Closer> file_;
    std::vector<char> buffer_ = std::vector<char>(kChunk);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Lines of text held in memory, each with its line feed.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : text_(text) {}
    [[nodiscard]] bool failed() const { return false; }
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t feed = text_.find('\n', pos_);
        const std::size_t stop = feed == std::string_view::npos ? text_.size() : feed + 1;
        line = text_.substr(pos_, stop - pos_);
        pos_ = stop;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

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

template <class Lines>
int extractDimension(Lines& lines, int& rows, int& cols) {
    int accepted = 0;
    int previous = 0;
    std::string_view line;
    while (lines.next(line)) {
        if (endsData(line)) break;
        const int count = ReturnColonne(upToNul(line));
        if (accepted > 0 && count != previous) {
            rows = accepted;
            cols = count;
            return -1;
        }
        previous = count;
        if (accepted == INT_MAX) break;  // no count beyond what an int holds
        ++accepted;
    }
    if (lines.failed()) return -1;
    rows = accepted;
    cols = previous;
    return accepted;
}

// What the value pass makes of one line as a row.
struct RowRead {
    bool valuesOk = false;   ///< the row's values are all there, finite, each alone in its token
    bool textAfter = false;  ///< something other than white space follows them
};

// Row i is read from line i. The dimension scan counts tokens, so a line such as "1-2 3" or
// "1 \r 2" can hold more or fewer values than it counts; reading on across the line end would
// then shift every later row silently, so such a line fails the read instead (unless it is the
// last row read, whose rest is never looked at). Two things fail it on every row, since the last
// row read would otherwise take wrong values: a token holding a second number, and a carriage
// return inside the line (a file whose lines end with CR alone is one long line). The first
// kept.size() values are stored.
RowRead readRow(std::string_view line, int cols, std::span<double> kept) {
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
    return {true, pos < line.size()};
}

template <class Lines>
int readValues(Lines& lines, int rows, int cols, Matrix& matrix) {
    const int kept = min(cols, matrix.cols());
    std::string_view line;
    for (int i = 0; i < rows; ++i) {
        if (!lines.next(line)) return 0;
        const RowRead row =
            readRow(line, cols, matrix.row(i).first(static_cast<std::size_t>(kept)));
        if (!row.valuesOk || (row.textAfter && i + 1 < rows)) return 0;
    }
    return 1;
}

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

// The limits of a reading with "no limit" made the largest count.
struct Limits {
    int maxRows;
    int usedCols;
    int maxValues;
};

Limits limitsOf(const ReadLimits& limits) {
    const auto orAll = [](int limit) { return limit == 0 ? INT_MAX : limit; };
    return {orAll(limits.maxRows), orAll(limits.usedCols), orAll(limits.maxValues)};
}

// One line as both passes see it: its column count and, for the common line, its values in
// `plain` (plainCount >= 0, `finite` telling whether they all are).
struct LineRead {
    int count = 0;
    int plainCount = -1;
    bool finite = true;
};

LineRead readLine(std::string_view line, std::vector<double>& plain, int maxValues) {
    LineRead read;
    read.plainCount =
        readPlainLine(line, plain, static_cast<std::size_t>(maxValues), read.finite);
    read.count = read.plainCount >= 0 ? read.plainCount : ReturnColonne(upToNul(line));
    return read;
}

// Appends the first `kept` values of a data line to `values`: those of the common line as it was
// read, the others read again in full.
RowRead appendRow(std::string_view line,
                  const LineRead& read,
                  const std::vector<double>& plain,
                  int kept,
                  MatrixValues<double>& values) {
    if (read.plainCount >= 0) {
        values.insert(values.end(), plain.begin(), plain.begin() + kept);
        return {read.finite, false};
    }
    const auto room = static_cast<std::size_t>(kept);
    values.resize(values.size() + room);
    return readRow(line, read.count, std::span<double>(values).last(room));
}

// Room for the rows the file's size suggests at its first line's length, so that the values
// are seldom moved. A quarter more: the first line may be longer than most, and room never
// touched costs no memory, where growing past it would copy every value read so far.
void reserveRows(MatrixValues<double>& values,
                 std::uintmax_t sizeHint,
                 std::size_t firstLength,
                 int maxRows,
                 int kept) {
    const std::uintmax_t rows = sizeHint / std::max<std::size_t>(firstLength, 1) * 5 / 4 + 16;
    values.reserve(static_cast<std::size_t>(
                       std::min<std::uintmax_t>(rows, static_cast<std::uintmax_t>(maxRows))) *
                   static_cast<std::size_t>(kept));
}

// The end of a reading of `rows` data lines of `cols` columns: the values are read when the
// count allows it, no row failed and text after the values, if any, comes on the last row read.
void finishRead(DataRead& read,
                int rows,
                int cols,
                const Limits& limits,
                bool valuesFailed,
                long long firstTextAfter,
                int kept,
                MatrixValues<double>& values) {
    read.scan = rows;
    read.rows = rows;
    read.cols = cols;
    if (cols < 1 || cols > limits.maxValues) return;
    const int rowsRead = min(rows, limits.maxRows);
    // Text after the values fails every row but the last one read.
    read.valuesRead = !valuesFailed && firstTextAfter >= rowsRead - 1 ? 1 : 0;
    if (read.valuesRead == 1) read.data = Matrix(rowsRead, kept, std::move(values));
}

template <class Lines>
DataRead readData(Lines& lines, std::uintmax_t sizeHint, const ReadLimits& limits) {
    const Limits limit = limitsOf(limits);
    DataRead read;
    int accepted = 0;
    int previous = 0;
    int kept = 0;
    bool reading = false;  // the values are read while they can still matter
    bool valuesFailed = false;
    int firstTextAfter = INT_MAX;
    MatrixValues<double> values;
    std::vector<double> plain;
    std::string_view line;
    while (lines.next(line)) {
        if (endsData(line)) break;
        const LineRead counted = readLine(line, plain, limit.maxValues);
        if (accepted > 0 && counted.count != previous) {
            read.rows = accepted;
            read.cols = counted.count;
            return read;
        }
        if (accepted == 0) {
            reading = counted.count >= 1 && counted.count <= limit.maxValues;
            kept = min(counted.count, limit.usedCols);
            if (reading) reserveRows(values, sizeHint, line.size(), limit.maxRows, kept);
        }
        previous = counted.count;
        if (reading && accepted < limit.maxRows) {
            const RowRead row = appendRow(line, counted, plain, kept, values);
            valuesFailed = !row.valuesOk;
            if (row.textAfter && firstTextAfter == INT_MAX) firstTextAfter = accepted;
            // A row that fails fails the read: the later rows no longer matter.
            if (valuesFailed) reading = false;
        }
        if (accepted == INT_MAX) break;  // no count beyond what an int holds
        ++accepted;
    }
    if (lines.failed()) return read;
    finishRead(read, accepted, previous, limit, valuesFailed, firstTextAfter, kept, values);
    return read;
}

// What one part of the text holds, each line taken as readData takes it, against the first
// line's column count.
struct PartRead {
    int lines = 0;             ///< data lines before the part's stop, or all of them
    bool ended = false;        ///< a short blank line ends the data in this part
    bool mismatched = false;   ///< a line's count differs from the first line's
    int mismatchCols = 0;      ///< that line's count
    int failedAt = INT_MAX;    ///< the first line whose values fail, among those read
    int textAfterAt = INT_MAX;  ///< the first line read with text after its values
};

// The first line's reading, which every part is measured against.
struct FirstLine {
    int count = 0;         ///< its column count
    int kept = 0;          ///< the values kept of each row
    bool reading = false;  ///< whether the values are read at all
};

// Stores the first `kept` values of a data line at `row`: those of the common line as it was
// read, the others read again in full.
RowRead storeRow(std::string_view line,
                 const LineRead& read,
                 const std::vector<double>& plain,
                 std::span<double> row) {
    if (read.plainCount >= 0) {
        std::copy_n(plain.begin(), row.size(), row.begin());
        return {read.finite, false};
    }
    return readRow(line, read.count, row);
}

// Reads `text`, the values of its first rows into `rows`, row after row (as many rows as it has
// room for). The parts' outcomes lie side by side: each is counted here and written once by the
// caller, or every line would take the cache line from the threads of the next parts.
PartRead readPart(std::string_view text,
                  const FirstLine& first,
                  int maxValues,
                  std::span<double> rows) {
    PartRead part;
    const auto kept = static_cast<std::size_t>(first.kept);
    const std::size_t valueRows = kept == 0 ? 0 : rows.size() / kept;
    std::vector<double> plain;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t feed = text.find('\n', pos);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::string_view line = text.substr(pos, stop - pos);
        pos = stop;
        if (endsData(line)) {
            part.ended = true;
            return part;
        }
        const LineRead counted = readLine(line, plain, maxValues);
        if (counted.count != first.count) {
            part.mismatched = true;
            part.mismatchCols = counted.count;
            return part;
        }
        const auto at = static_cast<std::size_t>(part.lines);
        if (first.reading && part.failedAt == INT_MAX && at < valueRows) {
            const RowRead row = storeRow(line, counted, plain, rows.subspan(at * kept, kept));
            if (!row.valuesOk) part.failedAt = part.lines;
            if (row.textAfter && part.textAfterAt == INT_MAX) part.textAfterAt = part.lines;
        }
        ++part.lines;
    }
    return part;
}

// The lines of a part: its line feeds, and one more for an unfinished last line.
std::size_t linesIn(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Where `text` is cut into about `parts` pieces, each ending with a line feed but the last.
std::vector<std::size_t> lineCuts(std::string_view text, std::size_t parts) {
    std::vector<std::size_t> cuts = {0};
    for (std::size_t p = 1; p < parts; ++p) {
        const std::size_t feed = text.find('\n', std::max(cuts.back(), text.size() * p / parts));
        if (feed == std::string_view::npos) break;
        if (feed + 1 > cuts.back() && feed + 1 < text.size()) cuts.push_back(feed + 1);
    }
    cuts.push_back(text.size());
    return cuts;
}

// One round of text: `buffer` holds the bytes carried over (an unfinished line); more bytes are
// appended until the new ones hold a line feed, and the round ends after the last of them.
struct Round {
    std::size_t cut = 0;  ///< the round's text is buffer[0, cut)
    bool atEnd = false;   ///< the file has no more bytes: the round takes them all
};

template <class More>
Round fillRound(More& more, CharBuffer& buffer, std::size_t roundBytes) {
    for (;;) {
        const std::size_t before = buffer.size();
        buffer.resize(before + roundBytes);
        const std::size_t got = more(buffer.data() + before, roundBytes);
        buffer.resize(before + got);
        if (got == 0) return {buffer.size(), true};
        // The bytes before these hold no line feed: a line longer than a round makes it longer.
        const std::size_t feed = std::string_view(buffer.data() + before, got).rfind('\n');
        if (feed != std::string_view::npos) return {before + feed + 1, false};
    }
}

// The reading of readData, with the text taken in rounds of whole lines, each round cut into
// parts read at once over the team and then joined in order: the same result, row for row.
// Each part's lines are counted first, so that it reads its values straight into their rows;
// the next round is read from the file while the parts of this one are read.
// more(buffer, n) appends up to n bytes and returns how many (0 at the end); failed() tells a
// read error.
template <class More, class Failed>
DataRead readDataInParts(More more,
                         Failed failed,
                         std::uintmax_t sizeHint,
                         const ReadLimits& limits,
                         WorkerTeam& team,
                         std::size_t roundBytes) {
    const Limits limit = limitsOf(limits);
    const long long maxRows = limit.maxRows;
    DataRead read;
    FirstLine first;
    bool known = false;  // whether the first line has been seen
    long long accepted = 0;
    bool reading = true;
    bool valuesFailed = false;
    long long firstTextAfter = INT_MAX;
    bool done = false;
    MatrixValues<double> values;
    // The columns' sums in row order, the standardisation's first pass: each round's rows are
    // added while the next round is read, and its text too.
    std::vector<double> sums;
    long long summed = 0;  // the rows added so far
    const auto sumUpTo = [&](long long end) {
        const auto kept = static_cast<std::size_t>(first.kept);
        for (; summed < end; ++summed) {
            const double* row = values.data() + static_cast<std::size_t>(summed) * kept;
            for (std::size_t j = 0; j < kept; ++j) sums[j] += row[j];
        }
    };
    // Room for a round and the line carried over, taken once: grown round by round, the buffers
    // would take fresh pages again and again.
    CharBuffer buffer;
    CharBuffer nextBuffer;
    buffer.reserve(2 * roundBytes);
    nextBuffer.reserve(2 * roundBytes);
    Round round = fillRound(more, buffer, roundBytes);
    // Parts of about 64 KiB: parts that differ in speed are soon evened out.
    constexpr std::size_t kPartsPerThread = 4;
    const std::size_t parts = static_cast<std::size_t>(team.size()) * kPartsPerThread;
    std::vector<PartRead> partReads;
    std::vector<long long> firstRows;
    while (!done) {
        const std::string_view text(buffer.data(), round.cut);
        if (!known && !text.empty()) {
            const std::size_t feed = text.find('\n');
            const std::string_view line =
                text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1);
            if (endsData(line)) break;
            std::vector<double> plain;
            first.count = readLine(line, plain, limit.maxValues).count;
            first.reading = first.count >= 1 && first.count <= limit.maxValues;
            first.kept = min(first.count, limit.usedCols);
            known = true;
            if (first.reading) {
                sums.assign(static_cast<std::size_t>(first.kept), 0.0);
                reserveRows(values, sizeHint, line.size(), limit.maxRows, first.kept);
                // The parts fault their rows in at once, and each fault holds up the others:
                // huge pages make them few.
                AdviseHugePages(values.data(), values.capacity() * sizeof(double));
            }
        }
        const std::vector<std::size_t> cuts = lineCuts(text, parts);
        const std::size_t partCount = cuts.size() - 1;
        const auto partText = [&](std::size_t p) {
            return text.substr(cuts[p], cuts[p + 1] - cuts[p]);
        };
        const bool storing = first.reading && reading && accepted < maxRows;
        const auto kept = static_cast<std::size_t>(first.kept);
        // The rows each part starts at, were every line of the parts before it a data line;
        // when one is not, the data end there and the later parts' rows are never used.
        firstRows.assign(partCount + 1, 0);
        if (storing) {
            team.forEach(static_cast<int>(partCount), [&](int p) {
                const auto at = static_cast<std::size_t>(p);
                firstRows[at + 1] = static_cast<long long>(linesIn(partText(at)));
            });
        }
        firstRows[0] = accepted;
        for (std::size_t p = 0; p < partCount; ++p) firstRows[p + 1] += firstRows[p];
        if (storing) {
            // Left unset until the parts fill it; rows past the data are dropped at the end.
            values.resize(static_cast<std::size_t>(std::min(firstRows[partCount], maxRows)) *
                          kept);
        }
        // The round's unfinished line starts the next round, whose bytes are read meanwhile.
        const std::size_t carried = buffer.size() - round.cut;
        nextBuffer.resize(carried);
        std::copy_n(buffer.data() + round.cut, carried, nextBuffer.data());
        const bool prefetch = !round.atEnd;
        Round next;
        partReads.assign(partCount, PartRead{});
        // The next round's bytes are asked for before the parts, and the last rounds' rows
        // added, so that the parts are read meanwhile.
        const std::size_t fetching = prefetch ? 1 : 0;
        const long long summable = std::min(accepted, maxRows);
        const std::size_t summing = first.reading && reading && summed < summable ? 1 : 0;
        // The pages of the next round's rows, as many as this round's, are taken first: its
        // parts then write their rows without stopping for a fault, which holds up every part
        // that writes on the same huge page.
        void* nextRows = nullptr;
        std::size_t nextBytes = 0;
        if (storing && prefetch) {
            const auto end = static_cast<std::size_t>(std::min(firstRows[partCount], maxRows));
            const auto count = static_cast<std::size_t>(firstRows[partCount] - firstRows[0]);
            const std::size_t room = values.capacity() / std::max<std::size_t>(kept, 1);
            if (end < room) {
                nextRows = values.data() + end * kept;
                nextBytes = (std::min(room, end + count) - end) * kept * sizeof(double);
            }
        }
        const std::size_t faulting = nextRows != nullptr ? 1 : 0;
        team.forEach(static_cast<int>(faulting + partCount + fetching + summing), [&](int task) {
            if (task < static_cast<int>(faulting)) {
                PrefaultPages(nextRows, nextBytes);
                return;
            }
            task -= static_cast<int>(faulting);
            if (task < static_cast<int>(fetching)) {
                next = fillRound(more, nextBuffer, roundBytes);
                return;
            }
            if (task < static_cast<int>(fetching + summing)) {
                sumUpTo(summable);
                return;
            }
            const auto at = static_cast<std::size_t>(task) - fetching - summing;
            std::span<double> rows;
            if (storing && firstRows[at] < maxRows) {
                const auto begin = static_cast<std::size_t>(firstRows[at]);
                const auto end = static_cast<std::size_t>(std::min(firstRows[at + 1], maxRows));
                rows = std::span<double>(values).subspan(begin * kept, (end - begin) * kept);
            }
            partReads[at] = readPart(partText(at), first, limit.maxValues, rows);
        });
        for (const PartRead& part : partReads) {
            if (storing && reading && accepted < maxRows) {
                const long long usable = std::min<long long>(part.lines, maxRows - accepted);
                if (part.failedAt < usable) {
                    // A row that fails fails the read: the later rows no longer matter.
                    valuesFailed = true;
                    reading = false;
                } else if (part.textAfterAt < usable && firstTextAfter == INT_MAX) {
                    firstTextAfter = accepted + part.textAfterAt;
                }
            }
            accepted += part.lines;
            if (accepted >= INT_MAX) {
                // No count beyond what an int holds.
                accepted = INT_MAX;
                done = true;
                break;
            }
            if (part.mismatched) {
                read.rows = static_cast<int>(accepted);
                read.cols = part.mismatchCols;
                return read;
            }
            if (part.ended) {
                done = true;
                break;
            }
        }
        if (!prefetch) break;
        std::swap(buffer, nextBuffer);
        round = next;
    }
    if (failed()) return read;
    const int rows = static_cast<int>(accepted);
    const bool summing = first.reading && !valuesFailed;
    if (summing) sumUpTo(std::min(accepted, maxRows));
    finishRead(read,
               rows,
               known && rows > 0 ? first.count : 0,
               limit,
               valuesFailed,
               firstTextAfter,
               first.kept,
               values);
    if (summing && read.valuesRead == 1) read.columnSums = std::move(sums);
    return read;
}

}  // namespace

int ExtraitDimensionFile(const std::string& path, int& rows, int& cols) {
    FileLines lines(path);
    if (!lines.opened()) return -1;
    int scannedRows = 0;
    int scannedCols = 0;
    const int result = extractDimension(lines, scannedRows, scannedCols);
    if (result == -1 && lines.failed()) return -1;
    rows = scannedRows;
    cols = scannedCols;
    return result;
}

int ExtraitDimensionText(std::string_view text, int& rows, int& cols) {
    TextLines lines(text);
    return extractDimension(lines, rows, cols);
}

int LitFichier2DS(const std::string& path, int rows, int cols, Matrix& matrix) {
    FileLines lines(path);
    if (!lines.opened()) return 0;
    return readValues(lines, rows, cols, matrix) == 1 && !lines.failed() ? 1 : 0;
}

int LitText2DS(std::string_view text, int rows, int cols, Matrix& matrix) {
    TextLines lines(text);
    return readValues(lines, rows, cols, matrix);
}

DataRead ReadDataFile(const std::string& path, const ReadLimits& limits, WorkerTeam* team) {
    if (team != nullptr && team->size() > 1) {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"),
                                                                   &std::fclose);
        if (file == nullptr) return {};
        // A round's text and rows stay in the caches while its parts are read.
        constexpr std::size_t kRoundBytes = std::size_t{1} << 18;
        std::error_code ignored;
        const std::uintmax_t size = std::filesystem::file_size(path, ignored);
        return readDataInParts(
            [&](char* out, std::size_t n) { return std::fread(out, 1, n, file.get()); },
            [&] { return std::ferror(file.get()) != 0; },
            ignored ? 0 : size,
            limits,
            *team,
            kRoundBytes * static_cast<std::size_t>(team->size()));
    }
    FileLines lines(path);
    if (!lines.opened()) return {};
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    return readData(lines, ignored ? 0 : size, limits);
}

int ReadLines(const std::string& path, std::span<const int> rows, std::vector<std::string>& lines) {
    lines.assign(rows.size(), std::string());
    // The wanted lines by number, each with the positions it fills.
    std::vector<std::pair<int, std::size_t>> wanted;
    wanted.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0) return 0;
        wanted.emplace_back(rows[i], i);
    }
    std::sort(wanted.begin(), wanted.end());
    FileLines file(path);
    if (!file.opened()) return 0;
    std::size_t next = 0;
    std::string_view line;
    for (int number = 0; next < wanted.size() && file.next(line); ++number) {
        if (wanted[next].first != number) continue;
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        for (; next < wanted.size() && wanted[next].first == number; ++next) {
            lines[wanted[next].second] = std::string(line);
        }
    }
    return next == wanted.size() && !file.failed() ? 1 : 0;
}

DataRead ReadDataText(std::string_view text, const ReadLimits& limits) {
    TextLines lines(text);
    return readData(lines, text.size(), limits);
}

DataRead ReadDataText(std::string_view text,
                      const ReadLimits& limits,
                      WorkerTeam& team,
                      std::size_t roundBytes) {
    std::size_t pos = 0;
    return readDataInParts(
        [&](char* out, std::size_t n) {
            const std::size_t got = std::min(n, text.size() - pos);
            std::copy_n(text.data() + pos, got, out);
            pos += got;
            return got;
        },
        [] { return false; },
        text.size(),
        limits,
        team,
        std::max<std::size_t>(roundBytes, 1));
}

}  // namespace sampling
