// Fuzzes the two reading passes over arbitrary bytes: the dimension scan, then the values, and
// the one reading that does both. Any crash or sanitizer report is a finding, and so is a broken
// promise of the reader: a value read that is not finite, a number recognised differently from
// the C library's "%lf", the one reading giving anything other than the two passes, or a
// well-formed file made from the input refused or misread.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    compareWithC(text);
    checkWellFormed(bytes, size);

    // The driver's one reading must agree with the two passes in everything.
    const sampling::DataRead read = sampling::ReadDataText(text);
    // Read in rounds of a few bytes over threads, the text gives what one thread gives.
    static sampling::WorkerTeam team(3);
    const sampling::DataRead inParts = sampling::ReadDataText(text, {}, team, 1 + size % 13);
    bool same = inParts.scan == read.scan && inParts.rows == read.rows &&
                inParts.cols == read.cols && inParts.valuesRead == read.valuesRead &&
                inParts.data.rows() == read.data.rows() && inParts.data.cols() == read.data.cols();
    for (int i = 0; same && i < read.data.rows(); ++i) {
        for (int j = 0; j < read.data.cols(); ++j) {
            const double a = inParts.data.at(i, j);
            const double b = read.data.at(i, j);
            same = same && std::memcmp(&a, &b, sizeof a) == 0;
        }
    }
    if (!same) fail("a reading in parts and a reading line after line disagree");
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
