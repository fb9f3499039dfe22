// The triangle tests: which clusters a new prototype cannot reach, and the strict bound on the
// distance between two prototypes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/Pruning.h"
#include "util/Matrix.h"

namespace sampling {
namespace {

TEST(DisablePrototype, FreezesClustersMoreThanTwiceTheirRadiusAway) {
    const struct {
        double radius;
        int expected;
    } cases[] = {{4.0, 1}, {4.999, 1}, {5.0, 0}, {6.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius);
        const std::vector<double> radius = {c.radius, 0.0};
        const std::vector<double> row = {10.0, 0.0};
        std::vector<int> frozen = {7, 7};
        DisablePrototype(radius, row, 2, frozen);
        EXPECT_EQ(frozen[0], c.expected);
        EXPECT_EQ(frozen[1], 7);  // the newest slot is never set
    }
    std::vector<int> frozen = {7, 7};
    DisablePrototype(std::vector<double>{0.0, 0.0}, std::vector<double>{10.0, 0.0}, 1, frozen);
    EXPECT_EQ(frozen, (std::vector<int>{7, 7}));
}

TEST(InegalTriangular, StrictlyBelowTwiceTheValue) {
    SymmetricMatrix protoDistance;
    protoDistance.at(0, 1) = 10.0;
    protoDistance.at(1, 0) = 10.0;
    EXPECT_EQ(InegalTriangular(protoDistance, 5.0, 0, 1), 0);
    EXPECT_EQ(InegalTriangular(protoDistance, 5.0000001, 0, 1), 1);
    EXPECT_EQ(InegalTriangular(protoDistance, 4.0, 1, 0), 0);
    EXPECT_EQ(InegalTriangular(protoDistance, 0.0, 0, 0), 0);
    EXPECT_EQ(InegalTriangular(protoDistance, 1e10, 0, 0), 1);
}

}  // namespace
}  // namespace sampling
