// Owns the line grammar of a data file: the line that ends the data, the NUL that ends a line
// for the column count, a line's tokens and column count, its values as a row (with the carriage
// returns a row refuses), and the one walk over the data lines that every reader takes.
#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sampling {

/// The line as the dimension scan reads it: a C string, which an embedded NUL ends.
[[nodiscard]] std::string_view upToNul(std::string_view line);

/// The line without its line end (LF, or CR LF).
[[nodiscard]] inline std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

/// True for a line that ends the data: at most 9 characters before its NUL, line end included,
/// all spaces, tabs, CR or LF, and no digit after the NUL.
[[nodiscard]] bool endsData(std::string_view line);

/// Shortens an unfinished line (no line feed in it) to what the grammar reads of it: everything
/// up to its first NUL and, of what follows, one digit when there is one. Returns the new length;
/// a line without NUL keeps its length. The readers apply it as a line grows, so that a NUL tail
/// of any length takes no room.
[[nodiscard]] std::size_t squeezeAfterNul(char* line, std::size_t length);

/// Column count of a line (ReturnColonne's): the number of leading space- or tab-separated
/// tokens that begin with a readable number.
[[nodiscard]] int countColumns(std::string_view line);

/// What the value pass makes of one line as a row.
struct RowRead {
    bool valuesOk = false;   ///< the row's values are all there, finite, each alone in its token
    bool textAfter = false;  ///< something other than white space follows them
};

/// Reads `cols` values of a line as a row, the first kept.size() of them into `kept`. Fails
/// (valuesOk false) on a value missing or not finite, a token holding a second number, or a
/// carriage return inside the line. The row ends at a NUL, as its column count does: the NUL
/// and what follows it are text after the values.
[[nodiscard]] RowRead readRow(std::string_view line, int cols, std::span<double> kept);

/// Why a row is refused, found again on the rare line that fails: the hot reading only says
/// yes or no.
struct RowFault {
    enum class Kind {
        kNone,            ///< the row reads
        kCarriageReturn,  ///< a carriage return inside the line
        kMissing,         ///< the line ends before value `column`
        kNotNumber,       ///< `token` is not a number
        kNotFinite,       ///< `token` is infinite, NaN or out of range
        kHoldsMore,       ///< `token` holds a second number
        kTextAfter,       ///< `token` follows the row's values
        kEmptyField,      ///< a comma-separated field holds nothing
        kBadQuotes,       ///< a quoted field is not closed, or text follows its quote
    };
    Kind kind = Kind::kNone;
    int column = 0;          ///< 0-based value concerned
    std::string_view token;  ///< the text concerned, a view into the line
};

/// What readRow refuses in `line` read as `cols` values; kNone when it reads. A row may hold
/// text after its values when it is the last one read: kTextAfter says it is there.
[[nodiscard]] RowFault diagnoseRow(std::string_view line, int cols);

/// Counts the lines holding more than white space in text fed in pieces: the lines after the
/// end of the data, which are not read.
class LinesWithText {
  public:
    void feed(std::string_view text) {
        for (const char c : text) {
            if (c == '\n') {
                if (open_) ++count_;
                open_ = false;
            } else if (!(c == ' ' || (c >= '\t' && c <= '\r'))) {
                open_ = true;
            }
        }
    }
    /// The count, an unfinished last line included.
    [[nodiscard]] long long total() const { return count_ + (open_ ? 1 : 0); }

  private:
    bool open_ = false;
    long long count_ = 0;
};

/// One line as both passes see it: its column count and, for the common line, its values in
/// `plain` (plainCount >= 0, `finite` telling whether they all are).
struct LineRead {
    int count = 0;
    int plainCount = -1;
    bool finite = true;
};

/// The column count of `line` and, when it is the common line, up to `maxValues` of its values
/// in `plain`, all in one go.
[[nodiscard]] LineRead readLine(std::string_view line, std::vector<double>& plain, int maxValues);

/// The blank-separated grammar as the readers take it.
struct BlankSeparated {
    static LineRead read(std::string_view line, std::vector<double>& plain, int maxValues) {
        return readLine(line, plain, maxValues);
    }
};

/// How a walk over the data lines ended.
struct LineWalk {
    int lines = 0;             ///< the data lines taken
    int count = 0;             ///< their common column count (0 when there are none)
    bool ended = false;        ///< a line ending the data was met
    bool mismatched = false;   ///< a line's column count differs from the first line's
    int mismatchCols = 0;      ///< that line's count
    std::string_view stopLine;  ///< the line that ended the data or differs, valid as the line
};

inline int columnsOf(int count) { return count; }
inline int columnsOf(const LineRead& read) { return read.count; }

/// Walks the data lines of `lines` (whose next(line) gives each line with its line feed, false at
/// the end): stops at the end, before a line that ends the data, or at a line whose column count
/// differs from `expected` (the first line's count when not given). count(line) reads a line:
/// its column count, or a LineRead. take(line, reading, index) is called on every data line, in
/// order. No count beyond what an int holds: the line at index INT_MAX is taken, not counted,
/// and ends the walk.
template <class Lines, class Count, class Take>
LineWalk walkDataLines(Lines& lines, std::optional<int> expected, Count&& count, Take&& take) {
    LineWalk walk;
    walk.count = expected.value_or(0);
    bool known = expected.has_value();
    std::string_view line;
    while (lines.next(line)) {
        if (endsData(line)) {
            walk.ended = true;
            walk.stopLine = line;
            break;
        }
        const auto reading = count(line);
        const int columns = columnsOf(reading);
        if (known && columns != walk.count) {
            walk.mismatched = true;
            walk.mismatchCols = columns;
            walk.stopLine = line;
            break;
        }
        known = true;
        walk.count = columns;
        take(line, reading, walk.lines);
        if (walk.lines == INT_MAX) break;
        ++walk.lines;
    }
    return walk;
}

}  // namespace sampling
