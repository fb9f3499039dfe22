// The integer lower bound of the traversal: a member's offset from its prototype, quantised to
// 16-bit lanes at its cluster's scale, and what the gap between two such offsets proves about the
// exact distance, so that most members of a visited cluster need no distance measured.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "util/Matrix.h"
#include "util/MemoryHints.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sampling {

/// Lanes of a quantised offset. Ten, so that an offset of 16-bit lanes and a member's distance and
/// row fit in 32 bytes.
inline constexpr int kOffsetLanes = 10;

/// Columns a bound serves: past this, the rounding of d_Eucl's sum could outgrow the room left for
/// it.
inline constexpr int kBoundColumns = 1 << 16;

/// A row's offset from a prototype, multiplied by a power-of-two scale and truncated toward zero
/// to integers; the lanes past the dimension are 0. A row of more columns than lanes keeps its
/// first kOffsetLanes - 1 columns in the first lanes and the length of the rest of its offset in
/// the last one: the columns' distances are a projection of d_Eucl's, and the gap between the
/// lengths of two rests is at most the length of their difference, so the gap of two such offsets
/// stays a lower bound of d_Eucl between the rows, and the truncation of the lengths, both at or
/// above 0, moves their difference by less than 1 as it does any other lane's.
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
/// less the square root of the lanes used. perUnit and slack have room for the rounding of the
/// offsets (a rest's length included: its relative error grows with the columns, to about
/// kBoundColumns * 2^-53 at most), of d_Eucl and of the test itself.
struct OffsetBound {
    double scale = 0.0;  ///< the power of two the offsets are taken at; 0.0: nothing is proven
    double perUnit = 0.0;  ///< scale with room for rounding
    double slack = std::numeric_limits<double>::infinity();  ///< sqrt(dimension), with room
};

/// The bound for a cluster whose members lie within `radius` of its prototype, over `dimension`
/// columns: the largest scale that keeps their offsets within kMemberReach. Scale 0.0 when no
/// scale is safe: a radius that is 0, not finite, or so far from 1 that squares would underflow
/// or overflow, or a dimension outside 1..kBoundColumns.
[[nodiscard]] inline OffsetBound OffsetBoundFor(double radius, int dimension) {
    if (dimension < 1 || dimension > kBoundColumns || !(radius >= 1e-100 && radius <= 1e100)) {
        return {};
    }
    const int lanes = dimension < kOffsetLanes ? dimension : kOffsetLanes;
    int exponent = 0;
    static_cast<void>(std::frexp(radius, &exponent));  // radius = m 2^exponent, m in [0.5, 1)
    constexpr int kReachBits = 12;
    static_assert(1 << kReachBits == kMemberReach);
    const double scale = std::ldexp(1.0, kReachBits - exponent);  // scale * radius < kMemberReach
    return {scale, scale * (1 + 1e-9), std::sqrt(static_cast<double>(lanes)) * (1 + 1e-6)};
}

/// The length of the offset (row - origin) over columns from..dimension-1, its squares summed in
/// column order as d_Eucl sums them: the last lane of an offset with more columns than lanes.
[[nodiscard]] inline double RestLength(std::span<const double> row,
                                       std::span<const double> origin,
                                       int from,
                                       int dimension) {
    double sum = 0.0;
    for (int j = from; j < dimension; ++j) {
        const auto at = static_cast<std::size_t>(j);
        const double difference = row[at] - origin[at];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

/// Quantises the offset (row - origin) * scale over `dimension` columns into `out`, each lane
/// clamped to +-limit (a NaN to -limit) and truncated toward zero; returns false when a lane lay
/// beyond the limit or was NaN. Past kOffsetLanes columns the last lane is the rest's length.
[[nodiscard]] inline bool QuantiseOffset(std::span<const double> row,
                                         std::span<const double> origin,
                                         int dimension,
                                         double limit,
                                         double scale,
                                         QuantisedOffset& out) {
    const int lanes = dimension < kOffsetLanes ? dimension : kOffsetLanes;
#if defined(__SSE2__)
    if (kOffsetLanes == 10 && dimension == 10) {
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
    const auto put = [&](std::size_t at, double lane) {
        inside = inside && lane <= limit && lane >= -limit;
        const double clamped = !(lane >= -limit) ? -limit : (lane > limit ? limit : lane);
        out[at] = static_cast<std::int16_t>(clamped);
    };
    const int direct = dimension > kOffsetLanes ? kOffsetLanes - 1 : lanes;
    for (int j = 0; j < direct; ++j) {
        const auto at = static_cast<std::size_t>(j);
        put(at, (row[at] - origin[at]) * scale);
    }
    // The scale, a power of two, is applied after the root, which it passes exactly.
    if (direct < lanes) {
        put(static_cast<std::size_t>(direct), RestLength(row, origin, direct, dimension) * scale);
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

/// Bytes of a row's wide offset at most: a row of more columns than kOffsetLanes also has its
/// offset over up to kWideLanes - 1 columns, in 8-bit lanes, which rules out what the ten lanes
/// cannot when the columns are many, and its finer scale in its last byte. A row of more columns
/// keeps its first kWideLanes - 2 in the first lanes and the length of the rest in the next, as a
/// QuantisedOffset does.
inline constexpr int kWideLanes = 128;

/// Largest lane of a member's wide offset, and of a query's (clamped to it): each member lane fits
/// 8 bits, and the sum of squared lane differences 32.
inline constexpr int kWideMemberReach = 127;
inline constexpr int kWideQueryReach = 3800;
static_assert(static_cast<long long>(kWideLanes) * (kWideMemberReach + kWideQueryReach) *
                  (kWideMemberReach + kWideQueryReach) <=
              std::numeric_limits<std::int32_t>::max());

/// The wide offsets of the candidates, `stride` bytes each (a multiple of 16; the lanes past
/// those used 0 but the last, the offset's finer scale), in places handed out in blocks: a
/// cluster's entries take one block when they join it, in their list's order, and keep their
/// places, in that order, as members leave, so that a screen reads them in sequence. A place is
/// valid while its cluster's bound is on. None when the rows have at most kOffsetLanes columns.
/// The places start on cache lines, so that an offset of 64 bytes takes one.
struct WideOffsets {
    std::vector<std::int8_t, BlockAllocator<std::int8_t>> room;  ///< left unset until written
    std::size_t shift = 0;   ///< where the first place starts in the room
    std::size_t stride = 0;
    std::size_t places = 0;  ///< places in the room
    std::size_t used = 0;    ///< places handed out, from the first

    /// Room for `count` places of `bytes` bytes each, none when `bytes` is 0.
    void size(std::size_t count, std::size_t bytes) {
        constexpr std::size_t kLine = 64;
        stride = bytes;
        places = bytes == 0 ? 0 : count;
        used = 0;
        room.clear();
        room.shrink_to_fit();
        room.resize(bytes == 0 ? 0 : count * bytes + kLine);
        // A screen reads the places of the clusters it visits, all over the room.
        AdviseHugePages(room.data(), room.size());
        const auto address = reinterpret_cast<std::uintptr_t>(room.data());
        shift = bytes == 0 ? 0 : (kLine - address % kLine) % kLine;
    }
    [[nodiscard]] bool on() const { return stride != 0; }
    [[nodiscard]] std::int8_t* of(std::size_t place) {
        return room.data() + shift + place * stride;
    }
    [[nodiscard]] const std::int8_t* of(std::size_t place) const {
        return room.data() + shift + place * stride;
    }
    /// The finer scale row `lanes` was quantised at.
    [[nodiscard]] int finerOf(const std::int8_t* lanes) const { return lanes[stride - 1]; }
};

/// Lanes a wide offset uses over `dimension` columns.
[[nodiscard]] inline int WideLanesFor(int dimension) {
    return dimension < kWideLanes - 1 ? dimension : kWideLanes - 1;
}

/// Bytes a row's wide offset takes: the lanes used and the finer scale, rounded up to 16.
[[nodiscard]] inline std::size_t WideStrideFor(int dimension) {
    if (dimension <= kOffsetLanes || dimension > kBoundColumns) return 0;
    return (static_cast<std::size_t>(WideLanesFor(dimension)) + 1 + 15) / 16 * 16;
}

/// The bound of a cluster's wide offsets taken at 2^finer times its scale, from the bound of its
/// ten lanes: a base scale 32 times smaller, so that the offsets of members within the radius stay
/// below 128 units, and the slack of the lanes it uses. Proves nothing when the ten lanes' bound
/// proves nothing.
[[nodiscard]] inline OffsetBound WideBoundOf(const OffsetBound& bound, int dimension, int finer = 0) {
    if (bound.scale == 0.0) return {};
    const double scale = std::ldexp(bound.scale / 32, finer);
    return {scale,
            scale * (1 + 1e-9),
            std::sqrt(static_cast<double>(WideLanesFor(dimension))) * (1 + 1e-6)};
}

/// The lanes of a wide offset (row - origin) * scale over `dimension` columns, each handed to
/// put(lane, value) before truncation; past WideLanesFor(dimension) columns the last lane is the
/// rest's length.
template <class Put>
inline void WideLanes(std::span<const double> row,
                      std::span<const double> origin,
                      int dimension,
                      double scale,
                      Put put) {
    const int lanes = WideLanesFor(dimension);
    const int direct = dimension > lanes ? lanes - 1 : dimension;
    for (int j = 0; j < direct; ++j) {
        const auto at = static_cast<std::size_t>(j);
        put(at, (row[at] - origin[at]) * scale);
    }
    if (direct < dimension) {
        put(static_cast<std::size_t>(direct), RestLength(row, origin, direct, dimension) * scale);
    }
}

/// Finer scales a row's wide offset may take: its cluster's times 2^k for k below this, the
/// largest that keeps its lanes within kWideMemberReach. Over many columns a member's lanes lie
/// far within its distance, which alone bounds them.
inline constexpr int kWideFiner = 8;

/// Quantises a member's wide offset into `out` (`stride` bytes, the lanes past the used ones 0) at
/// `scale` times 2^finer, finer the largest below kWideFiner that keeps every lane below 128
/// units, and finer into the last byte; false when a lane is not finite or lies at 128 units or
/// beyond even at `scale`, and `out` is then not to be used.
[[nodiscard]] inline bool QuantiseWideMember(std::span<const double> row,
                                             std::span<const double> origin,
                                             int dimension,
                                             double scale,
                                             std::int8_t* out,
                                             std::size_t stride) {
    std::array<double, kWideLanes> lanes;  // written up to the lanes used, read no further
    double largest = 0.0;
    bool finite = true;
    WideLanes(row, origin, dimension, scale, [&](std::size_t at, double lane) {
        lanes[at] = lane;
        const double size = std::fabs(lane);
        finite = finite && size <= std::numeric_limits<double>::max();
        largest = size > largest ? size : largest;
    });
    constexpr double kBeyond = kWideMemberReach + 1.0;
    if (!finite || !(largest < kBeyond)) return false;
    // Powers of two scale the lanes exactly: the offset at the finer scale is the one taken there.
    int k = 0;
    double factor = 1.0;
    while (k + 1 < kWideFiner && largest * (2 * factor) < kBeyond) {
        ++k;
        factor *= 2;
    }
    std::memset(out, 0, stride);
    const std::size_t used = static_cast<std::size_t>(WideLanesFor(dimension));
    for (std::size_t j = 0; j < used; ++j) out[j] = static_cast<std::int8_t>(lanes[j] * factor);
    out[stride - 1] = static_cast<std::int8_t>(k);
    return true;
}

/// Quantises a query row's wide offset into `out` (`stride` lanes, those past the used ones 0),
/// each lane clamped to +-kWideQueryReach (a NaN to -kWideQueryReach): clamping a lane only brings
/// it nearer to every member's, which lie within kWideMemberReach.
inline void QuantiseWideQuery(std::span<const double> row,
                              std::span<const double> origin,
                              int dimension,
                              double scale,
                              std::int16_t* out,
                              std::size_t stride) {
    std::fill(out, out + stride, std::int16_t{0});
    constexpr double limit = kWideQueryReach;
    WideLanes(row, origin, dimension, scale, [&](std::size_t at, double lane) {
        const double clamped = !(lane >= -limit) ? -limit : (lane > limit ? limit : lane);
        out[at] = static_cast<std::int16_t>(clamped);
    });
}

/// Sum over the first `stride` - 1 lanes of the squared differences of a member's and a query's
/// wide offsets (the last byte holds the member's finer scale): exact, by the reaches above.
[[nodiscard]] inline std::int32_t WideGap(const std::int8_t* member,
                                          const std::int16_t* query,
                                          std::size_t stride) {
#if defined(__SSE2__)
    // Sixteen lanes at a time: the member's widened to 16 bits, the differences squared and
    // summed in pairs by pmaddwd, which the reaches keep exact.
    __m128i sums = _mm_setzero_si128();
    const __m128i all = _mm_set1_epi8(-1);
    const __m128i allButLast = _mm_srli_si128(all, 1);
    for (std::size_t j = 0; j < stride; j += 16) {
        const __m128i bytes =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(member + j)),
                          j + 16 == stride ? allButLast : all);
        const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
        const __m128i first = _mm_sub_epi16(
            low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(query + j)));
        const __m128i second = _mm_sub_epi16(
            high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(query + j + 8)));
        sums = _mm_add_epi32(sums,
                             _mm_add_epi32(_mm_madd_epi16(first, first),
                                           _mm_madd_epi16(second, second)));
    }
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sums);
#endif
    std::int32_t sum = 0;
    for (std::size_t j = 0; j + 1 < stride; ++j) {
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
