// Dropping prototype slots: the kept ones move down in order with their prototype, size and
// member list, as the methods' final steps need.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace sampling {

/// Keeps the slots i < count for which keep(i) holds: they move down in order with their
/// prototype, size and member list (a list moves with its own length); the lists of the dropped
/// slots are released. count becomes the number kept.
template <class Keep>
void CompactSlots(std::span<int> prototype,
                  std::span<double> clusterSize,
                  std::vector<std::vector<int>>& lists,
                  int& count,
                  Keep keep) {
    std::size_t kept = 0;
    for (std::size_t from = 0; from < static_cast<std::size_t>(count > 0 ? count : 0); ++from) {
        if (!keep(static_cast<int>(from))) {
            lists[from] = {};
            continue;
        }
        const std::size_t to = kept++;
        if (to == from) continue;
        lists[to] = std::move(lists[from]);
        lists[from] = {};
        prototype[to] = prototype[from];
        clusterSize[to] = clusterSize[from];
    }
    count = static_cast<int>(kept);
}

}  // namespace sampling
