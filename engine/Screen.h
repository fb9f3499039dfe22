// The screen of a visited cluster: the members a new prototype must be measured against (the
// triangle test's candidates less those the integer bound proves no nearer), and the quantising
// of a list's entries that the bound reads.
#pragma once

#include <cstddef>
#include <span>

#include "engine/IntegerBound.h"
#include "engine/MemberList.h"
#include "util/Matrix.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// Where cluster b's candidates for a new prototype at `protoGap` from its own begin (as
/// candidatesBegin) within entries lo..hi-1 of its list, appending to `positions`, in increasing
/// order, those of them that its bound cannot prove at least as far from the new prototype (row
/// `newestRow`) as from their own: only they need their distance measured. Without a bound, every
/// candidate. Positions and the outcome count from the start of the list.
std::size_t screenCandidates(const Matrix& data,
                             const Internal& state,
                             const ParamFCNNrule& param,
                             int b,
                             std::size_t lo,
                             std::size_t hi,
                             double protoGap,
                             std::span<const double> newestRow,
                             Positions& positions);

/// Quantises the offsets of `entries` from `origin` at `bound`'s scale; false when one of them
/// cannot be. Rows wider than kOffsetLanes have wide offsets instead, entry m's at place
/// firstPlace + m.
bool quantiseEntries(const Matrix& data,
                     const ParamFCNNrule& param,
                     std::span<const double> origin,
                     const OffsetBound& bound,
                     std::span<MemberEntry> entries,
                     WideOffsets& wide,
                     std::size_t firstPlace);

/// A block of `count` places for the wide offsets of a cluster's entries, the lists compacted
/// into the first places when no block is left; false when even then none is, and the cluster
/// is then to have no bound. Every list must be whole, none waiting to be joined up.
bool takeWidePlaces(Internal& state, std::size_t count, std::size_t& first);

}  // namespace sampling
