// Owns what a reading keeps of its rows: the limits with "no limit" made counts, the room taken
// for the rows, a data line's values stored as a row, and the reading's end against the limits.
// The serial reading and the reading in parts share it, so that both keep the same.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/LineGrammar.h"
#include "util/Matrix.h"
#include "util/Reader.h"

namespace sampling {

/// The limits of a reading with "no limit" made the largest count.
struct Limits {
    int maxRows;
    int usedCols;
    int maxValues;
    bool csv;  ///< comma-separated values
};

/// `limits` with each 0 made INT_MAX.
[[nodiscard]] Limits limitsOf(const ReadLimits& limits);

/// Appends the first `kept` values of a data line to `values`: those of the common line as it was
/// read, the others read again in full.
RowRead appendRow(std::string_view line,
                  const LineRead& read,
                  const std::vector<double>& plain,
                  int kept,
                  MatrixValues<double>& values);

/// Stores the first `kept` values of a data line at `row`: those of the common line as it was
/// read, the others read again in full.
inline RowRead storeRow(std::string_view line,
                        const LineRead& read,
                        const std::vector<double>& plain,
                        std::span<double> row) {
    if (read.plainCount >= 0) {
        std::copy_n(plain.begin(), row.size(), row.begin());
        return {read.finite, false};
    }
    return readRow(line, read.count, row);
}

/// Room for the rows the file's size suggests at its first line's length, so that the values
/// are seldom moved.
void reserveRows(MatrixValues<double>& values,
                 std::uintmax_t sizeHint,
                 std::size_t firstLength,
                 int maxRows,
                 int kept);

/// The first data line of a reading that something fails: its 0-based index and its text, kept
/// once, for the messages.
struct FailedLine {
    long long index = LLONG_MAX;
    std::string text;

    [[nodiscard]] bool found() const { return index != LLONG_MAX; }
    void note(long long at, std::string_view line) {
        if (found()) return;
        index = at;
        text = line;
    }
};

/// Records in `read` that data line `index` (0-based) has `found` columns where the first has
/// `expected`.
void noteMismatch(DataRead& read, long long index, int expected, int found, std::string_view line);

/// The first data line without its line end, for the messages.
void noteFirstLine(DataRead& read, std::string_view line);

/// Moves the lines `read` names one down, below the header line that `read` holds.
void belowHeader(DataRead& read);

/// The end of a reading of `rows` data lines of `cols` columns into `read`: the values are read
/// when the count allows it, no row failed and text after the values, if any, comes on the last
/// row read; otherwise the fault names the first line that fails.
void finishRead(DataRead& read,
                int rows,
                int cols,
                const Limits& limits,
                const FailedLine& failed,
                const FailedLine& textAfter,
                int kept,
                MatrixValues<double>& values);

}  // namespace sampling
