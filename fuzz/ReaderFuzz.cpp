// Fuzzes the two reading passes over arbitrary bytes: the dimension scan, then the values, and
// the one reading that does both, of values separated by blanks and of comma-separated values.
// Any crash or sanitizer report is a finding, and so is a broken promise of the reader: a value
// read that is not finite, a number recognised differently from the C library's "%lf", the one
// reading giving anything other than the two passes, a reading in parts giving anything other
// than the reading line after line (reasons and header included), or a well-formed file made
// from the input refused or misread.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/Matrix.h"
#include "util/NumberScan.h"
#include "util/Reader.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// The first number of the input, as the C library reads it and as the reader does.
void compareWithC(std::string_view text) {
    const std::string terminated(text.substr(0, text.find('\0')));
    double cValue = 0.0;
    int cEnd = -1;
    const bool cOk = std::sscanf(terminated.c_str(), "%lf%n", &cValue, &cEnd) == 1;
    double value = 0.0;
    const std::size_t end = sampling::ScanNumber(terminated, 0, &value);
    if (cOk != (end != std::string_view::npos)) fail("ScanNumber and %lf disagree on success");
    if (!cOk) return;
    if (end != static_cast<std::size_t>(cEnd)) fail("ScanNumber and %lf stop at different places");
    if (std::isnan(cValue) ? !std::isnan(value) : std::memcmp(&cValue, &value, sizeof value) != 0) {
        fail("ScanNumber and %lf read different values");
    }
}

// A well-formed file made from the input: its bytes taken as doubles, printed in one of the
// usual formats, in rows of 1 to 12 columns separated by blanks, lines ended by LF or CRLF. The
// reader must accept it whole and read back exactly what the C library reads from each token.
void checkWellFormed(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1 + sizeof(double)) return;
    static constexpr const char* kFormats[] = {"%.17g", "%g", "%.3f", "%a", "%.10e", "%+.2f"};
    const int cols = 1 + bytes[0] % 12;
    const bool crlf = (bytes[0] & 0x80u) != 0;
    std::vector<double> expected;
    std::string text;
    char token[512];
    for (std::size_t at = 1; at + sizeof(double) <= size; at += sizeof(double)) {
        double value = 0.0;
        std::memcpy(&value, bytes + at, sizeof value);
        if (!std::isfinite(value)) value = static_cast<double>(at);
        const unsigned pick = bytes[at];
        std::snprintf(token, sizeof token, kFormats[pick % 6], value);
        // Rounded to fewer digits, a value near the largest double can overflow: not well formed.
        if (!std::isfinite(std::strtod(token, nullptr))) std::snprintf(token, sizeof token, "1");
        expected.push_back(std::strtod(token, nullptr));
        text += token;
        const bool rowEnd = expected.size() % static_cast<std::size_t>(cols) == 0;
        text += rowEnd ? (crlf ? "\r\n" : "\n") : ((pick & 0x40u) != 0 ? "\t" : " ");
    }
    const std::size_t whole = expected.size() / static_cast<std::size_t>(cols);
    if (whole == 0) return;
    // The last partial row is dropped, its line with it.
    std::size_t cut = 0;
    for (std::size_t row = 0; row < whole; ++row) cut = text.find('\n', cut) + 1;
    text.resize(cut);
    const sampling::DataRead read = sampling::ReadDataText(text);
    if (read.scan != static_cast<int>(whole) || read.cols != cols || read.valuesRead != 1) {
        fail("a well-formed file is refused");
    }
    const int kept = sampling::min(cols, sampling::kMaxUsedColumns);
    for (int i = 0; i < read.data.rows(); ++i) {
        for (int j = 0; j < kept; ++j) {
            const double want = expected[static_cast<std::size_t>(i * cols + j)];
            const double got = read.data.at(i, j);
            if (std::memcmp(&want, &got, sizeof got) != 0) fail("a well-formed value is misread");
        }
    }
}

// Everything two readings of one text give, the reasons of a failure and the header included.
bool sameReading(const sampling::DataRead& a, const sampling::DataRead& b) {
    bool same = a.scan == b.scan && a.rows == b.rows && a.cols == b.cols &&
                a.valuesRead == b.valuesRead && a.data.rows() == b.data.rows() &&
                a.data.cols() == b.data.cols() && a.header == b.header &&
                a.end.blankLine == b.end.blankLine && a.end.linesAfter == b.end.linesAfter &&
                a.fault.kind == b.fault.kind && a.fault.line == b.fault.line &&
                a.fault.expected == b.fault.expected && a.fault.found == b.fault.found &&
                a.fault.row.kind == b.fault.row.kind && a.fault.row.column == b.fault.row.column &&
                a.fault.text == b.fault.text && a.fault.firstLine == b.fault.firstLine;
    for (int i = 0; same && i < a.data.rows(); ++i) {
        for (int j = 0; j < a.data.cols(); ++j) {
            const double x = a.data.at(i, j);
            const double y = b.data.at(i, j);
            same = same && std::memcmp(&x, &y, sizeof x) == 0;
        }
    }
    return same;
}

// A well-formed comma-separated file made from the input: a header line or not, fields quoted
// or not with blanks around them, LF or CRLF. It must be read whole, the header kept, each value
// as the C library reads its token.
void checkWellFormedCsv(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1 + sizeof(double)) return;
    const int cols = 1 + bytes[0] % 7;
    const bool crlf = (bytes[0] & 0x80u) != 0;
    const bool header = (bytes[0] & 0x40u) != 0;
    const char* end = crlf ? "\r\n" : "\n";
    std::string text;
    if (header) {
        for (int j = 0; j < cols; ++j) {
            text += (j > 0 ? ",\"c, " : "\"c, ") + std::to_string(j) + "\"";
        }
        text += end;
    }
    std::vector<double> expected;
    char token[512];
    for (std::size_t at = 1; at + sizeof(double) <= size; at += sizeof(double)) {
        double value = 0.0;
        std::memcpy(&value, bytes + at, sizeof value);
        if (!std::isfinite(value)) value = static_cast<double>(at);
        const unsigned pick = bytes[at];
        std::snprintf(token, sizeof token, (pick & 1u) != 0 ? "%.17g" : "%.4f", value);
        if (!std::isfinite(std::strtod(token, nullptr))) std::snprintf(token, sizeof token, "1");
        expected.push_back(std::strtod(token, nullptr));
        const std::string field = (pick & 2u) != 0 ? " " + std::string(token) + "\t" : token;
        text += (pick & 4u) != 0 ? "\"" + field + "\"" : field;
        const bool rowEnd = expected.size() % static_cast<std::size_t>(cols) == 0;
        text += rowEnd ? end : ",";
    }
    const std::size_t whole = expected.size() / static_cast<std::size_t>(cols);
    if (whole == 0) return;
    std::size_t cut = header ? text.find('\n') + 1 : 0;
    for (std::size_t row = 0; row < whole; ++row) cut = text.find('\n', cut) + 1;
    text.resize(cut);
    const sampling::ReadLimits limits{0, 0, 0, sampling::DataFormat::kCommaSeparated};
    const sampling::DataRead read = sampling::ReadDataText(text, limits);
    if (read.scan != static_cast<int>(whole) || read.cols != cols || read.valuesRead != 1 ||
        read.header.has_value() != header) {
        fail("a well-formed comma-separated file is refused");
    }
    for (int i = 0; i < read.data.rows(); ++i) {
        for (int j = 0; j < read.data.cols(); ++j) {
            const double want = expected[static_cast<std::size_t>(i * cols + j)];
            const double got = read.data.at(i, j);
            if (std::memcmp(&want, &got, sizeof got) != 0) {
                fail("a well-formed comma-separated value is misread");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    compareWithC(text);
    checkWellFormed(bytes, size);
    checkWellFormedCsv(bytes, size);

    // The driver's one reading must agree with the two passes in everything.
    const sampling::DataRead read = sampling::ReadDataText(text);
    // Read in rounds of a few bytes over threads, the text gives what one thread gives.
    static sampling::WorkerTeam team(3);
    const sampling::DataRead inParts = sampling::ReadDataText(text, {}, team, 1 + size % 13);
    if (!sameReading(inParts, read)) {
        fail("a reading in parts and a reading line after line disagree");
    }
    // The same text as comma-separated values, alone and in parts.
    const sampling::ReadLimits csv{0, 0, 0, sampling::DataFormat::kCommaSeparated};
    const sampling::DataRead csvRead = sampling::ReadDataText(text, csv);
    if (!sameReading(sampling::ReadDataText(text, csv, team, 1 + size % 11), csvRead)) {
        fail("comma-separated values read in parts and line after line disagree");
    }
    for (int i = 0; i < csvRead.data.rows(); ++i) {
        for (int j = 0; j < csvRead.data.cols(); ++j) {
            if (!std::isfinite(csvRead.data.at(i, j))) {
                fail("a comma-separated value is not finite");
            }
        }
    }
    if (csvRead.valuesRead == 0 && csvRead.scan > 0 && csvRead.cols > 0 &&
        csvRead.fault.kind != sampling::ReadFault::Kind::kValue) {
        fail("comma-separated values refused without a reason");
    }
    int rows = 0;
    int cols = 0;
    const int found = sampling::ExtraitDimensionText(text, rows, cols);
    if (read.scan != found || read.rows != rows || read.cols != cols) {
        fail("one reading and two passes disagree on the dimensions");
    }
    if (found != -1 && found != rows) fail("the scan returned other than its row count");
    if (rows < 0 || cols < 0) fail("negative dimensions");
    if (found == -1 || rows == 0 || cols == 0 || cols > sampling::kMaxValuesPerRow) return 0;

    rows = sampling::min(rows, sampling::kMaxRows);
    sampling::Matrix data(rows, sampling::min(cols, sampling::kMaxUsedColumns));
    const int valuesRead = sampling::LitText2DS(text, rows, cols, data);
    if (read.valuesRead != valuesRead) fail("one reading and two passes disagree on the values");
    if (valuesRead != 1) return 0;
    if (read.data.rows() != data.rows() || read.data.cols() != data.cols()) {
        fail("one reading and two passes give different shapes");
    }
    for (int i = 0; i < data.rows(); ++i) {
        for (int j = 0; j < data.cols(); ++j) {
            if (!std::isfinite(data.at(i, j))) fail("a value read is not finite");
            const double once = read.data.at(i, j);
            const double twice = data.at(i, j);
            if (std::memcmp(&once, &twice, sizeof once) != 0) {
                fail("one reading and two passes read different values");
            }
        }
    }
    return 0;
}
