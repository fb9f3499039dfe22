// The screen of a visited cluster: the members a new prototype must be measured against, and the
// quantised offsets the screen reads.
#include "engine/Screen.h"

#include "engine/Esclave1.h"
#include "engine/Kernels.h"
#include "engine/PrototypeDistances.h"
#include "engine/Pruning.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Where cluster b's candidates for a new prototype at `protoGap` from its own begin (as
// candidatesBegin) within entries lo..hi-1 of its list, appending to `positions`, in increasing
// order, those of them that its bound cannot prove at least as far from the new prototype (row
// `newestRow`) as from their own: only they need their distance measured. Without a bound, every
// candidate. Positions and the outcome count from the start of the list.
std::size_t screenCandidates(const Matrix& data,
                             const Internal& state,
                             const ParamFCNNrule& param,
                             int b,
                             std::size_t lo,
                             std::size_t hi,
                             double protoGap,
                             std::span<const double> newestRow,
                             Positions& positions) {
    const auto list = std::span<const MemberEntry>(state.members[at(b)]).subspan(lo, hi - lo);
    const OffsetBound& bound = state.offsetBounds[at(b)];
    // The proof holds for d_Eucl alone.
    if (bound.scale == 0.0 || param.distance != d_Eucl) {
        const std::size_t first = lo + candidatesBegin(list, protoGap);
        for (std::size_t m = first; m < hi; ++m) positions.push_back(static_cast<std::uint32_t>(m));
        return first;
    }
    QuantisedOffset query;
    QuantiseQuery(newestRow, prototypeRowOf(data, state, b), param.dimension, bound.scale, query);
    // Room for every member, cut back to those kept.
    const std::size_t from = positions.size();
    positions.resize(from + list.size());
    const Screened screened =
        Kernels().screenEntries(bound, query, list, protoGap, positions.data() + from);
    positions.resize(from + screened.kept);
    if (lo > 0) {
        for (std::size_t p = from; p < positions.size(); ++p) {
            positions[p] += static_cast<std::uint32_t>(lo);
        }
    }
    return lo + screened.first;
}

// Quantises the offsets of `entries` from `origin` at `bound`'s scale; false when one of them
// cannot be.
bool quantiseEntries(const Matrix& data,
                     const ParamFCNNrule& param,
                     std::span<const double> origin,
                     const OffsetBound& bound,
                     std::span<MemberEntry> entries) {
    for (std::size_t m = 0; m < entries.size(); ++m) {
        // The rows lie all over the data.
        if (m + at(kPrefetchAhead) < entries.size()) {
            prefetchRow(data.row(entries[m + at(kPrefetchAhead)].row));
        }
        MemberEntry& entry = entries[m];
        if (!QuantiseMember(
                data.row(entry.row), origin, param.dimension, bound.scale, entry.offset)) {
            return false;
        }
    }
    return true;
}

}  // namespace sampling
