// The 128-bit kernels: the screen of a cluster's entries two at a time, the distances to blocks of
// prototype copies two slots to a register, and the PROTRAS score in plain loops.
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/BestScore.h"
#include "engine/Kernels.h"
#include "engine/PrototypeDistances.h"
#include "engine/Pruning.h"

namespace sampling {
namespace {

// Builds the fallback table of traversal kernels, one plain function per entry, returned by
// NarrowKernels(). The two screens test a cluster's entries against an integer bound and write the
// positions it leaves open; the distance kernel fills a value per slot of each block, and the
// score kernel picks one slot. Nothing is shared between calls except the caller's buffers and the
// wide query, whose scales are prepared on demand. Two of the functions have external linkage
// because the 256-bit table hands them the cases it does not take itself.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// KernelTable::screenEntries with 128-bit registers: where the candidates begin, then two entries
// at a time.
Screened screenNarrow(const OffsetBound& bound,
                      const QuantisedOffset& query,
                      std::span<const MemberEntry> list,
                      double protoGap,
                      std::uint32_t* out) {
    // The list is sorted by distance, so the entries passing the triangle test form its tail and
    // one index describes them all.
    const std::size_t first = candidatesBegin(list, protoGap);
    std::size_t kept = 0;
    std::size_t m = first;
    for (; m + 2 <= list.size(); m += 2) {
        // Bit 0 stands for entry m and bit 1 for m + 1: a result of 1 drops m and writes m + 1,
        // while 3 drops both.
        const int proven = ProvenNoNearerPair(
            bound, query, list[m].offset, list[m].dist, list[m + 1].offset, list[m + 1].dist);
        if (proven == 3) continue;
        if ((proven & 1) == 0) out[kept++] = static_cast<std::uint32_t>(m);
        if ((proven & 2) == 0) out[kept++] = static_cast<std::uint32_t>(m + 1);
    }
    // An odd number of candidates leaves one over; with no candidates m already equals the list's
    // size and nothing is read.
    if (m < list.size() && !ProvenNoNearer(bound, OffsetGap(list[m].offset, query), list[m].dist)) {
        out[kept++] = static_cast<std::uint32_t>(m);
    }
    return {first, kept};
}

// KernelTable::screenWideOffsets, sixteen lanes at a time (WideGap).
std::size_t screenWideOffsetsNarrow(WideQuery& query,
                                    std::span<const MemberEntry> list,
                                    std::size_t first,
                                    std::size_t lo,
                                    const WideOffsets& wide,
                                    std::uint32_t* out) {
    std::size_t kept = 0;
    for (std::size_t m = first; m < list.size(); ++m) {
        const MemberEntry& entry = list[m];
        const std::int8_t* const member = wide.of(WidePlaceOf(entry));
        const auto finer = static_cast<std::size_t>(wide.finerOf(member));
        // The lanes and bound of this scale hold nothing usable until prepare has filled them, so
        // this must come before both are read below.
        if (!query.ready[finer]) query.prepare(query, static_cast<int>(finer));
        // Written unconditionally, and kept only if the count then moves on. With first 2, lo 100
        // and five entries of which entry 3 is proven, 103 is overwritten by 104, leaving 102 and
        // 104.
        out[kept] = static_cast<std::uint32_t>(lo + m);
        kept += ProvenNoNearer(query.bounds[finer],
                               WideGap(member, query.lanes[finer].data(), wide.stride),
                               entry.dist)
                    ? 0
                    : 1;
    }
    return kept;
}

// d_Eucl from `target` to each slot of `blocks` blocks of `width` columns, into `out`: each lane
// sums its terms in index order, as d_Eucl does.
void measureBlocksNarrow(std::span<const double> slots,
                         std::size_t blocks,
                         std::size_t width,
                         const double* target,
                         int dimension,
                         double* out) {
    for (std::size_t block = 0; block < blocks; ++block) {
        // Blocks lie width columns apart although only the first dimension columns are summed, so
        // dimension must not exceed width.
        const double* const values = slots.data() + block * width * kBlockSlots;
#if defined(__SSE2__)
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        for (int j = 0; j < dimension; ++j) {
            const double* const column = values + at(j) * kBlockSlots;
            const __m128d value = _mm_set1_pd(target[j]);
            // The loads are unaligned, so slots needs no special alignment. The four slots of a
            // column are split between the two registers, first and second.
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

// KernelTable::bestScore in plain loops.
int bestScoreNarrow(std::span<const double> radius,
                    std::span<const double> size,
                    std::span<double> scores) {
    double maxSize = 0.0;
    double maxRadius = 0.0;
    for (std::size_t s = 0; s < radius.size(); ++s) {
        maxSize = largestFromZero(maxSize, size[s]);
        maxRadius = largestFromZero(maxRadius, radius[s]);
    }
    // The scores first, in a loop of their own that takes several at once, then the best.
    for (std::size_t s = 0; s < radius.size(); ++s) {
        // Needs both maxima complete. Radii 2, 4, 1 with sizes 3, 1, 6 score 0.25, about 0.17 and
        // 0.25, so slot 0 wins. If a maximum is 0, the division gives NaN, which fails the test
        // below and leaves kNone.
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

// Initialised by position, so the order must follow the members of KernelTable.
constexpr KernelTable kNarrow{screenNarrow,
                               screenWideOffsetsNarrow,
                               measureBlocksNarrow,
                               bestScoreNarrow,
                               QuantiseWideMemberNarrow,
                               WideQueryLanesNarrow};

}  // namespace

bool QuantiseWideMemberNarrow(std::span<const double> row,
                              std::span<const double> origin,
                              int dimension,
                              double scale,
                              std::int8_t* out,
                              std::size_t stride) {
    return QuantiseWideMember(row, origin, dimension, scale, out, stride);
}

void WideQueryLanesNarrow(const double* offset,
                          std::size_t used,
                          double factor,
                          std::int16_t* out) {
    constexpr double limit = kWideQueryReach;
    for (std::size_t j = 0; j < used; ++j) {
        const double lane = offset[j] * factor;
        // The negated test is true for a NaN as well, sending it to the lower limit. Clamping must
        // precede the cast, since converting an out-of-range double to a 16-bit integer is
        // undefined. Within the limits, 2.5 becomes 2 and -2.5 becomes -2.
        const double clamped = !(lane >= -limit) ? -limit : (lane > limit ? limit : lane);
        out[j] = static_cast<std::int16_t>(clamped);
    }
}

const KernelTable& NarrowKernels() { return kNarrow; }

}  // namespace sampling
