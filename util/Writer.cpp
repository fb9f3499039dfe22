#include "util/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace sampling {

namespace {

__extension__ typedef unsigned __int128 Wide;

// The value rounded to `precision` decimals and printed as "%.*f" prints it, for the common case
// of a moderate value: it is m * 2^e exactly, so m * 10^precision * 2^e is rounded to an integer
// with ties to even, as the C library rounds the exact binary value. False when out of range.
template <int kPrecision>
bool appendFixedExactly(std::string& out, double value, int width) {
    if (!(std::fabs(value) < 1e9)) return false;
    // A constant scale lets the divisions below become multiplications.
    constexpr std::uint64_t kScale = [] {
        std::uint64_t scale = 1;
        for (int i = 0; i < kPrecision; ++i) scale *= 10;
        return scale;
    }();
    // value = mantissa / 2^shift exactly; shift > 0 below 1e9.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t field = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa = biased == 0 ? field : field | (std::uint64_t{1} << 52);
    const int shift = biased == 0 ? 1074 : 1075 - biased;
    const Wide scaled = static_cast<Wide>(mantissa) * kScale;
    std::uint64_t rounded = 0;
    if (shift < 120) {
        const auto quotient = static_cast<std::uint64_t>(scaled >> shift);
        const Wide rest = scaled - (static_cast<Wide>(quotient) << shift);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        rounded = quotient + ((rest > half || (rest == half && (quotient & 1) != 0)) ? 1 : 0);
    }
    // Sign, integer part, point and decimals, right-aligned in `width`.
    char text[40];
    char* end = text + sizeof text;
    char* begin = end;
    std::uint64_t decimals = rounded % kScale;
    for (int i = 0; i < kPrecision; ++i) {
        *--begin = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    if (kPrecision > 0) *--begin = '.';
    std::uint64_t whole = rounded / kScale;
    do {
        *--begin = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (std::signbit(value)) *--begin = '-';
    const auto length = static_cast<int>(end - begin);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(begin, end);
    return true;
}

// The exact rounding for the precisions the files use: 4 for matrices, 6 for series.
bool appendFixedExactly(std::string& out, double value, int precision, int width) {
    switch (precision) {
        case 4:
            return appendFixedExactly<4>(out, value, width);
        case 6:
            return appendFixedExactly<6>(out, value, width);
        default:
            return false;
    }
}

}  // namespace

void AppendFixed(std::string& out, double value, int precision, int width) {
    if (appendFixedExactly(out, value, precision, width)) return;
    // Wide enough for the largest double in fixed notation with its decimals.
    char digits[400];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    const auto length = static_cast<int>(result.ptr - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(digits, result.ptr);
}

namespace {

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The permissions fopen(path, "w") would leave: those of the file it replaces, or the
// default for a new file.
mode_t fileModeFor(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return static_cast<mode_t>(existing.st_mode & 07777);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The file that opening `path` for writing would write: a symbolic link is followed.
std::string finalTarget(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view content) {
    const std::string target = finalTarget(path);
    // A file the user may not write stays as it is, as it would for fopen.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return 0;
    // The temporary lies beside the target, so that the rename cannot cross file systems; its
    // name does not grow with the target's, which may already be as long as a name can be.
    const std::size_t slash = target.rfind('/');
    std::string temporary =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    temporary += ".sampling.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return 0;
    bool ok = ::fchmod(fd, fileModeFor(target)) == 0 && writeAll(fd, content);
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok ? 1 : 0;
}

int EcritFichier2D(const std::string& path, int rows, int cols, const Matrix& matrix) {
    std::string content;
    content.reserve(static_cast<std::size_t>(max(rows, 0)) *
                    static_cast<std::size_t>(max(cols, 0)) * 8);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            AppendFixed(content, matrix.at(i, j), 4, 6);
            content.push_back('\t');
        }
        content.push_back('\n');
    }
    return WriteFileAtomically(path, content);
}

int EcritFile(const std::string& path, int mode, std::span<const double> values, int count) {
    std::string content;
    if (mode != 1) {
        // Appending keeps what the file holds; a missing file starts empty, as with "a".
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            content.assign(std::istreambuf_iterator<char>(existing),
                           std::istreambuf_iterator<char>());
            if (existing.bad()) return 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        AppendFixed(content, values[static_cast<std::size_t>(i)], 6, 0);
        content.push_back('\n');
    }
    content.push_back('\n');
    return WriteFileAtomically(path, content);
}

}  // namespace sampling
