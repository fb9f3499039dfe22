// Owns the reading in parts over a team: the text taken in rounds of whole lines, each round cut
// into parts read at once and joined in order, the next round fetched, the rows' pages taken and
// the column sums added meanwhile. The result is the serial reading's, row for row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/Parallel.h"
#include "util/Reader.h"

namespace sampling {

/// Appends up to n bytes at the pointer and returns how many; 0 at the end.
using MoreBytes = std::function<std::size_t(char*, std::size_t)>;

/// The reading of ReadDataFile over `team`, in rounds of about `roundBytes` (at least 1), the
/// bytes taken from `more`; failed() tells a read error at the end, `sizeHint` the bytes
/// expected (0 when unknown).
[[nodiscard]] DataRead readDataInParts(const MoreBytes& more,
                                       const std::function<bool()>& failed,
                                       std::uintmax_t sizeHint,
                                       const ReadLimits& limits,
                                       WorkerTeam& team,
                                       std::size_t roundBytes);

}  // namespace sampling
