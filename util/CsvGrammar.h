// Owns the grammar of comma-separated values: a line's fields (a field may be quoted), the
// header line (a first line that is not all numbers), a line's values as a row in one go, and
// why a row is refused. Blank lines end the data as in the blank-separated grammar.
#pragma once

#include <string_view>
#include <vector>

#include "util/LineGrammar.h"

namespace sampling {

/// The line without a UTF-8 byte order mark in front.
[[nodiscard]] std::string_view withoutByteOrderMark(std::string_view line);

/// The number of fields of a line: its commas outside quotes, plus one. A quote opens a quoted
/// field only at the field's start (after blanks); inside it, "" stands for one quote.
[[nodiscard]] int countCsvFields(std::string_view line);

/// True when every field of the line is a number, quoted or not, empty or out of range: a first
/// line that is not is the header. A line with a carriage return inside is never a header.
[[nodiscard]] bool csvFieldsAreNumbers(std::string_view line);

/// The column count of a line (its fields) and up to `maxValues` of its values in `plain`, all
/// in one go: plainCount is the count, and `finite` is false when a value is missing, not a
/// number or not finite, which fails the row.
[[nodiscard]] LineRead readCsvLine(std::string_view line,
                                   std::vector<double>& plain,
                                   int maxValues);

/// What fails in the row of `line`, read as `cols` fields; kNone when it reads.
[[nodiscard]] RowFault diagnoseCsvRow(std::string_view line, int cols);

/// The comma-separated grammar as the readers take it.
struct CommaSeparated {
    static LineRead read(std::string_view line, std::vector<double>& plain, int maxValues) {
        return readCsvLine(line, plain, maxValues);
    }
};

}  // namespace sampling
