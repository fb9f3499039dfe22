// The floor for the tool's non-sampling work: `io_floor FILE` reads a well-formed data file,
// standardises its first 10 columns (at most 100000 rows) exactly as the tool does and writes
// them to "norm" + FILE, byte for byte as the tool writes its standardised data. No sampling,
// and as little else as possible: one read, one parse, three passes over the values, one write.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::size_t kMaxRows = 100000;
constexpr std::size_t kMaxColumns = 10;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Two-digit groups, so that the digits are stored two at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void putPair(char* out, unsigned pair) { std::memcpy(out, kPairs + 2 * pair, 2); }

// Writes `value` as "%6.4lf" does and returns the end of the text; needs 400 bytes at `out`.
// A moderate value is m * 2^e exactly, so rounding m * 10^4 * 2^e to an integer with ties to
// even gives the same digits as the C library, which rounds the exact binary value.
char* formatFixed4(char* out, double value) {
    if (!(std::fabs(value) < 1e11)) {
        // Rare and large (or not finite): the exact, slower conversion, padded to the width.
        char text[400];
        const auto result =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
        const auto length = static_cast<std::size_t>(result.ptr - text);
        for (std::size_t i = length; i < 6; ++i) *out++ = ' ';
        std::memcpy(out, text, length);
        return out + length;
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // value = mantissa / 2^shift; subnormals keep the smallest exponent
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased;
    }
    // |value| < 1e11 < 2^37 makes shift >= 16, and mantissa * 10^4 < 2^67: above a shift of 67
    // the scaled value is below one half and rounds to 0.
    std::uint64_t rounded = 0;
    if (shift < 68) {
        const u128 scaled = static_cast<u128>(mantissa) * 10000u;
        const auto quotient = static_cast<std::uint64_t>(scaled >> shift);
        const u128 rest = scaled & ((static_cast<u128>(1) << shift) - 1);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        rounded = quotient + ((rest > half || (rest == half && (quotient & 1) != 0)) ? 1 : 0);
    }
    // The sign stays even when the value rounds to zero, as printf keeps it ("-0.0000"). The
    // shortest text, "0.0000", already fills the width of 6, so there is never any padding.
    if ((bits >> 63) != 0) *out++ = '-';
    std::uint64_t whole = rounded / 10000;
    const auto decimals = static_cast<unsigned>(rounded % 10000);
    if (whole < 10) {
        *out++ = static_cast<char>('0' + whole);
    } else if (whole < 100) {
        putPair(out, static_cast<unsigned>(whole));
        out += 2;
    } else {
        char digits[20];
        char* begin = digits + sizeof digits;
        while (whole >= 100) {
            begin -= 2;
            putPair(begin, static_cast<unsigned>(whole % 100));
            whole /= 100;
        }
        if (whole >= 10) {
            begin -= 2;
            putPair(begin, static_cast<unsigned>(whole));
        } else {
            *--begin = static_cast<char>('0' + whole);
        }
        const auto length = static_cast<std::size_t>(digits + sizeof digits - begin);
        std::memcpy(out, begin, length);
        out += length;
    }
    *out = '.';
    putPair(out + 1, decimals / 100);
    putPair(out + 3, decimals % 100);
    return out + 5;
}

int fail(const char* message, const std::string& name) {
    std::fprintf(stderr, "io_floor: %s %s\n", message, name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: io_floor FILE\n");
        return 1;
    }
    const std::string name = argv[1];

    // One read of the whole file.
    std::FILE* in = std::fopen(name.c_str(), "rb");
    if (in == nullptr) return fail("cannot open", name);
    if (std::fseek(in, 0, SEEK_END) != 0) {
        std::fclose(in);
        return fail("cannot seek in", name);
    }
    const long size = std::ftell(in);
    std::rewind(in);
    if (size < 0) {
        std::fclose(in);
        return fail("cannot size", name);
    }
    const auto bytes = static_cast<std::size_t>(size);
    const auto text = std::make_unique_for_overwrite<char[]>(bytes + 1);
    const std::size_t got = std::fread(text.get(), 1, bytes, in);
    std::fclose(in);
    if (got != bytes) return fail("cannot read", name);
    const char* p = text.get();
    const char* const end = p + bytes;

    // The first line fixes the column count; the later columns are skipped, not converted.
    std::size_t columns = 0;
    {
        const char* q = p;
        while (q < end && *q != '\n') {
            while (q < end && isBlank(*q)) ++q;
            if (q == end || *q == '\n') break;
            ++columns;
            while (q < end && !isBlank(*q) && *q != '\n') ++q;
        }
    }
    if (columns == 0) return fail("no data in", name);
    const std::size_t used = std::min(columns, kMaxColumns);
    // Every value of a row takes at least two bytes, a digit and a separator (the last one but
    // at the end of the file): an upper bound on the rows.
    const std::size_t rowBound = std::min(bytes / (2 * columns) + 1, kMaxRows);
    const auto values = std::make_unique_for_overwrite<double[]>(rowBound * used);
    double* next = values.get();

    // Parse row after row; the column sums are taken on the way, each in row order.
    double sums[kMaxColumns] = {};
    std::size_t rows = 0;
    while (rows < kMaxRows && p < end) {
        const char* q = p;
        while (q < end && isBlank(*q)) ++q;
        if (q == end || *q == '\n') break;  // a blank line ends the data
        for (std::size_t c = 0; c < columns; ++c) {
            while (q < end && isBlank(*q)) ++q;
            if (c < used) {
                double x = 0.0;
                const auto result = std::from_chars(q, end, x);
                q = result.ptr;
                if (result.ec != std::errc() || (q < end && !isBlank(*q) && *q != '\n'))
                    return fail("bad number in", name);
                *next++ = x;
                sums[c] += x;
            } else {
                if (q == end || *q == '\n') return fail("uneven rows in", name);
                while (q < end && !isBlank(*q) && *q != '\n') ++q;
            }
        }
        while (q < end && isBlank(*q)) ++q;
        if (q < end && *q != '\n') return fail("uneven rows in", name);
        p = q < end ? q + 1 : q;
        ++rows;
    }
    if (rows == 0) return fail("no data in", name);

    // Population mean and deviation, with the tool's operation order.
    const auto n = static_cast<double>(static_cast<int>(rows));
    double means[kMaxColumns] = {};
    double squares[kMaxColumns] = {};
    double deviations[kMaxColumns] = {};
    for (std::size_t c = 0; c < used; ++c) means[c] = sums[c] / n;
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = values.get() + r * used;
        for (std::size_t c = 0; c < used; ++c) {
            const double difference = means[c] - row[c];
            squares[c] += difference * difference;
        }
    }
    for (std::size_t c = 0; c < used; ++c) {
        deviations[c] = std::sqrt(squares[c] / n);
        if (!std::isfinite(means[c]) || !std::isfinite(deviations[c]))
            return fail("cannot standardise", name);
    }

    // Standardise and format in one pass. A fast-path value takes at most 18 bytes; the buffer
    // grows only before a row that could exceed it.
    std::size_t capacity = rows * used * 10 + 4096;
    auto output = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t length = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t need = used * 400 + 1;
        if (capacity - length < need) {
            capacity = std::max(capacity * 2, length + need);
            auto larger = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(larger.get(), output.get(), length);
            output = std::move(larger);
        }
        char* out = output.get() + length;
        const double* row = values.get() + r * used;
        for (std::size_t c = 0; c < used; ++c) {
            // A constant column carries no information: 0.0 rather than a division by 0.
            const double x = deviations[c] == 0.0 ? 0.0 : (row[c] - means[c]) / deviations[c];
            if (!std::isfinite(x)) return fail("cannot standardise", name);
            out = formatFixed4(out, x);
            *out++ = '\t';
        }
        *out++ = '\n';
        length = static_cast<std::size_t>(out - output.get());
    }

    // One write.
    const std::string outName = "norm" + name;
    std::FILE* file = std::fopen(outName.c_str(), "wb");
    if (file == nullptr) return fail("cannot create", outName);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool written = std::fwrite(output.get(), 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) return fail("cannot write", outName);
    return 0;
}
