// Owns the table of the temporary files being written: each is made, renamed into place or
// removed under the table's lock, so that a caller that ends the process on a signal can remove
// every one still there. The table installs no signal handling of its own: that is the caller's.
#pragma once

#include <string>

namespace sampling {

/// Creates a temporary file from `pattern`, whose last six characters are XXXXXX (filled in
/// place, as mkstemp does), and enters it in the table. Returns its descriptor, or -1.
[[nodiscard]] int CreateTemporary(std::string& pattern);

/// Renames a temporary into place and takes it out of the table. False when the rename failed;
/// it then stays in the table until discarded.
[[nodiscard]] bool CommitTemporary(const std::string& temporary, const std::string& target);

/// Removes a temporary and takes it out of the table.
void DiscardTemporary(const std::string& temporary);

/// Removes every temporary in the table and keeps the table locked, so that no other is made or
/// renamed afterwards: for a caller about to end the process. Call it from a normal thread (a
/// signal-waiting thread), not from a signal handler.
void RemoveTemporariesForExit();

}  // namespace sampling
