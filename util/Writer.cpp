#include "util/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "util/TempFiles.h"

namespace sampling {

namespace {

__extension__ typedef unsigned __int128 Wide;

// Longest text of the fast path: sign, 9 digits, point and 6 decimals, or the width.
constexpr std::size_t kMaxFastText = 17;

// Two-digit groups, so that the digits are written two at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void putPair(char* out, std::uint64_t pair) { std::memcpy(out, kPairs + 2 * pair, 2); }

// The value rounded to `precision` decimals and printed as "%.*f" prints it, for the common case
// of a moderate value: it is m * 2^e exactly, so m * 10^precision * 2^e is rounded to an integer
// with ties to even, as the C library rounds the exact binary value. Writes at `out`, which has
// room for max(width, kMaxFastText) characters, and returns the end; nullptr when out of range.
template <int kPrecision>
char* formatFixedExactly(char* out, double value, int width) {
    static_assert(kPrecision % 2 == 0, "decimals are written in pairs");
    if (!(std::fabs(value) < 1e9)) return nullptr;
    // A constant scale lets the divisions below become multiplications.
    constexpr std::uint64_t kScale = [] {
        std::uint64_t scale = 1;
        for (int i = 0; i < kPrecision; ++i) scale *= 10;
        return scale;
    }();
    // kScale = 2^kPrecision * kFives.
    constexpr std::uint64_t kFives = kScale >> kPrecision;
    // value = mantissa / 2^shift exactly; shift > 0 below 1e9.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t field = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa = biased == 0 ? field : field | (std::uint64_t{1} << 52);
    const int shift = biased == 0 ? 1074 : 1075 - biased;
    // numerator / 2^count rounded to an integer, ties to even.
    const auto roundShifted = [](auto numerator, int count) -> std::uint64_t {
        using Word = decltype(numerator);
        const auto quotient = static_cast<std::uint64_t>(numerator >> count);
        const Word rest = numerator - (static_cast<Word>(quotient) << count);
        const Word half = static_cast<Word>(1) << (count - 1);
        return quotient + ((rest > half || (rest == half && (quotient & 1) != 0)) ? 1 : 0);
    };
    std::uint64_t rounded = 0;
    if constexpr (kFives < 2048) {
        // mantissa * kFives < 2^53 * 2^11 fits in 64 bits, and |value| < 1e9 < 2^30 makes
        // shift - kPrecision at least 23 - kPrecision > 0. From 64 bits on, the numerator is
        // below one half and rounds to 0.
        const int fivesShift = shift - kPrecision;
        if (fivesShift < 64) rounded = roundShifted(mantissa * kFives, fivesShift);
    } else {
        // mantissa * kScale < 2^53 * 2^(kPrecision * 10 / 3 + 1) < 2^127: from a shift of 128
        // on, it is below one half and rounds to 0.
        if (shift < 128) rounded = roundShifted(static_cast<Wide>(mantissa) * kScale, shift);
    }
    // Sign, integer part, point and decimals, right-aligned in `width`.
    std::uint64_t whole = rounded / kScale;
    int wholeDigits = 1;
    for (std::uint64_t w = whole; w >= 10; w /= 10) ++wholeDigits;
    const bool negative = std::signbit(value);
    const int length = (negative ? 1 : 0) + wholeDigits + 1 + kPrecision;
    for (int i = length; i < width; ++i) *out++ = ' ';
    // The sign is written in any case and kept when negative: standardised values change sign
    // at random, which no branch predicts.
    *out = '-';
    out += negative ? 1 : 0;
    char* digit = out + wholeDigits;
    for (; whole >= 100; whole /= 100) {
        digit -= 2;
        putPair(digit, whole % 100);
    }
    if (whole >= 10) {
        putPair(digit - 2, whole);
    } else {
        digit[-1] = static_cast<char>('0' + whole);
    }
    out += wholeDigits;
    *out++ = '.';
    std::uint64_t decimals = rounded % kScale;
    for (int i = kPrecision - 2; i >= 0; i -= 2) {
        putPair(out + i, decimals % 100);
        decimals /= 100;
    }
    return out + kPrecision;
}

// The exact rounding for the precisions the files use: 4 for matrices, 6 for series.
char* formatFixedExactly(char* out, double value, int precision, int width) {
    switch (precision) {
        case 4:
            return formatFixedExactly<4>(out, value, width);
        case 6:
            return formatFixedExactly<6>(out, value, width);
        default:
            return nullptr;
    }
}

}  // namespace

void AppendFixed(std::string& out, double value, int precision, int width) {
    if (width >= 0 && static_cast<std::size_t>(width) <= kMaxFastText) {
        char text[kMaxFastText];
        if (const char* end = formatFixedExactly(text, value, precision, width)) {
            out.append(text, static_cast<std::size_t>(end - text));
            return;
        }
    }
    // Wide enough for the largest double in fixed notation with its decimals.
    char digits[400];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    const auto length = static_cast<int>(result.ptr - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(digits, result.ptr);
}

void AppendInt(std::string& out, int value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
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

// A file written in full to a temporary beside it and then renamed into place; the temporary is
// removed unless the whole content was written and renamed.
class AtomicFile {
  public:
    explicit AtomicFile(const std::string& path) : target_(finalTarget(path)) {
        // A file the user may not write stays as it is, as it would for fopen.
        if (::access(target_.c_str(), F_OK) == 0 && ::access(target_.c_str(), W_OK) != 0) return;
        // The temporary lies beside the target, so that the rename cannot cross file systems;
        // its name does not grow with the target's, which may already be as long as a name can
        // be.
        const std::size_t slash = target_.rfind('/');
        // The process id in the name tells whose a temporary is: one left by a run that was
        // killed outright is one whose process is gone.
        temporary_ = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        temporary_ += ".sampling." + std::to_string(::getpid()) + ".XXXXXX";
        fd_ = CreateTemporary(temporary_);
        created_ = fd_ >= 0;
        ok_ = created_ && ::fchmod(fd_, fileModeFor(target_)) == 0;
    }
    ~AtomicFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !renamed_) DiscardTemporary(temporary_);
    }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Appends `piece`; false once any step failed.
    bool write(std::string_view piece) {
        ok_ = ok_ && writeAll(fd_, piece);
        return ok_;
    }
    /// Closes the temporary and renames it into place. 1, or 0 when any step failed.
    int commit() {
        if (fd_ < 0) return 0;
        const int fd = std::exchange(fd_, -1);
        ok_ = (::close(fd) == 0) && ok_;
        ok_ = ok_ && CommitTemporary(temporary_, target_);
        renamed_ = ok_;
        return ok_ ? 1 : 0;
    }

  private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool created_ = false;
    bool ok_ = false;
    bool renamed_ = false;
};

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view content) {
    const std::string_view pieces[] = {content};
    return WriteFileAtomically(path, pieces);
}

int WriteFileAtomically(const std::string& path, std::span<const std::string_view> pieces) {
    AtomicFile file(path);
    for (const std::string_view piece : pieces) file.write(piece);
    return file.commit();
}

namespace {

// Room for a row of fast-path values, each with its tab, and the line feed.
std::size_t rowRoomFor(int cols) {
    return static_cast<std::size_t>(max(cols, 0)) * (kMaxFastText + 1) + 1;
}

// The room rows begin..end-1 mostly take: a standardised value mostly takes 7 or 8 characters
// with its tab; rows that need more room grow the buffer.
std::size_t roomFor(std::size_t begin, std::size_t end, int cols) {
    return (end - begin) * static_cast<std::size_t>(max(cols, 0)) * 8 + rowRoomFor(cols);
}

std::string_view textOf(const CharBuffer& text) { return {text.data(), text.size()}; }

// Rows begin..end-1 of the matrix, first `cols` columns, as the matrix file holds them, into
// `content`.
void formatRows(
    const Matrix& matrix, std::size_t begin, std::size_t end, int cols, CharBuffer& content) {
    const auto colCount = static_cast<std::size_t>(max(cols, 0));
    const std::size_t rowRoom = rowRoomFor(cols);
    // The text grows by the room a row may take, and ends where the row did.
    std::size_t length = 0;
    for (std::size_t r = begin; r < end; ++r) {
        const int i = static_cast<int>(r);
        content.resize(length + rowRoom);
        char* out = content.data() + length;
        for (int j = 0; j < cols; ++j) {
            const double value = matrix.at(i, j);
            char* stop = formatFixedExactly<4>(out, value, 6);
            if (stop == nullptr) {
                // Rare and large: the full conversion, with the room it needs.
                std::string text;
                AppendFixed(text, value, 4, 6);
                length = static_cast<std::size_t>(out - content.data());
                content.resize(length + text.size() + 1 +
                               (colCount - static_cast<std::size_t>(j)) * (kMaxFastText + 1) + 1);
                out = content.data() + length;
                stop = std::copy(text.begin(), text.end(), out);
            }
            *stop = '\t';
            out = stop + 1;
        }
        *out++ = '\n';
        length = static_cast<std::size_t>(out - content.data());
    }
    content.resize(length);
}

}  // namespace

int EcritFichier2D(
    const std::string& path, int rows, int cols, const Matrix& matrix, WorkerTeam* team) {
    const auto rowCount = static_cast<std::size_t>(max(rows, 0));
    AtomicFile file(path);
    // The rows go out in rounds of parts of kRowsPerPart rows, each part formatted into a
    // buffer of its own that the rounds reuse; with a team, the parts of a round are formatted
    // at once while the round before is written, in order, by one of the team.
    const std::size_t parts =
        team == nullptr || team->size() == 1 ? 1 : static_cast<std::size_t>(team->size()) * 2;
    const std::size_t roundRows = parts * kRowsPerPart;
    const std::size_t partRows = std::min(rowCount, kRowsPerPart);
    // The buffers' room is taken here, not by the threads: memory a thread takes and gives back
    // stays with that thread's heap, out of reach of the rest of the run.
    std::vector<CharBuffer> formatted(parts == 1 ? 1 : 2 * parts);
    for (CharBuffer& buffer : formatted) buffer.reserve(roomFor(0, partRows, cols));
    if (parts == 1) {
        for (std::size_t begin = 0; begin < rowCount; begin += partRows) {
            formatRows(matrix, begin, std::min(rowCount, begin + partRows), cols, formatted[0]);
            if (!file.write(textOf(formatted[0]))) break;
        }
        return file.commit();
    }
    const std::span<CharBuffer> all(formatted);
    std::span<CharBuffer> current = all.first(parts);
    std::span<CharBuffer> previous = all.last(parts);
    std::size_t previousParts = 0;
    bool writing = true;
    for (std::size_t first = 0; first < rowCount || previousParts > 0; first += roundRows) {
        const std::size_t round = first < rowCount ? std::min(rowCount - first, roundRows) : 0;
        const std::size_t currentParts = (round + kRowsPerPart - 1) / kRowsPerPart;
        team->forEach(static_cast<int>(currentParts + 1), [&](int task) {
            const auto at = static_cast<std::size_t>(task);
            if (at == currentParts) {
                for (std::size_t p = 0; writing && p < previousParts; ++p) {
                    writing = file.write(textOf(previous[p]));
                }
                return;
            }
            const std::size_t begin = first + at * kRowsPerPart;
            const std::size_t end = std::min(first + round, begin + kRowsPerPart);
            formatRows(matrix, begin, end, cols, current[at]);
        });
        if (!writing) break;
        std::swap(current, previous);
        previousParts = currentParts;
    }
    return file.commit();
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
