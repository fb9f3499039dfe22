// The screen of a visited cluster: the members a new prototype must be measured against, and the
// quantised offsets the screen reads.
#include "engine/Screen.h"

#include <array>
#include <cstdint>

#include "engine/Esclave1.h"
#include "engine/Kernels.h"
#include "engine/PrototypeDistances.h"
#include "engine/Pruning.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Keeps of `positions` from `from` on, entries of cluster b's `list`, those its wide offsets
// cannot prove at least as far from the new prototype (row `newestRow`) as from their own.
void keepUnprovenWide(const Matrix& data,
                      const Internal& state,
                      const ParamFCNNrule& param,
                      int b,
                      std::span<const MemberEntry> list,
                      std::span<const double> newestRow,
                      Positions& positions,
                      std::size_t from) {
    const WideOffsets& wide = state.wide;
    const OffsetBound& base = state.offsetBounds[at(b)];
    // The query's offset at the cluster's base scale, then quantised at each finer scale a member
    // asks for, once.
    std::array<double, kWideLanes> lanes;  // written up to the lanes used, read no further
    WideLanes(newestRow,
              prototypeRowOf(data, state, b),
              param.dimension,
              WideBoundOf(base, param.dimension).scale,
              [&](std::size_t j, double lane) { lanes[j] = lane; });
    std::array<std::array<std::int16_t, kWideLanes>, kWideFiner> queries;
    std::array<OffsetBound, kWideFiner> bounds;
    std::array<bool, kWideFiner> ready{};
    const auto queryAt = [&](int finer) -> const std::int16_t* {
        const auto f = at(finer);
        if (!ready[f]) {
            ready[f] = true;
            bounds[f] = WideBoundOf(base, param.dimension, finer);
            const double factor = std::ldexp(1.0, finer);
            constexpr double limit = kWideQueryReach;
            queries[f].fill(0);
            for (std::size_t j = 0; j < at(WideLanesFor(param.dimension)); ++j) {
                // Clamped as QuantiseWideQuery clamps; the power of two scales exactly.
                const double lane = lanes[j] * factor;
                const double clamped = !(lane >= -limit) ? -limit : (lane > limit ? limit : lane);
                queries[f][j] = static_cast<std::int16_t>(clamped);
            }
        }
        return queries[f].data();
    };
    // The rows' offsets lie all over their room: those a few positions ahead are asked for.
    constexpr std::size_t kAhead = 16;
    const std::size_t end = positions.size();
    std::size_t kept = from;
    for (std::size_t p = from; p < end; ++p) {
        if (p + kAhead < end) {
            const int ahead = list[positions[p + kAhead]].row;
            const std::int8_t* const lanesAhead = wide.of(ahead);
            __builtin_prefetch(lanesAhead);
            if (wide.stride > 64) __builtin_prefetch(lanesAhead + 64);
        }
        const MemberEntry& entry = list[positions[p]];
        const std::int8_t* const memberLanes = wide.of(entry.row);
        const int finer = wide.finerOf(memberLanes);
        const std::int16_t* const query = queryAt(finer);
        positions[kept] = positions[p];
        kept += ProvenNoNearer(bounds[at(finer)],
                               WideGap(memberLanes, query, wide.stride),
                               entry.dist)
                    ? 0
                    : 1;
    }
    positions.resize(kept);
}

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
    if (state.wide.on()) keepUnprovenWide(data, state, param, b, list, newestRow, positions, from);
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
                     std::span<MemberEntry> entries,
                     WideOffsets& wide) {
    const OffsetBound wideBound = WideBoundOf(bound, param.dimension);
    for (std::size_t m = 0; m < entries.size(); ++m) {
        // The rows lie all over the data.
        if (m + at(kPrefetchAhead) < entries.size()) {
            prefetchRow(data.row(entries[m + at(kPrefetchAhead)].row));
        }
        MemberEntry& entry = entries[m];
        const auto row = data.row(entry.row);
        if (!QuantiseMember(row, origin, param.dimension, bound.scale, entry.offset)) {
            return false;
        }
        if (wide.on() && !QuantiseWideMember(row,
                                             origin,
                                             param.dimension,
                                             wideBound.scale,
                                             wide.of(entry.row),
                                             wide.stride)) {
            return false;
        }
    }
    return true;
}

}  // namespace sampling
