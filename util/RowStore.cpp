// Owns what a reading keeps of its rows: its limits, the room for its rows, a line's values
// appended as a row, and its end against the limits.
#include "util/RowStore.h"

#include "util/CsvGrammar.h"
#include "util/MemoryHints.h"

#include <climits>
#include <utility>

namespace sampling {

Limits limitsOf(const ReadLimits& limits) {
    const auto orAll = [](int limit) { return limit == 0 ? INT_MAX : limit; };
    return {orAll(limits.maxRows),
            orAll(limits.usedCols),
            orAll(limits.maxValues),
            limits.format == DataFormat::kCommaSeparated};
}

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
    AdviseHugePages(values.data(), values.capacity() * sizeof(double));
}

void noteMismatch(DataRead& read, long long index, int expected, int found, std::string_view line) {
    read.fault.kind = ReadFault::Kind::kMismatch;
    read.fault.line = index + 1;
    read.fault.expected = expected;
    read.fault.found = found;
    // A line's data end at its NUL, and so does what a message shows of it: what follows may
    // have been squeezed, in one reading and not in another.
    const std::string_view data = upToNul(line);
    read.fault.text = withoutLineEnd(data);
    read.fault.nul = data.size() < line.size();
    // Below a header, the first data line can differ too.
    if (index == 0) read.fault.firstLine = read.fault.text;
}

void noteFirstLine(DataRead& read, std::string_view line) {
    read.fault.firstLine = withoutLineEnd(upToNul(line));
}

void belowHeader(DataRead& read) {
    if (!read.header) return;
    if (read.fault.line > 0) ++read.fault.line;
    if (read.end.blankLine > 0) ++read.end.blankLine;
}

void finishRead(DataRead& read,
                int rows,
                int cols,
                const Limits& limits,
                const FailedLine& failed,
                const FailedLine& textAfter,
                int kept,
                MatrixValues<double>& values) {
    read.scan = rows;
    read.rows = rows;
    read.cols = cols;
    if (cols < 1 || cols > limits.maxValues) return;
    const int rowsRead = min(rows, limits.maxRows);
    // Text after the values fails every row but the last one read.
    const bool textFails = textAfter.index < rowsRead - 1;
    read.valuesRead = !failed.found() && !textFails ? 1 : 0;
    if (read.valuesRead == 1) {
        read.data = Matrix(rowsRead, kept, std::move(values));
        return;
    }
    const FailedLine& first = textFails && textAfter.index < failed.index ? textAfter : failed;
    ReadFault& fault = read.fault;
    fault.kind = ReadFault::Kind::kValue;
    fault.line = first.index + 1;
    fault.row = limits.csv ? diagnoseCsvRow(first.text, cols) : diagnoseRow(first.text, cols);
    fault.text = fault.row.token;
    fault.row.token = {};
}

}  // namespace sampling
