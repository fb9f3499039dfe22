// The instruction-set kernels: every table this build and processor have against the definition,
// and so against one another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/BestScore.h"
#include "engine/Kernels.h"
#include "engine/Pruning.h"

namespace sampling {
namespace {

// The 128-bit table, and the 256-bit one when there is one.
std::vector<const KernelTable*> tables() {
    std::vector<const KernelTable*> found = {&NarrowKernels()};
    if (WideKernels() != nullptr) found.push_back(WideKernels());
    return found;
}

// Every screen against the definition: the candidates are the suffix the triangle test holds for,
// and the members kept are the candidates the bound does not prove. Lists of every length around
// the four-entry groups, with the cut on every entry, on ties and on exact halves of the gap.
TEST(screenEntries, EveryTableFindsTheCandidatesAndTheUnproven) {
    std::mt19937_64 generator(5);
    std::uniform_int_distribution<int> lane(-kMemberReach, kMemberReach);
    std::uniform_int_distribution<int> queryLane(-kQueryReach, kQueryReach);
    std::uniform_int_distribution<int> step(0, 3);
    const OffsetBound bound = OffsetBoundFor(1.0, 10);
    const std::vector<const KernelTable*> screens = tables();
    for (std::size_t length = 0; length <= 19; ++length) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<MemberEntry> list(length);
            double dist = 0.0;
            for (std::size_t m = 0; m < length; ++m) {
                dist += step(generator) * 0.125;  // ties where the step is 0
                list[m].dist = dist;
                list[m].row = static_cast<int>(m);
                for (auto& value : list[m].offset) {
                    value = static_cast<std::int16_t>(lane(generator));
                }
            }
            QuantisedOffset query;
            for (auto& value : query) value = static_cast<std::int16_t>(queryLane(generator));
            // Near members, so that some are not proven.
            if (length > 0 && trial % 2 == 0) query = list[length - 1].offset;
            std::vector<double> gaps = {0.0, 1e300};
            for (const MemberEntry& entry : list) {
                gaps.push_back(2 * entry.dist);
                gaps.push_back(std::nextafter(2 * entry.dist, 0.0));
            }
            for (const double gap : gaps) {
                std::size_t first = length;
                while (first > 0 && InegalTriangular(gap, list[first - 1].dist) == 1) --first;
                std::vector<std::uint32_t> expected;
                for (std::size_t m = first; m < length; ++m) {
                    if (!ProvenNoNearer(bound, OffsetGap(list[m].offset, query), list[m].dist)) {
                        expected.push_back(static_cast<std::uint32_t>(m));
                    }
                }
                for (const KernelTable* table : screens) {
                    SCOPED_TRACE(testing::Message() << "length " << length << ", trial " << trial
                                                    << ", gap " << gap << ", wide "
                                                    << (table != &NarrowKernels()));
                    std::vector<std::uint32_t> out(length + 1, 99);
                    const Screened got = table->screenEntries(bound, query, list, gap, out.data());
                    EXPECT_EQ(got.first, first);
                    ASSERT_EQ(got.kept, expected.size());
                    out.resize(got.kept);
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}

// Every table's screen of wide offsets against the definition: the entries kept are those whose
// gap (WideGap at their own finer scale) does not prove them, for strides of one to eight blocks
// (the inline lanes whole, the inline lanes then the places, the places alone), places out of
// order and members at every scale.
TEST(screenWideOffsets, EveryTableKeepsTheUnproven) {
    std::mt19937_64 generator(9);
    std::uniform_int_distribution<int> lane(-kWideMemberReach, kWideMemberReach);
    std::uniform_int_distribution<int> finer(0, kWideFiner - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const int dimension : {11, 17, 18, 19, 20, 50, 64, 128, 300}) {
        SCOPED_TRACE(dimension);
        const std::size_t stride = WideStrideFor(dimension);
        const std::size_t used = static_cast<std::size_t>(WideLanesFor(dimension));
        const std::size_t length = 37;
        WideQuery query;
        query.base = OffsetBoundFor(1.0, dimension);
        query.dimension = dimension;
        query.used = used;
        query.stride = stride;
        for (std::size_t j = 0; j < used; ++j) query.offset[j] = 1.8 * unit(generator) - 0.9;
        query.prepare = [](WideQuery& q, int f) {
            const auto at = static_cast<std::size_t>(f);
            q.ready[at] = true;
            q.bounds[at] = WideBoundOf(q.base, q.dimension, f);
            q.lanes[at].fill(0);
            for (std::size_t j = 0; j < q.used; ++j) {
                q.lanes[at][j] = static_cast<std::int16_t>(q.offset[j] * (1 << f));
            }
        };
        WideOffsets wide;
        wide.size(length, stride);
        std::vector<MemberEntry> list(length);
        for (std::size_t m = 0; m < length; ++m) {
            list[m].dist = 0.5 + unit(generator);
            list[m].row = static_cast<int>(m);
            const std::size_t place = (m * 7) % length;
            SetWidePlace(list[m], static_cast<std::uint32_t>(place));
            std::int8_t* const lanes = wide.of(place);
            const int f = finer(generator);
            // Every third member on the query itself, never proven; the others anywhere.
            for (std::size_t j = 0; j < stride; ++j) {
                const int value = m % 3 == 0 && j < used
                                      ? static_cast<int>(query.offset[j] * (1 << f))
                                      : lane(generator);
                lanes[j] = j < used ? static_cast<std::int8_t>(value) : 0;
            }
            lanes[stride - 1] = static_cast<std::int8_t>(f);
            SetWideInline(list[m], lanes, f);
        }
        std::vector<std::uint32_t> expected;
        WideQuery reference = query;
        for (std::size_t m = 3; m < length; ++m) {
            const std::int8_t* const lanes = wide.of(WidePlaceOf(list[m]));
            const int f = wide.finerOf(lanes);
            reference.prepare(reference, f);
            const auto at = static_cast<std::size_t>(f);
            if (!ProvenNoNearer(reference.bounds[at],
                                WideGap(lanes, reference.lanes[at].data(), stride),
                                list[m].dist)) {
                expected.push_back(static_cast<std::uint32_t>(m + 100));
            }
        }
        EXPECT_FALSE(expected.empty());
        EXPECT_LT(expected.size(), length - 3);
        for (const KernelTable* table : tables()) {
            SCOPED_TRACE(table != &NarrowKernels());
            WideQuery fresh = query;
            std::vector<std::uint32_t> out(length, 0);
            const std::size_t kept =
                table->screenWideOffsets(fresh, list, 3, 100, wide, out.data());
            out.resize(kept);
            EXPECT_EQ(out, expected);
        }
    }
}

// Every table's wide offsets against the definition, QuantiseWideMember: the same bytes and
// outcome for widths around the four-lane groups and past the lanes (a rest's length), at every
// finer scale, and refusals of a lane at the reach, infinite or NaN.
TEST(quantiseWideMember, EveryTableQuantisesAsTheDefinition) {
    std::mt19937_64 generator(21);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> powers(-6, 2);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const int dimension : {11, 12, 13, 14, 15, 20, 37, 126, 127, 128, 300}) {
        SCOPED_TRACE(dimension);
        const auto d = static_cast<std::size_t>(dimension);
        const std::size_t stride = WideStrideFor(dimension);
        const double scale = 32.0;
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<double> origin(d);
            std::vector<double> row(d);
            // Offsets of every size, from far within a lane's unit to beyond the reach.
            const double spread = std::ldexp(1.0, powers(generator));
            for (std::size_t j = 0; j < d; ++j) {
                origin[j] = gauss(generator);
                row[j] = origin[j] + spread * gauss(generator);
            }
            const std::size_t spoilt = static_cast<std::size_t>(trial) % d;
            if (trial % 10 == 1) row[spoilt] = kNaN;
            if (trial % 10 == 2) row[spoilt] = kInf;
            if (trial % 10 == 3) row[spoilt] = origin[spoilt] + (kWideMemberReach + 1.0) / scale;
            if (trial % 10 == 4) row[spoilt] = origin[spoilt] - kWideMemberReach / scale;
            std::vector<std::int8_t> expected(stride, 7);
            const bool taken =
                QuantiseWideMember(row, origin, dimension, scale, expected.data(), stride);
            for (const KernelTable* table : tables()) {
                SCOPED_TRACE(table != &NarrowKernels());
                std::vector<std::int8_t> out(stride, 7);
                ASSERT_EQ(
                    table->quantiseWideMember(row, origin, dimension, scale, out.data(), stride),
                    taken)
                    << trial;
                if (taken) {
                    EXPECT_EQ(out, expected) << trial;
                }
            }
        }
    }
}

// Every table's query lanes against the definition, lane by lane clamped and truncated: counts
// around the four-lane groups, NaN and infinities, and lanes at and past the reach.
TEST(wideQueryLanes, EveryTableClampsAsTheDefinition) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {0.0,   -0.0, 0.99, -0.99, 1.5,   -2.5,  kWideQueryReach,
                                        -kWideQueryReach, kWideQueryReach + 0.7, -5000.0, 1e300,
                                        kNaN,  kInf, -kInf, 123.456, -77.9};
    for (std::size_t used = 0; used <= values.size(); ++used) {
        for (const double factor : {1.0, 4.0, 128.0}) {
            std::vector<std::int16_t> expected(used + 1, 9);
            for (std::size_t j = 0; j < used; ++j) {
                const double lane = values[j] * factor;
                const double limit = kWideQueryReach;
                expected[j] = static_cast<std::int16_t>(
                    !(lane >= -limit) ? -limit : (lane > limit ? limit : lane));
            }
            for (const KernelTable* table : tables()) {
                SCOPED_TRACE(table != &NarrowKernels());
                std::vector<std::int16_t> out(used + 1, 9);
                table->wideQueryLanes(values.data(), used, factor, out.data());
                EXPECT_EQ(out, expected) << used << " lanes at " << factor;
            }
        }
    }
}

// Every table's choice, and the dispatch's, against the definition, a strict scan of the scores in
// slot order: slot counts around the groups of four, values so few that the best score ties
// within and across groups and in the tail, sizes and radii of 0 (scores of 0 and NaN), and none
// when every radius is 0.
TEST(BestScore, EveryTableChoosesTheFirstHighestScore) {
    std::mt19937_64 generator(3);
    std::uniform_int_distribution<int> eighths(0, 8);
    const std::vector<const KernelTable*> loops = tables();
    for (std::size_t k = 0; k <= 13; ++k) {
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<double> radius(k);
            std::vector<double> size(k);
            for (std::size_t s = 0; s < k; ++s) {
                // Few values, so that scores tie; every radius 0 in some trials.
                radius[s] = trial % 8 == 0 ? 0.0 : eighths(generator) * 0.125;
                size[s] = eighths(generator);
            }
            double maxRadius = 0.0;
            double maxSize = 0.0;
            for (std::size_t s = 0; s < k; ++s) {
                if (radius[s] > maxRadius) maxRadius = radius[s];
                if (size[s] > maxSize) maxSize = size[s];
            }
            int expected = kNone;
            double best = 0.0;
            for (std::size_t s = 0; s < k; ++s) {
                const double score = (radius[s] / maxRadius) * (size[s] / maxSize);
                if (score > best) {
                    best = score;
                    expected = static_cast<int>(s);
                }
            }
            for (const KernelTable* table : loops) {
                SCOPED_TRACE(testing::Message() << "k " << k << ", trial " << trial << ", wide "
                                                << (table != &NarrowKernels()));
                std::vector<double> scores(k);
                EXPECT_EQ(table->bestScore(radius, size, scores), expected);
            }
            std::vector<double> scores;
            EXPECT_EQ(BestScore(radius, size, scores), expected);
        }
    }
}

}  // namespace
}  // namespace sampling
