// The 256-bit kernels: the screen of a cluster's entries four at a time, the distances to blocks of
// prototype copies a block to a register, and the PROTRAS score four slots at a time. This unit
// alone is compiled for 256-bit registers; it is used only once the processor is found to have
// them. Its helpers are its own, with internal linkage: a header's inline function compiled here
// could be the copy the linker keeps for every other unit.
#include "engine/Kernels.h"

#if defined(__GNUC__) && defined(__x86_64__) && defined(__AVX2__) && !defined(SAMPLING_NARROW_ONLY)
#define SAMPLING_KERNELS_256 1
#else
#define SAMPLING_KERNELS_256 0
#endif

#if SAMPLING_KERNELS_256
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/PrototypeDistances.h"
#endif

namespace sampling {

#if SAMPLING_KERNELS_256
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// InegalTriangular(gap, dist) == 1.
bool inside(double gap, double dist) { return gap < 2 * dist; }

// OffsetGap: the same exact integer sum.
std::int32_t offsetGap(const QuantisedOffset& member, const QuantisedOffset& query) {
    std::int32_t sum = 0;
    for (std::size_t j = 0; j < member.size(); ++j) {
        const std::int32_t difference = member[j] - query[j];
        sum += difference * difference;
    }
    return sum;
}

// ProvenNoNearer: the same rounded products.
bool provenNoNearer(const OffsetBound& bound, std::int32_t gap, double dist) {
    const double reach = bound.perUnit * dist + bound.slack;
    return static_cast<double>(gap) > reach * reach;
}

// BestScore.h's largestFromZero and scoreOf.
double largestFromZero(double largest, double value) { return value > largest ? value : largest; }
double scoreOf(double radius, double size, double maxRadius, double maxSize) {
    return (radius / maxRadius) * (size / maxSize);
}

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
inline __m256i laneSquares(const MemberEntry& entry, __m256i queryLanes, __m256i offsetLanes) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&entry));
    const __m256i difference = _mm256_and_si256(_mm256_sub_epi16(loaded, queryLanes), offsetLanes);
    return _mm256_madd_epi16(difference, difference);
}

// KernelTable::screenEntries with 256-bit registers, four entries at a time from the end, the
// triangle test and the bound side by side, until a group holds the first entry outside the test:
// a search would cost a mispredicted branch at every step. The sums, products and comparisons are
// the narrow screen's, so its outcome is the same.
Screened screenWide(const OffsetBound& bound,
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
            for (; m > 0 && inside(protoGap, list[m - 1].dist); --m) {
                const MemberEntry& entry = list[m - 1];
                if (!provenNoNearer(bound, offsetGap(entry.offset, query), entry.dist)) {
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
        kept += static_cast<std::size_t>(__builtin_popcount(open));
        // Sorted distances: the test holds for the last entries of the group only.
        if (inside != 15) {
            first = m - static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(inside)));
            break;
        }
    }
    // The 128-bit code after this runs at full speed only with the upper halves cleared.
    _mm256_zeroupper();
    for (std::size_t i = 0, j = kept; i + 1 < j; ++i, --j) std::swap(out[i], out[j - 1]);
    return {first, kept};
}

// WideGap's squared differences with 256-bit registers, summed in pairs into eight 32-bit lanes:
// sixteen lanes widened to 16 bits at a time, the last byte, the member's finer scale, masked off.
__m256i wideSquares(const std::int8_t* member, const std::int16_t* query, std::size_t stride) {
    __m256i sums = _mm256_setzero_si256();
    const __m128i all = _mm_set1_epi8(-1);
    const __m128i allButLast = _mm_srli_si128(all, 1);
    for (std::size_t j = 0; j < stride; j += 16) {
        const __m128i bytes =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(member + j)),
                          j + 16 == stride ? allButLast : all);
        const __m256i difference =
            _mm256_sub_epi16(_mm256_cvtepi8_epi16(bytes),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + j)));
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(difference, difference));
    }
    return sums;
}

// The eight lanes of a sum added down to one.
std::int32_t addedDown(__m256i sums) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

// WideGap with 256-bit registers: the same exact sum.
std::int32_t wideGap(const std::int8_t* member, const std::int16_t* query, std::size_t stride) {
    return addedDown(wideSquares(member, query, stride));
}

// The gaps of four members, from their eight-lane sums: (gap a, gap b, gap c, gap d).
__m128i fourGaps(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    return _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

// Which of four gaps, each with its member's distance and its bound, the bounds leave unproven:
// bit r for member r, the test of provenNoNearer side by side.
unsigned openOf(__m128i gaps,
                const MemberEntry* const entries[4],
                const OffsetBound* const bounds[4]) {
    const __m256d dists =
        _mm256_setr_pd(entries[0]->dist, entries[1]->dist, entries[2]->dist, entries[3]->dist);
    const __m256d perUnit = _mm256_setr_pd(
        bounds[0]->perUnit, bounds[1]->perUnit, bounds[2]->perUnit, bounds[3]->perUnit);
    const __m256d slack =
        _mm256_setr_pd(bounds[0]->slack, bounds[1]->slack, bounds[2]->slack, bounds[3]->slack);
    const __m256d reach = _mm256_add_pd(_mm256_mul_pd(perUnit, dists), slack);
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(
               _mm256_cvtepi32_pd(gaps), _mm256_mul_pd(reach, reach), _CMP_GT_OQ))) ^
           15U;
}

// Per mask of four entries, the lanes set in it, the first first.
alignas(16) constexpr std::array<std::array<std::int32_t, 4>, 16> kOpenInOrder = [] {
    std::array<std::array<std::int32_t, 4>, 16> lanes{};
    for (std::size_t mask = 0; mask < 16; ++mask) {
        std::size_t count = 0;
        for (int r = 0; r < 4; ++r) {
            if ((mask >> r) & 1) lanes[mask][count++] = r;
        }
    }
    return lanes;
}();

// An entry's inline lanes (its last sixteen bytes, the finer scale masked off) less the query's at
// that scale, squared and summed in pairs into eight 32-bit lanes; `finer` is set to the scale.
inline __m256i inlineSquares(const MemberEntry& entry, WideQuery& query, std::size_t& finer) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(&entry) + 16;
    finer = bytes[kInlineWideLanes];
    if (!query.ready[finer]) query.prepare(query, static_cast<int>(finer));
    const __m256i inlineLanes = _mm256_setr_epi16(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    const __m256i difference = _mm256_and_si256(
        _mm256_sub_epi16(
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query.lanes[finer].data()))),
        inlineLanes);
    return _mm256_madd_epi16(difference, difference);
}

// Places ahead of their reading that the second round of the wide screen asks for.
constexpr std::size_t kPlacesAhead = 8;

// Lanes of a wide offset up to which its inline lanes are screened first. Past them the inline
// lanes prove too few members to pay for their round: at 20 columns they prove 70% of the
// candidates, and one round over the places is already faster; at 50, next to none.
constexpr std::size_t kInlineScreenLanes = 18;

// KernelTable::screenWideOffsets with 256-bit registers. Up to kInlineScreenLanes lanes, in two
// rounds: the gap over the inline lanes, four entries at a time, then, when the offsets have more
// lanes, the whole gap at the places of the entries the first round left, asked for well ahead,
// since they lie apart in the room. What the inline lanes prove the whole gap proves, so the
// outcome is that of the whole gaps. Past kInlineScreenLanes, one round over the places.
std::size_t screenWideOffsetsWide(WideQuery& query,
                                  std::span<const MemberEntry> list,
                                  std::size_t first,
                                  std::size_t lo,
                                  const WideOffsets& wide,
                                  std::uint32_t* out) {
    const std::int8_t* const room = wide.room.data() + wide.shift;
    const std::size_t stride = wide.stride;
    const auto placeOf = [&](std::size_t position) {
        std::uint32_t place = 0;
        std::memcpy(&place, list[position].offset.data(), sizeof place);
        return room + static_cast<std::size_t>(place) * stride;
    };
    const auto provenAtPlace = [&](std::size_t position) {
        const std::int8_t* const member = placeOf(position);
        const auto finer = static_cast<std::size_t>(member[stride - 1]);
        if (!query.ready[finer]) query.prepare(query, static_cast<int>(finer));
        return provenNoNearer(query.bounds[finer],
                              wideGap(member, query.lanes[finer].data(), stride),
                              list[position].dist);
    };
    std::size_t kept = 0;
    if (query.used > kInlineScreenLanes) {
        // The inline lanes prove too little: one round over the places, which a list keeps in
        // its order, four members at a time.
        std::size_t m = first;
        for (; m + 4 <= list.size(); m += 4) {
            __m256i squares[4];
            std::array<const MemberEntry*, 4> entries;
            std::array<const OffsetBound*, 4> bounds;
            for (std::size_t r = 0; r < 4; ++r) {
                entries[r] = &list[m + r];
                const std::int8_t* const member = placeOf(m + r);
                const auto finer = static_cast<std::size_t>(member[stride - 1]);
                if (!query.ready[finer]) query.prepare(query, static_cast<int>(finer));
                squares[r] = wideSquares(member, query.lanes[finer].data(), stride);
                bounds[r] = &query.bounds[finer];
            }
            const unsigned open = openOf(fourGaps(squares[0], squares[1], squares[2], squares[3]),
                                         entries.data(),
                                         bounds.data());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                             _mm_add_epi32(_mm_set1_epi32(static_cast<int>(lo + m)),
                                           _mm_load_si128(reinterpret_cast<const __m128i*>(
                                               kOpenInOrder[open].data()))));
            kept += static_cast<std::size_t>(__builtin_popcount(open));
        }
        for (; m < list.size(); ++m) {
            out[kept] = static_cast<std::uint32_t>(lo + m);
            kept += provenAtPlace(m) ? 0 : 1;
        }
        _mm256_zeroupper();
        return kept;
    }
    std::size_t m = first;
    for (; m + 4 <= list.size(); m += 4) {
        const MemberEntry* const e = &list[m];
        std::array<std::size_t, 4> finer{};
        const __m256i a = inlineSquares(e[0], query, finer[0]);
        const __m256i b = inlineSquares(e[1], query, finer[1]);
        const __m256i c = inlineSquares(e[2], query, finer[2]);
        const __m256i d = inlineSquares(e[3], query, finer[3]);
        const std::array<const MemberEntry*, 4> entries = {&e[0], &e[1], &e[2], &e[3]};
        const std::array<const OffsetBound*, 4> bounds = {&query.bounds[finer[0]],
                                                          &query.bounds[finer[1]],
                                                          &query.bounds[finer[2]],
                                                          &query.bounds[finer[3]]};
        const unsigned open = openOf(fourGaps(a, b, c, d), entries.data(), bounds.data());
        // The open positions are written at once and counted; the room holds every entry.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                         _mm_add_epi32(_mm_set1_epi32(static_cast<int>(m)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(
                                           kOpenInOrder[open].data()))));
        kept += static_cast<std::size_t>(__builtin_popcount(open));
    }
    for (; m < list.size(); ++m) {
        std::size_t finer = 0;
        const std::int32_t gap = addedDown(inlineSquares(list[m], query, finer));
        out[kept] = static_cast<std::uint32_t>(m);
        kept += provenNoNearer(query.bounds[finer], gap, list[m].dist) ? 0 : 1;
    }
    if (query.used > kInlineWideLanes) {
        const std::size_t open = kept;
        const auto ask = [&](std::size_t position) {
            const auto* const member = reinterpret_cast<const char*>(placeOf(position));
            _mm_prefetch(member, _MM_HINT_T0);
            _mm_prefetch(member + stride - 1, _MM_HINT_T0);
        };
        for (std::size_t p = 0; p < open && p < kPlacesAhead; ++p) ask(out[p]);
        kept = 0;
        for (std::size_t p = 0; p < open; ++p) {
            if (p + kPlacesAhead < open) ask(out[p + kPlacesAhead]);
            const std::size_t position = out[p];
            out[kept] = static_cast<std::uint32_t>(position);
            kept += provenAtPlace(position) ? 0 : 1;
        }
    }
    for (std::size_t p = 0; p < kept; ++p) out[p] += static_cast<std::uint32_t>(lo);
    _mm256_zeroupper();
    return kept;
}

// KernelTable::measureBlocks, a block in one 256-bit register.
void measureBlocksWide(std::span<const double> slots,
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

// The lanes' largest, each found by the strict test from 0, then met in any order: the largest
// of values that are all real and at least +0 is the same whatever the order.
double largestLane(__m256d lanes, double largest) {
    alignas(32) double values[4];
    _mm256_store_pd(values, lanes);
    for (const double value : values) largest = largestFromZero(largest, value);
    return largest;
}

// VMAXPD keeps its second operand unless the first is greater: lane by lane, the strict test
// from 0. The scores are scoreOf's quotients and product, four at a time; the first slot holding
// the highest is the one the strict scan in slot order keeps.
int bestScoreWide(std::span<const double> radius,
                  std::span<const double> size,
                  std::span<double> scores) {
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
            return static_cast<int>(s) + __builtin_ctz(static_cast<unsigned>(equal));
        }
    }
    while (scores[s] != best) ++s;
    return static_cast<int>(s);
}

// KernelTable::quantiseWideMember four lanes at a time, for rows of up to kWideLanes - 1 columns,
// whose lanes are their columns; wider rows, with the length of a rest, go to the 128-bit code.
// Each lane is the same difference and product as the definition's, its size compared and kept
// the largest of in the same way, and truncated alike.
bool quantiseWideMemberWide(std::span<const double> row,
                            std::span<const double> origin,
                            int dimension,
                            double scale,
                            std::int8_t* out,
                            std::size_t stride) {
    if (dimension > kWideLanes - 1 || dimension < 1) {
        return QuantiseWideMemberNarrow(row, origin, dimension, scale, out, stride);
    }
    const auto used = static_cast<std::size_t>(dimension);
    constexpr double kBeyond = kWideMemberReach + 1.0;
    alignas(32) std::array<double, kWideLanes + 3> lanes;  // written up to the used ones
    const __m256d factor = _mm256_set1_pd(scale);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d beyond = _mm256_set1_pd(kBeyond);
    __m256d within = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d largest = _mm256_setzero_pd();
    std::size_t j = 0;
    for (; j + 4 <= used; j += 4) {
        const __m256d lane =
            _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(row.data() + j),
                                        _mm256_loadu_pd(origin.data() + j)),
                          factor);
        _mm256_store_pd(lanes.data() + j, lane);
        const __m256d size = _mm256_andnot_pd(sign, lane);
        // Not below the bound: beyond it, infinite or NaN.
        within = _mm256_and_pd(within, _mm256_cmp_pd(size, beyond, _CMP_LT_OQ));
        largest = _mm256_max_pd(size, largest);
    }
    bool inside = _mm256_movemask_pd(within) == 15;
    alignas(32) double sizes[4];
    _mm256_store_pd(sizes, largest);
    double top = 0.0;
    for (const double size : sizes) top = size > top ? size : top;
    for (; j < used; ++j) {
        lanes[j] = (row[j] - origin[j]) * scale;
        const double size = std::fabs(lanes[j]);
        inside = inside && size < kBeyond;
        top = size > top ? size : top;
    }
    _mm256_zeroupper();
    if (!inside) return false;
    int k = 0;
    double finer = 1.0;
    while (k + 1 < kWideFiner && top * (2 * finer) < kBeyond) {
        ++k;
        finer *= 2;
    }
    std::memset(out, 0, stride);
    const __m256d power = _mm256_set1_pd(finer);
    for (j = 0; j + 4 <= used; j += 4) {
        const __m128i whole =
            _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_load_pd(lanes.data() + j), power));
        const __m128i shorts = _mm_packs_epi32(whole, whole);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packs_epi16(shorts, shorts));
        std::memcpy(out + j, &bytes, sizeof bytes);
    }
    for (; j < used; ++j) out[j] = static_cast<std::int8_t>(lanes[j] * finer);
    _mm256_zeroupper();
    out[stride - 1] = static_cast<std::int8_t>(k);
    return true;
}

// KernelTable::wideQueryLanes four lanes at a time: VMAXPD gives its second operand for a NaN, and
// the clamped lanes fit 16 bits.
void wideQueryLanesWide(const double* offset, std::size_t used, double factor, std::int16_t* out) {
    const __m256d scale = _mm256_set1_pd(factor);
    const __m256d top = _mm256_set1_pd(kWideQueryReach);
    const __m256d bottom = _mm256_set1_pd(-kWideQueryReach);
    std::size_t j = 0;
    for (; j + 4 <= used; j += 4) {
        const __m256d lane = _mm256_mul_pd(_mm256_loadu_pd(offset + j), scale);
        const __m128i whole =
            _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(lane, bottom), top));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(whole, whole));
    }
    _mm256_zeroupper();
    WideQueryLanesNarrow(offset + j, used - j, factor, out + j);
}

constexpr KernelTable kWide{screenWide,
                            screenWideOffsetsWide,
                            measureBlocksWide,
                            bestScoreWide,
                            quantiseWideMemberWide,
                            wideQueryLanesWide};

}  // namespace

const KernelTable* WideKernels() {
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available ? &kWide : nullptr;
}
#else
const KernelTable* WideKernels() { return nullptr; }
#endif

}  // namespace sampling
