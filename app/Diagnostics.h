// Owns the lines on standard error: the reason behind each failure of reading or writing and the
// notices of what a run leaves out, one line each in the form "sampling: FILE:LINE: text". The
// console lines on standard output stay as they are; these only add to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/Reader.h"

namespace sampling {

/// Prints "sampling: FILE: text", or "sampling: FILE:LINE: text" when line > 0.
void Tell(const std::string& file, long long line, std::string_view text);

/// `text` as a message shows it: quoted, control bytes as '?', cut after 40 characters.
[[nodiscard]] std::string Shown(std::string_view text);

/// Why the reading of `path` failed: the system's reason, the line that differs, the value that
/// cannot be read, or the lack of data. `csv` tells the format that was read.
void TellReadFailure(const std::string& path, const DataRead& read, bool csv);

/// Why a file cannot be created at `path`: its folder is missing, not a folder or not
/// writable; nullopt when the folder can take it. No file is created to find out.
[[nodiscard]] std::optional<std::string> FolderProblem(const std::string& path);

/// Why writing `path` failed, as far as can be told afterwards.
[[nodiscard]] std::string WriteFailure(const std::string& path);

}  // namespace sampling
