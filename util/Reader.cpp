// Owns the reader's entry points: the dimension scan, the value pass, the one reading of both,
// and the reading of chosen lines. Each walks the lines with the line grammar; the reading over
// a team goes to the reader in parts.
#include "util/Reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/CsvGrammar.h"
#include "util/LineGrammar.h"
#include "util/LineSource.h"
#include "util/ReaderInParts.h"
#include "util/RowStore.h"

namespace sampling {

int ReturnColonne(const char* line) {
    return line == nullptr ? 0 : ReturnColonne(std::string_view(line));
}

int ReturnColonne(std::string_view line) { return countColumns(line); }

namespace {

template <class Lines>
int extractDimension(Lines& lines, int& rows, int& cols) {
    const LineWalk walk = walkDataLines(
        lines,
        std::nullopt,
        [](std::string_view line) { return ReturnColonne(upToNul(line)); },
        [](std::string_view /*line*/, int /*count*/, int /*index*/) {});
    if (walk.mismatched) {
        rows = walk.lines;
        cols = walk.mismatchCols;
        return -1;
    }
    if (lines.failed()) return -1;
    rows = walk.lines;
    cols = walk.count;
    return walk.lines;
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

// The lines holding more than blanks after the line that ended the data.
template <class Lines>
long long linesWithTextAfter(Lines& lines) {
    LinesWithText counter;
    std::string_view line;
    while (lines.next(line)) counter.feed(line);
    return counter.total();
}

template <class Grammar, class Lines>
DataRead readLines(Lines& lines,
                   std::uintmax_t sizeHint,
                   const ReadLimits& limits,
                   std::optional<int> expected,
                   DataRead read) {
    const Limits limit = limitsOf(limits);
    int kept = 0;
    bool reading = false;  // the values are read while they can still matter
    FailedLine failed;
    FailedLine textAfter;
    MatrixValues<double> values;
    std::vector<double> plain;
    const LineWalk walk = walkDataLines(
        lines,
        expected,
        [&](std::string_view line) { return Grammar::read(line, plain, limit.maxValues); },
        [&](std::string_view line, const LineRead& counted, int index) {
            if (index == 0) {
                reading = counted.count >= 1 && counted.count <= limit.maxValues;
                kept = min(counted.count, limit.usedCols);
                if (reading) reserveRows(values, sizeHint, line.size(), limit.maxRows, kept);
                noteFirstLine(read, line);
            }
            if (reading && index < limit.maxRows) {
                const RowRead row = appendRow(line, counted, plain, kept, values);
                if (row.textAfter) textAfter.note(index, line);
                // A row that fails fails the read: the later rows no longer matter.
                if (!row.valuesOk) {
                    failed.note(index, line);
                    reading = false;
                }
            }
        });
    if (walk.mismatched) {
        read.rows = walk.lines;
        read.cols = walk.mismatchCols;
        noteMismatch(read, walk.lines, walk.count, walk.mismatchCols, walk.stopLine);
        return read;
    }
    if (walk.ended) {
        read.end.blankLine = walk.lines + 1LL;
        read.end.linesAfter = linesWithTextAfter(lines);
    }
    if (lines.failed()) {
        read.fault.kind = ReadFault::Kind::kInput;
        read.fault.error = lines.error();
        return read;
    }
    // A header alone is no data: no columns either.
    finishRead(read, walk.lines, walk.lines > 0 ? walk.count : 0, limit, failed, textAfter, kept,
               values);
    return read;
}

// The lines of a source after its first one, which was taken apart: it comes first again
// unless it is the header.
template <class Lines>
class AfterFirstLine {
  public:
    AfterFirstLine(Lines& lines, std::string_view first) : lines_(lines), first_(first) {}
    [[nodiscard]] bool failed() const { return lines_.failed(); }
    [[nodiscard]] int error() const { return lines_.error(); }
    bool next(std::string_view& line) {
        if (!held_) return lines_.next(line);
        line = first_;
        held_ = false;
        return true;
    }

  private:
    Lines& lines_;
    std::string_view first_;
    bool held_ = true;
};

// Comma-separated values: a byte order mark in front is dropped, and a first line that is not
// all numbers is the header, which sets the column count.
template <class Lines>
DataRead readCommaSeparated(Lines& lines, std::uintmax_t sizeHint, const ReadLimits& limits) {
    std::string_view first;
    if (!lines.next(first)) return readLines<CommaSeparated>(lines, sizeHint, limits, {}, {});
    first = withoutByteOrderMark(first);
    // A byte order mark alone is an empty file.
    if (first.empty()) return readLines<CommaSeparated>(lines, sizeHint, limits, {}, {});
    if (endsData(first) || csvFieldsAreNumbers(first)) {
        AfterFirstLine<Lines> rest(lines, first);
        return readLines<CommaSeparated>(rest, sizeHint, limits, {}, {});
    }
    DataRead read;
    read.header = std::string(withoutLineEnd(upToNul(first)));
    const int fields = countCsvFields(first);
    read = readLines<CommaSeparated>(lines, sizeHint, limits, fields, std::move(read));
    belowHeader(read);
    return read;
}

template <class Lines>
DataRead readData(Lines& lines, std::uintmax_t sizeHint, const ReadLimits& limits) {
    if (limits.format == DataFormat::kCommaSeparated) {
        return readCommaSeparated(lines, sizeHint, limits);
    }
    return readLines<BlankSeparated>(lines, sizeHint, limits, std::nullopt, DataRead{});
}

DataRead openFailed(int error) {
    DataRead read;
    read.fault.kind = ReadFault::Kind::kOpen;
    read.fault.error = error;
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
    const DataFile file(path);
    return ReadDataFile(file, limits, team);
}

DataRead ReadDataFile(const DataFile& file, const ReadLimits& limits, WorkerTeam* team) {
    if (!file.opened()) return openFailed(file.error());
    if (team != nullptr && team->size() > 1) {
        // A round's text and rows stay in the caches while its parts are read.
        constexpr std::size_t kRoundBytes = std::size_t{1} << 18;
        // errno is the reading thread's own: it is kept where the bytes are read.
        int readError = 0;
        DataRead read = readDataInParts(
            [&](char* out, std::size_t n) {
                return readSome(file.descriptor(), out, n, readError);
            },
            [&] { return readError != 0; },
            file.size(),
            limits,
            *team,
            kRoundBytes * static_cast<std::size_t>(team->size()));
        if (readError != 0 && read.fault.kind == ReadFault::Kind::kNone) {
            read.fault.kind = ReadFault::Kind::kInput;
            read.fault.error = readError;
        }
        return read;
    }
    FileLines lines(file.descriptor());
    return readData(lines, file.size(), limits);
}

int ReadLines(const std::string& path, std::span<const int> rows, std::vector<std::string>& lines) {
    const DataFile file(path);
    return ReadLines(file, rows, lines);
}

int ReadLines(const DataFile& file, std::span<const int> rows, std::vector<std::string>& lines) {
    lines.assign(rows.size(), std::string());
    // The wanted lines by number, each with the positions it fills.
    std::vector<std::pair<int, std::size_t>> wanted;
    wanted.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0) return 0;
        wanted.emplace_back(rows[i], i);
    }
    std::sort(wanted.begin(), wanted.end());
    if (!file.opened() || ::lseek(file.descriptor(), 0, SEEK_SET) != 0) return 0;
    FileLines source(file.descriptor());
    std::size_t next = 0;
    std::string_view line;
    for (int number = 0; next < wanted.size() && source.next(line); ++number) {
        if (wanted[next].first != number) continue;
        // The line's data end at its NUL, and so does the line given back.
        const std::string_view data = upToNul(line);
        if (data.size() < line.size()) {
            line = data;
        } else if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        for (; next < wanted.size() && wanted[next].first == number; ++next) {
            lines[wanted[next].second] = std::string(line);
        }
    }
    return next == wanted.size() && !source.failed() ? 1 : 0;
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
