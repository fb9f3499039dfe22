// Owns the grammar of comma-separated values: fields, quotes, the header line and a row's values.
#include "util/CsvGrammar.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "util/NumberScan.h"

namespace sampling {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One field of a line: where its text lies and how it is written.
struct Field {
    std::size_t begin = 0;  ///< the field's text, blanks around it and quotes dropped
    std::size_t end = 0;
    std::size_t next = 0;      ///< where the next field starts (after its comma), or npos
    std::size_t rawBegin = 0;  ///< the field as written, quotes included, blanks around dropped
    std::size_t rawEnd = 0;
    bool quoted = false;
    bool wellQuoted = true;    ///< a quoted field is closed, with only blanks before its comma
};

// The field starting at pos in `text` (a line without its line end).
Field fieldAt(std::string_view text, std::size_t pos) {
    Field field;
    const std::size_t n = text.size();
    while (pos < n && isBlank(text[pos])) ++pos;
    field.rawBegin = pos;
    if (pos < n && text[pos] == '"') {
        field.quoted = true;
        std::size_t i = pos + 1;
        // "" inside a quoted field is one quote.
        while (i < n && !(text[i] == '"' && !(i + 1 < n && text[i + 1] == '"'))) {
            i += text[i] == '"' ? 2 : 1;
        }
        field.begin = pos + 1;
        field.end = i < n ? i : n;
        field.wellQuoted = i < n;
        pos = i < n ? i + 1 : n;
        while (pos < n && isBlank(text[pos])) ++pos;
        if (pos < n && text[pos] != ',') {
            field.wellQuoted = false;
            while (pos < n && text[pos] != ',') ++pos;
        }
    } else {
        field.begin = pos;
        while (pos < n && text[pos] != ',') ++pos;
        field.end = pos;
    }
    field.next = pos < n ? pos + 1 : std::string_view::npos;
    field.rawEnd = pos;
    while (field.rawEnd > field.rawBegin && isBlank(text[field.rawEnd - 1])) --field.rawEnd;
    // Blanks around the text are no part of it, inside the quotes too.
    while (field.begin < field.end && isBlank(text[field.begin])) ++field.begin;
    while (field.end > field.begin && isBlank(text[field.end - 1])) --field.end;
    return field;
}

// The field's value; what fails it otherwise.
RowFault::Kind readField(std::string_view text, const Field& field, double& value) {
    if (!field.wellQuoted) return RowFault::Kind::kBadQuotes;
    if (field.begin == field.end) return RowFault::Kind::kEmptyField;
    const std::string_view token = text.substr(field.begin, field.end - field.begin);
    // The token alone: a number that fills it ends at its end, where the fast path takes it.
    if (isCSpace(token.front()) || ScanNumber(token, 0, &value) != token.size()) {
        return RowFault::Kind::kNotNumber;
    }
    return std::isfinite(value) ? RowFault::Kind::kNone : RowFault::Kind::kNotFinite;
}

}  // namespace

std::string_view withoutByteOrderMark(std::string_view line) {
    return line.starts_with("\xEF\xBB\xBF") ? line.substr(3) : line;
}

int countCsvFields(std::string_view line) {
    const std::string_view text = withoutLineEnd(upToNul(line));
    int count = 0;
    for (std::size_t pos = 0; pos != std::string_view::npos && count < INT_MAX;) {
        pos = fieldAt(text, pos).next;
        ++count;
    }
    return count;
}

bool csvFieldsAreNumbers(std::string_view line) {
    const std::string_view text = withoutLineEnd(upToNul(line));
    // Lines ended by CR alone are one line: data that fail, not a header.
    if (text.find('\r') != std::string_view::npos) return true;
    for (std::size_t pos = 0; pos != std::string_view::npos;) {
        const Field field = fieldAt(text, pos);
        double value = 0.0;
        // An empty field or a value out of range is a faulty number, not a name.
        const RowFault::Kind kind = readField(text, field, value);
        if (kind == RowFault::Kind::kNotNumber || kind == RowFault::Kind::kBadQuotes) return false;
        pos = field.next;
    }
    return true;
}

LineRead readCsvLine(std::string_view line, std::vector<double>& plain, int maxValues) {
    plain.clear();
    const std::string_view text = withoutLineEnd(upToNul(line));
    const auto limit = static_cast<std::size_t>(maxValues);
    LineRead read;
    read.finite = true;
    for (std::size_t pos = 0; pos != std::string_view::npos && read.count < INT_MAX;) {
        const Field field = fieldAt(text, pos);
        double value = 0.0;
        if (readField(text, field, value) != RowFault::Kind::kNone) {
            // A row read from the values alone: a field that fails makes them fail.
            value = NAN;
            read.finite = false;
        }
        if (plain.size() < limit) plain.push_back(value);
        ++read.count;
        pos = field.next;
    }
    read.plainCount = read.count;
    return read;
}

RowFault diagnoseCsvRow(std::string_view line, int cols) {
    const std::string_view text = withoutLineEnd(upToNul(line));
    const std::size_t cr = text.find('\r');
    if (cr != std::string_view::npos) {
        return {RowFault::Kind::kCarriageReturn, 0, text.substr(cr, 1)};
    }
    std::size_t pos = 0;
    for (int j = 0; j < cols && pos != std::string_view::npos; ++j) {
        const Field field = fieldAt(text, pos);
        double value = 0.0;
        const RowFault::Kind kind = readField(text, field, value);
        if (kind != RowFault::Kind::kNone) {
            return {kind, j, text.substr(field.rawBegin, field.rawEnd - field.rawBegin)};
        }
        pos = field.next;
    }
    return {};
}

}  // namespace sampling
