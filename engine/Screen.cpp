// The screen of a visited cluster: the members a new prototype must be measured against, and the
// quantised offsets the screen reads.
#include "engine/Screen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/Kernels.h"
#include "engine/PrototypeDistances.h"
#include "engine/Pruning.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// WideQuery::prepare: the query's offset quantised at 2^finer times the cluster's base scale,
// clamped as QuantiseWideQuery clamps; the power of two scales exactly.
void prepareWideQuery(WideQuery& query, int finer) {
    const auto f = at(finer);
    query.ready[f] = true;
    query.bounds[f] = WideBoundOf(query.base, query.dimension, finer);
    const auto factor = static_cast<double>(1U << f);
    std::array<std::int16_t, kWideLanes>& lanes = query.lanes[f];
    std::fill(lanes.begin() + static_cast<std::ptrdiff_t>(query.used),
              lanes.begin() + static_cast<std::ptrdiff_t>(query.stride),
              std::int16_t{0});
    Kernels().wideQueryLanes(query.offset.data(), query.used, factor, lanes.data());
}

// Appends to `positions` those of entries first.. of cluster b's `list` (positions counted from
// `lo`) that its wide offsets cannot prove at least as far from the new prototype (row
// `newestRow`) as from their own. The offsets lie in their list's order: read in sequence.
void keepUnprovenWide(const Matrix& data,
                      const Internal& state,
                      const ParamFCNNrule& param,
                      int b,
                      std::span<const MemberEntry> list,
                      std::size_t first,
                      std::size_t lo,
                      std::span<const double> newestRow,
                      Positions& positions) {
    WideQuery query;
    query.base = state.offsetBounds[at(b)];
    query.dimension = param.dimension;
    query.used = at(WideLanesFor(param.dimension));
    query.stride = state.wide.stride;
    query.prepare = prepareWideQuery;
    WideLanes(newestRow,
              prototypeRowOf(data, state, b),
              param.dimension,
              WideBoundOf(query.base, param.dimension).scale,
              [&](std::size_t j, double lane) { query.offset[j] = lane; });
    // Room for every candidate, cut back to those kept.
    const std::size_t from = positions.size();
    positions.resize(from + (list.size() - first));
    const std::size_t kept = Kernels().screenWideOffsets(
        query, list, first, lo, state.wide, positions.data() + from);
    positions.resize(from + kept);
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
    if (state.wide.on()) {
        const std::size_t first = candidatesBegin(list, protoGap);
        keepUnprovenWide(data, state, param, b, list, first, lo, newestRow, positions);
        return lo + first;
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
                     std::span<MemberEntry> entries,
                     WideOffsets& wide,
                     std::size_t firstPlace) {
    const OffsetBound wideBound = WideBoundOf(bound, param.dimension);
    for (std::size_t m = 0; m < entries.size(); ++m) {
        // The rows lie all over the data.
        if (m + at(kPrefetchAhead) < entries.size()) {
            prefetchRow(data.row(entries[m + at(kPrefetchAhead)].row));
        }
        MemberEntry& entry = entries[m];
        const auto row = data.row(entry.row);
        if (wide.on()) {
            const std::size_t place = firstPlace + m;
            SetWidePlace(entry, static_cast<std::uint32_t>(place));
            std::int8_t* const lanes = wide.of(place);
            if (!Kernels().quantiseWideMember(
                    row, origin, param.dimension, wideBound.scale, lanes, wide.stride)) {
                return false;
            }
            SetWideInline(entry, lanes, wide.finerOf(lanes));
        } else if (!QuantiseMember(row, origin, param.dimension, bound.scale, entry.offset)) {
            return false;
        }
    }
    return true;
}

bool takeWidePlaces(Internal& state, std::size_t count, std::size_t& first) {
    WideOffsets& wide = state.wide;
    if (wide.used + count > wide.places) {
        // Every list with a bound, in the order of its places, moved down to the first ones: a
        // list's places rise in its order, and the lists' blocks were handed out one after
        // another, so that no offset is written over before it is moved.
        std::vector<std::pair<std::uint32_t, std::size_t>> order;
        for (std::size_t s = 0; s < state.members.size(); ++s) {
            if (state.offsetBounds[s].scale != 0.0 && !state.members[s].empty()) {
                order.emplace_back(WidePlaceOf(state.members[s].front()), s);
            }
        }
        std::sort(order.begin(), order.end());
        std::size_t next = 0;
        for (const auto& [firstOfList, s] : order) {
            static_cast<void>(firstOfList);
            for (MemberEntry& entry : state.members[s]) {
                const std::size_t place = WidePlaceOf(entry);
                if (place < next) {
                    // Not in order: the list's bound is given up rather than trusted.
                    state.offsetBounds[s] = OffsetBound{};
                    break;
                }
                if (place != next) std::memmove(wide.of(next), wide.of(place), wide.stride);
                SetWidePlace(entry, static_cast<std::uint32_t>(next));
                ++next;
            }
        }
        wide.used = next;
    }
    if (wide.used + count > wide.places) return false;
    first = wide.used;
    wide.used += count;
    return true;
}

}  // namespace sampling
