// The integer lower bound of the traversal: a member's offset from its prototype, quantised to
// 16-bit lanes at its cluster's scale, and what the gap between two such offsets proves about the
// exact distance, so that most members of a visited cluster need no distance measured.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sampling {

/// Lanes of a quantised offset: a row with more columns than this has no bound. Ten, so that an
/// offset of 16-bit lanes and a member's distance and row fit in 32 bytes.
inline constexpr int kOffsetLanes = 10;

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

}  // namespace sampling
