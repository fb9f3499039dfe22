// Owns the reader's entry points: data files of one pattern per line, values in the input syntax
// of the C library's "%lf" conversion, read in two passes (dimension scan, then the values) or
// in one reading of both, alone or over a team. The number, the line grammar, the line sources,
// the rows kept and the reading in parts each live in a file of their own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/DataFile.h"
#include "util/LineGrammar.h"
#include "util/Matrix.h"
#include "util/Parallel.h"

namespace sampling {

/// Column count of one line: the number of leading space- or tab-separated tokens that begin with
/// a readable number. 0 for an absent line.
[[nodiscard]] int ReturnColonne(const char* line);
[[nodiscard]] int ReturnColonne(std::string_view line);

/// Dimension scan of a data file: returns the number of data lines (also in `rows`) with their
/// common column count in `cols`; -1 when the file cannot be read (out-parameters untouched) or a
/// line's column count differs from the first line's (`rows` then holds the lines accepted before
/// it and `cols` its count).
[[nodiscard]] int ExtraitDimensionFile(const std::string& path, int& rows, int& cols);
/// The same scan over text already in memory.
[[nodiscard]] int ExtraitDimensionText(std::string_view text, int& rows, int& cols);

/// Reads rows × cols values into `matrix`, row i from line i (the first matrix.cols() values of
/// each row are kept). Returns 1, or 0 when the file cannot be read, a value cannot be read or
/// is not finite, or a row's line holds other than `cols` values before the last row read.
[[nodiscard]] int LitFichier2DS(const std::string& path, int rows, int cols, Matrix& matrix);
/// The same read over text already in memory.
[[nodiscard]] int LitText2DS(std::string_view text, int rows, int cols, Matrix& matrix);

/// The lines of the file at the 0-based line numbers `rows` (in that order, repeats allowed), each
/// without its line end (LF or CR LF) and up to its NUL if it has one, read in one pass that
/// keeps only those lines. Returns 1, or 0 when the file cannot be read or has fewer lines.
[[nodiscard]] int ReadLines(const std::string& path,
                            std::span<const int> rows,
                            std::vector<std::string>& lines);
/// The same from the start of a file already open: the file read before, whatever its name
/// stands for now.
[[nodiscard]] int ReadLines(const DataFile& file,
                            std::span<const int> rows,
                            std::vector<std::string>& lines);

/// How the lines of a data file are written.
enum class DataFormat {
    kBlankSeparated,  ///< values separated by blanks, no header
    kCommaSeparated,  ///< comma-separated values, quoted or not, an optional header line
};

/// What a reading keeps; 0 stands for no limit.
struct ReadLimits {
    int maxRows = kMaxRows;           ///< the first rows whose values are read
    int usedCols = kMaxUsedColumns;   ///< the first columns kept of each row
    int maxValues = kMaxValuesPerRow;  ///< the most values a row may hold
    DataFormat format = DataFormat::kBlankSeparated;  ///< how the lines are read
};

/// Why a reading failed, for the messages: what the reader found, in the file's own terms.
struct ReadFault {
    enum class Kind {
        kNone,
        kOpen,      ///< the file cannot be opened: `error`
        kInput,     ///< reading it failed: `error` (0 when the system gave none)
        kMismatch,  ///< line `line` has `found` columns, the first data line `expected`
        kValue,     ///< line `line`'s row is refused: `row` (its token copied to `text`)
    };
    Kind kind = Kind::kNone;
    int error = 0;         ///< errno
    long long line = 0;    ///< 1-based line of the file
    int expected = 0;      ///< kMismatch: the first data line's count
    int found = 0;         ///< kMismatch: this line's count
    RowFault row;          ///< kValue: why (its token is not valid past the reading)
    std::string text;      ///< kMismatch: the line; kValue: the token
    std::string firstLine;  ///< the first data line, line end dropped
    /// kMismatch: the line held a NUL, where `text` ends (the data of a line end at its NUL).
    bool nul = false;
};

/// Where the data ended, for the notices.
struct DataEnd {
    long long blankLine = 0;   ///< 1-based line of the blank line that ended them; 0: the end
    long long linesAfter = 0;  ///< lines holding more than blanks after it, not read
};

/// Both passes in one reading: what ExtraitDimensionFile and LitFichier2DS give together.
struct DataRead {
    int scan = -1;  ///< the dimension scan's result: the row count, or -1
    int rows = 0;   ///< as the scan leaves them (untouched when the file cannot be read)
    int cols = 0;
    int valuesRead = 0;  ///< 1 when the scan found 1 to maxValues columns and the values of the
                         ///< first min(rows, maxRows) rows were read, else 0
    Matrix data;         ///< those rows' first min(cols, usedCols) values, when read
    /// Per column of `data`, the sum of its values in row order, when a reading over a team took
    /// it beside the reading; else empty.
    std::vector<double> columnSums;
    ReadFault fault;  ///< why scan is -1 or valuesRead 0 (kNone for a count beyond the limits)
    DataEnd end;      ///< where the data ended
    /// The header line of comma-separated values (line end and byte order mark dropped); the
    /// lines above count the file's lines, the header included, and the rows do not.
    std::optional<std::string> header;
};

/// Reads the file once: the dimension scan and, when it finds 1 to maxValues columns, the value
/// pass over min(rows, maxRows) rows, each line's numbers recognised and converted once.
/// With a team, the file is read in rounds of whole lines, each cut into parts read at once:
/// the same result.
[[nodiscard]] DataRead ReadDataFile(const std::string& path,
                                    const ReadLimits& limits = {},
                                    WorkerTeam* team = nullptr);
/// The same over a file already open, from where its descriptor stands; it stays open.
[[nodiscard]] DataRead ReadDataFile(const DataFile& file,
                                    const ReadLimits& limits = {},
                                    WorkerTeam* team = nullptr);
/// The same over text already in memory.
[[nodiscard]] DataRead ReadDataText(std::string_view text, const ReadLimits& limits = {});
/// The same in rounds of about `roundBytes` over the team (small rounds test the joins).
[[nodiscard]] DataRead ReadDataText(std::string_view text,
                                    const ReadLimits& limits,
                                    WorkerTeam& team,
                                    std::size_t roundBytes);

}  // namespace sampling
