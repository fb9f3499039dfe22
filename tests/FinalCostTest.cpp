// The final cost: the pruned nearest-prototype search against the plain scan, whatever the start.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/FinalCost.h"
#include "tests/Support.h"
#include "util/Distance.h"
#include "util/Matrix.h"

namespace sampling {
namespace {

using support::makeMatrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CalculCostEnd, AnyStartGivesThePlainScansCost) {
    std::mt19937 generator(11);
    // Small integers give many rows equally near two prototypes; at a scale of 1e-162 the squares
    // underflow, so that rows apart come out at distance 0.
    std::uniform_int_distribution<int> grid(0, 4);
    std::uniform_real_distribution<double> real(-3.0, 3.0);
    for (const double scale : {1.0, 1e-162}) {
        for (const int dimension : {1, 2, 3, 10}) {
            for (const bool ties : {true, false}) {
                for (const int k : {1, 2, 7, 40}) {
                    SCOPED_TRACE(testing::Message()
                                 << "scale " << scale << ", " << dimension << " columns, " << k
                                 << " prototypes, ties " << ties);
                    Matrix data(300, dimension);
                    for (int i = 0; i < data.rows(); ++i) {
                        for (double& v : data.row(i)) {
                            v = scale * (ties ? grid(generator) : real(generator));
                        }
                    }
                    Matrix prototypes(k, dimension);
                    for (int j = 0; j < k; ++j) {
                        const auto row = data.row(j * 7);
                        std::copy(row.begin(), row.end(), prototypes.row(j).begin());
                    }
                    const double expected = support::plainCost(data, prototypes);
                    // The scan's nearest; the last of the equally nearest, which leaves the
                    // lower ones to be found; the last prototype; anything, in range or not.
                    std::vector<int> nearest(300);
                    std::vector<int> lastNearest(300);
                    std::vector<int> far(300, k - 1);
                    std::vector<int> random(300);
                    for (int i = 0; i < 300; ++i) {
                        double best = 1e10;
                        for (int j = 0; j < k; ++j) {
                            const double d = d_Eucl(data.row(i), prototypes.row(j), dimension);
                            if (d < best) {
                                best = d;
                                nearest[static_cast<std::size_t>(i)] = j;
                            }
                            if (d <= best) lastNearest[static_cast<std::size_t>(i)] = j;
                        }
                        random[static_cast<std::size_t>(i)] =
                            static_cast<int>(generator() % 50) - 5;
                    }
                    for (const auto& start :
                         {std::vector<int>{}, nearest, lastNearest, far, random}) {
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(CalculCostEnd(
                                      data, 300, dimension, prototypes, k, d_Eucl, start)),
                                  std::bit_cast<std::uint64_t>(expected));
                    }
                }
            }
        }
    }
}

TEST(CalculCostEnd, RowsOfKnownNearestAreNotSearched) {
    const Matrix data = makeMatrix({{0.0}, {1.0}, {4.0}, {6.0}, {10.0}, {9.0}});
    const Matrix prototypes = makeMatrix({{0.0}, {5.0}, {10.0}});
    // Each prototype takes two rows, the farther at distance 1: the cost is 1.
    const double expected = support::plainCost(data, prototypes);
    const std::vector<int> start = {0, 0, 1, 1, 2, 2};
    const std::vector<double> known = {0.0, 1.0, 1.0, 1.0, 0.0, 1.0};
    long long computed = 0;
    EXPECT_EQ(CalculCostEnd(data, 6, 1, prototypes, 3, EuclideanDistance{&computed}, start, known),
              expected);
    EXPECT_EQ(computed, 0);
    // A start out of range, or no distance, leaves the row to the search, whatever is known.
    const std::vector<int> wrongStart = {0, 0, 3, 1, -1, 2};
    const std::vector<double> lessKnown = {0.0, -1.0, 7.0, 1.0, 7.0, 1.0};
    EXPECT_EQ(CalculCostEnd(
                  data, 6, 1, prototypes, 3, EuclideanDistance{&computed}, wrongStart, lessKnown),
              expected);
    EXPECT_GT(computed, 0);
}

TEST(CalculCostEnd, AssignsEachPatternToItsNearestPrototype) {
    const struct {
        const char* name;
        std::vector<std::vector<double>> data;
        std::vector<std::vector<double>> prototypes;
        double expected;
    } cases[] = {
        {"one prototype", {{0.0}, {2.0}}, {{0.0}}, 2.0},
        // Pattern 2 is at distance 2 from both: prototype 0 takes it (members {0,2} radius 2;
        // {4,3.5} radius 0.5), so (2*2 + 2*0.5) / 4; prototype 1 taking it would give 1.5.
        {"tie to lower index", {{2.0}, {0.0}, {4.0}, {3.5}}, {{0.0}, {4.0}}, 1.25},
        {"every pattern a prototype", {{0.0}, {1.0}, {5.0}}, {{5.0}, {0.0}, {1.0}}, 0.0},
        // Prototype 1 is chosen by no pattern.
        {"unused prototype", {{0.0}, {1.0}}, {{0.0}, {100.0}}, 1.0},
        {"two dimensions",
         {{0.0, 0.0}, {3.0, 4.0}, {10.0, 10.0}},
         {{0.0, 0.0}, {10.0, 10.0}},
         10.0 / 3.0},
        // Beyond 1e10 from every prototype: the pattern joins prototype 0 at the bound.
        {"nothing within 1e10", {{0.0}, {2e10}}, {{0.0}, {1.0}}, 1e10},
        {"NaN pattern", {{1.0}, {kNaN}}, {{0.0}, {1.0}}, 5e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix data = makeMatrix(c.data);
        const Matrix prototypes = makeMatrix(c.prototypes);
        EXPECT_DOUBLE_EQ(
            CalculCostEnd(data, data.rows(), data.cols(), prototypes, prototypes.rows(), d_Eucl),
            c.expected);
    }
}

TEST(CalculCostEnd, UsesOnlyTheGivenCounts) {
    // Rows beyond n and prototypes beyond k take no part.
    const Matrix data = makeMatrix({{0.0}, {3.0}, {1000.0}});
    const Matrix prototypes = makeMatrix({{0.0}, {3.0}, {999.0}});
    EXPECT_DOUBLE_EQ(CalculCostEnd(data, 2, 1, prototypes, 1, d_Eucl), 3.0);
    EXPECT_DOUBLE_EQ(CalculCostEnd(data, 2, 1, prototypes, 2, d_Eucl), 0.0);
}

}  // namespace
}  // namespace sampling
