// Owns the lines on standard error: reasons of failures and notices, in the Unix form.
#include "app/Diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sampling {
namespace {

// Counted in bytes, not characters: a UTF-8 letter of two bytes uses up two of the 40.
constexpr std::size_t kShownLength = 40;

bool hasComma(std::string_view text) { return text.find(',') != std::string_view::npos; }

// What to do about commas or quotes in a file read as values separated by blanks.
std::string csvHint(std::string_view text, bool csv) {
    // Advice to give -f csv would be pointless when that format is already in use.
    if (csv) return "";
    // Commas are looked for before quotes, so text holding both, such as "1","2", gets the comma
    // hint alone.
    if (hasComma(text)) return "; comma-separated values are read with -f csv";
    if (text.find('"') != std::string_view::npos) {
        return "; quoted values are read with -f csv, as comma-separated values";
    }
    return "";
}

// Only a count of exactly 1 takes the singular: 1 gives "1 value", 0 gives "0 values".
std::string counted(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Empty text counts as blank too, since the search then finds no other character.
bool isBlankText(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string mismatchReason(const ReadFault& fault, bool csv, bool header) {
    // A first line that counts no column is not data: most often a header.
    if (fault.expected == 0 && fault.firstLine.starts_with(kByteOrderMark)) {
        return std::string("the file starts with a byte order mark (UTF-8 BOM); remove it") +
               (csv ? "" : ", or give -f csv, which skips it");
    }
    if (fault.expected == 0 && !isBlankText(fault.firstLine)) {
        const std::string what = Shown(fault.firstLine) + " is not numbers";
        if (csv) return what;
        return what + (hasComma(fault.firstLine)
                           ? " (a header line?); comma-separated values with a header line are "
                             "read with -f csv"
                           : " (a header line? remove it)");
    }
    // With 3 values found and 4 expected this reads "3 values where the first line has 4", or "3
    // values where the header line has 4 names". A blank first line also ends up here, with 0
    // expected.
    std::string text =
        counted(fault.found, "value", "values") +
        (header ? " where the header line has " + counted(fault.expected, "name", "names")
                : " where the first line has " + std::to_string(fault.expected));
    // Comes before the blank test: with nothing but blanks in the text, the NUL byte would
    // otherwise go unmentioned.
    if (fault.nul) {
        text += ": " + Shown(fault.text) +
                " followed by a NUL byte (UTF-16 text? convert it to UTF-8, for instance with "
                "iconv -f UTF-16 -t UTF-8)";
    } else if (isBlankText(fault.text)) {
        text += " (a blank line of 10 characters or more does not end the data)";
    } else {
        text += ": " + Shown(fault.text) + csvHint(fault.text, csv);
    }
    return text;
}

std::string valueReason(const ReadFault& fault, bool csv) {
    using Kind = RowFault::Kind;
    // The stored column counts from 0 and the message from 1, so a fault in column 0 is told as
    // "column 1".
    const std::string column = "column " + std::to_string(fault.row.column + 1) + ": ";
    const std::string token = Shown(fault.text);
    switch (fault.row.kind) {
        case Kind::kCarriageReturn:
            return "a carriage return inside the line (lines ended by CR alone are read as one)";
        case Kind::kMissing:
            return column + "the value is missing";
        case Kind::kNotNumber:
            return column + token + " is not a number" + csvHint(fault.text, csv);
        case Kind::kNotFinite:
            return column + token + " is not a finite number";
        case Kind::kHoldsMore:
            return column + token + " holds more than one number" + csvHint(fault.text, csv);
        case Kind::kTextAfter:
            // Here the stored column serves as a count, without the + 1: a 4 gives "follows the
            // row's 4 values".
            return token + " follows the row's " + counted(fault.row.column, "value", "values");
        case Kind::kEmptyField:
            return column + "the field is empty";
        case Kind::kBadQuotes:
            return column + token + " is not a quoted number";
        case Kind::kNone:
            break;
    }
    return "the values cannot be read";
}

std::string systemReason(int error) {
    // An error of 0 means no system reason was recorded, and strerror(0) would describe a success.
    return error != 0 ? std::strerror(error) : "the file could not be read";
}

}  // namespace

void Tell(const std::string& file, long long line, std::string_view text) {
    if (line > 0) {
        // A string_view need not end in a NUL, so its length is passed as the precision of %.*s.
        std::fprintf(stderr,
                     "sampling: %s:%lld: %.*s\n",
                     file.c_str(),
                     line,
                     static_cast<int>(text.size()),
                     text.data());
    } else {
        std::fprintf(stderr,
                     "sampling: %s: %.*s\n",
                     file.c_str(),
                     static_cast<int>(text.size()),
                     text.data());
    }
}

std::string Shown(std::string_view text) {
    std::string shown = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShownLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Control bytes and bytes of other encodings would garble the terminal.
        shown += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
    }
    // Text of exactly 40 bytes is shown whole; from 41 on, the dots tell that something was cut.
    shown += text.size() > kShownLength ? "...\"" : "\"";
    return shown;
}

// A recorded fault is told first and ends the call; only without one do the row and column counts
// explain the failure.
void TellReadFailure(const std::string& path, const DataRead& read, bool csv) {
    const ReadFault& fault = read.fault;
    switch (fault.kind) {
        case ReadFault::Kind::kOpen:
        case ReadFault::Kind::kInput:
            Tell(path, 0, systemReason(fault.error));
            return;
        case ReadFault::Kind::kMismatch:
            Tell(path,
                 fault.expected == 0 ? 1 : fault.line,
                 mismatchReason(fault, csv, read.header.has_value()));
            return;
        case ReadFault::Kind::kValue:
            Tell(path, fault.line, valueReason(fault, csv));
            return;
        case ReadFault::Kind::kNone:
            break;
    }
    // This case also has 0 rows, so it must precede the plain "no data" test or the blank first
    // line would never be named.
    if (read.rows == 0 && read.end.blankLine == 1) {
        const long long after = read.end.linesAfter;
        Tell(path,
             1,
             "the first line is blank, and a blank line ends the data" +
                 (after > 0 ? " (" + counted(after, "line", "lines") + " with text follow it)"
                            : std::string()));
    } else if (read.rows == 0) {
        Tell(path, 0, "the file holds no data");
    } else if (read.cols == 0) {
        Tell(path,
             1,
             "no line begins with a number: " + Shown(fault.firstLine) +
                 csvHint(fault.firstLine, csv));
    }
}

std::optional<std::string> FolderProblem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "out/a.txt" gives "out" and "a.txt" gives ".". For "/a.txt" the slash is at 0 and the cut
    // would leave an empty path, hence the explicit "/".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat status {};
    // stat follows symbolic links, so a link to a folder passes as a folder.
    if (::stat(folder.c_str(), &status) != 0) {
        return std::string(std::strerror(errno)) + " (the folder " + folder + ")";
    }
    // stat has succeeded here and errno says nothing of this case, so the reason is named
    // directly.
    if (!S_ISDIR(status.st_mode)) return std::string(std::strerror(ENOTDIR)) + " (" + folder + ")";
    // Creating an entry in a folder takes both write and search permission. access judges by the
    // real user, not the effective one.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::string(std::strerror(errno)) + " (the folder " + folder + ")";
    }
    return std::nullopt;
}

std::string WriteFailure(const std::string& path) {
    struct stat status {};
    // The causes are tried from the most specific to the most general, on the state found after
    // the failure. A folder standing at the path itself comes first, because the folder above it
    // may be in perfect order.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
    if (const std::optional<std::string> folder = FolderProblem(path)) return *folder;
    // A file that does not exist is no obstacle once its folder has passed, so only an existing
    // one that refuses writing counts.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        return std::strerror(EACCES);
    }
    // Reached when no check finds an obstacle, hence a question rather than a stated cause.
    return "the file could not be written in full (is the disk full?)";
}

}  // namespace sampling
