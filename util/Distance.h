// Owns the distance between patterns, the integer lower bound that spares most exact distances in
// the traversal, and the final cost of a set of prototypes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/Matrix.h"
#include "util/Parallel.h"

namespace sampling {

/// Distance between the first `dimension` components of two rows.
using DistanceFunction = double (*)(std::span<const double> a,
                                    std::span<const double> b,
                                    int dimension);

/// Asks for the memory at `address` ahead of its use; only a hint.
inline void prefetch(const double* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    static_cast<void>(address);
#endif
}

/// Asks for a row ahead of its use: its first and its last value, since a row of more than one
/// value may straddle two cache lines.
inline void prefetchRow(std::span<const double> row) {
    if (row.empty()) return;
    prefetch(row.data());
    prefetch(row.data() + (row.size() - 1));
}

/// How many rows ahead a loop over rows scattered across the data asks for them.
inline constexpr int kPrefetchAhead = 16;

/// Euclidean distance over the first `dimension` components; 0 when dimension <= 0. Defined here
/// so that the engine's inner loop can have it inlined.
[[nodiscard]] inline double d_Eucl(std::span<const double> a,
                                   std::span<const double> b,
                                   int dimension) {
    if (dimension <= 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const double difference = a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

/// d_Eucl from two rows, a0 and a1, to the same row b, computed side by side: each sum is the one
/// d_Eucl makes, term by term in index order, so both results are bit for bit d_Eucl's.
inline void d_Eucl2(
    const double* a0, const double* a1, const double* b, int dimension, double& d0, double& d1) {
#if defined(__SSE2__)
    __m128d sum = _mm_setzero_pd();
    for (int i = 0; i < dimension; ++i) {
        const __m128d difference = _mm_sub_pd(_mm_set_pd(a1[i], a0[i]), _mm_set1_pd(b[i]));
        sum = _mm_add_pd(sum, _mm_mul_pd(difference, difference));
    }
    const __m128d root = _mm_sqrt_pd(sum);
    d0 = _mm_cvtsd_f64(root);
    d1 = _mm_cvtsd_f64(_mm_unpackhi_pd(root, root));
#else
    double sum0 = 0.0;
    double sum1 = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const double difference0 = a0[i] - b[i];
        const double difference1 = a1[i] - b[i];
        sum0 += difference0 * difference0;
        sum1 += difference1 * difference1;
    }
    d0 = std::sqrt(sum0);
    d1 = std::sqrt(sum1);
#endif
}

/// d_Eucl from four rows, a[0] to a[3], to the same row b, computed side by side into d[0] to
/// d[3]: as with d_Eucl2, each sum is term by term the one d_Eucl makes.
inline void d_Eucl4(const double* const (&a)[4], const double* b, int dimension, double (&d)[4]) {
#if defined(__SSE2__)
    __m128d low = _mm_setzero_pd();
    __m128d high = _mm_setzero_pd();
    for (int i = 0; i < dimension; ++i) {
        const __m128d value = _mm_set1_pd(b[i]);
        const __m128d first = _mm_sub_pd(_mm_set_pd(a[1][i], a[0][i]), value);
        const __m128d second = _mm_sub_pd(_mm_set_pd(a[3][i], a[2][i]), value);
        low = _mm_add_pd(low, _mm_mul_pd(first, first));
        high = _mm_add_pd(high, _mm_mul_pd(second, second));
    }
    _mm_storeu_pd(&d[0], _mm_sqrt_pd(low));
    _mm_storeu_pd(&d[2], _mm_sqrt_pd(high));
#else
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < dimension; ++i) {
        for (int r = 0; r < 4; ++r) {
            const double difference = a[r][i] - b[i];
            sums[r] += difference * difference;
        }
    }
    for (int r = 0; r < 4; ++r) d[r] = std::sqrt(sums[r]);
#endif
}

/// Lanes of a quantised offset: one per column that takes part in the sampling.
inline constexpr int kOffsetLanes = kMaxUsedColumns;

/// A row's offset from a prototype, multiplied by a power-of-two scale and truncated toward zero
/// to integers; the lanes past the dimension are 0.
using QuantisedOffset = std::array<std::int16_t, kOffsetLanes>;

/// Largest lane of a member's offset, and of a query's (clamped to it): the sum of squared lane
/// differences then fits in 32 bits, and so does each difference in 16.
inline constexpr int kMemberReach = 4096;
inline constexpr int kQueryReach = 8192;
static_assert(kMemberReach + kQueryReach <= std::numeric_limits<std::int16_t>::max());
static_assert(static_cast<long long>(kOffsetLanes) * (kMemberReach + kQueryReach) *
                  (kMemberReach + kQueryReach) <=
              std::numeric_limits<std::int32_t>::max());

/// What the quantised offsets of one cluster's members prove. For a member at `dist` from the
/// prototype, whose offset lies at gap g (OffsetGap) from a query row's offset at the same scale,
/// d_Eucl from the member to the query row is at least `dist` when g > (perUnit * dist + slack)^2.
/// Truncation moves both offsets toward zero: along a lane their quantised difference is either
/// no larger than the true one (offsets of opposite signs) or within 1 of it (the same sign, or a
/// query lane clamped beyond every member's), so the true scaled distance is at least sqrt(g)
/// less sqrt(dimension). perUnit and slack have room for the rounding of the offsets, of d_Eucl
/// and of the test itself.
struct OffsetBound {
    double scale = 0.0;  ///< the power of two the offsets are taken at; 0.0: nothing is proven
    double perUnit = 0.0;  ///< scale with room for rounding
    double slack = std::numeric_limits<double>::infinity();  ///< sqrt(dimension), with room
};

/// The bound for a cluster whose members lie within `radius` of its prototype, over `dimension`
/// columns: the largest scale that keeps their offsets within kMemberReach. Scale 0.0 when no
/// scale is safe: a radius that is 0, not finite, or so far from 1 that squares would underflow
/// or overflow, or a dimension outside 1..kOffsetLanes.
[[nodiscard]] inline OffsetBound OffsetBoundFor(double radius, int dimension) {
    if (dimension < 1 || dimension > kOffsetLanes || !(radius >= 1e-100 && radius <= 1e100)) {
        return {};
    }
    int exponent = 0;
    static_cast<void>(std::frexp(radius, &exponent));  // radius = m 2^exponent, m in [0.5, 1)
    constexpr int kReachBits = 12;
    static_assert(1 << kReachBits == kMemberReach);
    const double scale = std::ldexp(1.0, kReachBits - exponent);  // scale * radius < kMemberReach
    return {scale, scale * (1 + 1e-9), std::sqrt(static_cast<double>(dimension)) * (1 + 1e-6)};
}

/// Quantises the offset (row - origin) * scale over `dimension` columns into `out`, each lane
/// clamped to +-limit (a NaN to -limit) and truncated toward zero; returns false when a lane lay
/// beyond the limit or was NaN.
[[nodiscard]] inline bool QuantiseOffset(std::span<const double> row,
                                         std::span<const double> origin,
                                         int dimension,
                                         double limit,
                                         double scale,
                                         QuantisedOffset& out) {
    const int lanes = dimension < kOffsetLanes ? dimension : kOffsetLanes;
#if defined(__SSE2__)
    if (kOffsetLanes == 10 && lanes == 10) {
        // The loop below, two lanes at a time (maxpd gives its second operand for a NaN), the
        // ten truncated lanes packed to 16 bits, which they fit.
        const __m128d factor = _mm_set1_pd(scale);
        const __m128d top = _mm_set1_pd(limit);
        const __m128d bottom = _mm_set1_pd(-limit);
        __m128d within = _mm_cmpeq_pd(factor, factor);
        __m128i pairs[5];
        for (std::size_t p = 0; p < 5; ++p) {
            const __m128d lane = _mm_mul_pd(
                _mm_sub_pd(_mm_loadu_pd(row.data() + 2 * p), _mm_loadu_pd(origin.data() + 2 * p)),
                factor);
            within = _mm_and_pd(within,
                                _mm_and_pd(_mm_cmple_pd(lane, top), _mm_cmpge_pd(lane, bottom)));
            pairs[p] = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(lane, bottom), top));
        }
        const __m128i low = _mm_packs_epi32(_mm_unpacklo_epi64(pairs[0], pairs[1]),
                                            _mm_unpacklo_epi64(pairs[2], pairs[3]));
        const std::int32_t tail = _mm_cvtsi128_si32(_mm_packs_epi32(pairs[4], pairs[4]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), low);
        std::memcpy(out.data() + 8, &tail, sizeof tail);
        return _mm_movemask_pd(within) == 3;
    }
#endif
    out.fill(0);
    bool inside = true;
    for (int j = 0; j < lanes; ++j) {
        const auto at = static_cast<std::size_t>(j);
        const double lane = (row[at] - origin[at]) * scale;
        inside = inside && lane <= limit && lane >= -limit;
        const double clamped = !(lane >= -limit) ? -limit : (lane > limit ? limit : lane);
        out[at] = static_cast<std::int16_t>(clamped);
    }
    return inside;
}

/// Quantises a member's offset (row - origin) * scale into `out`; false when a lane is not finite
/// or lies beyond kMemberReach, and `out` is then not to be used.
[[nodiscard]] inline bool QuantiseMember(std::span<const double> row,
                                         std::span<const double> origin,
                                         int dimension,
                                         double scale,
                                         QuantisedOffset& out) {
    // Truncation keeps a lane up to half a unit beyond the reach within it.
    return QuantiseOffset(row, origin, dimension, kMemberReach + 0.5, scale, out);
}

/// Quantises a query row's offset (row - origin) * scale into `out`, each lane clamped to
/// +-kQueryReach: clamping a lane only brings it nearer to every member's, which lie within
/// kMemberReach, so the gap stays a lower bound.
inline void QuantiseQuery(std::span<const double> row,
                          std::span<const double> origin,
                          int dimension,
                          double scale,
                          QuantisedOffset& out) {
    static_cast<void>(QuantiseOffset(row, origin, dimension, kQueryReach, scale, out));
}

/// Sum over the lanes of the squared differences of a member's and a query's offsets: exact, by
/// the reaches above.
[[nodiscard]] inline std::int32_t OffsetGap(const QuantisedOffset& member,
                                            const QuantisedOffset& query) {
#if defined(__SSE2__)
    if constexpr (kOffsetLanes == 10) {
        // Lanes 0-7 in one register, 8-9 in the low half of another.
        std::int32_t memberTail = 0;
        std::int32_t queryTail = 0;
        std::memcpy(&memberTail, member.data() + 8, sizeof memberTail);
        std::memcpy(&queryTail, query.data() + 8, sizeof queryTail);
        const __m128i low =
            _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(member.data())),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(query.data())));
        const __m128i high =
            _mm_sub_epi16(_mm_cvtsi32_si128(memberTail), _mm_cvtsi32_si128(queryTail));
        __m128i sum = _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(sum);
    }
#endif
    std::int32_t sum = 0;
    for (std::size_t j = 0; j < member.size(); ++j) {
        const std::int32_t difference = member[j] - query[j];
        sum += difference * difference;
    }
    return sum;
}

/// Whether `gap` proves that d_Eucl from a member at `dist` from its prototype to the query row is
/// at least `dist`, so that the query row is not strictly nearer. A NaN distance proves nothing.
[[nodiscard]] inline bool ProvenNoNearer(const OffsetBound& bound, std::int32_t gap, double dist) {
    const double reach = bound.perUnit * dist + bound.slack;
    return static_cast<double>(gap) > reach * reach;
}

/// ProvenNoNearer for two members at once, with offsets `first` and `second` at `firstDist` and
/// `secondDist` from their prototype: bit 0 set when the first is proven, bit 1 the second. Each
/// decision is the one ProvenNoNearer(bound, OffsetGap(...), dist) takes: the same integer sums
/// and the same rounded products, side by side.
[[nodiscard]] inline int ProvenNoNearerPair(const OffsetBound& bound,
                                            const QuantisedOffset& query,
                                            const QuantisedOffset& first,
                                            double firstDist,
                                            const QuantisedOffset& second,
                                            double secondDist) {
#if defined(__SSE2__)
    if constexpr (kOffsetLanes == 10) {
        const auto load = [](const QuantisedOffset& offset, __m128i& low, __m128i& high) {
            std::int32_t tail = 0;
            std::memcpy(&tail, offset.data() + 8, sizeof tail);
            low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offset.data()));
            high = _mm_cvtsi32_si128(tail);
        };
        __m128i queryLow;
        __m128i queryHigh;
        __m128i low;
        __m128i high;
        load(query, queryLow, queryHigh);
        const auto squares = [&](const QuantisedOffset& offset) {
            load(offset, low, high);
            low = _mm_sub_epi16(low, queryLow);
            high = _mm_sub_epi16(high, queryHigh);
            return _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high));
        };
        const __m128i a = squares(first);
        const __m128i b = squares(second);
        // (a0 + a2, b0 + b2, a1 + a3, b1 + b3), then the two halves added: (gap a, gap b, ...).
        const __m128i halves = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        const __m128i gaps =
            _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m128d reach = _mm_add_pd(
            _mm_mul_pd(_mm_set1_pd(bound.perUnit), _mm_set_pd(secondDist, firstDist)),
            _mm_set1_pd(bound.slack));
        return _mm_movemask_pd(_mm_cmpgt_pd(_mm_cvtepi32_pd(gaps), _mm_mul_pd(reach, reach)));
    }
#endif
    return (ProvenNoNearer(bound, OffsetGap(first, query), firstDist) ? 1 : 0) |
           (ProvenNoNearer(bound, OffsetGap(second, query), secondDist) ? 2 : 0);
}

/// d_Eucl as a callable type, so that code given it can take the distances two at a time and
/// bound a distance by the difference of the first values.
struct EuclideanDistance {
    long long* computed = nullptr;  ///< when set, counts the distances taken (for measurements)

    double operator()(std::span<const double> a, std::span<const double> b, int dimension) const {
        if (computed != nullptr) ++*computed;
        return d_Eucl(a, b, dimension);
    }
    /// d_Eucl2.
    void pair(const double* a0,
              const double* a1,
              const double* b,
              int dimension,
              double& d0,
              double& d1) const {
        if (computed != nullptr) *computed += 2;
        d_Eucl2(a0, a1, b, dimension, d0, d1);
    }
};

/// The nearest prototype of a row and its distance; index -1 when none lies below the bound.
struct Nearest {
    double dist;
    int index;
};

/// For every row rows[i] of `data`, out[i] = the nearest of the k prototypes (prototypeRow(j)
/// gives prototype j's values), exactly as a scan in index order that keeps only strictly smaller
/// distances, starting from `bound`, finds it: the lowest index among the equally nearest, and
/// {bound, -1} when none lies below the bound. start[i], when present and in range, names a
/// prototype likely to be the nearest: the result does not depend on it, but a good start spares
/// most distance computations, since only prototypes within twice the row's distance to its start
/// can be nearer. The distance must be a metric: a DistanceFunction, or any callable of the
/// same form (d_Eucl wrapped in a lambda is inlined).
template <class PrototypeRow, class Distance = DistanceFunction>
void FindNearestPrototypes(const Matrix& data,
                           std::span<const int> rows,
                           std::span<const int> start,
                           int k,
                           PrototypeRow prototypeRow,
                           int dimension,
                           Distance distance,
                           double bound,
                           std::span<Nearest> out,
                           WorkerTeam* team = nullptr) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int n = static_cast<int>(rows.size());
    if (k <= 0) {
        for (Nearest& found : out.first(rows.size())) found = {bound, -1};
        return;
    }
    // Slack on the triangle bound, far above the rounding of any computed distance, so that no
    // prototype the plain scan would take is passed over: relative, and absolute for the squares
    // that underflow, which can make a distance of up to about 1e-161 come out as 0.
    const auto reachOf = [](double d) { return 2 * d * (1 + 1e-9) + 1e-150; };
    // By value, ties to the lower index: the order of both sorted lists below.
    const auto lowerFirst = [](const Nearest& x, const Nearest& y) {
        return x.dist < y.dist || (x.dist == y.dist && x.index < y.index);
    };
    const auto startOf = [&](int i) {
        const int a = at(i) < start.size() ? start[at(i)] : 0;
        return a >= 0 && a < k ? a : 0;
    };
    // The rows grouped by start, so that each start's neighbourhood is measured once.
    std::vector<int> groupEnd(at(k) + 1, 0);
    for (int i = 0; i < n; ++i) ++groupEnd[at(startOf(i)) + 1];
    for (int a = 0; a < k; ++a) groupEnd[at(a) + 1] += groupEnd[at(a)];
    std::vector<int> order(at(n));
    {
        std::vector<int> next(groupEnd.begin(), groupEnd.end() - 1);
        for (int i = 0; i < n; ++i) order[at(next[at(startOf(i))]++)] = i;
    }
    // The prototypes by their first value. A Euclidean distance is at least the difference of the
    // first values, so a start's rivals are among the prototypes whose first value is that near.
    std::vector<Nearest> byFirst;
    if constexpr (std::is_same_v<Distance, EuclideanDistance>) {
        if (dimension >= 1 && k >= 32) {
            for (int j = 0; j < k; ++j) {
                const auto values = prototypeRow(j);
                if (values.empty() || !std::isfinite(values[0])) {
                    byFirst.clear();
                    break;
                }
                byFirst.push_back({values[0], j});
            }
            std::sort(byFirst.begin(), byFirst.end(), lowerFirst);
        }
    }
    // One start's rows against the prototypes near it. toStart and rivals are its room.
    const auto searchGroup = [&](int a, std::vector<double>& toStart, std::vector<Nearest>& rivals) {
        const int begin = groupEnd[at(a)];
        const int end = groupEnd[at(a) + 1];
        if (begin == end) return;
        const auto startRow = prototypeRow(a);
        toStart.clear();
        double reach = 0.0;
        for (int m = begin; m < end; ++m) {
            // The rows lie all over the data: each is asked for well ahead of its turn.
            if (m + kPrefetchAhead < n)
                prefetchRow(data.row(rows[at(order[at(m + kPrefetchAhead)])]));
            const double d = distance(data.row(rows[at(order[at(m)])]), startRow, dimension);
            toStart.push_back(d);
            if (d < bound && d > reach) reach = d;
        }
        rivals.clear();
        const double reachLimit = reachOf(reach);
        const auto measureRival = [&](int j) {
            if (j == a) return;
            const double gap = distance(startRow, prototypeRow(j), dimension);
            if (gap <= reachLimit) rivals.push_back({gap, j});
        };
        // A prototype whose first value lies farther than the window from the start's lies
        // farther than the reach, with room for rounding.
        const double window = reachLimit * (1 + 1e-6);
        if (!byFirst.empty() && std::isfinite(window)) {
            const auto below = [](const Nearest& x, double v) { return x.dist < v; };
            const auto above = [](double v, const Nearest& x) { return v < x.dist; };
            const double centre = startRow[0];
            const auto from =
                std::lower_bound(byFirst.begin(), byFirst.end(), centre - window, below);
            const auto to = std::upper_bound(from, byFirst.end(), centre + window, above);
            for (auto it = from; it != to; ++it) measureRival(it->index);
        } else {
            for (int j = 0; j < k; ++j) measureRival(j);
        }
        std::sort(rivals.begin(), rivals.end(), lowerFirst);
        for (int m = begin; m < end; ++m) {
            const int i = order[at(m)];
            const auto row = data.row(rows[at(i)]);
            const double d0 = toStart[at(m - begin)];
            Nearest best{bound, -1};
            if (d0 < bound) {
                best = {d0, a};
                const double limit = reachOf(d0);
                const auto consider = [&](double d, int index) {
                    if (d < best.dist || (d == best.dist && index < best.index)) best = {d, index};
                };
                std::size_t r = 0;
                if constexpr (std::is_same_v<Distance, EuclideanDistance>) {
                    // Two rivals at a time; they are still taken in order.
                    for (; r + 2 <= rivals.size() && !(rivals[r + 1].dist > limit); r += 2) {
                        const auto first = prototypeRow(rivals[r].index);
                        const auto second = prototypeRow(rivals[r + 1].index);
                        double d = 0.0;
                        double e = 0.0;
                        if (dimension > 0 && at(dimension) <= row.size() &&
                            at(dimension) <= first.size() && at(dimension) <= second.size()) {
                            distance.pair(first.data(), second.data(), row.data(), dimension, d, e);
                        } else {
                            d = distance(row, first, dimension);
                            e = distance(row, second, dimension);
                        }
                        consider(d, rivals[r].index);
                        consider(e, rivals[r + 1].index);
                    }
                }
                for (; r < rivals.size() && !(rivals[r].dist > limit); ++r) {
                    consider(distance(row, prototypeRow(rivals[r].index), dimension),
                             rivals[r].index);
                }
            } else {
                // No start within the bound: the plain scan itself.
                for (int j = 0; j < k; ++j) {
                    const double d = distance(row, prototypeRow(j), dimension);
                    if (d < best.dist) best = {d, j};
                }
            }
            out[at(i)] = best;
        }
    };
    if (team == nullptr || team->size() == 1) {
        std::vector<double> toStart;
        std::vector<Nearest> rivals;  // prototypes near the start, by increasing distance to it
        for (int a = 0; a < k; ++a) searchGroup(a, toStart, rivals);
    } else {
        // Each start's rows are searched alone and write only their own results.
        team->forEach(k, [&](int a) {
            std::vector<double> toStart;
            std::vector<Nearest> rivals;
            searchGroup(a, toStart, rivals);
        });
    }
}

/// Mean over the n patterns of the radius of the cluster they fall in, each pattern joining its
/// nearest of the k prototypes (lowest index on ties; prototype 0 when none lies within 1e10).
/// `start` may name, per pattern, a prototype likely to be its nearest: the result is the same
/// whatever it names, but a good start spares most distance computations. The distance must be
/// a metric. `known`, when it has an entry for every pattern, holds per pattern either -1.0 or
/// its distance to prototype start[i] when the caller has proven that prototype its nearest as
/// the scan finds it: such a pattern is not searched at all.
[[nodiscard]] double CalculCostEnd(const Matrix& data,
                                   int n,
                                   int dimension,
                                   const Matrix& prototypes,
                                   int k,
                                   DistanceFunction distance,
                                   std::span<const int> start = {},
                                   std::span<const double> known = {});
/// The final cost with the assignment it is computed from.
struct FinalCost {
    double cost = 0.0;
    /// By pattern: its nearest prototype (0 when none in the bound).
    std::vector<int, BlockAllocator<int>> assignment;
    std::vector<int> weights;     ///< by prototype: the patterns assigned to it
    std::vector<double> radii;    ///< by prototype: its largest distance to one of them
    std::vector<double> mass;     ///< by prototype: the rows they count as (weights without any)
};

/// CalculCostEnd, keeping each pattern's nearest prototype and each prototype's count and radius.
/// With `rowWeights` (one per pattern), pattern i counts as rowWeights[i] rows: in each
/// prototype's mass and in the cost, the mean of the radii over the rows counted.
[[nodiscard]] FinalCost CalculCostEndAssigned(const Matrix& data,
                                              int n,
                                              int dimension,
                                              const Matrix& prototypes,
                                              int k,
                                              DistanceFunction distance,
                                              std::span<const int> start = {},
                                              std::span<const double> known = {},
                                              WorkerTeam* team = nullptr,
                                              std::span<const double> rowWeights = {});

/// CalculCostEnd with d_Eucl, whose distances it may count.
[[nodiscard]] double CalculCostEnd(const Matrix& data,
                                   int n,
                                   int dimension,
                                   const Matrix& prototypes,
                                   int k,
                                   EuclideanDistance distance,
                                   std::span<const int> start = {},
                                   std::span<const double> known = {});

}  // namespace sampling
