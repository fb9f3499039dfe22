// The candidate lists: the sort that orders a pass's moves, against a comparison sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

#include "engine/MemberList.h"

namespace sampling {
namespace {

// Against a comparison sort, on either side of the size where the radix sort takes over: few
// distinct distances (long runs of ties), all distinct, one distance only, and lists holding an
// infinity, a -0 or a negative distance, whose bits do not order as their values do.
TEST(sortMembers, MatchesAComparisonSort) {
    const auto byDistanceThenRow = [](const Member& a, const Member& b) {
        return a.dist < b.dist || (a.dist == b.dist && a.row < b.row);
    };
    struct Case {
        const char* name;
        std::size_t size;
        // distinct distances; 0 for continuous values, -1 for near 1, tied, -2 for every magnitude
        int distinct;
        double odd;    // put into the middle of the list, unless 0
    };
    const Case cases[] = {
        {"small, ties", 100, 5, 0.0},
        {"large, ties", 5000, 7, 0.0},
        {"large, distinct", 5000, 0, 0.0},
        // Distances in runs that share their high bits, some of them equal.
        {"large, near one another", 5000, -1, 0.0},
        {"large, one distance", 300, 1, 0.0},
        {"at the threshold", 64, 0, 0.0},
        {"below the threshold", 63, 0, 0.0},
        // Every digit of the high bits differs among the members.
        {"over every magnitude", 3000, -2, 0.0},
        {"with infinity", 1000, 0, INFINITY},
        {"with minus zero", 1000, 3, -0.0},
        {"with a negative", 1000, 0, -2.5},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Member> members;
        std::uniform_real_distribution<double> value(0.0, 8.0);
        std::uniform_int_distribution<int> exponent(-1070, 1020);
        std::vector<int> rows(c.size);
        std::iota(rows.begin(), rows.end(), 0);
        std::shuffle(rows.begin(), rows.end(), random);
        for (const int row : rows) {
            const double d =
                c.distinct == 0    ? value(random)
                : c.distinct == -2 ? std::ldexp(value(random), exponent(random))
                : c.distinct < 0   ? 1.0 + std::floor(value(random) * 500.0) * 1e-8
                                   : std::floor(value(random) * c.distinct / 8.0) / 4.0;
            members.push_back({d, row});
        }
        if (c.odd != 0.0 || std::signbit(c.odd)) members[c.size / 2].dist = c.odd;
        std::vector<Member> expected = members;
        std::sort(expected.begin(), expected.end(), byDistanceThenRow);
        std::vector<Member> buffer;
        sortMembers(members, buffer);
        ASSERT_EQ(members.size(), expected.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            ASSERT_EQ(members[i].row, expected[i].row) << "at " << i;
            ASSERT_EQ(std::signbit(members[i].dist), std::signbit(expected[i].dist)) << "at " << i;
        }
    }
}

}  // namespace
}  // namespace sampling
