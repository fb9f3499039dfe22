// The integer lower bound: quantised offsets, their exact gaps, and that what they prove holds
// against d_Eucl.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/IntegerBound.h"
#include "util/Distance.h"

namespace sampling {
namespace {

// The bound over quantised offsets, for a member of a cluster of radius `radius` around
// `prototype` and a query row: whether the member's offset could be taken, whether the bound
// proves the query row no nearer, and whether d_Eucl finds it strictly nearer.
struct BoundOutcome {
    bool quantised;
    bool proven;
    bool nearer;
};

// The member is compared with its own prototype: the distance between them is the threshold, and a
// proof says that d_Eucl would not find the query strictly below it. Both rows are quantised as
// offsets from the same prototype at the same scale, which is what makes the gap between the two
// offsets comparable with that distance.
BoundOutcome checkBound(const std::vector<double>& prototype,
                        const std::vector<double>& member,
                        const std::vector<double>& query,
                        double radius) {
    const int dimension = static_cast<int>(prototype.size());
    const OffsetBound bound = OffsetBoundFor(radius, dimension);
    QuantisedOffset memberOffset;
    QuantisedOffset queryOffset;
    // A scale of 0 means that no bound exists for this radius or dimension, so the member is not
    // quantised at all. The member's offset is read further down only when this flag is true.
    const bool quantised =
        bound.scale != 0.0 &&
        QuantiseMember(member, prototype, dimension, bound.scale, memberOffset);
    // This runs even without a bound; its result is then ignored, because each use of it below
    // depends on the flag.
    QuantiseQuery(query, prototype, dimension, bound.scale, queryOffset);
    const double dist = d_Eucl(member, prototype, dimension);
    const bool proven =
        quantised && ProvenNoNearer(bound, OffsetGap(memberOffset, queryOffset), dist);
    if (quantised) {
        // The pair form takes the same decision for each of its two members.
        const int pair =
            ProvenNoNearerPair(bound, queryOffset, memberOffset, dist, memberOffset, dist);
        // The pair form returns one bit for each member. The same member is passed twice, so both
        // bits must be set (1 + 2 = 3) or neither; a mixed answer of 1 or 2 would mean that the
        // two positions are treated differently.
        EXPECT_EQ(pair, proven ? 3 : 0);
    }
    // The comparison is strict, so a query at exactly the prototype's distance does not count as
    // nearer and may be proven or not.
    return {quantised, proven, d_Eucl(member, query, dimension) < dist};
}

// Soundness is required of each case: proven and nearer must not both hold. The cases marked
// kProven or kNotProven also fix how strong the bound is, while kAny leaves that open where
// rounding may tip the answer either way.
TEST(ProvenNoNearer, NeverProvesARowThatD_EuclFindsNearer) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double belowTwo = std::nextafter(2.0, 0.0);  // a radius just below a power of two
    // In this unit an offset of 2.5 falls between two lane values and one of 7 falls exactly on
    // one, so the half-unit and whole-unit cases exercise the largest and the smallest rounding of
    // a lane.
    const double unit = 1.0 / 512;                     // a lane's unit at radius 4
    enum Expect { kAny, kProven, kNotProven };
    struct Case {
        const char* name;
        std::vector<double> prototype, member, query;
        double radius;
        Expect expect;
    };
    // In the first case the member (3,4) lies 5 from the prototype (0,0) and 5 from the query
    // (6,8), a tie. The next two move the query along one axis to a distance of 5 * (1 - 1e-12)
    // and 5 * (1 + 1e-12), differences far finer than a lane can show. The tiny and huge cases
    // repeat this near the ends of the radius range, and the two radii outside it must give no
    // proof, however far the query is.
    const Case cases[] = {
        {"tie: the query mirrors the prototype", {0, 0}, {3, 4}, {6, 8}, 5, kAny},
        {"query a hair nearer", {0, 0}, {3, 4}, {3, 4 - 5 * (1 - 1e-12)}, 5, kNotProven},
        {"query a hair farther", {0, 0}, {3, 4}, {3, 4 - 5 * (1 + 1e-12)}, 5, kAny},
        {"query on the member", {0, 0}, {3, 4}, {3, 4}, 5, kNotProven},
        {"query far away", {0, 0}, {3, 4}, {100, 100}, 5, kProven},
        {"lanes on half units", {0, 0, 0}, {2.5 * unit, -3.5 * unit, 0.5 * unit},
         {-2.5 * unit, 3.5 * unit, -0.5 * unit}, 4, kAny},
        {"lanes on whole units", {1, 1}, {1 + 7 * unit, 1 - 9 * unit}, {1 - 7 * unit, 1 + 9 * unit},
         4, kAny},
        {"member at a radius just below a power of two", {0, 0}, {belowTwo, 0},
         {belowTwo, -belowTwo * (1 - 1e-15)}, belowTwo, kNotProven},
        {"member at the radius, query beyond it", {0, 0}, {belowTwo, 0}, {-belowTwo, 0}, belowTwo,
         kProven},
        {"query lane clamped, the others near", {0, 0, 0}, {1, 0.5, 0}, {1e9, 0.5, 0}, 1, kProven},
        {"query lanes clamped both ways", {0, 0}, {1, -1}, {-1e300, 1e300}, 1.5, kProven},
        {"query with an infinity", {0, 0}, {1, 0}, {kInf, 0}, 1, kAny},
        {"query with a NaN", {0, 0}, {1, 0}, {kNaN, 0}, 1, kAny},
        {"tiny values", {0, 0}, {3e-99, 4e-99}, {3e-99, 4e-99 - 5e-99 * (1 - 1e-12)}, 5e-99,
         kNotProven},
        {"tiny values, far", {0, 0}, {3e-99, 4e-99}, {-3e-98, 0}, 5e-99, kProven},
        {"huge values", {1e99, 0}, {1e99 + 3e98, 4e98}, {1e99 + 3e98, 4e98 - 5e98 * (1 - 1e-12)},
         5e98, kNotProven},
        {"huge values, far", {1e99, 0}, {1e99 + 3e98, 4e98}, {-1e99, 0}, 5e98, kProven},
        {"radius too small for a bound", {0, 0}, {3e-102, 4e-102}, {1, 1}, 5e-102, kNotProven},
        {"radius too large for a bound", {0, 0}, {3e101, 4e101}, {-1e102, 0}, 5e101, kNotProven},
        {"ten columns", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1 - std::sqrt(10.0) * (1 - 1e-12)}, std::sqrt(10.0),
         kNotProven},
        {"ten columns, far", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {-5, -5, -5, -5, -5, -5, -5, -5, -5, -5}, std::sqrt(10.0), kProven},
        {"one column", {2}, {2.75}, {3.5}, 1, kAny},
        {"one column, far", {2}, {2.75}, {4}, 1, kProven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoundOutcome got = checkBound(c.prototype, c.member, c.query, c.radius);
        EXPECT_FALSE(got.proven && got.nearer);
        if (c.expect != kAny) {
            // This is reached only for kProven and kNotProven, so the right-hand side is true for
            // the first and false for the second.
            EXPECT_EQ(got.proven, c.expect == kProven);
        }
    }
}

// Queries along random directions at distances from the member just around its distance to the
// prototype, over every magnitude the bound takes: a proof only ever where d_Eucl agrees, and a
// proof wherever the query lies twice as far as the prototype.
TEST(ProvenNoNearer, RandomQueriesAroundTheMembersDistance) {
    // The fixed seed makes a failing trial come back on the next run of the same build.
    std::mt19937_64 generator(17);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // These are powers of two: 2^320 is about 2e96 and 2^-320 about 5e-97, so the radii run close
    // to both ends of the range from 1e-100 to 1e100 without passing the upper one.
    std::uniform_int_distribution<int> exponent(-320, 320);
    // Each factor is the query's distance from the member in units of the member's distance to the
    // prototype. Those below 1 make the query nearer, 1 is a tie up to rounding, and those from 2
    // on must be proven.
    const double factors[] = {0.5, 1 - 1e-6, 1 - 1e-12, 1, 1 + 1e-12, 1 + 1e-9, 1 + 1e-6,
                              1 + 1e-3, 1.01, 1.1, 2, 10};
    for (const int dimension : {1, 2, 3, 7, 10}) {
        for (int trial = 0; trial < 300; ++trial) {
            const double magnitude = std::ldexp(1.0, exponent(generator));
            std::vector<double> prototype(static_cast<std::size_t>(dimension));
            std::vector<double> member(prototype.size());
            std::vector<double> direction(prototype.size());
            for (std::size_t j = 0; j < prototype.size(); ++j) {
                // The prototype's values are up to four times as large as the offsets, so
                // subtracting it to form an offset brings in real rounding errors.
                prototype[j] = 4 * magnitude * uniform(generator);
                member[j] = prototype[j] + magnitude * uniform(generator);
                direction[j] = uniform(generator);
            }
            const double dist = d_Eucl(member, prototype, dimension);
            const std::vector<double> origin(prototype.size(), 0.0);
            const double length = d_Eucl(direction, origin, dimension);
            // A member on its prototype gives a radius of 0, and a direction of length 0 would be
            // divided by below; neither makes a usable trial.
            if (dist == 0.0 || length == 0.0) continue;
            // The member lies at half the radius or farther.
            const double radius = dist * (1 + (trial % 4) / 4.0);
            for (const double factor : factors) {
                std::vector<double> query(prototype.size());
                for (std::size_t j = 0; j < query.size(); ++j) {
                    // Dividing by the length first turns the direction into a unit vector, so the
                    // query ends up dist * factor away from the member.
                    query[j] = member[j] + direction[j] / length * dist * factor;
                }
                SCOPED_TRACE(testing::Message() << "dimension " << dimension << ", magnitude "
                                                << magnitude << ", factor " << factor);
                const BoundOutcome got = checkBound(prototype, member, query, radius);
                ASSERT_FALSE(got.proven && got.nearer);
                const bool inRange = radius >= 1e-100 && radius <= 1e100;
                if (!inRange) {
                    // Outside the range the scale is 0, so no offset may be taken and no proof can
                    // follow.
                    EXPECT_FALSE(got.quantised);
                } else if (factor >= 2) {
                    // Between factors 1 and 2 a missing proof is accepted, since quantisation may
                    // lose a narrow margin; from 2 on the margin must be wide enough.
                    EXPECT_TRUE(got.proven);
                }
            }
        }
    }
}

// The gap must be the exact integer sum, with nothing lost to overflow or saturation. The first
// two cases put the widest difference, kMemberReach + kQueryReach, in each lane, which gives the
// largest sum that lanes within the reaches can produce.
TEST(OffsetGap, ExactAtTheReaches) {
    struct Case {
        const char* name;
        int member;  // every member lane, alternating in sign when `alternate`
        int query;
        bool alternate;
    };
    const Case cases[] = {
        {"largest member against the farthest query", kMemberReach, -kQueryReach, false},
        {"alternating signs", -kMemberReach, kQueryReach, true},
        {"equal", 1234, 1234, false},
        {"zero against the reach", 0, kQueryReach, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuantisedOffset member;
        QuantisedOffset query;
        long long expected = 0;
        for (std::size_t j = 0; j < member.size(); ++j) {
            // With alternate set, the odd lanes have both values negated. The squares stay the
            // same, but neighbouring lanes then hold differences of opposite sign.
            const int sign = c.alternate && j % 2 == 1 ? -1 : 1;
            member[j] = static_cast<std::int16_t>(sign * c.member);
            query[j] = static_cast<std::int16_t>(sign * c.query);
            // The 16-bit lanes are promoted to int before the subtraction, so the difference
            // itself cannot wrap, and the square and the sum are formed in long long.
            const long long difference = member[j] - query[j];
            expected += difference * difference;
        }
        EXPECT_EQ(OffsetGap(member, query), expected);
    }
}

// The scale is 1 and the prototype 0, so the value is the lane before rounding. Lanes are cut
// towards zero (2.9 gives 2 and -2.9 gives -2), and a value is still taken at 0.4 past the reach
// but refused at 0.6 past it.
TEST(QuantiseMember, RefusesLanesBeyondTheReachOrNotFinite) {
    const std::vector<double> origin = {0.0};
    struct Case {
        double value;
        bool taken;
        int lane;
    };
    const Case cases[] = {
        {kMemberReach + 0.4, true, kMemberReach},
        {-kMemberReach - 0.4, true, -kMemberReach},
        {2.9, true, 2},
        {-2.9, true, -2},
        {kMemberReach + 0.6, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QuantisedOffset out;
        const std::vector<double> row = {c.value};
        ASSERT_EQ(QuantiseMember(row, origin, 1, 1.0, out), c.taken);
        // After a refusal the content of the lanes is left unchecked; callers should rely on the
        // returned flag alone.
        if (c.taken) {
            EXPECT_EQ(out[0], c.lane);
        }
    }
    // Queries are clamped instead, on the side of their sign.
    QuantisedOffset out;
    QuantiseQuery(std::vector<double>{1e300, -1e300}, std::vector<double>{0.0, 0.0}, 2, 1.0, out);
    EXPECT_EQ(out[0], kQueryReach);
    EXPECT_EQ(out[1], -kQueryReach);
    EXPECT_EQ(out[2], 0);  // past the dimension
}

TEST(OffsetBoundFor, TheRadiusFillsHalfTheReachOrMore) {
    for (const double radius : {1.0, 0.75, std::nextafter(1.0, 0.0), 3e-100, 1e100, 12345.678}) {
        SCOPED_TRACE(radius);
        const OffsetBound bound = OffsetBoundFor(radius, 10);
        int exponent = 0;
        // frexp returns a fraction from 0.5 up to but not including 1, and it is exactly 0.5 only
        // for a power of two. Multiplying by such a scale changes just the exponent, so scaling
        // adds no rounding error of its own within the normal range.
        EXPECT_EQ(std::frexp(bound.scale, &exponent), 0.5);  // a power of two
        // No column of an offset is longer than the offset itself, so a member within the radius
        // keeps its lanes inside the reach. The lower limit on the next check keeps the lanes from
        // becoming needlessly coarse.
        EXPECT_LT(bound.scale * radius, kMemberReach);
        EXPECT_GE(bound.scale * radius, kMemberReach / 2);
    }
    const double offRadii[] = {0.0, 1e-101, 1e101, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), -1.0};
    // A scale of 0 is the sign for "no bound". Zero, negative, infinite and NaN radii must give
    // it, as well as those just outside the range.
    for (const double radius : offRadii) EXPECT_EQ(OffsetBoundFor(radius, 3).scale, 0.0) << radius;
    EXPECT_EQ(OffsetBoundFor(1.0, 0).scale, 0.0);
    EXPECT_EQ(OffsetBoundFor(1.0, kBoundColumns + 1).scale, 0.0);
    // More columns than lanes are still accepted, up to kBoundColumns, because the last lane can
    // stand for the length of the remaining columns.
    EXPECT_NE(OffsetBoundFor(1.0, kOffsetLanes + 1).scale, 0.0);
}

// Rows of many columns: the ten lanes (the first nine columns and the rest's length) and the wide
// lanes (up to kWideLanes columns, then the rest's length, at the finer scale each member takes)
// never prove no nearer a query row that d_Eucl finds strictly nearer, and while most lanes are
// columns they prove most of those far beyond the bisector.
TEST(ProvenNoNearer, ManyColumnsNeverProveARowThatD_EuclFindsNearer) {
    struct Case {
        int dimension;
        double spread;  // of the members' lanes, against a radius of about 1
        bool strong;    // most of the lanes are columns, not the rest's length
    };
    // The spread shrinks as the columns grow, so that spread * sqrt(dimension) stays near 1: 0.3 *
    // sqrt(11) is about 0.99 and 0.05 * sqrt(400) is 1. At 400 columns most of them are folded
    // into the length of the rest, which hides their directions, so no share of proofs is demanded
    // there.
    const Case cases[] = {{11, 0.3, true},
                          {20, 0.2, true},
                          {50, 0.14, true},
                          {128, 0.09, true},
                          {129, 0.09, true},
                          {400, 0.05, false}};
    std::mt19937_64 generator(35);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dimension);
        const auto d = static_cast<std::size_t>(c.dimension);
        const std::size_t stride = WideStrideFor(c.dimension);
        // A stride of 0 would mean that these rows have no wide form, and the buffers sized by it
        // below would be empty.
        ASSERT_NE(stride, 0U);
        int farBeyond = 0;
        int farBeyondProven = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<double> prototype(d);
            std::vector<double> member(d);
            std::vector<double> query(d);
            const double shift = trial % 3 == 0 ? 1e-7 : 1.0;  // members at exact ties too
            for (std::size_t j = 0; j < d; ++j) {
                prototype[j] = gauss(generator);
                member[j] = prototype[j] + c.spread * gauss(generator);
                // One trial in five puts the query almost on its member, where any proof would be
                // false. The others scatter it around the prototype, which yields queries on both
                // sides of the threshold.
                query[j] = trial % 5 == 0 ? member[j] + shift * 1e-9 * gauss(generator)
                                          : prototype[j] + c.spread * 2 * unit(generator) *
                                                               gauss(generator);
            }
            const double dist = d_Eucl(member, prototype, c.dimension);
            // The radius is at least the distance and at most twice it, so the member lies within
            // the cluster and quantising it has to succeed.
            const double radius = dist * (1 + unit(generator));
            const OffsetBound bound = OffsetBoundFor(radius, c.dimension);
            QuantisedOffset memberOffset;
            QuantisedOffset queryOffset;
            ASSERT_TRUE(QuantiseMember(member, prototype, c.dimension, bound.scale, memberOffset));
            QuantiseQuery(query, prototype, c.dimension, bound.scale, queryOffset);
            const bool nearer = d_Eucl(member, query, c.dimension) < dist;
            const bool narrow =
                ProvenNoNearer(bound, OffsetGap(memberOffset, queryOffset), dist);
            std::vector<std::int8_t> memberLanes(stride);
            std::vector<std::int16_t> queryLanes(stride);
            const OffsetBound base = WideBoundOf(bound, c.dimension);
            // The member is quantised at the base scale first and leaves its choice of a finer
            // scale in the last byte. The query can be quantised only after that byte is read,
            // because its lanes must use the member's final scale for the gap to mean anything.
            ASSERT_TRUE(QuantiseWideMember(
                member, prototype, c.dimension, base.scale, memberLanes.data(), stride));
            const int finer = memberLanes[stride - 1];
            ASSERT_GE(finer, 0);
            ASSERT_LT(finer, kWideFiner);
            const OffsetBound wide = WideBoundOf(bound, c.dimension, finer);
            QuantiseWideQuery(
                query, prototype, c.dimension, wide.scale, queryLanes.data(), stride);
            const bool wideProven = ProvenNoNearer(
                wide, WideGap(memberLanes.data(), queryLanes.data(), stride), dist);
            EXPECT_FALSE(nearer && narrow) << trial;
            EXPECT_FALSE(nearer && wideProven) << trial;
            // Only queries more than 20 percent beyond the threshold count towards the strength of
            // the wide bound; nearer ones may go unproven.
            if (d_Eucl(member, query, c.dimension) > 1.2 * dist) {
                ++farBeyond;
                farBeyondProven += wideProven ? 1 : 0;
            }
        }
        if (c.strong) {
            // Of 1000 such queries at least 901 must be proven. The comparison is strict, so it
            // also fails if no query was far enough to count.
            EXPECT_GT(farBeyondProven, farBeyond * 9 / 10);
        }
    }
}

// The wide offsets' gap is the exact sum of squared lane differences at the reaches, the last
// byte, the member's finer scale, left out.
TEST(WideGap, ExactAtTheReaches) {
    const std::size_t stride = WideStrideFor(kWideLanes);
    ASSERT_EQ(stride, static_cast<std::size_t>(kWideLanes));
    for (const int sign : {1, -1}) {
        std::vector<std::int8_t> member(stride, static_cast<std::int8_t>(sign * kWideMemberReach));
        // The largest finer scale is stored here while the expected sum covers stride - 1 lanes,
        // so a gap that counted this byte as a lane would be too large.
        member[stride - 1] = kWideFiner - 1;
        std::vector<std::int16_t> query(stride, static_cast<std::int16_t>(-sign * kWideQueryReach));
        query[stride - 1] = 0;
        // Member and query sit at opposite ends, so each lane differs by the sum of both reaches;
        // the loop tries both signs.
        const long long lane = kWideMemberReach + kWideQueryReach;
        EXPECT_EQ(WideGap(member.data(), query.data(), stride),
                  static_cast<long long>(stride - 1) * lane * lane);
    }
    struct Case {
        int dimension;
        std::size_t stride;
    };
    // One byte of the stride is kept for the finer scale, so 15 columns fit in 16 while 16 columns
    // need 32. Rows of kOffsetLanes columns have no wide form, and 400 columns are held to 128.
    const Case cases[] = {{kOffsetLanes, 0}, {11, 16}, {15, 16}, {16, 32}, {50, 64}, {400, 128}};
    for (const Case& c : cases) EXPECT_EQ(WideStrideFor(c.dimension), c.stride) << c.dimension;
}

}  // namespace
}  // namespace sampling
