#include "engine/Esclave1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(SAMPLING_NARROW_ONLY)
#include <immintrin.h>
#define SAMPLING_WIDE_REGISTERS 1
#else
#define SAMPLING_WIDE_REGISTERS 0
#endif

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Row nearest to the vector of column minima; ties and "nothing within 100000" give the lowest
// row, 0 in the latter case. Over the team in ranges of rows, each range's outcome then taken in
// range order by the same strict tests, so that the first row to pass them still wins.
int nearestToMinima(const Matrix& data, const ParamFCNNrule& param, WorkerTeam* team) {
    const auto n = at(max(param.nbPatterns, 0));
    const int dimension = param.dimension;
    const auto columns = at(max(dimension, 0));
    const std::size_t parts = team != nullptr && n >= kRowsPerPart ? at(team->size()) : 1;
    std::vector<double> partMinima(parts * columns, 1e10);
    const auto minimaOf = [&](std::size_t part) {
        return std::span<double>(partMinima).subspan(part * columns, columns);
    };
    const auto ranges = [&](auto&& range) { return ForEachRange(team, n, parts, range); };
    const std::size_t used = ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        const std::span<double> minima = minimaOf(part);
        for (std::size_t i = begin; i < end; ++i) {
            const auto row = data.row(static_cast<int>(i));
            for (std::size_t j = 0; j < columns; ++j) {
                if (row[j] < minima[j]) minima[j] = row[j];
            }
        }
    });
    std::vector<double> minima(columns, 1e10);
    for (std::size_t part = 0; part < used; ++part) {
        const std::span<const double> found = minimaOf(part);
        for (std::size_t j = 0; j < columns; ++j) {
            if (found[j] < minima[j]) minima[j] = found[j];
        }
    }
    std::vector<std::pair<double, int>> partBest(parts, {100000.0, 0});
    ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        auto& [best, first] = partBest[part];
        for (std::size_t i = begin; i < end; ++i) {
            const double d = param.distance(data.row(static_cast<int>(i)), minima, dimension);
            if (d < best) {  // strict: the lowest row keeps a tie
                best = d;
                first = static_cast<int>(i);
            }
        }
    });
    double best = 100000.0;
    int first = 0;
    for (std::size_t part = 0; part < used; ++part) {
        if (partBest[part].first < best) {
            best = partBest[part].first;
            first = partBest[part].second;
        }
    }
    return first;
}

// Members are kept in increasing (distance, row) order: the farthest member is the last one, the
// highest row among those at the largest distance.
constexpr auto nearer = [](const auto& a, const auto& b) {
    return a.dist < b.dist || (a.dist == b.dist && a.row < b.row);
};

// Notes slot s's radius and farthest member as the last of its ordered candidates, `last`, has
// them; none, 0.0 and kNone.
void noteLast(Internal& state, int s, const MemberEntry* last) {
    state.listRadius[at(s)] = last == nullptr ? 0.0 : last->dist;
    state.listFarthest[at(s)] = last == nullptr ? kNone : last->row;
}

// Notes the radius and farthest member of slot s's ordered candidates, once its list changed.
void noteList(Internal& state, int s) {
    const MemberList& list = state.members[at(s)];
    noteLast(state, s, list.empty() ? nullptr : &list.back());
}

// Waits for the join in flight when it makes slot s's list.
void waitForList(Internal& state, int s) {
    if (std::find(state.joiningLists.begin(), state.joiningLists.end(), s) !=
        state.joiningLists.end()) {
        FinishJoin(state);
    }
}

// Radius and farthest member of slot s, from its ordered candidates.
void refreshRadius(Internal& state, int s) {
    state.radius[at(s)] = state.listRadius[at(s)];
    state.farthest[at(s)] = state.listFarthest[at(s)];
}

// Room in bytes a pass's scratch vector keeps for the next pass; beyond it, it is given back once
// used: the first passes measure and move nearly every row, the later ones few.
constexpr std::size_t kKeptScratchBytes = 256 * 1024;

template <class T, class Allocator>
void releaseIfLarge(std::vector<T, Allocator>& scratch) {
    if (scratch.capacity() * sizeof(T) > kKeptScratchBytes) {
        std::vector<T, Allocator>().swap(scratch);
    }
}

// The distance a pattern holds until it is first measured.
constexpr double kUnmeasured = 1e10;

// Whether a pattern at `dist` from its prototype, which a triangle test passes over for a new
// prototype at `gap` from that one, is proven at least as far from the new one in floating point:
// the test then holds with room for the rounding of all three distances, and the gap is too large
// for squares that underflow to matter. A pattern on its prototype is never nearer to another.
// Every comparison is taken, without a branch on each.
bool provenFarther(double gap, double dist) {
    constexpr double kRoom = 1 + 1e-9;
    return (dist == 0.0) | ((dist < kUnmeasured) & (gap >= 1e-100) & (gap >= 2 * dist * kRoom));
}

// Marks the members of `list` before `end` that a new prototype at `gap` passes over without
// proof. They are the last ones before `end`, the farthest.
void markUnproven(Internal& state,
                  const MemberList& list,
                  std::size_t end,
                  double gap) {
    for (std::size_t m = end; m > 0 && !provenFarther(gap, list[m - 1].dist); --m) {
        state.unproven[at(list[m - 1].row)] = 1;
    }
}

// Where the members a new prototype at `protoGap` from the cluster's own can take begin: only
// those farther than half that distance can be strictly nearer to it, and they come last in the
// order. InegalTriangular holds from there on, and only there, the list being in increasing
// distance: sought from the end, in steps that double, then by bisection within the last step.
std::size_t candidatesBegin(std::span<const MemberEntry> list, double protoGap) {
    const auto outside = [&](const MemberEntry& m) {
        return InegalTriangular(protoGap, m.dist) == 0;
    };
    std::size_t high = list.size();  // from here on the test holds
    std::size_t step = 1;
    while (high >= step && !outside(list[high - step])) {
        high -= step;
        step *= 2;
    }
    const auto low = list.begin() + static_cast<std::ptrdiff_t>(high >= step ? high - step : 0);
    return static_cast<std::size_t>(
        std::partition_point(low, list.begin() + static_cast<std::ptrdiff_t>(high), outside) -
        list.begin());
}

// Distances from `count` rows, rowOf(i) viewing row i, to `target`, a row as wide as they are,
// each handed to store(i, d). With d_Eucl they are taken four at a time, each sum in d_Eucl's
// order, and the rows are asked for ahead of their turn, since they may lie all over the data.
template <class RowOf, class Store>
void measureRows(const ParamFCNNrule& param,
                 std::size_t count,
                 RowOf rowOf,
                 std::span<const double> target,
                 Store store) {
    const int dimension = param.dimension;
    std::size_t m = 0;
    if (param.distance == d_Eucl && dimension > 0 && at(dimension) <= target.size()) {
        constexpr std::size_t kStep = 4;
        for (; m + kStep <= count; m += kStep) {
            for (std::size_t r = 0; r < kStep; ++r) {
                const std::size_t ahead = m + at(kPrefetchAhead) + r;
                if (ahead < count) prefetchRow(rowOf(ahead));
            }
            const double* const four[kStep] = {
                rowOf(m).data(), rowOf(m + 1).data(), rowOf(m + 2).data(), rowOf(m + 3).data()};
            double found[kStep];
            d_Eucl4(four, target.data(), dimension, found);
            for (std::size_t r = 0; r < kStep; ++r) store(m + r, found[r]);
        }
    }
    for (; m < count; ++m) {
        if (m + at(kPrefetchAhead) < count) prefetchRow(rowOf(m + at(kPrefetchAhead)));
        store(m, param.distance(rowOf(m), target, dimension));
    }
}

// Distances from the rows to the newest prototype. Measured in one loop over every cluster's
// candidates, so that the loads of the rows, prefetched ahead, overlap across clusters.
void measureCandidates(const Matrix& data,
                       const ParamFCNNrule& param,
                       std::span<const int> rows,
                       std::span<const double> newestRow,
                       std::vector<double>& distances) {
    distances.resize(rows.size());
    measureRows(
        param,
        rows.size(),
        [&](std::size_t m) { return data.row(rows[m]); },
        newestRow,
        [&](std::size_t m, double d) { distances[m] = d; });
}

// A cluster holds its prototype, so it counts at least that row's weight; the running sum of
// weights it loses, rounded, could fall below that when the weights lie far apart.
void keepPrototypeWeight(Internal& state, const ParamFCNNrule& param, int s) {
    if (param.control.weights.empty()) return;
    double& size = state.clusterSize[at(s)];
    size = std::max(size, WeightOf(param, state.prototype[at(s)]));
}

// The row of slot b's prototype: its copy, when one is current, since the rows lie all over the
// data.
std::span<const double> prototypeRowOf(const Matrix& data, const Internal& state, int b) {
    const std::size_t width = at(data.cols());
    if (at(b) < state.prototypeValuesRow.size() &&
        state.prototypeValuesRow[at(b)] == state.prototype[at(b)]) {
        return std::span<const double>(state.prototypeValues).subspan(at(b) * width, width);
    }
    return data.row(state.prototype[at(b)]);
}

// ScreenEntries with 128-bit registers: where the candidates begin, then two entries at a time.
Screened screenNarrow(const OffsetBound& bound,
                      const QuantisedOffset& query,
                      std::span<const MemberEntry> list,
                      double protoGap,
                      std::uint32_t* out) {
    const std::size_t first = candidatesBegin(list, protoGap);
    std::size_t kept = 0;
    std::size_t m = first;
    for (; m + 2 <= list.size(); m += 2) {
        const int proven = ProvenNoNearerPair(
            bound, query, list[m].offset, list[m].dist, list[m + 1].offset, list[m + 1].dist);
        if (proven == 3) continue;
        if ((proven & 1) == 0) out[kept++] = static_cast<std::uint32_t>(m);
        if ((proven & 2) == 0) out[kept++] = static_cast<std::uint32_t>(m + 1);
    }
    if (m < list.size() && !ProvenNoNearer(bound, OffsetGap(list[m].offset, query), list[m].dist)) {
        out[kept++] = static_cast<std::uint32_t>(m);
    }
    return {first, kept};
}

#if SAMPLING_WIDE_REGISTERS
// Per mask of four entries, the lanes set in it, the last first.
alignas(16) constexpr std::array<std::array<std::int32_t, 4>, 16> kOpenLanes = [] {
    std::array<std::array<std::int32_t, 4>, 16> lanes{};
    for (std::size_t mask = 0; mask < 16; ++mask) {
        std::size_t count = 0;
        for (int r = 3; r >= 0; --r) {
            if ((mask >> r) & 1) lanes[mask][count++] = r;
        }
    }
    return lanes;
}();

// Entries ahead of its reading that the wide screen asks for.
constexpr std::size_t kScreenAhead = 12;
static_assert(offsetof(MemberEntry, offset) == 12 && kOffsetLanes == 10,
              "the wide screen reads an entry's offset as the last ten of its sixteen lanes");

// An entry's squared differences from the query's lanes, summed in pairs into eight 32-bit lanes.
// The entry is loaded whole: its distance and row fill the first six 16-bit lanes, masked off.
__attribute__((target("avx2"))) inline __m256i laneSquares(const MemberEntry& entry,
                                                          __m256i queryLanes,
                                                          __m256i offsetLanes) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&entry));
    const __m256i difference = _mm256_and_si256(_mm256_sub_epi16(loaded, queryLanes), offsetLanes);
    return _mm256_madd_epi16(difference, difference);
}

// ScreenEntries with 256-bit registers, four entries at a time from the end, the triangle test
// and the bound side by side, until a group holds the first entry outside the test: a search
// would cost a mispredicted branch at every step. The sums, products and comparisons are the
// narrow screen's, so its outcome is the same.
__attribute__((target("avx2"))) Screened screenWide(const OffsetBound& bound,
                                                   const QuantisedOffset& query,
                                                   std::span<const MemberEntry> list,
                                                   double protoGap,
                                                   std::uint32_t* out) {
    alignas(32) std::int16_t wide[16] = {};
    std::memcpy(wide + 6, query.data(), sizeof query);
    const __m256i queryLanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide));
    const __m256i offsetLanes =
        _mm256_setr_epi16(0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256d perUnit = _mm256_set1_pd(bound.perUnit);
    const __m256d slack = _mm256_set1_pd(bound.slack);
    const __m256d gap = _mm256_set1_pd(protoGap);
    std::size_t kept = 0;
    std::size_t m = list.size();
    std::size_t first = 0;
    for (;; m -= 4) {
        if (m < 4) {
            // The last few, one at a time.
            for (; m > 0 && InegalTriangular(protoGap, list[m - 1].dist) == 1; --m) {
                const MemberEntry& entry = list[m - 1];
                if (!ProvenNoNearer(bound, OffsetGap(entry.offset, query), entry.dist)) {
                    out[kept++] = static_cast<std::uint32_t>(m - 1);
                }
            }
            first = m;
            break;
        }
        const MemberEntry* const e = &list[m - 4];
        // The groups below are read next, going down the list.
        if (m >= 4 + kScreenAhead) {
            _mm_prefetch(reinterpret_cast<const char*>(e - kScreenAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(e - kScreenAhead + 2), _MM_HINT_T0);
        }
        const __m256d dists = _mm256_setr_pd(e[0].dist, e[1].dist, e[2].dist, e[3].dist);
        // InegalTriangular: gap < 2 * dist.
        const int inside =
            _mm256_movemask_pd(_mm256_cmp_pd(gap, _mm256_add_pd(dists, dists), _CMP_LT_OQ));
        // Per entry, its eight partial sums added down to one: (gap 0, gap 1, gap 2, gap 3).
        const __m256i sums = _mm256_hadd_epi32(
            _mm256_hadd_epi32(laneSquares(e[0], queryLanes, offsetLanes),
                              laneSquares(e[1], queryLanes, offsetLanes)),
            _mm256_hadd_epi32(laneSquares(e[2], queryLanes, offsetLanes),
                              laneSquares(e[3], queryLanes, offsetLanes)));
        const __m128i gaps =
            _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        const __m256d reach = _mm256_add_pd(_mm256_mul_pd(perUnit, dists), slack);
        const int proven = _mm256_movemask_pd(
            _mm256_cmp_pd(_mm256_cvtepi32_pd(gaps), _mm256_mul_pd(reach, reach), _CMP_GT_OQ));
        // The open positions, the last first, are written at once and counted, without a
        // branch on which: a few in each visit are, at no place a predictor could learn. The room
        // holds every entry.
        const auto open = static_cast<unsigned>(inside & ~proven);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                         _mm_add_epi32(_mm_set1_epi32(static_cast<int>(m - 4)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(
                                           kOpenLanes[open].data()))));
        kept += static_cast<std::size_t>(std::popcount(open));
        // Sorted distances: the test holds for the last entries of the group only.
        if (inside != 15) {
            first = m - static_cast<std::size_t>(std::popcount(static_cast<unsigned>(inside)));
            break;
        }
    }
    // The 128-bit code after this runs at full speed only with the upper halves cleared.
    _mm256_zeroupper();
    std::reverse(out, out + kept);
    return {first, kept};
}
#endif

// Asks for the farthest members of a cluster a pass visits soon: its list is read from the end.
void prefetchTail(const MemberList& list) {
    constexpr std::size_t kEntries = 8;  // four cache lines
    for (std::size_t back = 1; back <= kEntries && back <= list.size(); back += 2) {
        prefetch(&list[list.size() - back].dist);
    }
}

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
    const Screened screened = ScreenEntries(
        bound, query, list, protoGap, positions.data() + from, WideRegistersAvailable());
    positions.resize(from + screened.kept);
    if (lo > 0) {
        for (std::size_t p = from; p < positions.size(); ++p) {
            positions[p] += static_cast<std::uint32_t>(lo);
        }
    }
    return lo + screened.first;
}

// A member that moves is marked by the row it leaves behind in its list.
constexpr int kGone = -1;

// What takeMoves did: the first position it marked gone (`none` given when none), and the
// cluster's size once the moves' weights are taken from it.
struct Taken {
    std::size_t firstGone;
    double size;
};

// The moves of the members of a cluster's `list` at `positions`, in increasing order, whose
// distances to the newest prototype are `distances`: those strictly nearer are appended to
// `moved` and marked gone, their weights taken from `size` in that order.
Taken takeMoves(const ParamFCNNrule& param,
                MemberList& list,
                std::span<const std::uint32_t> positions,
                std::span<const double> distances,
                double size,
                std::size_t none,
                std::vector<Member>& moved) {
    std::size_t firstGone = none;
    // The moves are written through plain pointers into room made for every measured member,
    // and the size is counted down in a local: nothing in the loop can then reach elsewhere.
    const std::span<const double> weights = param.control.weights;
    const std::size_t before = moved.size();
    moved.resize(before + positions.size());
    Member* const out = moved.data() + before;
    std::size_t count = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        MemberEntry& member = list[positions[i]];
        const double d = distances[i];
        if (!(d < member.dist)) continue;  // strict: a pattern as far from both stays where it is
        size -= weights.empty() ? 1.0 : weights[at(member.row)];
        out[count++] = {d, member.row};
        member.row = kGone;
        firstGone = std::min<std::size_t>(firstGone, positions[i]);
    }
    moved.resize(before + count);
    return {firstGone, size};
}

// Closes up entries from..to-1 of `list` in order, dropping those marked gone; returns where the
// kept ones end. Each is copied, and kept unless gone, without a branch on it: the moves lie
// among the candidates at no place a predictor could learn.
std::size_t closeUp(MemberList& list, std::size_t from, std::size_t to) {
    std::size_t kept = from;
    for (std::size_t m = from; m < to; ++m) {
        list[kept] = list[m];
        kept += list[m].row == kGone ? 0 : 1;
    }
    return kept;
}

// Whether a list of `size` entries in room for `capacity` gives its room back: early clusters
// start large and end small.
bool givesRoomBack(std::size_t capacity, std::size_t size) { return capacity > 2 * size + 64; }

// Cluster b once its list has lost members.
void listShrunk(Internal& state, const ParamFCNNrule& param, int b) {
    MemberList& list = state.members[at(b)];
    keepPrototypeWeight(state, param, b);
    if (givesRoomBack(list.capacity(), list.size())) list.shrink_to_fit();
    noteList(state, b);
}

// The moves of cluster b's members at `positions`, in increasing order, whose distances to the
// newest prototype are `distances`: those strictly nearer are appended to `moved`, the others
// keep their order.
void moveMembers(Internal& state,
                 const ParamFCNNrule& param,
                 int b,
                 std::span<const std::uint32_t> positions,
                 std::span<const double> distances,
                 std::vector<Member>& moved) {
    if (positions.empty()) return;
    // The newest cluster's size grows by the moves, counted once they are all made.
    MemberList& list = state.members[at(b)];
    const Taken taken = takeMoves(
        param, list, positions, distances, state.clusterSize[at(b)], list.size(), moved);
    state.clusterSize[at(b)] = taken.size;
    if (taken.firstGone == list.size()) return;  // nothing moved
    list.resize(closeUp(list, taken.firstGone, list.size()));
    listShrunk(state, param, b);
}

// The prototypes' copies for measuring, four slots to a block and, within a block, value by value:
// one column's values of the four side by side, so that four distances are taken at once.
constexpr std::size_t kBlockSlots = 4;

// d_Eucl from `target` to each slot of `blocks` blocks of `width` columns, into `out`: each lane
// sums its terms in index order, as d_Eucl does.
void measureBlocksNarrow(std::span<const double> slots,
                         std::size_t blocks,
                         std::size_t width,
                         const double* target,
                         int dimension,
                         double* out) {
    for (std::size_t block = 0; block < blocks; ++block) {
        const double* const values = slots.data() + block * width * kBlockSlots;
#if defined(__SSE2__)
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        for (int j = 0; j < dimension; ++j) {
            const double* const column = values + at(j) * kBlockSlots;
            const __m128d value = _mm_set1_pd(target[j]);
            const __m128d first = _mm_sub_pd(_mm_loadu_pd(column), value);
            const __m128d second = _mm_sub_pd(_mm_loadu_pd(column + 2), value);
            low = _mm_add_pd(low, _mm_mul_pd(first, first));
            high = _mm_add_pd(high, _mm_mul_pd(second, second));
        }
        _mm_storeu_pd(out + block * kBlockSlots, _mm_sqrt_pd(low));
        _mm_storeu_pd(out + block * kBlockSlots + 2, _mm_sqrt_pd(high));
#else
        double sums[kBlockSlots] = {};
        for (int j = 0; j < dimension; ++j) {
            for (std::size_t r = 0; r < kBlockSlots; ++r) {
                const double difference = values[at(j) * kBlockSlots + r] - target[j];
                sums[r] += difference * difference;
            }
        }
        for (std::size_t r = 0; r < kBlockSlots; ++r) {
            out[block * kBlockSlots + r] = std::sqrt(sums[r]);
        }
#endif
    }
}

#if SAMPLING_WIDE_REGISTERS
// measureBlocksNarrow, a block in one 256-bit register.
__attribute__((target("avx2"))) void measureBlocksWide(std::span<const double> slots,
                                                       std::size_t blocks,
                                                       std::size_t width,
                                                       const double* target,
                                                       int dimension,
                                                       double* out) {
    for (std::size_t block = 0; block < blocks; ++block) {
        const double* const values = slots.data() + block * width * kBlockSlots;
        __m256d sum = _mm256_setzero_pd();
        for (int j = 0; j < dimension; ++j) {
            const __m256d difference = _mm256_sub_pd(
                _mm256_loadu_pd(values + at(j) * kBlockSlots), _mm256_set1_pd(target[j]));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(difference, difference));
        }
        _mm256_storeu_pd(out + block * kBlockSlots, _mm256_sqrt_pd(sum));
    }
    _mm256_zeroupper();
}
#endif

// measureBlocksNarrow, in 256-bit registers where the processor has them.
void measureBlocks(std::span<const double> slots,
                   std::size_t blocks,
                   std::size_t width,
                   const double* target,
                   int dimension,
                   double* out) {
#if SAMPLING_WIDE_REGISTERS
    if (WideRegistersAvailable()) {
        measureBlocksWide(slots, blocks, width, target, dimension, out);
        return;
    }
#endif
    measureBlocksNarrow(slots, blocks, width, target, dimension, out);
}

// Distances from the row just chosen, the split cluster's farthest member and the next slot k,
// to the prototypes of slots 0..k-1. The matrix keeps one element for (i, k) and (k, i).
void measurePrototypeDistances(const Matrix& data,
                               Internal& state,
                               const ParamFCNNrule& param,
                               int k) {
    const auto chosen = data.row(state.farthest[at(state.splitCluster)]);
    // The older prototypes' rows are measured at every iteration but lie all over the data: they
    // are read from copies side by side, each taken when its slot is first measured (again, should
    // the slot's row change).
    const std::size_t width = at(data.cols());
    std::vector<double>& copies = state.prototypeValues;
    std::vector<double>& slots = state.prototypeSlots;
    std::vector<int>& copied = state.prototypeValuesRow;
    const std::size_t blocks = (at(k) + kBlockSlots - 1) / kBlockSlots;
    if (copied.size() < at(k)) {
        copied.resize(at(k), kNone);
        copies.resize(at(k) * width);
        slots.resize(blocks * kBlockSlots * width);
    }
    for (int i = 0; i < k; ++i) {
        const int row = state.prototype[at(i)];
        if (copied[at(i)] == row) continue;
        const auto values = data.row(row);
        std::ranges::copy(values, copies.begin() + static_cast<std::ptrdiff_t>(at(i) * width));
        const std::size_t block = at(i) / kBlockSlots * width * kBlockSlots;
        for (std::size_t j = 0; j < width; ++j) {
            slots[block + j * kBlockSlots + at(i) % kBlockSlots] = values[j];
        }
        copied[at(i)] = row;
    }
    const std::span<double> toChosen = state.protoDistance.rowToWrite(k);
    const int dimension = param.dimension;
    if (param.distance == d_Eucl && dimension > 0 && at(dimension) <= width &&
        at(dimension) <= chosen.size()) {
        std::vector<double>& found = state.scratchBlockDistances;
        found.resize(blocks * kBlockSlots);
        measureBlocks(slots, blocks, width, chosen.data(), dimension, found.data());
        std::copy_n(found.begin(), k, toChosen.begin());
        return;
    }
    const auto copy = [&](std::size_t i) {
        return std::span<const double>(copies).subspan(i * width, width);
    };
    measureRows(param, at(k), copy, chosen, [&](std::size_t i, double d) { toChosen[i] = d; });
}

// Below this many candidates in a pass, the threads would cost more than they save.
constexpr std::size_t kParallelFrom = 16384;
// Quantising a member reads its row, which lies anywhere: worth the threads sooner.
constexpr std::size_t kQuantiseInParallelFrom = 4096;

// The clusters a pass visits, the newest first, with the gap from each one's prototype to the
// newest (none for the newest itself): a frozen cluster loses no member.
void visitedClusters(const Internal& state,
                     int newest,
                     std::span<const double> gaps,
                     std::vector<int>& clusters,
                     std::vector<double>& clusterGaps) {
    // Each cluster is written and kept only when not frozen, without a branch on it. The room
    // for every cluster grows by doubling: cut back to the visited ones after each pass, the
    // lists would otherwise be moved to fresh memory at every pass.
    const std::size_t room = at(newest) + 1;
    if (clusters.capacity() < room) clusters.reserve(2 * room);
    if (clusterGaps.capacity() < room) clusterGaps.reserve(2 * room);
    clusters.resize(room);
    clusterGaps.resize(room);
    clusters[0] = newest;
    clusterGaps[0] = 0.0;
    std::size_t count = 1;
    for (int b = 0; b < newest; ++b) {
        clusters[count] = b;
        clusterGaps[count] = gaps[at(b)];
        count += state.frozen[at(b)] == 0 ? 1 : 0;
    }
    clusters.resize(count);
    clusterGaps.resize(count);
}

// The moves of a pass out of `clusters`, at `clusterGaps` from the newest prototype (row
// `newestRow`), appended to `moved`. Every cluster's candidates that the bound leaves are gathered
// first and measured together, so that the loads of their rows overlap across clusters; the moves
// then follow cluster by cluster.
void moveClusters(const Matrix& data,
                  Internal& state,
                  const ParamFCNNrule& param,
                  std::span<const int> clusters,
                  std::span<const double> clusterGaps,
                  std::span<const double> newestRow,
                  PassScratch& scratch,
                  std::vector<Member>& moved) {
    std::vector<std::size_t>& firsts = scratch.firsts;
    Positions& positions = scratch.positions;
    std::vector<int>& rows = scratch.rows;
    firsts.clear();
    positions.clear();
    rows.clear();
    // Each cluster's list lies elsewhere: the ones a few visits ahead are asked for.
    constexpr std::size_t kAhead = 4;
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        if (v + kAhead < clusters.size()) prefetchTail(state.members[at(clusters[v + kAhead])]);
        const int b = clusters[v];
        const double protoGap = clusterGaps[v];
        const MemberList& list = state.members[at(b)];
        firsts.push_back(positions.size());
        const std::size_t first =
            screenCandidates(data, state, param, b, 0, list.size(), protoGap, newestRow, positions);
        markUnproven(state, list, first, protoGap);
        for (std::size_t p = firsts.back(); p < positions.size(); ++p) {
            rows.push_back(list[positions[p]].row);
        }
    }
    firsts.push_back(positions.size());
    measureCandidates(data, param, rows, newestRow, scratch.distances);
    // No more members move than are measured.
    moved.reserve(moved.size() + positions.size());
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        const std::size_t from = firsts[v];
        const std::size_t count = firsts[v + 1] - from;
        moveMembers(state,
                    param,
                    clusters[v],
                    std::span<const std::uint32_t>(positions).subspan(from, count),
                    std::span<const double>(scratch.distances).subspan(from, count),
                    moved);
    }
}

// A pass made by the calling thread alone.
void moveAlone(const Matrix& data,
               Internal& state,
               const ParamFCNNrule& param,
               int k,
               std::span<const double> gaps,
               std::span<const double> newestRow) {
    const int newest = k - 1;
    std::vector<int>& clusters = state.scratchVisited;
    visitedClusters(state, newest, gaps, clusters, state.scratchGaps);
    PassScratch& scratch = state.scratchPass;
    moveClusters(data,
                 state,
                 param,
                 clusters,
                 state.scratchGaps,
                 newestRow,
                 scratch,
                 state.scratchMoved);
    releaseIfLarge(scratch.positions);
    releaseIfLarge(scratch.rows);
    releaseIfLarge(scratch.distances);
}

// The moves of the first `used` parts, each already sorted, merged into scratchMoved: merged in
// pairs, a level at a time over the team, so that only the last merge is made alone. Members
// are ordered by (distance, row), which no two share: the outcome is the one full sort.
void mergeSortedParts(WorkerTeam& team, Internal& state, std::size_t used) {
    std::vector<std::size_t> bounds = {0};
    for (std::size_t part = 0; part < used; ++part) {
        bounds.push_back(bounds.back() + state.scratchMovedParts[part].members.size());
    }
    std::vector<Member>& from = state.scratchMoved;
    std::vector<Member>& to = state.scratchSort;
    // Few moves are joined and sorted by the calling thread: waking the team for each level of
    // merges would cost more than the merges.
    if (bounds.back() < kParallelFrom) {
        from.clear();
        for (std::size_t part = 0; part < used; ++part) {
            from.insert(from.end(),
                        state.scratchMovedParts[part].members.begin(),
                        state.scratchMovedParts[part].members.end());
        }
        sortMembers(from, to);
        return;
    }
    from.resize(bounds.back());
    to.resize(bounds.back());
    team.forEach(static_cast<int>(used), [&](int t) {
        const auto part = static_cast<std::size_t>(t);
        std::ranges::copy(state.scratchMovedParts[part].members,
                          from.begin() + static_cast<std::ptrdiff_t>(bounds[part]));
    });
    while (bounds.size() > 2) {
        const std::size_t runs = bounds.size() - 1;
        team.forEach(static_cast<int>((runs + 1) / 2), [&](int t) {
            const std::size_t a = 2 * static_cast<std::size_t>(t);
            const auto at = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(bounds[i]); };
            if (a + 1 == runs) {
                std::copy(from.begin() + at(a), from.begin() + at(a + 1), to.begin() + at(a));
                return;
            }
            std::merge(from.begin() + at(a),
                       from.begin() + at(a + 1),
                       from.begin() + at(a + 1),
                       from.begin() + at(a + 2),
                       to.begin() + at(a),
                       nearer);
        });
        std::vector<std::size_t> merged = {0};
        for (std::size_t i = 2; i < bounds.size(); i += 2) merged.push_back(bounds[i]);
        if (merged.back() != bounds.back()) merged.push_back(bounds.back());
        bounds = std::move(merged);
        from.swap(to);
    }
}

// A list is cut into pieces for a pass over threads when its candidates are at least two pieces
// long, so that no member is left with one heavy visit alone; the cut ones are joined up again
// once the moves are made. The pieces of a pass share its candidates out kPiecesPerPart to a
// member, and are no shorter than kShortestPiece: a shorter one costs less to visit than to join
// up.
constexpr std::size_t kShortestPiece = 1024;
constexpr std::size_t kPiecesPerPart = 4;

// The lists of the visited clusters that a pass over `members` threads cuts into pieces, with
// unit weights only (the sizes then lose their pieces' weights exactly in any grouping). A cut
// list's members before its candidates, which the pass passes over, make one piece that is not
// visited; its candidates are cut into pieces of about equal length, each visited on its own.
// `cutLists` takes the first of each cut list's pieces and their end. The members a cut list
// passes over without proof are marked here, once for the list.
void cutPieces(Internal& state,
               const ParamFCNNrule& param,
               std::span<const int> clusters,
               std::span<const double> clusterGaps,
               std::size_t members,
               std::vector<PassPiece>& pieces,
               std::vector<std::pair<std::size_t, std::size_t>>& cutLists) {
    pieces.clear();
    cutLists.clear();
    state.scratchKeptEnds.clear();
    state.scratchLosses.clear();
    if (!param.control.weights.empty()) return;
    const auto listOf = [&](std::size_t v) -> const MemberList& {
        return state.members[at(clusters[v])];
    };
    constexpr auto kNotSought = static_cast<std::size_t>(-1);
    // The candidates of the pass: counted in the lists that may be cut, taken as the whole of
    // the others.
    std::vector<std::pair<std::size_t, std::size_t>>& longLists = state.scratchLongLists;
    longLists.clear();
    const std::size_t shortest = 2 * kShortestPiece;
    std::size_t total = 0;
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        const MemberList& list = listOf(v);
        // A list with fewer candidates than `shortest` is never cut, and counts as that many:
        // telling so reads one entry. A longer one counts as `shortest` for now.
        if (list.size() < shortest ||
            InegalTriangular(clusterGaps[v], list[list.size() - shortest].dist) == 0) {
            total += std::min(list.size(), shortest);
            continue;
        }
        longLists.emplace_back(v, kNotSought);
        total += shortest;
    }
    const auto lengthFor = [&](std::size_t candidates) {
        const std::size_t share = (candidates + members - 1) / max(members, 1);
        return std::max(kShortestPiece, (share + kPiecesPerPart - 1) / kPiecesPerPart);
    };
    // The search for where a list's candidates begin waits on each step it reads, in the caches
    // of the thread that changed the list last: it is made only in the lists with members
    // enough to be cut into pieces of the shortest length the pass can have. The others keep
    // their count.
    const std::size_t least = lengthFor(total);
    for (auto& [v, first] : longLists) {
        const MemberList& list = listOf(v);
        if (list.size() < 2 * least) continue;
        first = candidatesBegin(list, clusterGaps[v]);
        total += list.size() - first - shortest;
    }
    const std::size_t length = lengthFor(total);
    for (const auto& [v, first] : longLists) {
        if (first == kNotSought) continue;
        const MemberList& list = listOf(v);
        const std::size_t candidates = list.size() - first;
        if (candidates < 2 * length) continue;
        markUnproven(state, list, first, clusterGaps[v]);
        const std::size_t from = pieces.size();
        if (first > 0) pieces.push_back({v, 0, first, false});
        const std::size_t count = (candidates + length - 1) / length;
        const std::size_t step = (candidates + count - 1) / count;
        for (std::size_t lo = first; lo < list.size(); lo += step) {
            pieces.push_back({v, lo, std::min(list.size(), lo + step), true});
        }
        cutLists.emplace_back(from, pieces.size());
    }
    // A piece not visited keeps all its members.
    for (const PassPiece& piece : pieces) {
        state.scratchKeptEnds.push_back(piece.hi);
        state.scratchLosses.push_back(0.0);
    }
}

// The slot whose list was cut into the pieces from piece `from` on of the last pass over threads.
int cutSlot(const Internal& state, std::size_t from) {
    return state.scratchVisited[state.scratchPieces[from].v];
}

// The members that piece j of the last pass over threads keeps, closed up within it.
std::span<const MemberEntry> keptOfPiece(const Internal& state, std::size_t j) {
    const PassPiece& piece = state.scratchPieces[j];
    return std::span<const MemberEntry>(state.members[at(cutSlot(state, j))])
        .subspan(piece.lo, state.scratchKeptEnds[j] - piece.lo);
}

// Cut list b, its pieces from..to-1 about to be joined up: its size loses the pieces' weights in
// the order of the pieces, and its radius and farthest member are those of its last kept member.
// Returns how many members it keeps.
std::size_t cutListLoses(Internal& state,
                         const ParamFCNNrule& param,
                         std::size_t from,
                         std::size_t to) {
    const int b = cutSlot(state, from);
    std::size_t kept = 0;
    const MemberEntry* last = nullptr;
    for (std::size_t j = from; j < to; ++j) {
        const std::span<const MemberEntry> piece = keptOfPiece(state, j);
        kept += piece.size();
        if (!piece.empty()) last = &piece.back();
        state.clusterSize[at(b)] += state.scratchLosses[j];
    }
    if (kept != state.members[at(b)].size()) {
        keepPrototypeWeight(state, param, b);
        noteLast(state, b, last);
    }
    return kept;
}

// Closes up the list cut into pieces from..to-1 of the last pass over threads in place, piece
// after piece; returns whether it lost members.
bool closeUpCutList(Internal& state, std::size_t from, std::size_t to) {
    MemberList& list = state.members[at(cutSlot(state, from))];
    std::size_t kept = 0;
    for (std::size_t j = from; j < to; ++j) {
        const std::span<const MemberEntry> piece = keptOfPiece(state, j);
        if (kept != state.scratchPieces[j].lo) {
            std::copy(piece.begin(), piece.end(), list.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        kept += piece.size();
    }
    const bool shrunk = kept != list.size();
    list.resize(kept);
    return shrunk;
}

// Joins up the list cut into pieces from..to-1 of the last pass over threads in place.
void joinUpCutList(Internal& state, const ParamFCNNrule& param, std::size_t from, std::size_t to) {
    static_cast<void>(cutListLoses(state, param, from, to));
    MemberList& list = state.members[at(cutSlot(state, from))];
    if (closeUpCutList(state, from, to) && givesRoomBack(list.capacity(), list.size())) {
        list.shrink_to_fit();
    }
}

// The cut lists of the last pass over threads, other than the newest's, joined up as tasks
// beside the merge into the newest. A list that keeps its room closes up in place, in one task.
// One that gives it back is copied into room of its new size piece by piece, a task for each:
// copied by one thread, a long list would hold up the round. Their sizes, radii and farthest
// members are what their pieces make them from the start, so that the calling thread may go on
// without them.
class CutListsJoin {
  public:
    CutListsJoin(Internal& state, const ParamFCNNrule& param) : state_(state) {
        for (const auto& [from, to] : state.scratchCutLists) {
            const MemberList& list = state.members[at(cutSlot(state, from))];
            const std::size_t kept = cutListLoses(state, param, from, to);
            const bool copied = kept != list.size() && givesRoomBack(list.capacity(), kept);
            const std::size_t index = lists_.size();
            lists_.push_back({from, to, MemberList{}, copied});
            if (!copied) {
                tasks_.push_back({index, kWholeList, 0});
                continue;
            }
            lists_.back().room.resize(kept);
            std::size_t offset = 0;
            for (std::size_t j = from; j < to; ++j) {
                tasks_.push_back({index, j, offset});
                offset += keptOfPiece(state, j).size();
            }
        }
    }

    [[nodiscard]] std::size_t tasks() const { return tasks_.size(); }

    void run(std::size_t task) {
        const Task& todo = tasks_[task];
        CutList& list = lists_[todo.list];
        if (todo.piece == kWholeList) {
            static_cast<void>(closeUpCutList(state_, list.from, list.to));
            return;
        }
        const std::span<const MemberEntry> kept = keptOfPiece(state_, todo.piece);
        std::copy(
            kept.begin(), kept.end(), list.room.begin() + static_cast<std::ptrdiff_t>(todo.to));
    }

    // Once every task has run.
    void finish() {
        for (CutList& list : lists_) {
            if (list.copied) state_.members[at(cutSlot(state_, list.from))].swap(list.room);
        }
    }

  private:
    static constexpr std::size_t kWholeList = static_cast<std::size_t>(-1);
    struct CutList {
        std::size_t from;
        std::size_t to;
        MemberList room;  ///< the list at its new size, when copied
        bool copied;
    };
    struct Task {
        std::size_t list;
        std::size_t piece;  ///< the piece copied, or kWholeList
        std::size_t to;     ///< where in the list's new room the piece's kept members go
    };

    Internal& state_;
    std::vector<CutList> lists_;
    std::vector<Task> tasks_;
};

// The visit of piece j of the last pass over threads: its candidates screened, measured and
// moved as a whole list's are, and the piece closed up within itself, noting where its kept
// members end and the weight it lost. Pieces of one list touch no entry of one another.
void visitPiece(const Matrix& data,
                Internal& state,
                const ParamFCNNrule& param,
                std::size_t j,
                std::span<const double> newestRow,
                PassScratch& scratch,
                std::vector<Member>& moved) {
    const PassPiece& piece = state.scratchPieces[j];
    const int b = cutSlot(state, j);
    MemberList& list = state.members[at(b)];
    Positions& positions = scratch.positions;
    positions.clear();
    static_cast<void>(screenCandidates(data,
                                       state,
                                       param,
                                       b,
                                       piece.lo,
                                       piece.hi,
                                       state.scratchGaps[piece.v],
                                       newestRow,
                                       positions));
    scratch.rows.clear();
    for (const std::uint32_t p : positions) scratch.rows.push_back(list[p].row);
    measureCandidates(data, param, scratch.rows, newestRow, scratch.distances);
    const Taken taken =
        takeMoves(param, list, positions, scratch.distances, 0.0, piece.hi, moved);
    state.scratchLosses[j] = taken.size;
    state.scratchKeptEnds[j] = closeUp(list, taken.firstGone, piece.hi);
}

// A pass shared out over the run's threads. The pieces of the cut lists are handed out first,
// one at a time, as the heaviest visits; the other clusters are shared out by owner: a slot's
// owner is the same member of the team at every pass, so that a list it changed is still in its
// caches when it screens it again. A member makes its own clusters' whole visits, as a lone
// thread would, and then helps the others with the ones they have not begun. Each distance and
// each move is the one a lone thread makes, and each member's moves are kept apart, sorted: the
// moves in full order are the same whatever thread made what. Returns the parts whose moves are
// in scratchMovedParts.
std::size_t moveInParallel(const Matrix& data,
                           Internal& state,
                           const ParamFCNNrule& param,
                           int k,
                           int split,
                           std::span<const double> gaps,
                           std::span<const double> newestRow) {
    const int newest = k - 1;
    WorkerTeam& team = *state.team;
    std::vector<int>& clusters = state.scratchVisited;
    std::vector<double>& clusterGaps = state.scratchGaps;
    visitedClusters(state, newest, gaps, clusters, clusterGaps);
    const std::span<OwnedVisits> owners(state.scratchOwned);
    std::vector<PassPiece>& pieces = state.scratchPieces;
    std::vector<std::pair<std::size_t, std::size_t>>& cutLists = state.scratchCutLists;
    cutPieces(state, param, clusters, clusterGaps, owners.size(), pieces, cutLists);
    std::atomic<std::size_t> nextPiece{0};
    // A few clusters at a time: a member left with heavy ones is soon helped.
    constexpr std::size_t kVisitsAtATime = 2;
    for (OwnedVisits& owned : owners) {
        owned.clusters.clear();
        owned.gaps.clear();
        owned.next.store(0, std::memory_order_relaxed);
    }
    const auto ownerOf = [&](int slot) -> OwnedVisits& { return owners[at(slot) % owners.size()]; };
    std::size_t cut = 0;  // the next cut list, in the order of the visited clusters
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        if (cut < cutLists.size() && pieces[cutLists[cut].first].v == v) {
            ++cut;
            continue;
        }
        OwnedVisits& owned = ownerOf(clusters[v]);
        owned.clusters.push_back(clusters[v]);
        owned.gaps.push_back(clusterGaps[v]);
    }
    // The cluster the newest prototype was taken from is the heaviest visit as a rule, half of
    // it or more being candidates: its owner makes it first, before a helper could take it late.
    if (split != kNone) {
        OwnedVisits& owned = ownerOf(split);
        const auto found = std::find(owned.clusters.begin(), owned.clusters.end(), split);
        if (found != owned.clusters.end()) {
            const auto gap = owned.gaps.begin() + (found - owned.clusters.begin());
            std::rotate(owned.clusters.begin(), found, found + 1);
            std::rotate(owned.gaps.begin(), gap, gap + 1);
        }
    }
    team.forEachMember([&](int member) {
        const auto m = static_cast<std::size_t>(member);
        std::vector<Member>& moved = state.scratchMovedParts[m].members;
        PassScratch& scratch = state.scratchPassParts[m];
        moved.clear();
        for (;;) {
            const std::size_t j = nextPiece.fetch_add(1, std::memory_order_relaxed);
            if (j >= pieces.size()) break;
            if (pieces[j].visited) visitPiece(data, state, param, j, newestRow, scratch, moved);
        }
        // Its own clusters first, then those the others have not taken yet.
        for (std::size_t step = 0; step < owners.size(); ++step) {
            OwnedVisits& owned = owners[(m + step) % owners.size()];
            const std::size_t count = owned.clusters.size();
            for (;;) {
                const std::size_t from =
                    owned.next.fetch_add(kVisitsAtATime, std::memory_order_relaxed);
                if (from >= count) break;
                const std::size_t length = std::min(count - from, kVisitsAtATime);
                moveClusters(data,
                             state,
                             param,
                             std::span<const int>(owned.clusters).subspan(from, length),
                             std::span<const double>(owned.gaps).subspan(from, length),
                             newestRow,
                             scratch,
                             moved);
            }
        }
        sortMembers(moved, state.scratchSortParts[m].members);
    });
    // The cut lists are joined up once the moves are merged into the newest, beside that
    // merge; the newest's own list now, which the merge takes.
    std::erase_if(cutLists, [&](const std::pair<std::size_t, std::size_t>& cut) {
        if (clusters[pieces[cut.first].v] != newest) return false;
        joinUpCutList(state, param, cut.first, cut.second);
        return true;
    });
    return owners.size();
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

// Merges the members that move to the newest cluster in this pass, `moved` in order, into its
// list, and quantises every entry's offset from the newest prototype. The scale comes from the
// cluster's radius after the pass, which later passes only shrink. A member that cannot be
// quantised turns the cluster's bound off.
void joinNewest(const Matrix& data,
                Internal& state,
                const ParamFCNNrule& param,
                int newest,
                const std::vector<Member>& moved) {
    MemberList& fresh = state.members[at(newest)];
    if (moved.empty()) return;
    double radius = moved.back().dist;
    if (!fresh.empty() && fresh.back().dist > radius) radius = fresh.back().dist;
    const OffsetBound bound =
        param.distance == d_Eucl ? OffsetBoundFor(radius, param.dimension) : OffsetBound{};
    const auto origin = data.row(state.prototype[at(newest)]);
    // Merged beside the list rather than in place, which would take room anew at every pass.
    MemberList& merged = state.scratchMerged;
    merged.resize(fresh.size() + moved.size());
    std::size_t f = 0;
    std::size_t out = 0;
    for (const Member& member : moved) {
        while (f < fresh.size() && nearer(fresh[f], member)) merged[out++] = fresh[f++];
        merged[out++] = {member.dist, member.row, {}};
    }
    std::copy(fresh.begin() + static_cast<std::ptrdiff_t>(f),
              fresh.end(),
              merged.begin() + static_cast<std::ptrdiff_t>(out));
    // Every entry is quantised afresh, over the team when they are many: an entry's offset
    // depends on its row, the prototype and the scale alone, so those it had come out the same.
    bool quantised = bound.scale != 0.0;
    if (quantised) {
        std::vector<char> done(max(static_cast<int>(state.scratchMovedParts.size()), 1), 1);
        const std::size_t parts = ForEachRange(
            merged.size() >= kQuantiseInParallelFrom ? state.team.get() : nullptr,
            merged.size(),
            done.size(),
            [&](std::size_t part, std::size_t begin, std::size_t end) {
                const auto range = std::span<MemberEntry>(merged).subspan(begin, end - begin);
                done[part] = quantiseEntries(data, param, origin, bound, range) ? 1 : 0;
            });
        quantised = std::all_of(done.begin(),
                                done.begin() + static_cast<std::ptrdiff_t>(parts),
                                [](char d) { return d == 1; });
    }
    fresh.swap(merged);
    state.offsetBounds[at(newest)] = quantised ? bound : OffsetBound{};
}

// Moves enough to be worth a share of the join over threads: with one share to a thread, and
// with more once each holds kJoinShare, which lets a slow share be made up for.
constexpr std::size_t kShortestJoinShare = 256;
constexpr std::size_t kJoinShare = 1024;

// How many shares a join over `threads` threads cuts `moves` moves into, at most `most`.
std::size_t joinShares(std::size_t moves, std::size_t threads, std::size_t most) {
    const std::size_t shares = std::max(std::min(moves / kShortestJoinShare, threads),
                                        std::min(moves / kJoinShare, most));
    return std::clamp<std::size_t>(shares, 1, most);
}

// Keys that cut the members of `lists`, each in (distance, row) order, into about `shares` equal
// shares: every list is read at the same step, each from its own offset within the first step,
// the members read are sorted, and every share's worth of them gives a key. Lists alike read at
// the same places would give the same few keys over and over: the offsets, spread as the
// multiples of the golden ratio are, give each list's reads their own ranks. Fewer keys when the
// lists are too short to give them; the shares only lose their balance, never a member.
template <class Lists>
std::vector<Member> shareKeys(const Lists& lists, std::size_t total, std::size_t shares) {
    constexpr std::size_t kReadsPerShare = 8;
    constexpr std::uint64_t kGolden = 2654435769U;  // 2^32 over the golden ratio
    const std::size_t step = std::max<std::size_t>(1, total / (shares * kReadsPerShare));
    std::vector<Member> read;
    read.reserve(2 * shares * kReadsPerShare);
    std::uint64_t index = 0;
    lists([&](const auto& list) {
        const std::uint64_t spread = (index++ * kGolden) & 0xffffffffU;
        const auto first = static_cast<std::size_t>((spread * step) >> 32);
        for (std::size_t m = first; m < list.size(); m += step) {
            read.push_back({list[m].dist, list[m].row});
        }
    });
    std::sort(read.begin(), read.end(), nearer);
    std::vector<Member> keys;
    if (read.empty()) return keys;
    for (std::size_t t = 1; t < shares; ++t) keys.push_back(read[read.size() * t / shares]);
    return keys;
}

// The round of joinPartsToNewest, and what is left once it has run: its tasks are the cut
// lists' join-ups first (one that closes up a list in place is longer than a share), then the
// shares of the merge.
class NewestJoin {
  public:
    NewestJoin(const Matrix& data,
               Internal& state,
               const ParamFCNNrule& param,
               int newest,
               std::span<const MemberRoom> runs,
               std::size_t moves,
               const OffsetBound& bound)
        : data_(data),
          state_(state),
          param_(param),
          newest_(newest),
          runs_(runs),
          bound_(bound),
          origin_(data.row(state.prototype[at(newest)])),
          cutLists_(state, param) {
        const MemberList& fresh = state.members[at(newest)];
        state.scratchMerged.resize(fresh.size() + moves);
        // Share t takes what lies from key t - 1 on and before key t, in (distance, row) order.
        keys_ = shareKeys(
            [&](auto&& take) {
                take(fresh);
                for (const MemberRoom& run : runs) take(run.members);
            },
            fresh.size() + moves,
            joinShares(moves, at(state.team->size()), state.scratchJoinParts.size()));
        done_.assign(keys_.size() + 1, 1);
    }

    [[nodiscard]] int tasks() const { return static_cast<int>(cutLists_.tasks() + done_.size()); }

    void run(int task) {
        const std::size_t joinUps = cutLists_.tasks();
        if (at(task) < joinUps) {
            cutLists_.run(at(task));
            return;
        }
        const std::size_t t = at(task) - joinUps;
        const std::size_t shares = done_.size();
        const auto cut = [&](const auto& list, std::size_t key) {
            if (key == 0) return std::size_t{0};
            if (key == shares) return list.size();
            return static_cast<std::size_t>(
                std::lower_bound(list.begin(), list.end(), keys_[key - 1], nearer) -
                list.begin());
        };
        const MemberList& fresh = state_.members[at(newest_)];
        std::vector<Member>& share = state_.scratchJoinParts[t].members;
        share.clear();
        std::size_t offset = cut(fresh, t);
        for (std::size_t m = offset; m < cut(fresh, t + 1); ++m) {
            share.push_back({fresh[m].dist, fresh[m].row});
        }
        for (const MemberRoom& room : runs_) {
            const std::vector<Member>& run = room.members;
            const std::size_t from = cut(run, t);
            offset += from;
            share.insert(share.end(),
                         run.begin() + static_cast<std::ptrdiff_t>(from),
                         run.begin() + static_cast<std::ptrdiff_t>(cut(run, t + 1)));
        }
        sortMembers(share, state_.scratchSortParts[t].members);
        const auto range =
            std::span<MemberEntry>(state_.scratchMerged).subspan(offset, share.size());
        for (std::size_t m = 0; m < share.size(); ++m) range[m] = {share[m].dist, share[m].row, {}};
        if (bound_.scale != 0.0) {
            done_[t] = quantiseEntries(data_, param_, origin_, bound_, range) ? 1 : 0;
        }
    }

    // Once every task has run.
    void finish() {
        cutLists_.finish();
        state_.scratchCutLists.clear();
        const bool quantised =
            bound_.scale != 0.0 &&
            std::all_of(done_.begin(), done_.end(), [](char d) { return d == 1; });
        state_.members[at(newest_)].swap(state_.scratchMerged);
        state_.offsetBounds[at(newest_)] = quantised ? bound_ : OffsetBound{};
        state_.joiningLists.clear();
    }

  private:
    const Matrix& data_;
    Internal& state_;
    const ParamFCNNrule& param_;
    int newest_;
    std::span<const MemberRoom> runs_;
    OffsetBound bound_;
    std::span<const double> origin_;
    CutListsJoin cutLists_;
    std::vector<Member> keys_;
    std::vector<char> done_;  ///< per share, 0 when one of its members could not be quantised
};

// joinNewest for a pass over threads with unit weights, whose moves are the sorted moves of the
// first `used` parts: the newest cluster's size grows by their count, and its list is merged
// and quantised in one round. Each share takes the moves and members between two keys, drawn
// from all those sorted lists, sorts them and quantises them where they go: since no two share
// a distance and a row, the list is the one a full sort and merge give. The round is left to the
// workers and the calling thread goes on: every size, radius and farthest member is already what
// the round makes it, and FinishJoin waits for the lists.
void joinPartsToNewest(const Matrix& data,
                       Internal& state,
                       const ParamFCNNrule& param,
                       int newest,
                       std::size_t used) {
    const MemberList& fresh = state.members[at(newest)];
    const auto runs = std::span<const MemberRoom>(state.scratchMovedParts).first(used);
    std::size_t moves = 0;
    const Member* farthest = nullptr;  // the last of the moves in full order
    for (const MemberRoom& room : runs) {
        const std::vector<Member>& run = room.members;
        moves += run.size();
        if (!run.empty() && (farthest == nullptr || nearer(*farthest, run.back()))) {
            farthest = &run.back();
        }
    }
    if (farthest == nullptr) {
        for (const auto& [from, to] : state.scratchCutLists) joinUpCutList(state, param, from, to);
        state.scratchCutLists.clear();
        return;
    }
    double radius = farthest->dist;
    // Unit weights, whose sum is exact in any order.
    state.clusterSize[at(newest)] += static_cast<double>(moves);
    if (!fresh.empty() && fresh.back().dist > radius) radius = fresh.back().dist;
    const OffsetBound bound =
        param.distance == d_Eucl ? OffsetBoundFor(radius, param.dimension) : OffsetBound{};
    // The last of the merged list, the farther of the two lasts.
    const MemberEntry last = !fresh.empty() && nearer(*farthest, fresh.back())
                                 ? fresh.back()
                                 : MemberEntry{farthest->dist, farthest->row, {}};
    noteLast(state, newest, &last);
    state.joiningLists = {newest};
    for (const auto& [from, to] : state.scratchCutLists) {
        state.joiningLists.push_back(cutSlot(state, from));
    }
    const auto join = std::make_shared<NewestJoin>(data, state, param, newest, runs, moves, bound);
    state.join.start(
        *state.team,
        join->tasks(),
        [join](int task) { join->run(task); },
        [join] { join->finish(); });
}

// Whether a pass over these clusters is worth the threads: their members bound its candidates.
bool worthSharing(const Internal& state, int newest) {
    if (state.team == nullptr) return false;
    std::size_t members = state.members[at(newest)].size();
    for (int b = 0; b < newest && members < kParallelFrom; ++b) {
        if (state.frozen[at(b)] == 0) members += state.members[at(b)].size();
    }
    return members >= kParallelFrom;
}

}  // namespace

int InitMemory(Internal& state, const ParamFCNNrule& param) {
    // A join in flight works on the lists sized here.
    FinishJoin(state);
    const int n = max(param.nbPatterns, 0);
    // Slot M + 1 must stay within int.
    const int m = min(max(param.maxPrototypes, 0), INT_MAX - 1);
    const auto perPattern = at(max(n, m + 1));
    const auto perSlot = at(m + 1);
    const std::shared_ptr<WorkerTeam>& team = param.control.team;
    state.team = team != nullptr && team->size() > 1 ? team : nullptr;
    state.frozen.assign(perSlot, 0);
    AssignLarge(state.assignment, perPattern, 0, state.team.get());
    AssignLarge(state.candidate, perPattern, 0, state.team.get());
    AssignLarge(state.nearestDist, perPattern, 0.0, state.team.get());
    // By slot: no slot lies past M, however many rows there are.
    AssignLarge(state.farthest, perSlot, 0);
    AssignLarge(state.prototype, perSlot, 0);
    AssignLarge(state.radius, perSlot, 0.0);
    AssignLarge(state.clusterSize, perSlot, 0.0);
    state.radiusAtSplit.assign(perSlot, 0.0);
    state.snapshotRadius.assign(perSlot, 0.0);
    state.members.assign(perSlot, {});
    state.offsetBounds.assign(perSlot, {});
    state.listRadius.assign(perSlot, 0.0);
    state.listFarthest.assign(perSlot, kNone);
    // Copies of prototypes' rows are taken afresh: a state may be sized again for other data.
    state.prototypeValues.clear();
    state.prototypeSlots.clear();
    state.prototypeValuesRow.clear();
    state.unproven.assign(at(n), 0);
    // Prototype slots hold distinct rows, so no run uses more than min(M, N) + 1 of them; only
    // the rows of the slots actually made take memory.
    // Only the component analysis looks back at older prototypes' distances; without it the
    // newest row alone is kept.
    const bool components = param.postProcessing == 1 || param.connexAnalysis == 1;
    state.protoDistance = SymmetricMatrix(min(m, n) + 1, !components);
    state.densityPhase = param.densityPhase;
    InitTri(state.connex, m + 1);
    state.scratchMovedParts.assign(state.team != nullptr ? at(state.team->size()) * 4 : 0, {});
    state.scratchSortParts.assign(state.scratchMovedParts.size(), {});
    state.scratchJoinParts.assign(state.scratchMovedParts.size(), {});
    state.scratchPassParts.assign(state.team != nullptr ? at(state.team->size()) : 0, {});
    state.scratchOwned.assign(state.team != nullptr ? at(state.team->size()) : 0, {});
    return 1;
}

int InitParametres(const Matrix& data, Internal& state, const ParamFCNNrule& param) {
    const int n = param.nbPatterns;
    WorkerTeam* const team = at(max(n, 0)) >= kRowsPerPart ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    // frozen starts at 0: InitMemory has just allocated it zeroed.
    ForEachRange(team, at(max(n, 0)), parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::fill(state.candidate.begin() + static_cast<std::ptrdiff_t>(begin),
                  state.candidate.begin() + static_cast<std::ptrdiff_t>(end),
                  1);
        std::fill(state.nearestDist.begin() + static_cast<std::ptrdiff_t>(begin),
                  state.nearestDist.begin() + static_cast<std::ptrdiff_t>(end),
                  kUnmeasured);
        std::fill(state.assignment.begin() + static_cast<std::ptrdiff_t>(begin),
                  state.assignment.begin() + static_cast<std::ptrdiff_t>(end),
                  0);
    });
    // The radii of the first N slots, as many as there are.
    std::fill_n(state.radius.begin(), min(max(n, 0), static_cast<int>(state.radius.size())), -1e10);
    int first = 0;
    state.random.seed(param.control.seed.value_or(1));
    if (param.randomInit != 0) {
        // One row has nothing to draw from: it is the first prototype.
        if (n >= 2) first = state.random.next() % (n - 1);
    } else {
        first = nearestToMinima(data, param, team);
    }
    state.nearestDist[at(first)] = 0.0;
    state.clusterSize[0] = RowsCounted(param);
    state.farthest[0] = first;
    state.candidate[at(first)] = 0;
    state.prototype[0] = first;
    IndexMembers(state, n);
    state.modelDone = 0;
    state.stopDistance = -1.0;
    return first;
}

void IndexMembers(Internal& state, int nbPatterns) {
    const auto n = at(max(nbPatterns, 0));
    const std::size_t slots = state.members.size();
    WorkerTeam* const team = n >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    // Per range of rows, its members of each slot; then where they go in the slot's list.
    std::vector<std::size_t> counts(parts * slots, 0);
    const auto countsOf = [&](std::size_t part) {
        return std::span<std::size_t>(counts).subspan(part * slots, slots);
    };
    const auto ranges = [&](auto&& range) { return ForEachRange(team, n, parts, range); };
    const std::size_t used = ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        const std::span<std::size_t> count = countsOf(part);
        for (std::size_t i = begin; i < end; ++i) {
            if (state.candidate[i] == 1) ++count[at(state.assignment[i])];
        }
    });
    for (std::size_t s = 0; s < slots; ++s) {
        // Each range's count becomes where its members start.
        std::size_t total = 0;
        for (std::size_t part = 0; part < used; ++part) {
            total += std::exchange(countsOf(part)[s], total);
        }
        // Each list takes the room it needs at once: the first holds every row. Its pages are
        // taken by the threads that fill it.
        MemberList& list = state.members[s];
        list.clear();
        list.resize(total);
    }
    // Members listed here have no offsets yet: no cluster has a bound until it gains members.
    state.offsetBounds.assign(slots, OffsetBound{});
    ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        const std::span<std::size_t> next = countsOf(part);
        for (std::size_t i = begin; i < end; ++i) {
            if (state.candidate[i] != 1) continue;
            const auto s = at(state.assignment[i]);
            state.members[s][next[s]++] = {state.nearestDist[i], static_cast<int>(i), {}};
        }
    });
    // A fresh state lists every row at the same distance, already in order.
    for (MemberList& list : state.members) {
        if (!std::is_sorted(list.begin(), list.end(), nearer)) {
            std::sort(list.begin(), list.end(), nearer);
        }
    }
    state.listRadius.assign(slots, 0.0);
    state.listFarthest.assign(slots, kNone);
    for (std::size_t s = 0; s < slots; ++s) noteList(state, static_cast<int>(s));
}

bool WideRegistersAvailable() {
#if SAMPLING_WIDE_REGISTERS
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
#else
    return false;
#endif
}

Screened ScreenEntries(const OffsetBound& bound,
                       const QuantisedOffset& query,
                       std::span<const MemberEntry> list,
                       double protoGap,
                       std::uint32_t* out,
                       bool wide) {
#if SAMPLING_WIDE_REGISTERS
    if (wide) return screenWide(bound, query, list, protoGap, out);
#endif
    static_cast<void>(wide);
    return screenNarrow(bound, query, list, protoGap, out);
}

namespace {

// One step of `if (value > largest) largest = value`, the scan that finds the largest from 0: it
// never takes a NaN, and from +0 never takes -0.
double largestFromZero(double largest, double value) { return value > largest ? value : largest; }

// A slot's score, as both choices take it.
double scoreOf(double radius, double size, double maxRadius, double maxSize) {
    return (radius / maxRadius) * (size / maxSize);
}

int bestScoreNarrow(std::span<const double> radius,
                    std::span<const double> size,
                    std::vector<double>& scores) {
    double maxSize = 0.0;
    double maxRadius = 0.0;
    for (std::size_t s = 0; s < radius.size(); ++s) {
        maxSize = largestFromZero(maxSize, size[s]);
        maxRadius = largestFromZero(maxRadius, radius[s]);
    }
    // The scores first, in a loop of their own that takes several at once, then the best.
    scores.resize(radius.size());
    for (std::size_t s = 0; s < radius.size(); ++s) {
        scores[s] = scoreOf(radius[s], size[s], maxRadius, maxSize);
    }
    double best = 0.0;
    int slot = kNone;
    for (std::size_t s = 0; s < scores.size(); ++s) {
        if (scores[s] > best) {  // strict: the lowest slot keeps a tie, and a score of 0 never wins
            best = scores[s];
            slot = static_cast<int>(s);
        }
    }
    return slot;
}

#if SAMPLING_WIDE_REGISTERS
// The lanes' largest, each found by the strict test from 0, then met in any order: the largest
// of values that are all real and at least +0 is the same whatever the order.
__attribute__((target("avx2"))) double largestLane(__m256d lanes, double largest) {
    alignas(32) double values[4];
    _mm256_store_pd(values, lanes);
    for (const double value : values) largest = largestFromZero(largest, value);
    return largest;
}

// VMAXPD keeps its second operand unless the first is greater: lane by lane, the strict test
// from 0. The scores are scoreOf's quotients and product, four at a time; the first slot holding
// the highest is the one the strict scan in slot order keeps.
__attribute__((target("avx2"))) int bestScoreWide(std::span<const double> radius,
                                                  std::span<const double> size,
                                                  std::vector<double>& scores) {
    const std::size_t k = radius.size();
    const std::size_t whole = k / 4 * 4;
    __m256d sizes = _mm256_setzero_pd();
    __m256d radii = _mm256_setzero_pd();
    for (std::size_t s = 0; s < whole; s += 4) {
        sizes = _mm256_max_pd(_mm256_loadu_pd(size.data() + s), sizes);
        radii = _mm256_max_pd(_mm256_loadu_pd(radius.data() + s), radii);
    }
    double maxSize = largestLane(sizes, 0.0);
    double maxRadius = largestLane(radii, 0.0);
    for (std::size_t s = whole; s < k; ++s) {
        maxSize = largestFromZero(maxSize, size[s]);
        maxRadius = largestFromZero(maxRadius, radius[s]);
    }
    scores.resize(k);
    const __m256d bySize = _mm256_set1_pd(maxSize);
    const __m256d byRadius = _mm256_set1_pd(maxRadius);
    __m256d highest = _mm256_setzero_pd();
    for (std::size_t s = 0; s < whole; s += 4) {
        const __m256d score =
            _mm256_mul_pd(_mm256_div_pd(_mm256_loadu_pd(radius.data() + s), byRadius),
                          _mm256_div_pd(_mm256_loadu_pd(size.data() + s), bySize));
        _mm256_storeu_pd(scores.data() + s, score);
        highest = _mm256_max_pd(score, highest);
    }
    double best = largestLane(highest, 0.0);
    for (std::size_t s = whole; s < k; ++s) {
        scores[s] = scoreOf(radius[s], size[s], maxRadius, maxSize);
        best = largestFromZero(best, scores[s]);
    }
    if (!(best > 0.0)) return kNone;
    const __m256d target = _mm256_set1_pd(best);
    std::size_t s = 0;
    for (; s < whole; s += 4) {
        const __m256d four = _mm256_loadu_pd(scores.data() + s);
        const int equal = _mm256_movemask_pd(_mm256_cmp_pd(four, target, _CMP_EQ_OQ));
        if (equal != 0) {
            return static_cast<int>(s) + std::countr_zero(static_cast<unsigned>(equal));
        }
    }
    while (scores[s] != best) ++s;
    return static_cast<int>(s);
}
#endif

}  // namespace

int BestScore(std::span<const double> radius,
              std::span<const double> size,
              std::vector<double>& scores,
              bool wide) {
#if SAMPLING_WIDE_REGISTERS
    if (wide) return bestScoreWide(radius, size, scores);
#endif
    static_cast<void>(wide);
    return bestScoreNarrow(radius, size, scores);
}

void sortMembers(std::vector<Member>& members, std::vector<Member>& buffer) {
    // Below this size a comparison sort is as fast.
    constexpr std::size_t kRadixFrom = 64;
    const std::size_t n = members.size();
    if (n < kRadixFrom) {
        std::sort(members.begin(), members.end(), nearer);
        return;
    }
    // The bits of a double at or above +0 order as its value does: an LSD radix sort by its high
    // 32 bits, in digits of 8 bits, is a stable sort by distance to about six digits. Digits that
    // every member shares, as most share their exponent, take no pass. -0, negative distances and
    // NaN are left to the comparison sort.
    constexpr std::uint64_t kPositiveInfinity = 0x7ff0000000000000U;
    constexpr int kShifts[] = {32, 40, 48, 56};
    constexpr std::size_t kDigits = std::size(kShifts);
    constexpr std::uint64_t kMask = 0xffU;
    const auto digitOf = [&](const Member& member, std::size_t digit) {
        return (std::bit_cast<std::uint64_t>(member.dist) >> kShifts[digit]) & kMask;
    };
    std::array<std::array<std::uint32_t, kMask + 1>, kDigits> counts{};
    for (const Member& member : members) {
        const auto bits = std::bit_cast<std::uint64_t>(member.dist);
        if (bits > kPositiveInfinity) {
            std::sort(members.begin(), members.end(), nearer);
            return;
        }
        for (std::size_t digit = 0; digit < kDigits; ++digit) {
            ++counts[digit][(bits >> kShifts[digit]) & kMask];
        }
    }
    buffer.resize(n);
    for (std::size_t digit = 0; digit < kDigits; ++digit) {
        std::array<std::uint32_t, kMask + 1>& count = counts[digit];
        if (count[digitOf(members.front(), digit)] == n) continue;  // every member shares it
        std::uint32_t offset = 0;
        for (std::uint32_t& c : count) offset += std::exchange(c, offset);
        for (const Member& member : members) buffer[count[digitOf(member, digit)]++] = member;
        members.swap(buffer);
    }
    // Members that share the high bits are still in their first order: each such run is sorted
    // in full, by distance and row.
    const auto high = [](const Member& member) {
        return std::bit_cast<std::uint64_t>(member.dist) >> 32;
    };
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && high(members[end]) == high(members[begin])) ++end;
        if (end - begin > 1) {
            std::sort(members.begin() + static_cast<std::ptrdiff_t>(begin),
                      members.begin() + static_cast<std::ptrdiff_t>(end),
                      nearer);
        }
        begin = end;
    }
}

int InitProgramme(const Matrix& data, Internal& state, const ParamFCNNrule& param) {
    InitMemory(state, param);
    state.costNorm = 1.0;
    const int first = InitParametres(data, state, param);
    state.stopDistance = -1.0;
    return first;
}

void LibereMemoireAlgorithme(Internal& state, const ParamFCNNrule& /*param*/) {
    FinishJoin(state);
    state = Internal{};
}

void InitBoucle(Internal& state, int k, int pattern) {
    state.prototype[at(k)] = pattern;
    if (k > 0) {
        const auto gaps = state.protoDistance.row(k);
        DisablePrototype(state.radius, gaps, k + 1, state.frozen);
        // A frozen cluster is passed over whole: its members lie within the last radius, which
        // is at hand, so that only a cluster frozen too narrowly has its list read. Such a slot
        // is rare: it is sought in a loop without a branch, which takes several slots at once.
        const int* const frozen = state.frozen.data();
        const double* const radius = state.radius.data();
        const auto frozenUnproven = [&](std::size_t s) {
            return static_cast<int>(frozen[s] == 1) &
                   static_cast<int>(!provenFarther(gaps[s], radius[s]));
        };
        int any = 0;
        for (std::size_t s = 0; s < at(k); ++s) any |= frozenUnproven(s);
        if (any != 0) FinishJoin(state);
        for (std::size_t s = 0; any != 0 && s < at(k); ++s) {
            if (frozenUnproven(s)) {
                const MemberList& list = state.members[s];
                markUnproven(state, list, list.size(), gaps[s]);
            }
        }
    }
    std::fill_n(state.radius.begin(), k + 1, 0.0);
    std::fill_n(state.farthest.begin(), k + 1, kNone);
}

void AssignPatterns(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    FinishJoin(state);
    const int newest = k - 1;
    const int q = state.prototype[at(newest)];
    state.assignment[at(q)] = newest;
    if (k > 1 && state.splitCluster != kNone) {
        // The new prototype leaves the cluster it was taken from and founds its own.
        state.clusterSize[at(newest)] = WeightOf(param, q);
        state.clusterSize[at(state.splitCluster)] -= WeightOf(param, q);
        keepPrototypeWeight(state, param, state.splitCluster);
    }
    const int split = state.splitCluster;
    state.splitCluster = kNone;
    const auto gaps = state.protoDistance.row(newest);
    // The newest cluster's own members first (the first pass, or a repeated one); the rows that
    // move to it from the other clusters are then not visited again. A frozen cluster loses no
    // member.
    std::vector<Member>& moved = state.scratchMoved;
    moved.clear();
    if (!worthSharing(state, newest)) {
        moveAlone(data, state, param, k, gaps, data.row(q));
        sortMembers(moved, state.scratchSort);
    } else {
        const std::size_t used = moveInParallel(data, state, param, k, split, gaps, data.row(q));
        if (param.control.weights.empty()) {
            // Unit weights: the moves join the newest cluster in one round over the team, and
            // their count is added; none are left for the join below.
            joinPartsToNewest(data, state, param, newest, used);
        } else {
            // Weights are never cut, so no list waits to be joined up.
            mergeSortedParts(*state.team, state, used);
        }
    }
    // Added in the order of the moves, whatever thread made them.
    for (const Member& member : moved) {
        state.clusterSize[at(newest)] += WeightOf(param, member.row);
    }
    releaseIfLarge(state.scratchSort);
    joinNewest(data, state, param, newest, moved);
    releaseIfLarge(moved);
    // A join left to the workers has noted the newest list as it makes it.
    if (!state.join.pending()) noteList(state, newest);
    // Every radius and farthest member as the lists now have them.
    for (int b = 0; b <= newest; ++b) refreshRadius(state, b);
}

void FinishJoin(Internal& state) { state.join.finish(); }

void ProcessCriteria(int k, Internal& state, ParamFCNNrule& param) {
    if (param.samplingMode == 0) return;
    double largest = 0.0;
    double sum = 0.0;
    for (int s = 0; s < k; ++s) {
        const double r = state.radius[at(s)];
        if (r > largest) largest = r;
        sum += r;
    }
    param.dmax[at(k - 1)] = largest;
    param.dav[at(k - 1)] = sum / k;
}

int UpdateAlgorithm(Internal& state, int k, int pattern) {
    if (pattern != kNone) {
        // The pattern is the farthest member of the cluster that gives it, the last of its
        // candidates; its row's slot is settled here, as it leaves the lists.
        const int split = state.splitCluster;
        waitForList(state, split);
        const bool last = split != kNone && !state.members[at(split)].empty() &&
                          state.members[at(split)].back().row == pattern;
        const int slot = last ? split : state.assignment[at(pattern)];
        waitForList(state, slot);
        state.assignment[at(pattern)] = slot;
        state.nearestDist[at(pattern)] = 0.0;
        state.candidate[at(pattern)] = 0;
        state.prototype[at(k)] = pattern;
        MemberList& list = state.members[at(slot)];
        const auto found = std::find_if(
            list.rbegin(), list.rend(), [&](const MemberEntry& m) { return m.row == pattern; });
        if (found != list.rend()) list.erase(std::next(found).base());
        noteList(state, slot);
    }
    return pattern;
}

void SettleRows(Internal& state) {
    FinishJoin(state);
    const std::span<const MemberList> lists(state.members);
    WorkerTeam* const team = state.assignment.size() >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) * 4 : 1;
    int* const assignment = state.assignment.data();
    double* const nearestDist = state.nearestDist.data();
    ForEachRange(team, lists.size(), parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            for (const MemberEntry& member : lists[s]) {
                assignment[at(member.row)] = static_cast<int>(s);
                nearestDist[at(member.row)] = member.dist;
            }
        }
    });
}

int CalculCost(const Internal& state, ParamFCNNrule& param, int k) {
    double weighted = 0.0;
    for (int s = 0; s < k; ++s) weighted += state.clusterSize[at(s)] * state.radius[at(s)];
    const double cost = weighted / (RowsCounted(param) * state.costNorm);
    param.cost[at(k - 1)] = cost;
    return cost < param.granularity ? 1 : 0;
}

void Update1knnPrototype(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    const int split = state.splitCluster;
    measurePrototypeDistances(data, state, param, k);
    if (param.samplingMode == 1 || param.radiusTracking == 1) {
        // Both halves of the split cluster start with the radius it had just before the split.
        state.radiusAtSplit[at(split)] = state.radius[at(split)];
        state.radiusAtSplit[at(k)] = state.radius[at(split)];
    }
}

void AttributionPattern(int k,
                        MemberLists& lists,
                        const Internal& state,
                        const ParamFCNNrule& param) {
    if (param.attributePatterns == 0) return;
    const int n = param.nbPatterns;
    std::vector<int> counts(at(max(n, k)), 0);
    for (int j = 0; j < n; ++j) ++counts[at(state.assignment[at(j)])];
    for (int s = 0; s < k; ++s) {
        lists[at(s)].clear();
        lists[at(s)].shrink_to_fit();
        lists[at(s)].reserve(at(counts[at(s)]));
    }
    for (int j = 0; j < n; ++j) lists[at(state.assignment[at(j)])].push_back(j);
}

int FindNewInstance_PROBA(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    AssignPatterns(data, state, param, k);
    const std::span<const double> radius(state.radius.data(), at(k));
    const std::span<const double> size(state.clusterSize.data(), at(k));
    state.splitCluster = BestScore(radius, size, state.scratchScores, WideRegistersAvailable());
    return state.splitCluster == kNone ? kNone : state.farthest[at(state.splitCluster)];
}

void CopyResults(const Internal& state,
                 const ParamFCNNrule& param,
                 int k,
                 std::span<int> prototypeRows,
                 std::span<double> clusterSizes,
                 std::span<int> rowClusters) {
    for (int i = 0; i < k; ++i) {
        prototypeRows[at(i)] = state.prototype[at(i)];
        clusterSizes[at(i)] = state.clusterSize[at(i)];
    }
    if (rowClusters.size() >= at(max(param.nbPatterns, 0))) {
        std::copy_n(state.assignment.begin(), max(param.nbPatterns, 0), rowClusters.begin());
    }
}

void CopyNearestDistances(const Internal& state,
                          const ParamFCNNrule& param,
                          std::span<double> rowDistances) {
    const auto n = at(max(param.nbPatterns, 0));
    if (rowDistances.size() < n) return;
    // The proof rests on the triangle inequality with d_Eucl's rounding.
    const bool euclidean = param.distance == d_Eucl;
    WorkerTeam* const team = n >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    ForEachRange(team, n, parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double d = state.nearestDist[i];
            const bool proven = euclidean && state.candidate[i] == 1 && state.unproven[i] == 0 &&
                                d >= 0.0 && d < kUnmeasured;
            rowDistances[i] = proven ? d : -1.0;
        }
    });
}

int TestFin(const Internal& /*state*/, const ParamFCNNrule& param, const int& k) {
    return (k >= param.maxPrototypes || k == param.nbPatterns - 1) ? 1 : 0;
}

double previousMeanRadius(const ParamFCNNrule& param, int k) {
    // With a single prototype there is no earlier iteration: its mean radius counts as 0.0.
    return k >= 2 ? param.dav[at(k - 2)] : 0.0;
}

int FindNewInstanceMassique(const Matrix& data,
                            Internal& state,
                            const ParamFCNNrule& param,
                            int k) {
    AssignPatterns(data, state, param, k);
    if (state.densityPhase == 1) {
        const double reference = previousMeanRadius(param, k);
        double bestSize = 0.0;
        int best = kNone;
        for (int s = 0; s < k; ++s) {
            const double size = state.clusterSize[at(s)];
            if (size <= bestSize) continue;  // strict: the lowest slot keeps a tie
            // Big clusters pass with a smaller radius than small ones; a NaN rejects.
            const bool dense = k == 1 || (size * param.densityFactor / param.massSizeLimit + 1) *
                                                 state.radius[at(s)] >=
                                             reference;
            if (dense) {
                bestSize = size;
                best = s;
            }
        }
        if (best != kNone && bestSize > param.massSizeLimit) {
            state.splitCluster = best;
            return state.farthest[at(best)];
        }
        state.densityPhase = 0;
        state.stopDistance = param.thresholdFactor * reference;
        if (best == kNone) return kChooseAgain;
        state.splitCluster = best;
        return state.farthest[at(best)];
    }
    double largest = 0.0;
    for (int s = 0; s < k; ++s) {
        if (state.radius[at(s)] > largest) {  // strict: the first widest cluster wins, 0 never does
            largest = state.radius[at(s)];
            state.splitCluster = s;
        }
    }
    return state.splitCluster == kNone ? kNone : state.farthest[at(state.splitCluster)];
}

void Update1knnPrototypeMasse(const Matrix& data, Internal& state, ParamFCNNrule& param, int k) {
    param.dav[at(k - 1)] = 0.0;
    // The mean radius of the large clusters, 0 when there is none: the reference of the next
    // density test.
    const double largeSize = 0.1 * param.granularity * RowsCounted(param);
    double sum = 0.0;
    int large = 0;
    for (int s = 0; s < k; ++s) {
        if (state.clusterSize[at(s)] > largeSize) {
            sum += state.radius[at(s)];
            ++large;
        }
    }
    const double mean = large > 0 ? sum / large : 0.0;
    measurePrototypeDistances(data, state, param, k);
    param.dav[at(k - 1)] = mean;
}

int TestFin_DENDIS(const Internal& state, const ParamFCNNrule& param, int k) {
    if (k == param.nbPatterns - 1) return 1;
    if (k >= param.maxPrototypes) return 1;
    if (param.samplingMode != 1) return 0;
    if (state.densityPhase == 0 && param.stopAfterDensity == 1) return 1;
    return state.stopDistance > param.dmax[at(k - 1)] ? 1 : 0;
}

int FindNewInstance_DIDES(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    AssignPatterns(data, state, param, k);
    // The farthest pattern overall: the cluster of the first row, in row order, at the largest
    // distance; a distance of 0 is never taken.
    double best = 0.0;
    int split = kNone;
    int firstRow = 0;
    for (int s = 0; s < k; ++s) {
        const double r = state.radius[at(s)];
        if (r < best || r <= 0.0) continue;
        // The lowest row of the cluster at its largest distance, once its join has ended.
        waitForList(state, s);
        const MemberList& list = state.members[at(s)];
        std::size_t m = list.size() - 1;
        while (m > 0 && list[m - 1].dist == r) --m;
        if (r > best || list[m].row < firstRow) {
            best = r;
            split = s;
            firstRow = list[m].row;
        }
    }
    state.splitCluster = split;
    return split == kNone ? kNone : state.farthest[at(split)];
}

}  // namespace sampling
