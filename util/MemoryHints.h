// Owns the memory hints to the system: huge pages for large blocks, and pages taken at once
// before the threads that write them start. Hints only: refused advice changes nothing.
#pragma once

#include <cstddef>

namespace sampling {

/// Asks the system to back the whole 2 MiB pages inside `bytes` at `data` with huge pages: a
/// large block then takes one page fault per 2 MiB instead of one per 4 KiB. Only a hint.
void AdviseHugePages(void* data, std::size_t bytes);

/// Asks the system to take the whole pages inside `bytes` at `data` for writing at once, so that
/// the threads that write them later do not stop for their faults. Only a hint: the contents
/// stay as they are.
void PrefaultPages(void* data, std::size_t bytes);

}  // namespace sampling
