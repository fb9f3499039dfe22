// Owns the memory hints to the system: huge pages and pages taken at once, given for the whole
// pages inside a block.
#include "util/MemoryHints.h"

#include <sys/mman.h>

#include <cstdint>

namespace sampling {
namespace {

// Gives `advice` for the whole pages of `page` bytes that lie inside `bytes` at `data`, if any.
void adviseWholePages(void* data, std::size_t bytes, std::uintptr_t page, int advice) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (first < last) {
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, advice));
    }
}

}  // namespace

void AdviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Refused advice changes nothing: the pages are then the usual ones.
    adviseWholePages(data, bytes, std::uintptr_t{1} << 21, MADV_HUGEPAGE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

void PrefaultPages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // A system without it refuses the advice, and the pages are taken as they are written.
    adviseWholePages(data, bytes, 4096, MADV_POPULATE_WRITE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

}  // namespace sampling
