// The traversal engine: parameter record, working state, iteration steps, member lists and the
// PROTRAS method, the latter checked against a plain unpruned traversal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/FinalCost.h"
#include "engine/Pruning.h"
#include "engine/Esclave2.h"
#include "engine/Esclave3.h"
#include "methods/Protras.h"
#include "tests/Support.h"
#include "util/Distance.h"
#include "util/Parallel.h"
#include "util/Stats.h"

namespace sampling {
namespace {

using support::at;
using support::column;
using support::head;
using support::makeMatrix;

namespace fs = std::filesystem;

// A record configured as the PROTRAS outer function configures it.
ParamFCNNrule protrasParam(int n, int dimension, int capacity, double granularity, int randomInit) {
    // InitSingleParamFCNNrule puts the scalar settings back to their defaults, so it has to run
    // before the assignments below; called after them it would turn samplingMode back to 0 and
    // dimension back to 1. It leaves nbPatterns, maxPrototypes and the history vectors as
    // InitParamFCNNrule(n) sized them, with one history entry per row.
    ParamFCNNrule param = InitParamFCNNrule(n);
    InitSingleParamFCNNrule(param);
    param.nbPatterns = n;
    param.samplingMode = 1;
    param.maxPrototypes = capacity;
    param.gravityUpdate = 0;
    param.dimension = dimension;
    param.granularity = granularity;
    param.randomInit = randomInit;
    return param;
}

// Drives the engine steps one iteration at a time, in the PROTRAS order.
struct Stepper {
    // The order of these members matters: C++ initialises them as declared, and the constructor
    // reads data.rows() and data.cols() to build `param`. Moving `param` above `data` would read a
    // matrix not yet built.
    Matrix data;
    ParamFCNNrule param;
    Internal state;
    // The number of slots in use. It is 0 until the first select(), which raises it to 1, so slot
    // k - 1 is the newest prototype throughout an iteration and slot k is the one advance() fills.
    int k = 0;
    // The pattern waiting to become a slot: first the start chosen by InitProgramme, then the
    // result of each select(). It carries the choice over from one iteration to the next.
    int pending = kNone;

    /// With `everyDistance`, the state keeps every prototype's distances, as a run that looks
    /// for connected components does; otherwise only the newest prototype's.
    Stepper(const std::vector<std::vector<double>>& rows, int capacity, bool everyDistance = false)
        : data(makeMatrix(rows)), param(protrasParam(data.rows(), data.cols(), capacity, 0.0, 0)) {
        // Set before InitProgramme, which receives the record and prepares the state from it. The
        // granularity given above is 0.0, and a mean cost cannot fall below that, so the cost does
        // not call for a stop while a test steps by hand.
        param.connexAnalysis = everyDistance ? 1 : 0;
        pending = InitProgramme(data, state, param);
    }
    // One iteration up to the choice of the next prototype; returns that choice.
    int select() {
        // The order is fixed: InitBoucle puts the pending pattern into slot k - 1, then
        // FindNewInstance_PROBA assigns rows to the k slots and picks the next pattern. Two
        // select() calls in a row without advance() between them would leave the distances to the
        // new prototype unfilled and the chosen pattern still a candidate.
        ++k;
        InitBoucle(state, k - 1, pending);
        pending = FindNewInstance_PROBA(data, state, param, k);
        return pending;
    }
    // The state with every row's slot and distance settled, as a run's end gives them.
    const Internal& settled() {
        SettleRows(state);
        return state;
    }
    // Finishes the iteration so that the chosen pattern becomes the next slot.
    void advance() {
        // The criteria for iteration k are recorded from the radii of slots 0 to k - 1 before the
        // chosen pattern is reserved as slot k. Update1knnPrototype comes last because it measures
        // slot k against the earlier ones, and so needs the prototype that UpdateAlgorithm has
        // just stored there. The result of CalculCost is dropped: the tests decide themselves when
        // to stop.
        ProcessCriteria(k, state, param);
        UpdateAlgorithm(state, k, pending);
        (void)CalculCost(state, param, k);
        Update1knnPrototype(data, state, param, k);
    }
};

// These values are what a caller gets for any setting it does not override. The cost history
// starts at 1e10, which stands for an iteration without a recorded cost, while dmax and dav start
// at 0.0; a run that stops early leaves the remaining entries so.
TEST(InitParamFCNNrule, DefaultsAfterInitSingleParamFCNNrule) {
    ParamFCNNrule param = InitParamFCNNrule(5);
    InitSingleParamFCNNrule(param);
    EXPECT_EQ(param.nbPatterns, 5);
    EXPECT_EQ(param.maxPrototypes, 5);
    EXPECT_EQ(param.centreRows, 5);
    EXPECT_EQ(param.distance, &d_Eucl);
    EXPECT_EQ(param.cost, std::vector<double>(5, 1e10));
    EXPECT_EQ(param.dmax, std::vector<double>(5, 0.0));
    EXPECT_EQ(param.dav, std::vector<double>(5, 0.0));
    EXPECT_EQ(param.dimension, 1);
    EXPECT_EQ(param.massRatioTarget, 0.2);
    EXPECT_EQ(param.massSizeLimit, 1);
    EXPECT_EQ(param.noiseSize, 0);
    EXPECT_EQ(param.smallClusterSize, 10.0);
    EXPECT_EQ(param.stopAfterDensity, 0);
    EXPECT_EQ(param.samplingMode, 0);
    EXPECT_EQ(param.markIsolated, 1);
    EXPECT_EQ(param.connexAnalysis, 0);
    EXPECT_EQ(param.postProcessing, 0);
    EXPECT_EQ(param.randomInit, 1);
    EXPECT_EQ(param.attributePatterns, 1);
    EXPECT_EQ(param.radiusTracking, 0);
    EXPECT_EQ(param.modelTolerance, 0.001);
    EXPECT_EQ(param.gravityUpdate, 0);
    EXPECT_EQ(param.granularity, 0.01);
    EXPECT_EQ(param.densityPhase, 1);
    EXPECT_EQ(param.densityFactor, 2.0);
    EXPECT_EQ(param.thresholdFactor, 1.0);
    EXPECT_EQ(param.gravityMode, 0);
    EXPECT_EQ(param.radiusFactor, 1.5);
    EXPECT_EQ(param.smallRatioReached, 0);
    EXPECT_EQ(param.massRatioReached, 0);

    // Zero patterns must give empty histories rather than one spare entry.
    EXPECT_TRUE(InitParamFCNNrule(0).cost.empty());
}

// A run makes fewer iterations than its rows and no more than its capacity, and writes one
// history entry in each: the histories hold the rows or the capacity plus one, the fewer.
TEST(InitParamFCNNrule, HistoriesForTheIterationsARunCanMake) {
    // The length is the smaller of rows and capacity + 1, and 0 for a negative row count: 100000
    // rows at capacity 1999 give 2000, and 7 rows at capacity 0 give 1. With a capacity of INT_MAX
    // the sum capacity + 1 does not fit an int, so the last two cases check that the limit is
    // reached without that overflow.
    const struct {
        int rows;
        int capacity;
        int length;
    } cases[] = {{5, 1999, 5}, {100000, 1999, 2000}, {0, 5, 0}, {7, 0, 1}, {-3, 4, 0},
                 {10, INT_MAX, 10}, {INT_MAX, INT_MAX, INT_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryLength(c.rows, c.capacity), c.length) << c.rows << " " << c.capacity;
    }
    // The second argument shortens only the histories. nbPatterns and maxPrototypes still follow
    // the first one, so code that walks a history must use the vector's own length and not the
    // number of patterns.
    const ParamFCNNrule param = InitParamFCNNrule(100000, HistoryLength(100000, 1999));
    EXPECT_EQ(param.nbPatterns, 100000);
    EXPECT_EQ(param.maxPrototypes, 100000);
    EXPECT_EQ(param.cost, std::vector<double>(2000, 1e10));
    EXPECT_EQ(param.dmax, std::vector<double>(2000, 0.0));
    EXPECT_EQ(param.dav, std::vector<double>(2000, 0.0));
}

// Resetting the scalars keeps whatever depends on the allocation: the pattern count, a lowered
// maxPrototypes and history entries already written. That is why cost[1] is still 4.0 afterwards
// while noiseSize is back at 0.
TEST(InitSingleParamFCNNrule, RestoresScalarsAndKeepsSizes) {
    ParamFCNNrule param = InitParamFCNNrule(3);
    param.dimension = 7;
    param.samplingMode = 1;
    param.granularity = 0.5;
    param.noiseSize = 9;
    param.randomInit = 0;
    param.maxPrototypes = 2;
    param.cost[1] = 4.0;
    InitSingleParamFCNNrule(param);
    EXPECT_EQ(param.dimension, 1);
    EXPECT_EQ(param.samplingMode, 0);
    EXPECT_EQ(param.granularity, 0.01);
    EXPECT_EQ(param.noiseSize, 0);
    EXPECT_EQ(param.randomInit, 1);
    EXPECT_EQ(param.nbPatterns, 3);
    EXPECT_EQ(param.maxPrototypes, 2);
    EXPECT_EQ(param.centreRows, 3);
    EXPECT_EQ(param.cost, (std::vector<double>{1e10, 4.0, 1e10}));
}

// The start is found in two passes: the minimum of each column, then the row nearest to that
// vector of minima, with strict comparison from a limit of 100000. In the last case the minima are
// (-3, 0); row 1 is 2 away, row 2 is 3 away and row 0 is sqrt(29) away, so row 1 starts. Ties go
// to the lower row, and when no row is under the limit row 0 is taken.
TEST(InitProgramme, DeterministicStartIsNearestToColumnMinima) {
    const struct {
        const char* name;
        std::vector<std::vector<double>> rows;
        int expected;
    } cases[] = {
        {"minima vector is a row", {{3.0, 0.0}, {0.0, 4.0}, {1.0, 1.0}, {0.0, 0.0}}, 3},
        {"equally near rows", {{1.0, 0.0}, {0.0, 1.0}, {5.0, 5.0}}, 0},
        {"equally near, later rows", {{9.0, 9.0}, {1.0, 0.0}, {0.0, 1.0}}, 1},
        {"nothing within 100000", {{1e6, 0.0}, {0.0, 3e5}, {0.0, 2e5}}, 0},
        {"exactly 100000 away", {{2e5, 0.0}, {0.0, 1e5}}, 0},
        {"just within 100000", {{2e5, 0.0}, {0.0, 99999.0}}, 1},
        {"negative values", {{-1.0, 5.0}, {-3.0, 2.0}, {0.0, 0.0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix data = makeMatrix(c.rows);
        const ParamFCNNrule param = protrasParam(data.rows(), data.cols(), data.rows(), 0.01, 0);
        Internal state;
        EXPECT_EQ(InitProgramme(data, state, param), c.expected);
    }
}

TEST(InitProgramme, DeterministicStartUsesOnlyDimensionColumns) {
    // Over the first column alone the minimum is row 1's; the second column would pick row 0.
    const Matrix data = makeMatrix({{2.0, 0.0}, {1.0, 50.0}});
    // The dimension given is 1 although the matrix has two columns. Over both columns the minima
    // would be (1, 0), with row 0 at distance 1 and row 1 at distance 50.
    const ParamFCNNrule param = protrasParam(2, 1, 2, 0.01, 0);
    Internal state;
    EXPECT_EQ(InitProgramme(data, state, param), 1);
}

// The state's generator has to stay in step with the C library's sequence, so the test looks at
// the next value drawn as well as at the chosen row.
TEST(InitProgramme, RandomStartOnOneOrTwoRowsIsRowZero) {
    for (int n : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "N = " << n);
        const Matrix data =
            makeMatrix(std::vector<std::vector<double>>(at(n), std::vector<double>{1.0}));
        ParamFCNNrule param = protrasParam(n, 1, n, 0.01, 1);
        for (unsigned seed : {1u, 7u, 12345u}) {
            param.control.seed = seed;
            std::srand(seed);
            // Computes what the generator should yield after InitProgramme, from the C library
            // seeded alike. Two rows reduce a draw modulo 1, which gives row 0 but still uses up
            // one value; with one row the modulus would be 0, so nothing may be drawn.
            const int expectedNext = [&] {
                if (n == 2) (void)std::rand();  // two rows draw once
                return std::rand();
            }();
            Internal state;
            EXPECT_EQ(InitProgramme(data, state, param), 0);
            // One row is taken without drawing; two rows draw exactly once.
            EXPECT_EQ(state.random.next(), expectedNext);
        }
    }
}

TEST(InitProgramme, RandomStartDrawsBelowTheLastRow) {
    const Matrix data = makeMatrix({{0.0}, {1.0}, {2.0}, {3.0}, {4.0}});
    ParamFCNNrule param = protrasParam(5, 1, 5, 0.01, 1);
    for (unsigned seed : {3u, 99u, 2024u}) {
        std::srand(seed);
        // The modulus is N - 1, here 4, so a random start falls on rows 0 to 3 and row 4 is not
        // reachable. Any change to N would alter the result for a given seed.
        const int expected = std::rand() % 4;
        param.control.seed = seed;
        Internal state;
        EXPECT_EQ(InitProgramme(data, state, param), expected);
    }
}

// Before the first iteration all rows belong to slot 0, the start included, so that slot counts 4
// members. Only the start, row 3, has left the candidates and has distance 0.0; the others hold
// 1e10, a distance still to be measured, which the first pass lowers.
TEST(InitProgramme, StateDescribesOneClusterOfEveryPattern) {
    const Matrix data = makeMatrix({{3.0, 0.0}, {0.0, 4.0}, {1.0, 1.0}, {0.0, 0.0}});
    const ParamFCNNrule param = protrasParam(4, 2, 3, 0.01, 0);
    Internal state;
    ASSERT_EQ(InitProgramme(data, state, param), 3);
    EXPECT_EQ(head(state.clusterSize, 4), (std::vector<double>{4, 0, 0, 0}));
    EXPECT_EQ(head(state.candidate, 4), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(head(state.assignment, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(head(state.nearestDist, 4), (std::vector<double>{1e10, 1e10, 1e10, 0.0}));
    // Radii hold -1e10 and farthest[0] holds the start itself only until the first InitBoucle,
    // which clears the slots in use to 0.0 and -1.
    EXPECT_EQ(head(state.radius, 4), (std::vector<double>{-1e10, -1e10, -1e10, -1e10}));
    EXPECT_EQ(state.prototype[0], 3);
    EXPECT_EQ(state.farthest[0], 3);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(state.frozen[at(s)], 0);
    EXPECT_EQ(state.stopDistance, -1.0);
    EXPECT_EQ(state.costNorm, 1.0);
    EXPECT_EQ(state.modelDone, 0);
    EXPECT_EQ(state.densityPhase, param.densityPhase);
}

// The chosen pattern is written to slot k while slots 0 to k - 1 are in use, so the arrays need
// capacity + 1 entries. A capacity of 5 gives slots 0 to 5, hence at least 6, even though there
// are only two rows.
TEST(InitProgramme, PerSlotArraysHaveRoomForSlotM) {
    // Capacity above N: slot M must exist.
    const Matrix data = makeMatrix({{0.0}, {1.0}});
    const ParamFCNNrule param = protrasParam(2, 1, 5, 0.01, 0);
    Internal state;
    (void)InitProgramme(data, state, param);
    for (const auto* slots : {&state.farthest, &state.prototype}) EXPECT_GE(slots->size(), 6u);
    EXPECT_GE(state.clusterSize.size(), 6u);
    EXPECT_GE(state.radius.size(), 6u);
    EXPECT_GE(state.frozen.size(), 6u);
    EXPECT_EQ(state.clusterSize[0], 2);
    for (int s = 1; s <= 5; ++s) EXPECT_EQ(state.clusterSize[at(s)], 0);
}

TEST(InitBoucle, FreezesWithPreviousRadiiThenClearsThem) {
    // Rows on a line: first prototype 0, then 100; the cluster of 0 has radius 2 < 100 / 2.
    Stepper run({{0.0}, {2.0}, {100.0}, {99.0}}, 4);
    ASSERT_EQ(run.select(), 2);
    run.advance();
    ASSERT_EQ(run.select(), 1);  // sizes (2, 2) radii (2, 1): slot 0 wins
    // This iteration's freeze test ran with the radius left by the first one, 100. Half the
    // distance to the new prototype, 50, is not above it, so slot 0 stays open although its radius
    // has since shrunk to 2.
    EXPECT_EQ(run.state.frozen[0], 0);
    // Fills the distances from slot 2 to the two older slots, which the freeze test reads.
    // InitBoucle is then called by itself rather than through select(), because the assignment
    // pass would refill the radii before they could be seen cleared.
    run.advance();
    // The new prototype, row 1, is 98 from slot 1 (row 2), whose radius was 1: slot 1 is frozen;
    // it is 2 from slot 0, whose radius was 2: slot 0 is not.
    InitBoucle(run.state, 2, 1);
    EXPECT_EQ(run.state.frozen[0], 0);
    EXPECT_EQ(run.state.frozen[1], 1);
    EXPECT_EQ(run.state.prototype[2], 1);
    // The clearing covers the new slot as well, 0 to k - 1 with k = 3. FindNewInstance_PROBA
    // builds each maximum up from 0.0, so a radius left over from the previous iteration would
    // hide a cluster that has shrunk.
    for (int s = 0; s <= 2; ++s) {
        EXPECT_EQ(run.state.radius[at(s)], 0.0);
        EXPECT_EQ(run.state.farthest[at(s)], -1);
    }
}

TEST(FindNewInstance_PROBA, EqualDistanceKeepsTheCluster) {
    // Row 2 lies at sqrt(5) from both (0,0) and (4,0); nudged right it moves.
    const struct {
        double x;
        std::vector<int> assignment;
        std::vector<double> sizes;
    } cases[] = {
        {2.0, {0, 1, 0}, {2, 1}},
        {2.1, {0, 1, 1}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        Stepper run({{0.0, 0.0}, {4.0, 0.0}, {c.x, 1.0}}, 3);
        // Row 1 is chosen in both cases: it lies at 4 from the first prototype, row 2 at about
        // 2.24 or 2.33.
        ASSERT_EQ(run.select(), 1);
        run.advance();
        (void)run.select();
        // The rows' slots are read through settled(), while sizes belong to the counts kept per
        // slot. At x = 2.1 row 2 is about 2.33 from slot 0 and 2.15 from slot 1, so it moves and
        // the sizes go from (2, 1) to (1, 2).
        EXPECT_EQ(head(run.settled().assignment, 3), c.assignment);
        EXPECT_EQ(run.state.clusterSize[0], c.sizes[0]);
        EXPECT_EQ(run.state.clusterSize[1], c.sizes[1]);
    }
}

TEST(FindNewInstance_PROBA, RadiusAndFarthestOfEachCluster) {
    // Rows 1 and 2 are both at 3 from the first prototype: the higher row is the farthest.
    Stepper run({{0.0, 0.0}, {3.0, 0.0}, {0.0, 3.0}, {1.0, 0.0}}, 4);
    // The farthest member is updated on equal distance too, in increasing row order, so row 2
    // replaces row 1 at distance 3. The choice of the next prototype depends on this rule, hence
    // so does the whole sequence after it.
    EXPECT_EQ(run.select(), 2);
    EXPECT_EQ(run.state.radius[0], 3.0);
    EXPECT_EQ(run.state.farthest[0], 2);
    EXPECT_EQ(run.state.splitCluster, 0);
    EXPECT_EQ(head(run.settled().nearestDist, 4), (std::vector<double>{0.0, 3.0, 3.0, 1.0}));
    EXPECT_EQ(run.state.clusterSize[0], 4);
    run.advance();
    // Slot 1, row 2, takes no member: radius 0.0 and no farthest.
    (void)run.select();
    // Row 1 is sqrt(18), about 4.24, from the new prototype and row 3 is sqrt(10) from it, so both
    // stay in slot 0. With row 2 gone from the candidates, row 1 is now the farthest at the same
    // radius of 3.
    EXPECT_EQ(run.state.clusterSize[0], 3);
    EXPECT_EQ(run.state.clusterSize[1], 1);
    EXPECT_EQ(run.state.radius[1], 0.0);
    EXPECT_EQ(run.state.farthest[1], -1);
    EXPECT_EQ(run.state.radius[0], 3.0);
    EXPECT_EQ(run.state.farthest[0], 1);
}

TEST(FindNewInstance_PROBA, ScoreTieGoesToLowerSlot) {
    // Clusters (0, 1, 0.5, 0.8) and (10, 8): sizes (4, 2), radii (1, 2), both scores 0.5.
    Stepper run({{0.0}, {1.0}, {0.5}, {0.8}, {10.0}, {8.0}}, 6);
    ASSERT_EQ(run.select(), 4);
    run.advance();
    // A cluster's score is its radius over the largest radius, times its size over the largest
    // size: (1 / 2) * (4 / 4) for slot 0 and (2 / 2) * (2 / 4) for slot 1. Slots are tried in
    // increasing order and only a strictly higher score replaces the best, so slot 0 is split and
    // its farthest row, 1, is returned.
    EXPECT_EQ(run.select(), 1);
    EXPECT_EQ(run.state.clusterSize[0], 4);
    EXPECT_EQ(run.state.clusterSize[1], 2);
    EXPECT_EQ(run.state.radius[0], 1.0);
    EXPECT_EQ(run.state.radius[1], 2.0);
    EXPECT_EQ(run.state.splitCluster, 0);
}

// With all rows on one point the largest radius is 0, so no cluster can score. The result -1 tells
// the run that splitting further would add nothing.
TEST(FindNewInstance_PROBA, NoSplitWhenEveryRadiusIsZero) {
    Stepper run({{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}}, 3);
    EXPECT_EQ(run.select(), -1);
    EXPECT_EQ(run.state.splitCluster, -1);
    EXPECT_EQ(run.state.radius[0], 0.0);
    EXPECT_EQ(run.state.clusterSize[0], 3);
}

TEST(ProcessCriteria, RecordsLargestAndMeanRadius) {
    Stepper run({{0.0}, {1.0}, {2.0}, {3.0}}, 3);
    // Sizes and radii are written by hand, without an assignment pass, so the expected criteria
    // follow from these four numbers alone. They stand for k = 2: slots 0 and 1.
    run.state.clusterSize[0] = 3;
    run.state.clusterSize[1] = 1;
    run.state.radius[0] = 2.0;
    run.state.radius[1] = 0.0;
    ProcessCriteria(2, run.state, run.param);
    EXPECT_EQ(run.param.dmax[1], 2.0);
    // The mean is taken over slots, not rows: (2 + 0) / 2 = 1. Iteration k writes entry k - 1, so
    // entry 0 keeps its starting value below.
    EXPECT_EQ(run.param.dav[1], 1.0);
    EXPECT_EQ(run.param.dmax[0], 0.0);

    run.param.granularity = 1.5;
    // The cost is the sum of size times radius divided by the number of rows: (3 * 2 + 1 * 0) / 4
    // = 1.5. The stop needs a cost strictly below the granularity.
    EXPECT_EQ(CalculCost(run.state, run.param, 2), 0);  // 1.5 is not below 1.5
    EXPECT_EQ(run.param.cost[1], 1.5);
    EXPECT_EQ(run.param.cost[0], 1e10);
    run.param.granularity = 1.5000001;
    EXPECT_EQ(CalculCost(run.state, run.param, 2), 1);

    // Without samplingMode nothing is recorded.
    run.param.samplingMode = 0;
    // A radius of 8 makes a wrongly written dmax show up, as it differs from the 2.0 recorded
    // above.
    run.state.radius[0] = 8.0;
    ProcessCriteria(2, run.state, run.param);
    EXPECT_EQ(run.param.dmax[1], 2.0);
}

TEST(Update1knnPrototype, FillsSymmetricDistancesAndSplitRadii) {
    Stepper run({{0.0, 0.0}, {6.0, 0.0}, {0.0, 5.0}, {1.0, 1.0}, {5.0, 1.0}}, 5, true);
    ASSERT_EQ(run.select(), 1);
    // Read before advance(), so that the expected value is the radius the cluster had when it was
    // chosen for splitting. Here it is 6, the distance from row 0 to row 1.
    const double splitRadius = run.state.radius[0];
    run.advance();
    // The split cluster and the slot created from it both remember the radius at the split. The
    // second split repeats this with slot 0 and slot 2 at radius 5, while slot 1 takes no part in
    // it.
    EXPECT_EQ(run.state.radiusAtSplit[0], splitRadius);
    EXPECT_EQ(run.state.radiusAtSplit[1], splitRadius);
    const int third = run.select();
    ASSERT_EQ(third, 2);
    const int split = run.state.splitCluster;
    const double radiusBefore = run.state.radius[at(split)];
    run.advance();
    const SymmetricMatrix& d = run.state.protoDistance;
    EXPECT_EQ(d.at(0, 2), d_Eucl(run.data.row(0), run.data.row(2), 2));
    EXPECT_EQ(d.at(1, 2), d_Eucl(run.data.row(1), run.data.row(2), 2));
    EXPECT_EQ(d.at(0, 2), d.at(2, 0));
    EXPECT_EQ(d.at(1, 2), d.at(2, 1));
    // This distance was filled by the first advance() and must survive the second, since the state
    // was asked to keep every prototype's distances.
    EXPECT_EQ(d.at(0, 1), 6.0);
    EXPECT_EQ(d.at(2, 2), 0.0);
    EXPECT_EQ(d.at(1, 1), 0.0);
    EXPECT_EQ(run.state.radiusAtSplit[at(split)], radiusBefore);
    EXPECT_EQ(run.state.radiusAtSplit[2], radiusBefore);
}

// Without the component analysis only the newest prototype's distances are kept: the same
// values, in memory that follows the number of prototypes rather than its square.
TEST(Update1knnPrototype, KeepsOnlyTheNewestRowWithoutComponents) {
    const std::vector<std::vector<double>> rows = {
        {0.0, 0.0}, {6.0, 0.0}, {0.0, 5.0}, {1.0, 1.0}, {5.0, 1.0}};
    Stepper all(rows, 5, true);
    Stepper newest(rows, 5);
    // After i + 1 rounds the newest slot is k = i + 1, so the inner loop compares its distances to
    // all older slots and, at j = k, to itself. Both runs must also choose the same patterns,
    // otherwise the slots would not stand for the same rows.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(newest.select(), all.select());
        all.advance();
        newest.advance();
        for (int j = 0; j <= newest.k; ++j) {
            EXPECT_EQ(newest.state.protoDistance.at(j, newest.k),
                      all.state.protoDistance.at(j, newest.k));
        }
    }
    // The newest slot is now 3, and the pair (0, 1) belongs to the distances that were given up.
    // Asking for it throws instead of returning a number that belongs to another slot.
    EXPECT_THROW(static_cast<void>(newest.state.protoDistance.at(0, 1)), std::logic_error);
}

// A state sized again for other data measures that data, even where the prototypes are the same
// rows as before: here the rows doubled, the same traversal at twice the distances.
TEST(Update1knnPrototype, StateSizedAgainMeasuresTheNewData) {
    const std::vector<std::vector<double>> rows = {
        {0.0, 0.0}, {6.0, 0.0}, {0.0, 5.0}, {1.0, 1.0}, {5.0, 1.0}};
    Stepper run(rows, 5, true);
    // Three rounds give four prototypes in slots 0 to 3. The assertion sits in a lambda returning
    // nothing, as gtest's ASSERT macros require, and on failure it leaves only the lambda.
    const auto threeSlots = [&] {
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(run.select(), kNone);
            run.advance();
        }
    };
    threeSlots();
    std::vector<std::vector<double>> doubled = rows;
    for (std::vector<double>& row : doubled) {
        for (double& value : row) value *= 2.0;
    }
    // The state is kept while the matrix changes, and k goes back to 0 so that select() starts at
    // slot 0 again. Slots 0 and 1 are the same rows as before, 6 apart then and 12 apart now, so a
    // distance reused because the rows match would be wrong by half.
    run.data = makeMatrix(doubled);
    run.k = 0;
    run.pending = InitProgramme(run.data, run.state, run.param);
    threeSlots();
    // Goes over the six pairs of the four slots, including those filled in earlier rounds, and
    // takes the rows from the state's own prototype list.
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j <= 3; ++j) {
            EXPECT_EQ(run.state.protoDistance.at(i, j),
                      d_Eucl(run.data.row(run.state.prototype[at(i)]),
                             run.data.row(run.state.prototype[at(j)]),
                             2))
                << i << ", " << j;
        }
    }
}

TEST(UpdateAlgorithm, ReservesThePatternAsNextSlot) {
    Stepper run({{0.0}, {1.0}, {3.0}}, 3);
    ASSERT_EQ(run.select(), 2);
    // The pattern is returned unchanged. From here on it is no candidate and has distance 0.0, so
    // no later pass can move it to another slot or choose it again.
    EXPECT_EQ(UpdateAlgorithm(run.state, 1, 2), 2);
    EXPECT_EQ(run.state.prototype[1], 2);
    EXPECT_EQ(run.state.candidate[2], 0);
    EXPECT_EQ(run.state.nearestDist[2], 0.0);
    // Assignment and sizes wait for the next pass.
    EXPECT_EQ(run.state.assignment[2], 0);
    EXPECT_EQ(run.state.clusterSize[0], 3);
    // With -1 for "no next prototype" nothing is reserved and the value is handed back; row 1 is
    // still a candidate.
    EXPECT_EQ(UpdateAlgorithm(run.state, 2, -1), -1);
    EXPECT_EQ(run.state.candidate[1], 1);
}

// The run stops at k >= capacity, or at k equal to N - 1. The second test is an equality: with 5
// rows and capacity 9, k = 4 stops but k = 5 does not. It works because a run checks each k in
// turn and so meets N - 1 before going past it.
TEST(TestFin, StopsAtCapacityOrNMinusOne) {
    const Matrix data = makeMatrix({{0.0}, {1.0}, {2.0}, {3.0}, {4.0}});
    Internal state;
    const ParamFCNNrule capacity3 = protrasParam(5, 1, 3, 0.0, 0);
    const ParamFCNNrule capacity9 = protrasParam(5, 1, 9, 0.0, 0);
    (void)InitProgramme(data, state, capacity3);
    const struct {
        const ParamFCNNrule* param;
        int k;
        int expected;
    } cases[] = {{&capacity3, 2, 0},
                 {&capacity3, 3, 1},
                 {&capacity3, 4, 1},
                 {&capacity9, 3, 0},
                 {&capacity9, 4, 1},
                 {&capacity9, 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.param->maxPrototypes << ", k " << c.k);
        EXPECT_EQ(TestFin(state, *c.param, c.k), c.expected);
    }
}

struct AttributionSetup {
    ParamFCNNrule param = InitParamFCNNrule(5);
    Internal state;
    explicit AttributionSetup(std::vector<int> assignment) {
        // Turns on attributePatterns, whose default is 1. The state is not prepared by
        // InitProgramme: the lists are built from `assignment` alone, with the slot count passed
        // as an argument.
        InitSingleParamFCNNrule(param);
        state.assignment.assign(assignment.begin(), assignment.end());
    }
};

TEST(AttributionPattern, ListsMembersInIncreasingOrder) {
    AttributionSetup setup({0, 1, 0, 2, 1});
    MemberLists lists(4);
    // A marker in the slot just past k = 3, to show that the rebuild stops at k - 1.
    lists[3] = {9};
    AttributionPattern(3, lists, setup.state, setup.param);
    EXPECT_EQ(lists[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(lists[1], (std::vector<int>{1, 4}));
    EXPECT_EQ(lists[2], (std::vector<int>{3}));
    EXPECT_EQ(lists[3], (std::vector<int>{9}));  // slots from k on are left alone

    // Twice in a row: the same lists, rebuilt rather than extended.
    AttributionPattern(3, lists, setup.state, setup.param);
    EXPECT_EQ(lists[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(lists[1], (std::vector<int>{1, 4}));
    EXPECT_EQ(lists[2], (std::vector<int>{3}));
}

TEST(AttributionPattern, EmptySlotBecomesAbsent) {
    AttributionSetup setup({0, 1, 0, 2, 1});
    MemberLists lists(3);
    AttributionPattern(3, lists, setup.state, setup.param);
    ASSERT_EQ(lists[2], (std::vector<int>{3}));
    // Row 3 moves from slot 2 to slot 1. Slot 2 must lose its old member although no row names it
    // any more, so the first k lists have to be emptied before they are filled.
    setup.state.assignment = {0, 1, 0, 1, 1};
    AttributionPattern(3, lists, setup.state, setup.param);
    EXPECT_TRUE(lists[2].empty());
    EXPECT_EQ(lists[1], (std::vector<int>{1, 3, 4}));
}

TEST(AttributionPattern, DisabledLeavesListsUntouched) {
    AttributionSetup setup({0, 1, 0, 2, 1});
    setup.param.attributePatterns = 0;
    // The old contents disagree with the assignment on purpose, so that any rebuilding or clearing
    // would show.
    MemberLists lists = {{7}, {}, {8, 9}};
    AttributionPattern(3, lists, setup.state, setup.param);
    EXPECT_EQ(lists, (MemberLists{{7}, {}, {8, 9}}));
}

// PROTRAS against a plain traversal: every candidate's distance to the newest prototype is
// computed at each iteration, with no frozen clusters and no triangle test.

struct Outcome {
    // Prototypes and sizes are indexed by slot and hold one entry per prototype. The three
    // histories are indexed by iteration, k - 1, and keep their full length, so entries after the
    // last iteration are compared too.
    std::vector<int> prototypes;
    std::vector<double> sizes;
    std::vector<double> dmax;
    std::vector<double> dav;
    std::vector<double> cost;
};

// The outcomes are compared exactly, so the arithmetic has to give the engine's very bits: squares
// are summed in column order and the root is taken last. Another summation order could change the
// last digit and with it a tie.
double plainDistance(const Matrix& data, int a, int b, int dimension) {
    double sum = 0.0;
    for (int j = 0; j < dimension; ++j) {
        const double difference = data.at(a, j) - data.at(b, j);
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

// Repeats the engine's deterministic start independently, with the same two limits: minima start
// at 1e10 and only a distance strictly under 100000 can win. If no row qualifies, as can happen
// with the huge scaled values, row 0 is returned.
int plainFirstPrototype(const Matrix& data, int n, int dimension) {
    std::vector<double> minima(at(dimension), 1e10);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < dimension; ++j) {
            if (data.at(i, j) < minima[at(j)]) minima[at(j)] = data.at(i, j);
        }
    }
    int first = 0;
    double best = 100000.0;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < dimension; ++j) {
            const double difference = data.at(i, j) - minima[at(j)];
            sum += difference * difference;
        }
        const double d = std::sqrt(sum);
        if (d < best) {
            best = d;
            first = i;
        }
    }
    return first;
}

// Each pass puts the rows into the k clusters, measures them, records the criteria and picks the
// next prototype. The order of the exits decides what a finished run shows: the sizes are stored
// before any exit, the histories only if a cluster can be split, and the cost before it is
// compared with the granularity.
Outcome plainProtras(
    const Matrix& data, int n, int dimension, double granularity, int capacity, int first) {
    Outcome out;
    out.dmax.assign(at(n), 0.0);
    out.dav.assign(at(n), 0.0);
    out.cost.assign(at(n), 1e10);
    std::vector<int> assignment(at(n), 0);
    std::vector<double> nearest(at(n), 1e10);
    std::vector<bool> isPrototype(at(n), false);
    out.prototypes.push_back(first);
    isPrototype[at(first)] = true;
    nearest[at(first)] = 0.0;
    for (int k = 1;; ++k) {
        const int newest = k - 1;
        const int q = out.prototypes[at(newest)];
        // A prototype gets its own slot here, one pass after it was chosen. Until then it still
        // counts in the cluster it came from, as in the engine.
        assignment[at(q)] = newest;
        for (int i = 0; i < n; ++i) {
            if (isPrototype[at(i)]) continue;
            const double d = plainDistance(data, i, q, dimension);
            // Strictly smaller, so a row equally far from two prototypes stays with the older one.
            if (d < nearest[at(i)]) {
                nearest[at(i)] = d;
                assignment[at(i)] = newest;
            }
        }
        std::vector<double> sizes(at(k), 0);
        for (int i = 0; i < n; ++i) ++sizes[at(assignment[at(i)])];
        std::vector<double> radius(at(k), 0.0);
        std::vector<int> farthest(at(k), -1);
        for (int i = 0; i < n; ++i) {
            if (isPrototype[at(i)]) continue;
            const int s = assignment[at(i)];
            // Allowing equality while rows go up makes the highest row win among the farthest. It
            // also gives a cluster whose members all lie on its prototype a farthest row, but with
            // radius 0 that cluster cannot be split.
            if (nearest[at(i)] >= radius[at(s)]) {
                radius[at(s)] = nearest[at(i)];
                farthest[at(s)] = i;
            }
        }
        out.sizes = sizes;
        int maxSize = 0;
        double maxRadius = 0.0;
        for (int s = 0; s < k; ++s) {
            if (sizes[at(s)] > maxSize) maxSize = sizes[at(s)];
            if (radius[at(s)] > maxRadius) maxRadius = radius[at(s)];
        }
        int split = -1;
        double best = 0.0;
        // The test on maxRadius avoids dividing by zero when all remaining rows coincide with
        // prototypes; `split` then stays -1. maxSize needs no such test, since a prototype counts
        // in its own slot and sizes are at least 1.
        for (int s = 0; maxRadius > 0.0 && s < k; ++s) {
            const double score =
                (radius[at(s)] / maxRadius) * (static_cast<double>(sizes[at(s)]) / maxSize);
            if (score > best) {
                best = score;
                split = s;
            }
        }
        // Leaves before the histories are written, so this iteration keeps dmax and dav at 0.0 and
        // cost at 1e10.
        if (split == -1) break;
        double sum = 0.0;
        for (int s = 0; s < k; ++s) sum += radius[at(s)];
        out.dmax[at(newest)] = maxRadius;
        out.dav[at(newest)] = sum / k;
        double weighted = 0.0;
        for (int s = 0; s < k; ++s) weighted += sizes[at(s)] * radius[at(s)];
        out.cost[at(newest)] = weighted / n;
        if (out.cost[at(newest)] < granularity) break;
        // At k == n - 1 only one row is not a prototype. The run stops there, so the result has at
        // most n - 1 prototypes when n is 2 or more.
        if (k >= capacity || k == n - 1) break;
        // A winning score is above 0, so the split cluster has a positive radius and its farthest
        // row is set; the index cannot be -1.
        const int next = farthest[at(split)];
        isPrototype[at(next)] = true;
        nearest[at(next)] = 0.0;
        out.prototypes.push_back(next);
    }
    return out;
}

Outcome engineProtras(const Matrix& data,
                      int n,
                      int dimension,
                      double granularity,
                      int capacity,
                      int randomInit,
                      std::optional<unsigned> seed = std::nullopt) {
    ParamFCNNrule param = protrasParam(n, dimension, capacity, granularity, randomInit);
    param.control.seed = seed;
    // Filled with -5, which is neither a row number nor a size, and made longer than any result,
    // so that indices[k] exists and shows whether the run wrote past its last prototype.
    std::vector<int> indices(at(n + capacity + 1), -5);
    std::vector<double> sizes(at(n + capacity + 1), -5);
    // Goes in as the capacity and comes back as the number of prototypes, which must agree with
    // the return value.
    int count = capacity;
    const int k = SamplingApproach_PROBA(data, indices, count, sizes, param);
    EXPECT_EQ(count, k);
    EXPECT_EQ(indices[at(k)], -5);  // nothing written past the result
    Outcome out;
    out.prototypes.assign(indices.begin(), indices.begin() + k);
    out.sizes.assign(sizes.begin(), sizes.begin() + k);
    // The run writes its histories into the caller's record, so they are read from `param` after
    // the call.
    out.dmax = param.dmax;
    out.dav = param.dav;
    out.cost = param.cost;
    return out;
}

// Box-Muller normals from a fixed-seed generator.
struct Normals {
    std::mt19937 generator;
    explicit Normals(unsigned seed) : generator(seed) {}
    // The generator yields 32-bit values and the divisor is 2^32, so adding 0.5 keeps the result
    // strictly between 0 and 1. Without it a draw of 0 would reach the logarithm in next() and
    // give an infinite value.
    double uniform() { return (static_cast<double>(generator()) + 0.5) / 4294967296.0; }
    double next() {
        return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
    }
};

// Centres fall in a square of side 10, and each row gets a spread of its own between 0.2 and 1.0,
// so clusters have dense cores with outlying rows. The columns are standardised at the end. One
// seed gives one matrix, which lets the scaled sets below reuse the same points at other
// magnitudes.
Matrix clustered(int n, int dimension, int centres, unsigned seed) {
    Normals normals(seed);
    std::vector<std::vector<double>> centre(at(centres), std::vector<double>(at(dimension)));
    for (auto& c : centre) {
        for (double& x : c) x = 10.0 * normals.uniform();
    }
    Matrix m(n, dimension);
    for (int i = 0; i < n; ++i) {
        const auto& c = centre[normals.generator() % at(centres)];
        const double spread = 0.2 + 0.8 * normals.uniform();
        for (int j = 0; j < dimension; ++j) m.at(i, j) = c[at(j)] + spread * normals.next();
    }
    (void)NormaliseEcartType(m, n, dimension);
    return m;
}

Matrix grid(int side) {
    Matrix m(side * side, 2);
    for (int i = 0; i < side * side; ++i) {
        // Row i sits at column i % side and line i / side: for side 6, row 7 is (1, 1).
        // Whole-number coordinates give many exactly equal distances, which puts the tie rules to
        // the test.
        m.at(i, 0) = i % side;
        m.at(i, 1) = i / side;
    }
    return m;
}

struct DataSet {
    const char* name;
    Matrix data;
};

// `m` with column `column` (every column for -1) multiplied by `factor`: values at the ends of
// the range where the traversal's integer bound works, beyond it, or one column far wider than
// the others.
Matrix scaled(Matrix m, double factor, int column = -1) {
    for (int i = 0; i < m.rows(); ++i) {
        for (int j = 0; j < m.cols(); ++j) {
            // The matrix was taken by value, so the caller's copy keeps its scale.
            if (column < 0 || j == column) m.at(i, j) *= factor;
        }
    }
    return m;
}

// Each set strains a different rule: ties, duplicates, a column without variance, extreme
// magnitudes, and sizes so small that a run ends at once.
std::vector<DataSet> comparisonSets() {
    std::vector<DataSet> sets;
    sets.push_back({"lattice 6x6", grid(6)});
    // The start is row 1, at -5, and the next prototype row 2, at 5. Row 0 is exactly 5 from both
    // and must stay in slot 0.
    sets.push_back(
        {"symmetric line",
         makeMatrix(
             {{0.0}, {-5.0}, {5.0}, {-2.0}, {2.0}, {-4.0}, {4.0}, {1.0}, {-1.0}, {3.0}, {-3.0}})});
    // Fourteen rows on four distinct points. Given enough capacity and a granularity of 0, the run
    // ends after four prototypes because all radii are 0, well before the limit of N - 1 = 13.
    sets.push_back({"duplicate rows",
                    makeMatrix({{0.0, 0.0},
                                {1.0, 0.0},
                                {0.0, 2.0},
                                {0.0, 0.0},
                                {3.0, 3.0},
                                {1.0, 0.0},
                                {0.0, 2.0},
                                {0.0, 0.0},
                                {1.0, 0.0},
                                {0.0, 2.0},
                                {3.0, 3.0},
                                {0.0, 0.0},
                                {0.0, 2.0},
                                {1.0, 0.0}})});
    {
        Normals normals(77);
        Matrix m(40, 3);
        for (int i = 0; i < 40; ++i) {
            // Seven values here and five in the last column allow 35 different rows, so 40 rows
            // must contain duplicates. The middle column is 7.0 throughout and adds nothing to a
            // distance.
            m.at(i, 0) = static_cast<int>(normals.generator() % 7);
            m.at(i, 1) = 7.0;
            m.at(i, 2) = static_cast<int>(normals.generator() % 5);
        }
        sets.push_back({"constant column, integer values", m});
        Matrix standardised = m;
        (void)NormaliseEcartType(standardised, 40, 3);
        sets.push_back({"constant column, standardised", standardised});
    }
    sets.push_back({"clustered 2-D", clustered(300, 2, 5, 11)});
    sets.push_back({"clustered 3-D", clustered(250, 3, 8, 12)});
    sets.push_back({"clustered 10-D", clustered(150, 10, 4, 13)});
    // The squares are near 1e-190, and near 1e190 for the next set; both still fit an ordinary
    // double, so the plain traversal remains a valid reference for them.
    sets.push_back({"clustered 10-D, tiny values", scaled(clustered(150, 10, 4, 13), 1e-95)});
    sets.push_back({"clustered 10-D, huge values", scaled(clustered(150, 10, 4, 13), 1e95)});
    sets.push_back(
        {"clustered 3-D, below the bound's range", scaled(clustered(120, 3, 4, 14), 1e-120)});
    sets.push_back(
        {"clustered 3-D, one column far wider", scaled(clustered(250, 3, 8, 15), 1e6, 0)});
    // N - 1 is 1 here, so the run stops in its first iteration; the identical rows that follow
    // stop there too, but for want of a positive radius.
    sets.push_back({"two rows", makeMatrix({{0.0}, {1.0}})});
    sets.push_back(
        {"identical rows", makeMatrix({{2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}})});
    return sets;
}

// Exact equality on doubles is intended: the engine's shortcuts may save distances but may not
// change a single bit of the result. Comparing vectors also checks their lengths.
void expectSameOutcome(const Outcome& got, const Outcome& expected) {
    EXPECT_EQ(got.prototypes, expected.prototypes);
    EXPECT_EQ(got.sizes, expected.sizes);
    EXPECT_EQ(got.dmax, expected.dmax);
    EXPECT_EQ(got.dav, expected.dav);
    EXPECT_EQ(got.cost, expected.cost);
}

TEST(SamplingApproach_PROBA, MatchesPlainTraversal) {
    for (const DataSet& set : comparisonSets()) {
        const int n = set.data.rows();
        const int dimension = set.data.cols();
        // A granularity of 0.0 rules out the cost as a reason to stop, leaving the capacity, N - 1
        // or zero radii. Capacity 1 ends after the first pass, and 1999 is above the number of
        // rows in these sets, so it does not take effect.
        for (double granularity : {0.0, 0.01, 0.1}) {
            for (int capacity : {1, 2, 7, 1999}) {
                SCOPED_TRACE(testing::Message() << set.name << ", granularity " << granularity
                                                << ", capacity " << capacity);
                const Outcome expected = plainProtras(set.data,
                                                      n,
                                                      dimension,
                                                      granularity,
                                                      capacity,
                                                      plainFirstPrototype(set.data, n, dimension));
                expectSameOutcome(engineProtras(set.data, n, dimension, granularity, capacity, 0),
                                  expected);
                // The sizes come from the last assignment pass, where each row counts in exactly
                // one slot, so they add up to the number of rows.
                int total = 0;
                for (int size : expected.sizes) total += size;
                EXPECT_EQ(total, n);
            }
        }
    }
}

TEST(SamplingApproach_PROBA, MatchesPlainTraversalFromRandomStart) {
    const Matrix data = clustered(200, 2, 6, 21);
    for (unsigned seed : {5u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // The run's generator draws what the C library's would after srand(seed).
        std::srand(seed);
        // The modulus leaves out the last row, as the engine's random start does. The plain
        // traversal is then given this row directly, since it has no generator.
        const int first = std::rand() % (data.rows() - 1);
        const Outcome expected = plainProtras(data, data.rows(), 2, 0.01, 1999, first);
        expectSameOutcome(engineProtras(data, data.rows(), 2, 0.01, 1999, 1, seed), expected);
    }
}

// First iteration: three rows, radius 10, cost 3 * 10 / 3 = 10. Row 2 becomes slot 1, leaving
// sizes (2, 1) and radii (1, 0): mean 0.5 and cost 2 * 1 / 3. At granularity 1.0 that cost ends
// the run; at 0.01 it is the limit k = N - 1 = 2. Both give the same result.
TEST(SamplingApproach_PROBA, SmallLineExamples) {
    const Matrix data = makeMatrix({{0.0}, {1.0}, {10.0}});
    for (double granularity : {0.01, 1.0}) {
        SCOPED_TRACE(testing::Message() << "granularity " << granularity);
        const Outcome got = engineProtras(data, 3, 1, granularity, 1999, 0);
        EXPECT_EQ(got.prototypes, (std::vector<int>{0, 2}));
        EXPECT_EQ(got.sizes, (std::vector<double>{2, 1}));
        EXPECT_EQ(got.dmax, (std::vector<double>{10.0, 1.0, 0.0}));
        EXPECT_EQ(got.dav, (std::vector<double>{10.0, 0.5, 0.0}));
        EXPECT_EQ(got.cost, (std::vector<double>{10.0, 2.0 / 3.0, 1e10}));
    }
    // The first cost, 10, is already below 20, so the run ends with one prototype. The cost that
    // caused the stop is still recorded.
    const Outcome coarse = engineProtras(data, 3, 1, 20.0, 1999, 0);
    EXPECT_EQ(coarse.prototypes, (std::vector<int>{0}));
    EXPECT_EQ(coarse.sizes, (std::vector<double>{3}));
    EXPECT_EQ(coarse.dmax, (std::vector<double>{10.0, 0.0, 0.0}));
    EXPECT_EQ(coarse.cost, (std::vector<double>{10.0, 1e10, 1e10}));
}

TEST(SamplingApproach_PROBA, IdenticalRowsGiveOnePrototype) {
    const Matrix data = makeMatrix({{3.0, 1.0}, {3.0, 1.0}, {3.0, 1.0}, {3.0, 1.0}, {3.0, 1.0}});
    const Outcome got = engineProtras(data, 5, 2, 0.0, 1999, 0);
    EXPECT_EQ(got.prototypes, (std::vector<int>{0}));
    EXPECT_EQ(got.sizes, (std::vector<double>{5}));
    EXPECT_EQ(got.dmax[0], 0.0);
    EXPECT_EQ(got.dav[0], 0.0);
    // No cluster could be split, so the run ended before recording a cost; 1e10 here means "none"
    // and is not a measured value.
    EXPECT_EQ(got.cost[0], 1e10);
}

// The deterministic start takes row 1, the minimum, and the random one row 0, so the test checks
// the number of prototypes and not which row it is. Either way the cost is 2 * 10 / 2 = 10. No
// seed is needed, because any draw modulo 1 is 0.
TEST(SamplingApproach_PROBA, TwoRowsGiveOnePrototype) {
    for (int randomInit : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "randomInit " << randomInit);
        const Matrix data = makeMatrix({{5.0}, {-5.0}});
        const Outcome got = engineProtras(data, 2, 1, 0.0, 1999, randomInit);
        ASSERT_EQ(got.prototypes.size(), 1u);
        EXPECT_EQ(got.sizes, (std::vector<double>{2}));
        EXPECT_EQ(got.cost[0], 10.0);
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Binary mode keeps line ends as written. A file that cannot be opened gives an empty string,
    // which then fails the comparison with the expected text.
    text << in.rdbuf();
    return text.str();
}

// The nearest of prototypes 0..k-1 (the rows `indices` names) as the final cost's scan finds
// it: strictly smaller distances only, from 1e10, so the lowest index on ties.
Nearest scannedNearest(const Matrix& data, int row, std::span<const int> indices, int k) {
    // The index stays -1 if all prototypes are 1e10 or more away.
    Nearest best{1e10, -1};
    for (int j = 0; j < k; ++j) {
        const double d = d_Eucl(data.row(row), data.row(indices[at(j)]), data.cols());
        if (d < best.dist) best = {d, j};
    }
    return best;
}

// A PROTRAS run that hands out each row's cluster and proven distance.
struct ProvenRun {
    int k = 0;
    std::vector<int> indices;
    // For each row, the slot the traversal left it in, and in the next vector its distance to that
    // slot's prototype. A distance of -1.0 means the slot is not proven to be the nearest, and the
    // final cost has to search for that row.
    std::vector<int> rowClusters;
    std::vector<double> rowDistances;
};

ProvenRun provenProtras(const Matrix& data,
                        double granularity,
                        int capacity,
                        std::shared_ptr<WorkerTeam> team = nullptr) {
    const int n = data.rows();
    ParamFCNNrule param = protrasParam(n, data.cols(), capacity, granularity, 0);
    param.control.team = std::move(team);
    ProvenRun run;
    run.indices.assign(at(n + capacity + 1), 0);
    std::vector<double> sizes(run.indices.size(), 0);
    // The filler -5 differs from the mark -1.0, so a row the run forgot to write is told apart
    // from one it left unproven.
    run.rowClusters.assign(at(n), -5);
    run.rowDistances.assign(at(n), -5.0);
    int count = capacity;
    run.k = SamplingApproach_PROBA(
        data, run.indices, count, sizes, param, run.rowClusters, run.rowDistances);
    return run;
}

TEST(CopyNearestDistances, ProvenRowsAreWhereTheFinalScanPutsThem) {
    std::vector<DataSet> sets = comparisonSets();
    // Distances whose squares underflow, and a grid of heavy ties.
    Matrix tiny = clustered(200, 3, 5, 31);
    for (int i = 0; i < tiny.rows(); ++i) {
        for (double& v : tiny.row(i)) v *= 1e-160;
    }
    sets.push_back({"clustered 3-D scaled by 1e-160", tiny});
    Matrix rounded = clustered(300, 2, 4, 32);
    for (int i = 0; i < rounded.rows(); ++i) {
        for (double& v : rounded.row(i)) v = std::round(v);
    }
    sets.push_back({"clustered 2-D rounded", rounded});
    // Counts the rows actually compared. The loop passes over unproven rows, so a run that proved
    // nothing would satisfy it; the lower limit at the end rules that out.
    long long proven = 0;
    for (const DataSet& set : sets) {
        for (double granularity : {0.0, 0.05}) {
            for (int capacity : {2, 7, 1999}) {
                SCOPED_TRACE(testing::Message() << set.name << ", granularity " << granularity
                                                << ", capacity " << capacity);
                const ProvenRun run = provenProtras(set.data, granularity, capacity);
                ASSERT_GE(run.k, 1);
                Matrix prototypes(run.k, set.data.cols());
                (void)SelectinstanceWithListe(
                    set.data, set.data.cols(), run.indices, run.k, prototypes);
                for (int i = 0; i < set.data.rows(); ++i) {
                    const double d = run.rowDistances[at(i)];
                    // Negative must mean exactly -1.0, the agreed mark. Such a row makes no claim,
                    // so its slot is not compared with the scan.
                    if (d < 0.0) {
                        EXPECT_EQ(d, -1.0);
                        continue;
                    }
                    ++proven;
                    const Nearest best = scannedNearest(set.data, i, run.indices, run.k);
                    // A proven row must agree with a full scan in slot as well as in distance.
                    // Comparing the bit patterns allows no tolerance and also tells 0.0 from -0.0.
                    ASSERT_EQ(run.rowClusters[at(i)], best.index) << "row " << i;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(d),
                              std::bit_cast<std::uint64_t>(best.dist))
                        << "row " << i;
                }
                // The prototypes themselves are left to the search.
                for (int j = 0; j < run.k; ++j)
                    EXPECT_EQ(run.rowDistances[at(run.indices[at(j)])], -1.0);
                const int n = set.data.rows();
                const int dimension = set.data.cols();
                // The final cost may take proven distances as given and search only for the rest.
                // The total must have the same bits as a plain computation over all rows, which
                // shows that the shortcut does not alter the sum.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(CalculCostEnd(set.data,
                                                                     n,
                                                                     dimension,
                                                                     prototypes,
                                                                     run.k,
                                                                     d_Eucl,
                                                                     run.rowClusters,
                                                                     run.rowDistances)),
                          std::bit_cast<std::uint64_t>(support::plainCost(set.data, prototypes)));
            }
        }
    }
    EXPECT_GT(proven, 2000);
}

TEST(CopyNearestDistances, ASkipTooCloseToCallIsNotProven) {
    // A triangle test spares a row's distance to a new prototype, yet that prototype is the one
    // the final scan gives it to: the traversal leaves it in another slot. The last split goes to
    // another row, so that it stays a candidate.
    const struct {
        const char* name;
        Matrix data;
        int capacity;
        std::vector<int> prototypes;  // rows, by slot
        int row;                      // the row spared
        int kept;                     // the slot the traversal leaves it in
        int scanned;                  // the slot the scan gives it
    } cases[] = {
        // Row 1 lies half way from row 0 to row 2. Twice its distance to row 0,
        // 1.0178964392366598, is exactly row 2's, 2.0357928784733197; its distance to row 2
        // comes out one step below.
        {"rounding",
         makeMatrix({{0.8091399008724796, 0.518678283523002, 0.561357864778379},
                     {1.2926215125918148, 0.6691892512916684, 1.4443670044373549},
                     {1.7761031243111498, 0.8197002190603349, 2.3273761440963305},
                     {1.51, 1.807, 1.659}}),
         2,
         {0, 2},
         1,
         0,
         1},
        // The same, row 2 coming from row 3's cluster: row 0's cluster, of radius
        // 1.680642631999756, is frozen whole, since half of 3.3612852639995126 is above it.
        {"rounding, frozen cluster",
         makeMatrix({{0.26428683709743306, 0.6991121210155106, 0.4997500599302983},
                     {1.2196542611758456, 1.6674443914420432, 1.4867482137053916},
                     {2.175021685254258, 2.635776661868576, 2.473746367480485},
                     {3.3215, 3.7978, 3.6581},
                     {2.1892, 4.9404, 2.7746}}),
         3,
         {0, 3, 2},
         1,
         0,
         2},
        // The squares underflow: 6.67e-162 is well above twice 3.14e-162, but such distances are
        // off by as much as they are worth.
        {"underflow",
         makeMatrix({{0.0, 0.0},
                     {3.4415621380393637e-162, 1.532222682559861e-162},
                     {5.7515509855095655e-162, 2.7397773140017563e-162},
                     {2.71e-162, 5.05e-162}}),
         2,
         {0, 2},
         1,
         0,
         1},
        // Rows 1 and 2 lie beyond 1e10 from row 0, so they keep the distance of a row never
        // measured: row 9, 2.5e10 from row 0, spares row 1, which lies 1e9 from it.
        {"never measured",
         column({0.0, 2.6e10, 1.9e10, 1e9, 1.4e9, 1.8e9, 2.2e9, 2.6e9, 3e9, 2.5e10}),
         3,
         {0, 9, 2},
         1,
         2,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With granularity 0.0 the run goes on to the capacity, which the next assertion checks.
        // The prototypes are asserted as well, because each case depends on one exact geometry:
        // with other prototypes the skip in question would not occur.
        const ProvenRun run = provenProtras(c.data, 0.0, c.capacity);
        ASSERT_EQ(run.k, c.capacity);
        ASSERT_EQ(std::vector<int>(run.indices.begin(), run.indices.begin() + run.k), c.prototypes);
        // The slot kept and the slot scanned differ in all four cases, so a proven distance here
        // would put the row in the wrong cluster in the final cost. The mark -1.0 hands the row
        // back to the search.
        EXPECT_EQ(run.rowClusters[at(c.row)], c.kept);
        EXPECT_EQ(scannedNearest(c.data, c.row, run.indices, run.k).index, c.scanned);
        EXPECT_EQ(run.rowDistances[at(c.row)], -1.0);
    }
}

TEST(CopyNearestDistances, ASkipTooCloseToCallIsNotProvenInAListCutIntoPieces) {
    // The rounding case above, with 17000 rows about row 3: the pass over two or three threads
    // cuts row 0's list into pieces, and row 1 lies just before the candidates of the first.
    std::vector<std::vector<double>> rows = {
        {0.8091399008724796, 0.518678283523002, 0.561357864778379},
        {1.2926215125918148, 0.6691892512916684, 1.4443670044373549},
        {1.7761031243111498, 0.8197002190603349, 2.3273761440963305}};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    for (int i = 0; i < 17000; ++i) {
        // The values in a braced list are evaluated from left to right, so the draws go to the
        // three columns in a fixed order.
        rows.push_back({1.51 + jitter(random), 1.807 + jitter(random), 1.659 + jitter(random)});
    }
    const Matrix data = makeMatrix(rows);
    // The run without a team is the reference. Its own result is checked first, since agreement
    // between runs says nothing if all of them are wrong.
    const ProvenRun alone = provenProtras(data, 0.0, 2);
    ASSERT_EQ(std::vector<int>(alone.indices.begin(), alone.indices.begin() + 2),
              (std::vector<int>{0, 2}));
    EXPECT_EQ(alone.rowClusters[1], 0);
    EXPECT_EQ(alone.rowDistances[1], -1.0);
    for (const int threads : {2, 3}) {
        SCOPED_TRACE(threads);
        const ProvenRun run = provenProtras(data, 0.0, 2, std::make_shared<WorkerTeam>(threads));
        // Whole vectors are compared: splitting the work over threads may not change a prototype,
        // a row's slot or which rows are proven.
        EXPECT_EQ(run.indices, alone.indices);
        EXPECT_EQ(run.rowClusters, alone.rowClusters);
        EXPECT_EQ(run.rowDistances, alone.rowDistances);
    }
}

TEST(CopyNearestDistances, OnlyTheUsualDistanceIsProven) {
    // The proof allows for d_Eucl's rounding only: the same values through another function
    // prove nothing.
    const Matrix data = clustered(100, 2, 3, 33);
    ParamFCNNrule param = protrasParam(100, 2, 10, 0.0, 0);
    // A lambda without captures converts to a function pointer, but its address differs from that
    // of d_Eucl. The distances are identical, so only the identity of the function can withhold
    // the proof.
    param.distance = [](std::span<const double> a, std::span<const double> b, int dimension) {
        return d_Eucl(a, b, dimension);
    };
    std::vector<int> indices(111, 0);
    std::vector<double> sizes(111, 0);
    std::vector<int> rowClusters(100, 0);
    // Starts at 0.0, so the -1.0 expected for all 100 rows must have been written by the run and
    // not left over from the setup.
    std::vector<double> rowDistances(100, 0.0);
    int count = 10;
    (void)SamplingApproach_PROBA(data, indices, count, sizes, param, rowClusters, rowDistances);
    EXPECT_EQ(rowDistances, std::vector<double>(100, -1.0));
}

TEST(SamplingApproachP_PROBA, CopiesPrototypeRowsAndCount) {
    const Matrix data = clustered(120, 3, 4, 31);
    // The buffers are sized by kPrototypeRows, not by the capacity of 50 passed in `count`. As
    // above, `count` returns the number of prototypes found.
    Matrix prototypeMatrix(kPrototypeRows, 3);
    std::vector<int> indices(kPrototypeRows, -1);
    std::vector<double> sizes(kPrototypeRows, -1);
    int count = 50;
    std::vector<std::string> unwritten;
    const int n = SamplingApproachP_PROBA(data,
                                          120,
                                          3,
                                          0.05,
                                          prototypeMatrix,
                                          count,
                                          indices,
                                          sizes,
                                          std::nullopt,
                                          Options{1, 0, 0},
                                          unwritten);
    // The outer function is expected to use the deterministic start, so the plain traversal begins
    // from the row nearest to the column minima.
    const Outcome expected =
        plainProtras(data, 120, 3, 0.05, 50, plainFirstPrototype(data, 120, 3));
    ASSERT_EQ(n, static_cast<int>(expected.prototypes.size()));
    EXPECT_EQ(count, n);
    EXPECT_EQ(std::vector<int>(indices.begin(), indices.begin() + n), expected.prototypes);
    EXPECT_EQ(std::vector<double>(sizes.begin(), sizes.begin() + n), expected.sizes);
    // Rows are copied in slot order: row i of the matrix is data row indices[i], with its values
    // unchanged.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(prototypeMatrix.at(i, j), data.at(indices[at(i)], j));
    }
    EXPECT_TRUE(unwritten.empty());
}

TEST(SamplingApproachP_PROBA, SavesHistoriesBehindThePrefix) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and each run
    // of the test gets a directory of its own.
    std::string pattern = (fs::temp_directory_path() / "sampling_engine_XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    // The file names are appended to the prefix as plain text. Without the final slash the files
    // would land beside the directory under a longer name.
    const std::string prefix = dir.string() + "/";
    const struct {
        const char* name;
        Matrix data;
        const char* dmax;
        const char* dav;
        const char* cost;
    } cases[] = {
        {"identical rows",
         makeMatrix({{1.0}, {1.0}, {1.0}}),
         "0.000000\n\n",
         "0.000000\n\n",
         "10000000000.000000\n\n"},
        {"line",
         makeMatrix({{0.0}, {1.0}, {10.0}}),
         "10.000000\n1.000000\n\n",
         "10.000000\n0.500000\n\n",
         "10.000000\n0.666667\n\n"},
    };
    // Both cases write the same three files, so the second also shows that old contents are
    // replaced and not extended. A file has one line per iteration made, with six decimals, and an
    // empty line at the end: the line data has three history entries in memory but only two
    // iterations, hence two numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix prototypeMatrix(kPrototypeRows, 1);
        std::vector<int> indices(kPrototypeRows, -1);
        std::vector<double> sizes(kPrototypeRows, -1);
        int count = kPrototypeCapacity;
        std::vector<std::string> unwritten;
        (void)SamplingApproachP_PROBA(c.data,
                                      3,
                                      1,
                                      0.01,
                                      prototypeMatrix,
                                      count,
                                      indices,
                                      sizes,
                                      prefix,
                                      Options{1, 0, 1},
                                      unwritten);
        EXPECT_TRUE(unwritten.empty());
        EXPECT_EQ(readFile(dir / "dmaxPROTRAS.txt"), c.dmax);
        EXPECT_EQ(readFile(dir / "davPROTRAS.txt"), c.dav);
        EXPECT_EQ(readFile(dir / "CostPROTRAS.txt"), c.cost);
    }
    // A prefix naming a missing directory: every history file is reported as unwritten.
    Matrix prototypeMatrix(kPrototypeRows, 1);
    // Fresh buffers and a new `unwritten` list, so that the count below comes from this call
    // alone.
    std::vector<int> indices(kPrototypeRows, -1);
    std::vector<double> sizes(kPrototypeRows, -1);
    int count = kPrototypeCapacity;
    std::vector<std::string> unwritten;
    (void)SamplingApproachP_PROBA(makeMatrix({{0.0}, {1.0}}),
                                  2,
                                  1,
                                  0.01,
                                  prototypeMatrix,
                                  count,
                                  indices,
                                  sizes,
                                  prefix + "absent/",
                                  Options{1, 0, 1},
                                  unwritten);
    // One entry for each of dmax, dav and cost: a failure on the first file must not keep the
    // others from being tried and reported. The call returns normally instead of throwing.
    EXPECT_EQ(unwritten.size(), 3u);
    // With an error code argument remove_all does not throw on a filesystem error, so a failed
    // clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace sampling
