// The DIDES method: its settings, the mass-ratio latches and the power-law stopping model, the
// selection, the final re-attachment and compaction, and the post-processing that enriches
// under-sampled components. Most tests build a working state by hand so that every expected
// value can be worked out on paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/Esclave2.h"
#include "methods/Dides.h"
#include "tests/Support.h"
#include "util/Distance.h"
#include "util/Matrix.h"
#include "util/Parallel.h"
#include "util/Stats.h"

namespace sampling {
namespace {

using support::at;
using support::column;
using support::head;
using support::makeMatrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cluster sizes given as (size, how many clusters of that size) runs.
std::vector<double> runs(const std::vector<std::pair<int, int>>& sizeAndRepeat) {
    std::vector<double> sizes;
    for (const auto& [size, repeat] : sizeAndRepeat) sizes.insert(sizes.end(), at(repeat), size);
    return sizes;
}

// A DIDES record over n rows and a state sized for it, as InitMemory leaves it.
struct Bench {
    ParamFCNNrule param;
    Internal state;

    Bench(int n, double granularity, int capacity)
        : param(ConfigureParam_DIDES(n, 1, granularity, capacity, Options{1, 0, 0})) {
        InitMemory(state, param);
    }
    void setClusters(const std::vector<double>& sizes, const std::vector<double>& radii) {
        for (std::size_t j = 0; j < sizes.size(); ++j) state.clusterSize[j] = sizes[j];
        for (std::size_t j = 0; j < radii.size(); ++j) state.radius[j] = radii[j];
    }
};

// Drives the engine steps one iteration at a time, in the DIDES order.
struct Stepper {
    Matrix data;
    ParamFCNNrule param;
    Internal state;
    int k = 0;
    int pending = kNone;

    explicit Stepper(const std::vector<std::vector<double>>& rows)
        : data(makeMatrix(rows)),
          param(
              ConfigureParam_DIDES(data.rows(), data.cols(), 0.01, data.rows(), Options{0, 0, 0})) {
        pending = InitProgramme(data, state, param);
    }
    int select() {
        ++k;
        InitBoucle(state, k - 1, pending);
        pending = FindNewInstance_DIDES(data, state, param, k);
        return pending;
    }
    // The state with every row's slot and distance settled, as a run's end gives them.
    const Internal& settled() {
        SettleRows(state);
        return state;
    }
    void advance() {
        (void)CalculCost(state, param, k);
        ProcessCriteria(k, state, param);
        UpdateAlgorithm(state, k, pending);
        Update1knnPrototype(data, state, param, k);
    }
};

TEST(ConfigureParam_DIDES, DerivedSizes) {
    const struct {
        int n;
        double granularity;
        int noiseSize;
        double smallClusterSize;  // NaN: expected NaN
        int massSizeLimit;
    } cases[] = {
        {1000, 0.01, 1, 10.0, 10},
        {50, 0.01, 1, 0.5, 0},
        {150, 0.3, 4, 45.0, 1},
        // (0.72 * 0.1) * 375 is just below 27; the other orders of the product give 27.
        {375, 0.72, 26, 270.0, 3},
        {1000, kNaN, 1, kNaN, 10},
        {1000, 1e300, INT_MAX, 1e303, 10},
        {1000, -1e300, 1, -1e303, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.n << ", g " << c.granularity);
        const ParamFCNNrule param =
            ConfigureParam_DIDES(c.n, 3, c.granularity, 17, Options{2, 0, 1});
        EXPECT_EQ(param.noiseSize, c.noiseSize);
        if (std::isnan(c.smallClusterSize)) {
            EXPECT_TRUE(std::isnan(param.smallClusterSize));
        } else {
            EXPECT_DOUBLE_EQ(param.smallClusterSize, c.smallClusterSize);
        }
        EXPECT_EQ(param.massSizeLimit, c.massSizeLimit);
        EXPECT_EQ(param.nbPatterns, c.n);
        EXPECT_EQ(param.dimension, 3);
        EXPECT_EQ(param.maxPrototypes, 17);
        EXPECT_EQ(param.postProcessing, 2);
        EXPECT_EQ(param.randomInit, 0);
        EXPECT_EQ(param.samplingMode, 1);
        EXPECT_EQ(param.attributePatterns, 1);
        EXPECT_EQ(param.gravityUpdate, 0);
        EXPECT_EQ(param.massRatioTarget, 0.2);
        EXPECT_EQ(param.markIsolated, 1);
        EXPECT_EQ(param.connexAnalysis, 0);
        EXPECT_EQ(param.modelTolerance, 0.001);
        EXPECT_EQ(param.smallRatioReached, 0);
        EXPECT_EQ(param.massRatioReached, 0);
        // An entry for each iteration a run to 17 prototypes can make, and one more.
        EXPECT_EQ(param.dmax.size(), 18u);
    }
}

TEST(RegressionExponentielle, FitsPowerLawInLogLogSpace) {
    const struct {
        std::vector<double> y;
        double a;
        double b;
    } cases[] = {
        {{4.0, 2.0, 4.0 / 3.0, 1.0}, 4.0, -1.0},
        {{1.0, 0.0}, 1.0, 0.0},
        // A zero enters as the logarithm 0, not as minus infinity.
        {{4.0, 0.0}, 4.0, -2.0},
        {{3.0, 3.0, 3.0}, 3.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first value " << c.y[0] << ", n " << c.y.size());
        double a = 0.0;
        double b = 0.0;
        EXPECT_EQ(RegressionExponentielle(c.y, static_cast<int>(c.y.size()), a, b), 1);
        EXPECT_NEAR(a, c.a, 1e-12);
        EXPECT_NEAR(b, c.b, 1e-12);
    }
}

// ModeliseFunction over a dmax history of k entries, with the snapshot already taken.
struct ModelBench : Bench {
    explicit ModelBench(const std::vector<double>& dmax) : Bench(100, 0.01, 100) {
        for (std::size_t i = 0; i < dmax.size(); ++i) param.dmax[i] = dmax[i];
        state.snapshotCount = 0;
    }
};

TEST(ModeliseFunction, EstimatedCountFromAnExactPowerLaw) {
    // dmax = A * i^B exactly: the model radius is A * n^B with n the truncated count.
    const struct {
        double a;
        double b;
        int estimated;
    } cases[] = {{2.0, -0.5, 499}, {3.0, -0.25, 249}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "B " << c.b);
        std::vector<double> dmax;
        for (int i = 1; i <= 6; ++i) dmax.push_back(c.a * std::pow(i, c.b));
        ModelBench bench(dmax);
        // No snapshot: the stop distance is the model radius itself, far below dmax[5].
        EXPECT_EQ(ModeliseFunction(bench.state, bench.param, 6), 0);
        EXPECT_NEAR(bench.state.dmaxModelB, c.b, 1e-12);
        EXPECT_NEAR(bench.state.dmaxModelA, c.a, 1e-12);
        EXPECT_NEAR(bench.state.modelRadius, c.a * std::pow(c.estimated, c.b), 1e-12);
        EXPECT_EQ(bench.state.modelDone, 1);
        EXPECT_EQ(bench.state.stopDistance, bench.state.modelRadius);
    }
}

TEST(ModeliseFunction, StepsBackToTheFirstCountBelowTheStopDistance) {
    // The fit of this history has B about -0.52, n-hat 522 and a model radius near 0.2, so of
    // the two snapshot radii only the first counts, with weight 1 - 50/100: the stop distance
    // is that radius.
    const struct {
        double snapshot;
        int expected;
    } cases[] = {
        {3.2, 3},  // 3 is the first entry below 3.2
        {3.0, 4},  // strictly below: 3 itself does not count
        {2.2, 0},  // not above the last entry: the run goes on
        {6.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "snapshot radius " << c.snapshot);
        ModelBench bench({5.0, 4.0, 3.0, 2.5, 2.2});
        bench.state.snapshotCount = 2;
        bench.state.snapshotRadius[0] = c.snapshot;
        bench.state.snapshotRadius[1] = 0.1;
        bench.setClusters({50, 10, 20, 10, 10}, {});
        EXPECT_EQ(ModeliseFunction(bench.state, bench.param, 5), c.expected);
        EXPECT_LT(bench.state.dmaxModelB, 0.0);
        EXPECT_DOUBLE_EQ(bench.state.modelRadius,
                         bench.state.dmaxModelA * std::pow(522.0, bench.state.dmaxModelB));
        EXPECT_EQ(bench.state.stopDistance, c.snapshot);
        EXPECT_EQ(bench.state.modelDone, 1);
        if (c.expected != 0) {
            // The loop's check at the count stepped back to always stops the run.
            EXPECT_EQ(TestFinDIDES(bench.state, bench.param, c.expected), 1);
        }
    }
}

TEST(ModeliseFunction, NoStopDistanceWithoutADecreasingLaw) {
    const struct {
        const char* name;
        std::vector<double> dmax;
    } cases[] = {
        {"flat", {2.0, 2.0, 2.0}},
        {"increasing", {1.0, 2.0, 3.0}},
        {"not a number", {1.0, kNaN, 0.5}},
        {"count below 1", {1.0, 0.99999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBench bench(c.dmax);
        const int k = static_cast<int>(c.dmax.size());
        EXPECT_EQ(ModeliseFunction(bench.state, bench.param, k), 0);
        EXPECT_EQ(bench.state.modelDone, 1);
        EXPECT_EQ(bench.state.stopDistance, -1.0);
        EXPECT_EQ(TestFinDIDES(bench.state, bench.param, k), 0);
    }
}

TEST(FindFromDistributionDIDES, WeightedMeanOfTheRadiiAtLeastX) {
    const struct {
        std::vector<double> radii;
        int count;
        double x;
        double expected;
    } cases[] = {
        {{3.0, 1.0, 2.0}, 3, 1.5, 3.5 / 1.3},
        {{3.0, 1.0, 2.0}, 3, 2.0, 3.5 / 1.3},  // at least x: 2 qualifies
        {{3.0, 1.0, 2.0}, 3, 4.0, 4.0},
        {{3.0, 1.0, 2.0}, 1, 1.5, 3.0},
        {{3.0, 1.0, 2.0}, 0, 1.5, 1.5},
        {{3.0, 1.0, 2.0}, -1, 1.5, 1.5},
        {{3.0, kNaN, 2.0}, 3, 1.5, 3.5 / 1.3},
    };
    const std::vector<double> sizes = {10, 30, 60};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", x " << c.x);
        EXPECT_DOUBLE_EQ(FindFromDistributionDIDES(c.radii, sizes, c.count, 100, c.x), c.expected);
    }
}

TEST(FindThresholdNoise, TruncatedMeanSizeOfSmallWideClusters) {
    const struct {
        int k;
        int sizeLimit;
        double modelRadius;
        int expected;
    } cases[] = {
        {3, 10, 0.6, 7},   // only the second cluster is both smaller and wider
        {3, 10, 1.0, 1},   // none wider
        {3, 51, 0.6, 28},  // (7 + 50) / 2 truncated
        {3, 7, 0.6, 1},    // smaller is strict
        {3, 51, 0.8, 50},  // wider is strict
        {2, 51, 0.6, 7},
        {0, 51, 0.0, 1},
    };
    Bench bench(1000, 0.01, 10);
    bench.setClusters({3, 7, 50}, {0.5, 0.8, 0.9});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "k " << c.k << ", limit " << c.sizeLimit << ", model " << c.modelRadius);
        bench.state.modelRadius = c.modelRadius;
        EXPECT_EQ(FindThresholdNoise(c.k, c.sizeLimit, bench.state), c.expected);
    }
}

TEST(FindThresholdDistance, MeanSplitRadiusOfTheClustersInTheBand) {
    const struct {
        int k;
        double dmaxNow;
        double modelRadius;
        double expected;
    } cases[] = {
        {3, 0.9, 0.6, 1.4},
        {3, 0.45, 0.6, 1.2},  // 0.9 is not below 2 * 0.45
        {3, 0.4, 0.6, 0.6},   // none below 0.8: the model radius
        {3, 0.9, 0.8, 1.6},   // above the model radius is strict
        {2, 0.9, 0.6, 1.2},
        {0, 0.9, 0.6, 0.6},
    };
    Bench bench(1000, 0.01, 10);
    bench.setClusters({3, 7, 50}, {0.5, 0.8, 0.9});
    bench.state.radiusAtSplit[0] = 1.0;
    bench.state.radiusAtSplit[1] = 1.2;
    bench.state.radiusAtSplit[2] = 1.6;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "k " << c.k << ", dmax " << c.dmaxNow << ", model " << c.modelRadius);
        bench.state.modelRadius = c.modelRadius;
        EXPECT_DOUBLE_EQ(FindThresholdDistance(c.k, c.dmaxNow, bench.state), c.expected);
    }
}

TEST(TestFinDIDES, RulesInOrder) {
    const struct {
        const char* name;
        int k;
        int maxPrototypes;
        int samplingMode;
        int modelDone;
        double stopDistance;
        int expected;
        bool thresholds;  // the stop came from the model and set both thresholds
    } cases[] = {
        {"capacity without a model", 20, 20, 1, 0, -1.0, 1, false},
        {"above capacity", 21, 20, 1, 0, -1.0, 1, false},
        {"N - 1 without a model", 999, 2000, 1, 0, -1.0, 1, false},
        {"capacity before the model", 20, 20, 1, 1, 5.0, 1, false},
        {"no sampling mode", 3, 20, 0, 1, 1.0, 0, false},
        {"no model", 3, 20, 1, 0, 1.0, 0, false},
        {"stop distance equal to dmax", 3, 20, 1, 1, 0.9, 0, false},
        {"stop distance not a number", 3, 20, 1, 1, kNaN, 0, false},
        {"below the stop distance", 3, 20, 1, 1, 1.0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(1000, 0.01, 20);
        bench.setClusters({3, 7, 990}, {0.5, 0.8, 0.9});
        bench.state.radiusAtSplit[0] = 1.0;
        bench.state.radiusAtSplit[1] = 1.2;
        bench.state.radiusAtSplit[2] = 1.6;
        bench.state.modelRadius = 0.6;
        bench.param.dmax[2] = 0.9;
        bench.param.maxPrototypes = c.maxPrototypes;
        bench.param.samplingMode = c.samplingMode;
        bench.state.modelDone = c.modelDone;
        bench.state.stopDistance = c.stopDistance;
        bench.state.connexDistance = 42.0;
        bench.param.noiseSize = 77;
        EXPECT_EQ(TestFinDIDES(bench.state, bench.param, c.k), c.expected);
        if (c.thresholds) {
            EXPECT_DOUBLE_EQ(bench.state.connexDistance, 1.4);
            EXPECT_EQ(bench.param.noiseSize, 7);  // sizes below int(1000 * 0.01) = 10
        } else {
            EXPECT_EQ(bench.state.connexDistance, 42.0);
            EXPECT_EQ(bench.param.noiseSize, 77);
        }
    }
}

TEST(RatioMassiqueAchieved, ShareSubtractsTheNumberOfNoiseClusters) {
    // Two noise clusters of exactly noiseSize 2 and one cluster of 20 in the band: the share is
    // 20 / (N - 2). 20 / 100 reaches 0.2, 20 / 101 does not (N - 4 = 99 would).
    const struct {
        const char* band;
        int n;
        double smallClusterSize;
        int massSizeLimit;
        int small;
        int mass;
    } cases[] = {
        {"small", 102, 30.0, 1, 1, 0},
        {"small", 103, 30.0, 1, 0, 0},
        {"mass", 102, 1.0, 30, 0, 1},
        {"mass", 103, 1.0, 30, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.band << " band, N " << c.n);
        Bench bench(c.n, 0.01, 10);
        bench.param.noiseSize = 2;
        bench.param.smallClusterSize = c.smallClusterSize;
        bench.param.massSizeLimit = c.massSizeLimit;
        bench.setClusters({static_cast<double>(c.n - 24), 2, 2, 20}, {1.0, 0.1, 0.1, 0.5});
        EXPECT_EQ(RatioMassiqueAchieved(4, bench.state, bench.param), 0);
        EXPECT_EQ(bench.param.smallRatioReached, c.small);
        EXPECT_EQ(bench.param.massRatioReached, c.mass);
    }
}

TEST(RatioMassiqueAchieved, BothLatchesInOneCallTakeTheSnapshot) {
    // 240 rows in clusters of 2 to 10, five noise clusters and one large cluster: both shares
    // are 240 / 995.
    Bench bench(1000, 0.01, 100);
    const std::vector<double> sizes = runs({{755, 1},
                                         {1, 5},
                                         {2, 4},
                                         {3, 4},
                                         {4, 4},
                                         {5, 4},
                                         {6, 4},
                                         {7, 4},
                                         {8, 4},
                                         {9, 4},
                                         {10, 4},
                                         {10, 2},
                                         {4, 1}});
    const int k = static_cast<int>(sizes.size());
    std::vector<double> radii;
    for (int j = 0; j < k; ++j) radii.push_back(0.5 + 0.01 * j);
    bench.setClusters(sizes, radii);
    bench.state.snapshotRadius[at(k)] = -3.0;

    EXPECT_EQ(RatioMassiqueAchieved(k, bench.state, bench.param), 1);
    EXPECT_EQ(bench.param.smallRatioReached, 1);
    EXPECT_EQ(bench.param.massRatioReached, 1);
    EXPECT_EQ(bench.state.snapshotCount, k);
    EXPECT_EQ(head(bench.state.snapshotRadius, k), radii);
    EXPECT_EQ(bench.state.snapshotRadius[at(k)], -3.0);
    // Once both hold, later calls report nothing new.
    EXPECT_EQ(RatioMassiqueAchieved(k, bench.state, bench.param), 0);
}

TEST(RatioMassiqueAchieved, OneConditionAtATime) {
    struct Call {
        std::vector<double> sizes;
        int expected;
        int small;
        int mass;
        int snapshotCall;  // index of the call whose radii the snapshot holds, -1 for none
    };
    const struct {
        const char* name;
        double smallClusterSize;
        int massSizeLimit;
        std::vector<Call> calls;
    } cases[] = {
        {"small clusters first",
         20.0,
         10,
         {{runs({{800, 1}, {20, 10}}), 0, 1, 0, 0},
          {runs({{600, 1}, {20, 10}, {10, 20}}), 1, 1, 1, 0},
          {runs({{600, 1}, {20, 10}, {10, 20}}), 0, 1, 1, 0}}},
        {"mass first",
         5.0,
         10,
         {{runs({{800, 1}, {10, 20}}), 0, 0, 1, -1},
          {runs({{800, 1}, {5, 40}}), 1, 1, 1, 1},
          {runs({{800, 1}, {5, 40}}), 0, 1, 1, 1}}},
        {"neither", 10.0, 10, {{runs({{810, 1}, {10, 19}}), 0, 0, 0, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(1000, 0.01, 100);
        bench.param.smallClusterSize = c.smallClusterSize;
        bench.param.massSizeLimit = c.massSizeLimit;
        bench.state.snapshotCount = -7;
        std::vector<std::vector<double>> radiiOfCall;
        for (std::size_t call = 0; call < c.calls.size(); ++call) {
            SCOPED_TRACE(testing::Message() << "call " << call);
            const Call& expected = c.calls[call];
            const int k = static_cast<int>(expected.sizes.size());
            std::vector<double> radii;
            for (int j = 0; j < k; ++j) radii.push_back(static_cast<double>(call) + 0.01 * j);
            radiiOfCall.push_back(radii);
            bench.setClusters(expected.sizes, radii);
            EXPECT_EQ(RatioMassiqueAchieved(k, bench.state, bench.param), expected.expected);
            EXPECT_EQ(bench.param.smallRatioReached, expected.small);
            EXPECT_EQ(bench.param.massRatioReached, expected.mass);
            if (expected.snapshotCall < 0) {
                EXPECT_EQ(bench.state.snapshotCount, -7);
            } else {
                const auto& taken = radiiOfCall[at(expected.snapshotCall)];
                const int count = static_cast<int>(taken.size());
                EXPECT_EQ(bench.state.snapshotCount, count);
                EXPECT_EQ(head(bench.state.snapshotRadius, count), taken);
            }
        }
    }
}

TEST(RatioMassiqueAchieved, InactiveStates) {
    // Clusters that satisfy both conditions at once.
    const struct {
        const char* name;
        int samplingMode;
        int radiusTracking;
        int modelDone;
        int expected;
    } cases[] = {
        {"model already built", 1, 0, 1, 0},
        {"no sampling mode nor tracking", 0, 0, 0, 0},
        {"tracking without sampling mode", 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(1000, 0.01, 100);
        bench.setClusters(runs({{800, 1}, {10, 20}}), {});
        bench.param.samplingMode = c.samplingMode;
        bench.param.radiusTracking = c.radiusTracking;
        bench.state.modelDone = c.modelDone;
        EXPECT_EQ(RatioMassiqueAchieved(21, bench.state, bench.param), c.expected);
        EXPECT_EQ(bench.param.smallRatioReached, c.expected);
        EXPECT_EQ(bench.param.massRatioReached, c.expected);
    }
}

TEST(FindNewInstance_DIDES, FarthestPatternOverallWithItsTieBreaks) {
    const struct {
        const char* name;
        std::vector<std::vector<double>> rows;
        int iteration;
        int expected;
        int split;
    } cases[] = {
        // Rows 1 and 2 are both 10 from row 0: the later one.
        {"one cluster", {{0, 0}, {10, 0}, {6, 8}, {1, 1}}, 1, 2, 0},
        // Second iteration, prototypes rows 0 and 4. Rows 1 and 3 (slot 1) and rows 2 and 7
        // (slot 0) all lie at 5 from their prototype; row 1 comes first, so slot 1 is split,
        // and its last row at 5 is row 3.
        {"first cluster in row order, its last row",
         {{0, 0}, {7, 4}, {3, 4}, {6, 3}, {10, 0}, {1, 1}, {9, 1}, {4, 3}},
         2,
         3,
         1},
        {"duplicates only", {{1, 2}, {1, 2}, {1, 2}}, 1, -1, -1},
        {"no candidate", {{1, 2}}, 1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stepper run(c.rows);
        for (int i = 1; i < c.iteration; ++i) {
            ASSERT_NE(run.select(), -1);
            run.advance();
        }
        EXPECT_EQ(run.select(), c.expected);
        EXPECT_EQ(run.state.splitCluster, c.split);
    }
}

TEST(FindNewInstance_DIDES, RebuildsEveryClusterInThePass) {
    Stepper run({{0, 0}, {7, 4}, {3, 4}, {6, 3}, {10, 0}, {1, 1}, {9, 1}, {4, 3}});
    ASSERT_EQ(run.select(), 4);
    run.advance();
    ASSERT_EQ(run.select(), 3);
    EXPECT_EQ(head(run.settled().assignment, 8), (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 0}));
    EXPECT_EQ(run.state.clusterSize[0], 4);
    EXPECT_EQ(run.state.clusterSize[1], 4);
    EXPECT_EQ(run.state.radius[0], 5.0);
    EXPECT_EQ(run.state.radius[1], 5.0);
    EXPECT_EQ(run.state.farthest[0], 7);
    EXPECT_EQ(run.state.farthest[1], 3);
}

// Five prototypes on a line, rows 0..4 at 0, 20, 10, 5, 15; the first three are kept.
struct ReattachBench : Bench {
    Matrix data = column({0, 20, 10, 5, 15, 6, 19, 1, 11, 12});
    ReattachBench() : Bench(10, 0.01, 5) {
        for (int j = 0; j < 5; ++j) state.prototype[at(j)] = j;
        // Row 9 is attached to prototype 0 though prototype 2 is nearer: kept slots are left
        // alone.
        const std::vector<int> assignment = {0, 1, 2, 3, 4, 3, 4, 0, 2, 0};
        for (int i = 0; i < 10; ++i) state.assignment[at(i)] = assignment[at(i)];
        setClusters({3, 1, 2, 2, 2}, {});
    }
};

TEST(UpdateWeight_DIDES, GivenUpRowsJoinTheNearestKeptPrototype) {
    ReattachBench bench;
    EXPECT_EQ(UpdateWeight_DIDES(bench.state, bench.param, 3, 5, bench.data), 1);
    // Row 3 (5) ties prototypes 0 and 2 and row 4 (15) ties 1 and 2: the lower one wins.
    EXPECT_EQ(head(bench.state.assignment, 10), (std::vector<int>{0, 1, 2, 0, 1, 2, 1, 0, 2, 0}));
    EXPECT_EQ(head(bench.state.clusterSize, 5), (std::vector<double>{4, 3, 3, 2, 2}));
    EXPECT_EQ(bench.state.clusterSize[0] + bench.state.clusterSize[1] + bench.state.clusterSize[2],
              10);
}

// The slots the given-up rows 3 to 6 left, read as the last one below the kept count, give the
// nearest of the plain scan; rows without one, or unproven, are searched.
TEST(UpdateWeight_DIDES, SlotsLeftGiveTheNearestKeptPrototype) {
    constexpr SlotsLeft kUnknown{kNone, kNone, kNone};
    const std::vector<unsigned char> allProven(10, 0);
    const std::vector<SlotsLeft> lastLeft = {
        {0, kNone, kNone}, {1, 0, kNone}, {2, 0, kNone}, kUnknown};
    const std::vector<SlotsLeft> oneBefore = {
        {0, kNone, kNone}, {1, 0, kNone}, {2, 0, kNone}, {3, 1, 0}};
    const struct {
        const char* name;
        std::vector<SlotsLeft> slots;  ///< rows 3 to 6
        std::vector<unsigned char> unproven;
    } cases[] = {
        {"none noted", {kUnknown, kUnknown, kUnknown, kUnknown}, allProven},
        {"the last slot left", lastLeft, allProven},
        {"the one before, the last given up", oneBefore, allProven},
        {"unproven rows searched", oneBefore, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReattachBench bench;
        bench.state.slotsLeft.assign(10, kUnknown);
        std::copy(c.slots.begin(), c.slots.end(), bench.state.slotsLeft.begin() + 3);
        bench.state.unproven = c.unproven;
        EXPECT_EQ(UpdateWeight_DIDES(bench.state, bench.param, 3, 5, bench.data), 1);
        EXPECT_EQ(head(bench.state.assignment, 10),
                  (std::vector<int>{0, 1, 2, 0, 1, 2, 1, 0, 2, 0}));
        EXPECT_EQ(head(bench.state.clusterSize, 5), (std::vector<double>{4, 3, 3, 2, 2}));
    }
}

TEST(UpdateWeight_DIDES, NothingWithoutAStepBack) {
    const struct {
        int count;
        int builtCount;
        int nbPatterns;
    } cases[] = {{3, 0, 10}, {5, 5, 10}, {5, 3, 10}, {3, 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", built " << c.builtCount
                                        << ", N " << c.nbPatterns);
        ReattachBench bench;
        bench.param.nbPatterns = c.nbPatterns;
        const auto assignment = bench.state.assignment;
        const std::vector<double> sizes = bench.state.clusterSize;
        EXPECT_EQ(UpdateWeight_DIDES(bench.state, bench.param, c.count, c.builtCount, bench.data),
                  1);
        EXPECT_EQ(bench.state.assignment, assignment);
        EXPECT_EQ(bench.state.clusterSize, sizes);
    }
}

TEST(UpdateWeight_DIDES, RowWithoutANearPrototypeJoinsThePreviousChoice) {
    // Prototypes 0 and 1 are kept (rows 0 and 1 at 0 and 10); a NaN row is near to none.
    const struct {
        const char* name;
        std::vector<double> values;
        std::vector<int> assignment;
        std::vector<int> expected;
    } cases[] = {
        {"after a row that chose 1", {0, 10, 9, 9.5, kNaN}, {0, 1, 2, 2, 2}, {0, 1, 1, 1, 1}},
        {"first re-attached row", {0, 10, kNaN, 9}, {0, 1, 2, 2}, {0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.values.size());
        Bench bench(n, 0.01, 3);
        const Matrix data = column(c.values);
        for (int j = 0; j < 3; ++j) bench.state.prototype[at(j)] = j;
        for (int i = 0; i < n; ++i) bench.state.assignment[at(i)] = c.assignment[at(i)];
        EXPECT_EQ(UpdateWeight_DIDES(bench.state, bench.param, 2, 3, data), 1);
        EXPECT_EQ(head(bench.state.assignment, n), c.expected);
    }
}

TEST(SortPrototypes_DIDES, KeepsTheLargerSlotsInOrderWithTheirLists) {
    const struct {
        const char* name;
        std::vector<double> sizes;
        std::vector<int> isolated;
        int sizeLimit;
        int samplingMode;
        std::vector<int> kept;
    } cases[] = {
        {"size limit 5", {7, 3, 9, 5, 12}, {0, 0, 0, 0, 0}, 5, 1, {0, 2, 4}},
        {"size limit 0 drops only empty slots",
         {7, 0, 9, 1, 12},
         {0, 0, 0, 0, 0},
         0,
         1,
         {0, 2, 3, 4}},
        {"marked 2 is dropped, 1 is kept", {7, 3, 9, 5, 12}, {0, 2, 1, 0, 2}, 0, 1, {0, 2, 3}},
        {"sampling mode 0", {7, 3, 9, 5, 12}, {0, 2, 0, 0, 0}, 5, 0, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(100, 0.01, 6);
        bench.param.samplingMode = c.samplingMode;
        bench.setClusters(c.sizes, {});
        const int before = static_cast<int>(c.sizes.size());
        // Lists need not match the sizes: slot 2's is shorter and slot 4's longer than its size.
        MemberLists lists(6);
        const std::vector<int> listLengths = {7, 3, 4, 5, 20};
        for (int i = 0; i < before; ++i) {
            bench.state.prototype[at(i)] = 10 * i + 1;
            bench.state.connex.isolated[at(i)] = c.isolated[at(i)];
            for (int r = 0; r < listLengths[at(i)]; ++r) lists[at(i)].push_back(10 * i + 1 + r);
        }
        lists[5] = {99};
        const MemberLists original = lists;
        const std::vector<int> prototypes = bench.state.prototype;

        int count = before;
        SortPrototypes_DIDES(bench.state, bench.param, count, lists, c.sizeLimit);
        const int kept = static_cast<int>(c.kept.size());
        ASSERT_EQ(count, kept);
        for (int i = 0; i < kept; ++i) {
            SCOPED_TRACE(testing::Message() << "new slot " << i);
            const auto from = at(c.kept[at(i)]);
            EXPECT_EQ(bench.state.prototype[at(i)], prototypes[from]);
            EXPECT_EQ(bench.state.clusterSize[at(i)], c.sizes[from]);
            EXPECT_EQ(lists[at(i)], original[from]);
        }
        for (int i = kept; i < before; ++i) EXPECT_TRUE(lists[at(i)].empty()) << "slot " << i;
        EXPECT_EQ(lists[5], (std::vector<int>{99}));  // beyond the count: not touched
    }
}

// The post-processing over hand-made clusters: cluster i's list holds consecutive rows, the
// first being its prototype; prototypes of the same group lie 1 apart, others 10, and the
// linking distance is 1.5.
struct PostBench {
    ParamFCNNrule param;
    Internal state;
    MemberLists lists;
    int count;

    PostBench(int n,
              double granularity,
              int capacity,
              const std::vector<double>& sizes,
              const std::vector<int>& groups)
        : param(ConfigureParam_DIDES(n, 1, granularity, capacity, Options{1, 0, 0})),
          lists(at(capacity)),
          count(static_cast<int>(sizes.size())) {
        InitMemory(state, param);
        state.connexDistance = 1.5;
        int row = 0;
        for (int i = 0; i < count; ++i) {
            state.clusterSize[at(i)] = sizes[at(i)];
            state.radiusAtSplit[at(i)] = 0.5;
            state.prototype[at(i)] = row;
            for (int r = 0; r < sizes[at(i)]; ++r) lists[at(i)].push_back(row++);
            for (int j = 0; j < count; ++j) {
                state.protoDistance.at(i, j) = i == j                           ? 0.0
                                               : groups[at(i)] == groups[at(j)] ? 1.0
                                                                                : 10.0;
            }
        }
    }
};

struct Draw {
    int position;
    int member;
};

// The draws of one enrichment right after the generator is seeded: a position weighted by the
// sizes (each position repeated size times, the very last element never drawn), then a member
// other than the last of that cluster's list.
std::vector<Draw> drawsAfterSeed(unsigned seed, const std::vector<int>& sizes, int add) {
    std::vector<int> sequence;
    for (std::size_t j = 0; j < sizes.size(); ++j)
        sequence.insert(sequence.end(), at(sizes[j]), static_cast<int>(j));
    std::srand(seed);
    std::vector<Draw> draws;
    for (int a = 0; a < add; ++a) {
        const int position =
            sizes.size() >= 2 ? sequence[at(std::rand() % (static_cast<int>(sequence.size()) - 1))]
                              : 0;
        const int size = sizes[at(position)];
        const int member = size >= 2 ? std::rand() % (size - 1) : 0;
        draws.push_back({position, member});
    }
    return draws;
}

// Runs `enrich` (which rebuilds its own inputs) until it starts and ends within one second, at
// most twice, and returns that second as the seed the enrichment used.
template <class Enrich>
unsigned withinOneSecond(Enrich&& enrich) {
    for (int attempt = 0;; ++attempt) {
        const std::time_t before = std::time(nullptr);
        enrich();
        if (std::time(nullptr) == before || attempt == 1) return static_cast<unsigned>(before);
    }
}

// Rows the enrichment of one component must have added from `first` on, given the component's
// prototypes P (in order) and the lists as they were before.
void expectAdded(const PostBench& bench,
                 const MemberLists& before,
                 unsigned seed,
                 const std::vector<int>& members,
                 int first,
                 int add,
                 int share) {
    std::vector<int> sizes;
    for (const int p : members) sizes.push_back(static_cast<int>(before[at(p)].size()));
    const std::vector<Draw> draws = drawsAfterSeed(seed, sizes, add);
    for (int a = 0; a < add; ++a) {
        SCOPED_TRACE(testing::Message() << "added prototype " << first + a);
        const int row = before[at(members[at(draws[at(a)].position)])][at(draws[at(a)].member)];
        EXPECT_EQ(bench.state.prototype[at(first + a)], row);
        EXPECT_EQ(bench.state.clusterSize[at(first + a)], share);
        EXPECT_EQ(bench.lists[at(first + a)], std::vector<int>(at(share), row));
    }
}

TEST(ManageProbabiliteCluster, EnrichesTheComponentAboveTheMeanLoad) {
    // N = 1000, g = 0.01. A (mass 600 in 2 prototypes, load 300) and B (300 in 3, load 100):
    // the mean load is 200, A's target fmin(3, 60) = 3, so one prototype of share 200 is added
    // and A's clusters are scaled by 400 / 600: 350 -> 233, and the last gets 400 - 233.
    const struct {
        const char* name;
        std::vector<double> sizes;
        std::vector<int> groups;
        int isolatedCandidate;  // slot with radiusAtSplit 2 * 1.5, -1 for none
        int markIsolated;
        std::vector<int> component;
        std::vector<double> masses;
        std::vector<int> counts;
        std::vector<int> drawnFrom;
        int share;
        std::vector<double> finalSizes;
    } cases[] = {
        {"two components",
         {350, 250, 100, 100, 100},
         {0, 0, 1, 1, 1},
         -1,
         1,
         {0, 0, 1, 1, 1},
         {600, 300},
         {2, 3},
         {0, 1},
         200,
         {233, 167, 100, 100, 100, 200}},
        // Slot 1 is linked to A but isolated: it joins no component and is never drawn.
        {"isolated prototype inside A",
         {350, 1, 250, 100, 100, 100},
         {0, 0, 0, 1, 1, 1},
         1,
         1,
         {0, -1, 0, 1, 1, 1},
         {600, 300},
         {2, 3},
         {0, 2},
         200,
         {233, 1, 167, 100, 100, 100, 200}},
        // Without isolation slot 1 belongs to A: mass 601 in 3, mean load 150.17, target 4,
        // share 150; 350 * 451 / 601 -> 262, slot 1 keeps its minimum of 1, the last gets 188.
        {"no isolation",
         {350, 1, 250, 100, 100, 100},
         {0, 0, 0, 1, 1, 1},
         1,
         0,
         {0, 0, 0, 1, 1, 1},
         {601, 300},
         {3, 3},
         {0, 1, 2},
         150,
         {262, 1, 188, 100, 100, 100, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PostBench> bench;
        int result = 0;
        const unsigned seed = withinOneSecond([&] {
            bench.emplace(1000, 0.01, 20, c.sizes, c.groups);
            bench->param.markIsolated = c.markIsolated;
            if (c.isolatedCandidate >= 0) bench->state.radiusAtSplit[at(c.isolatedCandidate)] = 3.0;
            result =
                ManageProbabiliteCluster(bench->lists, bench->count, bench->state, bench->param);
        });
        const PostBench original(1000, 0.01, 20, c.sizes, c.groups);
        const int count = original.count;
        EXPECT_EQ(result, count + 1);
        EXPECT_EQ(bench->state.nbComponents, 2);
        EXPECT_EQ(head(bench->state.connex.component, count), c.component);
        EXPECT_EQ(head(bench->state.connex.componentMass, 2), c.masses);
        EXPECT_EQ(head(bench->state.connex.componentCount, 2), c.counts);
        EXPECT_EQ(head(bench->state.clusterSize, count + 1), c.finalSizes);
        expectAdded(*bench, original.lists, seed, c.drawnFrom, count, 1, c.share);
        // The existing lists keep their rows, whatever their rescaled sizes.
        for (int i = 0; i < count; ++i) EXPECT_EQ(bench->lists[at(i)], original.lists[at(i)]);
    }
}

TEST(ManageProbabiliteCluster, SmallComponentStaysOutOfTheMeanLoad) {
    // N = 10000, g = 0.01: t = 100. S (slot 0, mass 100) is not large, so the mean load is
    // that of A (700 in 2: 350) and B (200 in 4: 50), 200, and A's target is int(3.5) = 3
    // (counting S the mean would be 166.7 and the target 4). Share 700 / 3 = 233; 400 scaled by
    // 467 / 700 gives 266 and the last cluster 700 - 233 - 266 = 201.
    std::optional<PostBench> bench;
    int result = 0;
    const std::vector<double> sizes = {100, 400, 300, 50, 50, 50, 50};
    const std::vector<int> groups = {0, 1, 1, 2, 2, 2, 2};
    const unsigned seed = withinOneSecond([&] {
        bench.emplace(10000, 0.01, 20, sizes, groups);
        result = ManageProbabiliteCluster(bench->lists, bench->count, bench->state, bench->param);
    });
    const PostBench original(10000, 0.01, 20, sizes, groups);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(head(bench->state.clusterSize, 8),
              (std::vector<double>{100, 266, 201, 50, 50, 50, 50, 233}));
    expectAdded(*bench, original.lists, seed, {1, 2}, 7, 1, 233);
}

TEST(ManageProbabiliteCluster, AddedPrototypesStopAtTheCapacity) {
    // N * g = 10. Mean load 200 over A (800 in 2), B (600 in 2) and two components of load 50: A
    // wants two prototypes of 200, B one. Whatever capacity is left goes to A first; A is rescaled
    // with the number it actually got (factor (800 - 200 * added) / 800) and B gets what remains.
    const struct {
        int capacity;
        int result;
        int addedA;
        int addedB;
        std::vector<double> finalSizes;
    } cases[] = {
        {20, 11, 2, 1, {250, 150, 233, 167, 50, 50, 50, 50, 200, 200, 200}},
        // Exactly room for the three, then one short: B goes without.
        {11, 11, 2, 1, {250, 150, 233, 167, 50, 50, 50, 50, 200, 200, 200}},
        {10, 10, 2, 0, {250, 150, 350, 250, 50, 50, 50, 50, 200, 200}},
        {9, 9, 1, 0, {375, 225, 350, 250, 50, 50, 50, 50, 200}},
        {8, 8, 0, 0, {500, 300, 350, 250, 50, 50, 50, 50}},
    };
    const std::vector<double> sizes = {500, 300, 350, 250, 50, 50, 50, 50};
    const std::vector<int> groups = {0, 0, 1, 1, 2, 2, 3, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        std::optional<PostBench> bench;
        int result = 0;
        const unsigned seed = withinOneSecond([&] {
            bench.emplace(2000, 0.005, c.capacity, sizes, groups);
            result =
                ManageProbabiliteCluster(bench->lists, bench->count, bench->state, bench->param);
        });
        const PostBench original(2000, 0.005, c.capacity, sizes, groups);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(head(bench->state.clusterSize, c.result), c.finalSizes);
        // Each enrichment reseeds, so both components draw from the start of the same sequence.
        expectAdded(*bench, original.lists, seed, {0, 1}, 8, c.addedA, 200);
        expectAdded(*bench, original.lists, seed, {2, 3}, 8 + c.addedA, c.addedB, 200);
    }
}

TEST(ManageProbabiliteCluster, TwoEnrichmentsInOneSecondDrawAlike) {
    // A and B have the same shape, their rows 600 apart; C and D bring the mean load to 200.
    // Each gets one prototype, drawn at the same position and member of its own lists.
    std::optional<PostBench> bench;
    const std::vector<double> sizes = {350, 250, 350, 250, 100, 100, 100, 100, 100, 100};
    const std::vector<int> groups = {0, 0, 1, 1, 2, 2, 2, 3, 3, 3};
    int result = 0;
    (void)withinOneSecond([&] {
        bench.emplace(2000, 0.005, 20, sizes, groups);
        result = ManageProbabiliteCluster(bench->lists, bench->count, bench->state, bench->param);
    });
    ASSERT_EQ(result, 12);
    EXPECT_EQ(bench->state.prototype[11], bench->state.prototype[10] + 600);
    EXPECT_EQ(head(bench->state.clusterSize, 12),
              (std::vector<double>{233, 167, 233, 167, 100, 100, 100, 100, 100, 100, 200, 200}));
}

TEST(ManageProbabiliteCluster, ComponentsWithoutPostProcessing) {
    // Isolated needs radiusAtSplit >= 2 * 1.5 and size <= noiseSize 1: slot 1 is at both
    // limits, slot 2 is too large, slot 3 too narrow; slot 5 is isolated and far from all.
    const struct {
        int markIsolated;
        std::vector<int> isolated;
        std::vector<int> component;
        std::vector<double> masses;
        std::vector<int> counts;
    } cases[] = {
        {1, {0, 1, 0, 0, 0, 1, 0}, {0, -1, 0, 0, 1, -1, 2}, {353, 250, 100}, {3, 1, 1}},
        {0, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 2, 2}, {354, 250, 101}, {4, 1, 2}},
    };
    const std::vector<double> sizes = {350, 1, 2, 1, 250, 1, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "markIsolated " << c.markIsolated);
        PostBench bench(1000, 0.01, 20, sizes, {0, 0, 0, 0, 1, 2, 2});
        bench.state.radiusAtSplit[1] = 3.0;
        bench.state.radiusAtSplit[2] = 9.0;
        bench.state.radiusAtSplit[3] = 2.9;
        bench.state.radiusAtSplit[5] = 4.0;
        bench.param.markIsolated = c.markIsolated;
        bench.param.postProcessing = 0;
        bench.param.connexAnalysis = 1;
        const MemberLists lists = bench.lists;
        EXPECT_EQ(ManageProbabiliteCluster(bench.lists, 7, bench.state, bench.param), 7);
        EXPECT_EQ(head(bench.state.connex.isolated, 7), c.isolated);
        EXPECT_EQ(bench.state.nbComponents, 3);
        EXPECT_EQ(head(bench.state.connex.component, 7), c.component);
        EXPECT_EQ(head(bench.state.connex.componentMass, 3), c.masses);
        EXPECT_EQ(head(bench.state.connex.componentCount, 3), c.counts);
        EXPECT_EQ(head(bench.state.clusterSize, 7), sizes);
        EXPECT_EQ(bench.lists, lists);
    }
}

TEST(FindConnex_Sampling_1, ComponentsNumberedByTheirLowestPrototype) {
    // 0-3 at exactly the linking distance, 3-1 closer: one component reached through 3. 2 is
    // just too far from everyone; 4's only short distance is NaN, which never links.
    const struct {
        const char* name;
        int isolated;  // slot marked isolated, -1 for none
        std::vector<int> component;
        std::vector<double> masses;
        std::vector<int> counts;
    } cases[] = {
        {"chain", -1, {0, 0, 1, 0, 2}, {13, 3, 5}, {3, 1, 1}},
        {"isolated prototype is no bridge", 3, {0, 1, 2, -1, 3}, {1, 2, 3, 5}, {1, 1, 1, 1}},
    };
    const std::vector<double> sizes = {1, 2, 3, 10, 5};
    const double far = 5.0;
    const double distances[5][5] = {
        {0.0, far, 1.6, 1.5, far},
        {far, 0.0, 1.6, 1.0, far},
        {1.6, 1.6, 0.0, 1.6, kNaN},
        {1.5, 1.0, 1.6, 0.0, far},
        {far, far, kNaN, far, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(100, 0.01, 6);
        bench.setClusters(sizes, {});
        bench.state.connexDistance = 1.5;
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) bench.state.protoDistance.at(i, j) = distances[i][j];
        }
        if (c.isolated >= 0) bench.state.connex.isolated[at(c.isolated)] = 1;
        const int components = static_cast<int>(c.masses.size());
        EXPECT_EQ(FindConnex_Sampling_1(5, bench.state), components);
        EXPECT_EQ(bench.state.nbComponents, components);
        EXPECT_EQ(head(bench.state.connex.component, 5), c.component);
        EXPECT_EQ(head(bench.state.connex.componentMass, components), c.masses);
        EXPECT_EQ(head(bench.state.connex.componentCount, components), c.counts);
    }

    Bench empty(100, 0.01, 6);
    empty.state.nbComponents = 9;
    EXPECT_EQ(FindConnex_Sampling_1(0, empty.state), 0);
    EXPECT_EQ(empty.state.nbComponents, 0);
}

TEST(SearchNextSampling_1, StartOutsideTheCurrentComponentReachesNothing) {
    SymmetricMatrix distances;  // all 0: everything would link
    const struct {
        const char* name;
        int start;
        std::vector<int> visited;
        std::vector<int> component;
        int id;
        int expected;
        std::vector<int> visitedAfter;
        std::vector<int> componentAfter;
        int reachedAfter;
    } cases[] = {
        {"earlier component", 0, {1, 0, 0}, {0, -1, -1}, 1, 0, {1, 0, 0}, {0, -1, -1}, 0},
        {"isolated", 1, {0, 1, 0}, {-1, -1, -1}, 0, 0, {0, 1, 0}, {-1, -1, -1}, 0},
        {"opens a component", 2, {1, 0, 0}, {-1, -1, -1}, 4, 1, {1, 1, 1}, {-1, 4, 4}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> visited = c.visited;
        std::vector<int> component = c.component;
        int reached = 0;
        EXPECT_EQ(
            SearchNextSampling_1(distances, 3, 1.0, c.start, visited, component, c.id, reached),
            c.expected);
        EXPECT_EQ(visited, c.visitedAfter);
        EXPECT_EQ(component, c.componentAfter);
        EXPECT_EQ(reached, c.reachedAfter);
    }
}

TEST(TraiteClusterLess, TargetsShareAndRescaling) {
    const struct {
        const char* name;
        std::vector<double> sizes;
        std::vector<int> groups;
        int c;
        int target;
        std::vector<int> drawnFrom;
        int add;
        int share;
        std::vector<double> finalSizes;
    } cases[] = {
        {"target not above the count", {30, 20}, {0, 0}, 0, 2, {0, 1}, 0, 0, {30, 20}},
        {"share 0", {2, 1}, {0, 0}, 0, 5, {0, 1}, 0, 0, {2, 1}},
        // One prototype: no weighted draw; 90 - 2 * 30 is left to it.
        {"single prototype", {5, 90}, {0, 1}, 1, 3, {1}, 2, 30, {5, 30, 30, 30}},
        // Share 1, factor 4 / 13: 10 -> 3, the ones stay at 1, and the last, 13 - 14, at 1.
        {"last cluster at least 1",
         {10, 1, 1, 1},
         {0, 0, 0, 0},
         0,
         13,
         {0, 1, 2, 3},
         9,
         1,
         {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PostBench> bench;
        int running = 0;
        const unsigned seed = withinOneSecond([&] {
            bench.emplace(1000, 0.01, 20, c.sizes, c.groups);
            (void)FindConnex_Sampling_1(bench->count, bench->state);
            running = bench->count;
            EXPECT_EQ(
                TraiteClusterLess(
                    bench->lists, bench->count, running, c.c, c.target, bench->state, bench->param),
                1);
        });
        const PostBench original(1000, 0.01, 20, c.sizes, c.groups);
        EXPECT_EQ(running, original.count + c.add);
        EXPECT_EQ(head(bench->state.clusterSize, running), c.finalSizes);
        expectAdded(*bench, original.lists, seed, c.drawnFrom, original.count, c.add, c.share);
    }
}

// The rows one enrichment of component c adds, seeded, with or without distinct draws.
std::vector<int> enrichedRows(const std::vector<double>& sizes,
                              const std::vector<int>& groups,
                              int c,
                              int target,
                              unsigned seed,
                              bool distinct) {
    PostBench bench(1000, 0.01, 40, sizes, groups);
    bench.param.control.seed = seed;
    bench.param.control.distinctDraws = distinct;
    (void)FindConnex_Sampling_1(bench.count, bench.state);
    int running = bench.count;
    EXPECT_EQ(TraiteClusterLess(
                  bench.lists, bench.count, running, c, target, bench.state, bench.param),
              1);
    return {bench.state.prototype.begin() + bench.count,
            bench.state.prototype.begin() + running};
}

// With distinct draws a draw never takes a row already chosen: neither a prototype's row nor
// one drawn before. Up to the first draw that would have, the rows are those drawn without the
// setting; when no row a draw can take is left, the component gets fewer prototypes, and the
// loop ends.
TEST(TraiteClusterLess, DistinctDrawsNeverRepeatARow) {
    const struct {
        const char* name;
        std::vector<double> sizes;
        std::vector<int> groups;
        int c;
        int target;
        int open;  // rows the draws can take that are not prototypes
    } cases[] = {
        // Rows 0..9, 10, 11, 12: the drawable rows are 0..8 of the first cluster, 0 its
        // prototype; the other lists hold their prototype alone. 9 wanted, 8 open.
        {"fewer open rows than wanted", {10, 1, 1, 1}, {0, 0, 0, 0}, 0, 13, 8},
        // Row 1 alone: row 0 and row 3 are prototypes, rows 2 and 4 last in their lists.
        {"one open row", {3, 2}, {0, 0}, 0, 5, 1},
        {"single prototype", {5, 90}, {0, 1}, 1, 3, 88},
        {"many draws in small clusters", {6, 5, 4, 4, 3}, {0, 0, 0, 0, 0}, 0, 14, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PostBench original(1000, 0.01, 40, c.sizes, c.groups);
        std::set<int> prototypes;
        std::set<int> drawable;
        for (int p = 0; p < original.count; ++p) {
            if (c.groups[at(p)] != c.groups[at(c.c)]) continue;
            prototypes.insert(original.state.prototype[at(p)]);
            const std::vector<int>& list = original.lists[at(p)];
            drawable.insert(list.begin(), list.size() >= 2 ? list.end() - 1 : list.end());
        }
        int components = 0;
        for (int p = 0; p < original.count; ++p) components += c.groups[at(p)] == c.groups[at(c.c)];
        const int wanted = c.target - components;
        for (unsigned seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed);
            const std::vector<int> plain =
                enrichedRows(c.sizes, c.groups, c.c, c.target, seed, false);
            const std::vector<int> distinct =
                enrichedRows(c.sizes, c.groups, c.c, c.target, seed, true);
            ASSERT_EQ(plain.size(), at(wanted));
            EXPECT_EQ(distinct.size(), at(std::min(wanted, c.open)));
            std::set<int> seen;
            for (const int row : distinct) {
                EXPECT_TRUE(seen.insert(row).second) << "row " << row << " twice";
                EXPECT_EQ(prototypes.count(row), 0U) << "row " << row << " is a prototype";
                EXPECT_EQ(drawable.count(row), 1U) << "row " << row << " cannot be drawn";
            }
            std::set<int> before = prototypes;
            std::size_t same = 0;
            while (same < plain.size() && before.insert(plain[same]).second) ++same;
            for (std::size_t a = 0; a < same; ++a) EXPECT_EQ(distinct[a], plain[a]) << a;
        }
    }
}

TEST(AleatoireWeight, PositionDrawnBySizeNeverTheLastUnit) {
    Bench bench(100, 0.01, 6);
    bench.setClusters({3, 4, 1, 2, 5}, {});
    // The last unit of weight belongs to the last position, which therefore cannot be drawn
    // when its cluster has size 1.
    const std::vector<int> lastOfSizeOne = {0, 2};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(AleatoireWeight(lastOfSizeOne, 2, bench.state), 0);

    // Positions are indices into the list, weighted by the clusters they name: 3 -> 2 units,
    // 0 -> 3, 1 -> 4.
    const std::vector<int> positions = {3, 0, 1};
    const std::vector<int> sequence = {0, 0, 1, 1, 1, 2, 2, 2, 2};
    bench.state.random.seed(11);
    std::vector<int> got;
    for (int i = 0; i < 30; ++i) got.push_back(AleatoireWeight(positions, 3, bench.state));
    std::srand(11);
    std::vector<int> expected;
    for (int i = 0; i < 30; ++i) expected.push_back(sequence[at(std::rand() % 8)]);
    EXPECT_EQ(got, expected);
}

struct RunResult {
    int result = 0;
    int count = 0;
    std::vector<int> rows;
    std::vector<double> sizes;
    ParamFCNNrule param;
};

RunResult runDides(const Matrix& data, double granularity, int postProcessing) {
    const int capacity = kPrototypeCapacity;
    RunResult run;
    run.param = ConfigureParam_DIDES(
        data.rows(), data.cols(), granularity, capacity, Options{postProcessing, 0, 0});
    std::vector<int> rows(at(capacity), -1);
    std::vector<double> sizes(at(capacity), -1);
    MemberLists lists(at(capacity));
    run.count = capacity;
    run.result = SamplingApproach_DIDES(data, rows, run.count, sizes, lists, run.param);
    run.rows = head(rows, run.result);
    run.sizes = head(sizes, run.result);
    return run;
}

TEST(SamplingApproach_DIDES, RunsThatEndWithoutAModel) {
    std::vector<double> three(40, 0.0);
    three.insert(three.end(), 5, 10.0);
    three.insert(three.end(), 5, 20.0);
    std::vector<double> two(10, 0.0);
    two.insert(two.end(), 10, 5.0);
    const struct {
        const char* name;
        std::vector<double> values;
        std::vector<int> rows;
        std::vector<double> sizes;
    } cases[] = {
        {"one value repeated", std::vector<double>(6, 1.0), {0}, {6}},
        // The last row holding 5 is the second prototype; then no row is left at a distance.
        {"two values", two, {0, 19}, {10, 10}},
        // Ends when no row is left at a distance, with no linking distance: the post-processing
        // is not run, though it would enrich the cluster of 40.
        {"three values", three, {0, 49, 44}, {40, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runDides(column(c.values), 0.05, 1);
        const int n = static_cast<int>(c.rows.size());
        EXPECT_EQ(run.result, n);
        EXPECT_EQ(run.count, n);
        EXPECT_EQ(run.rows, c.rows);
        EXPECT_EQ(run.sizes, c.sizes);
        // The last iteration found nothing and recorded nothing.
        EXPECT_EQ(run.param.dmax[at(n - 1)], 0.0);
        EXPECT_EQ(run.param.dav[at(n - 1)], 0.0);
        EXPECT_EQ(run.param.cost[at(n - 1)], 1e10);
    }
}

TEST(SamplingApproach_DIDES, ModelEndsTheRunAndPostProcessingOnlyAdds) {
    // 1000 distinct points in the unit square from a fixed linear congruential sequence.
    std::vector<std::vector<double>> rows;
    unsigned long long x = 12345;
    const auto next = [&x] {
        x = (x * 6364136223846793005ULL + 1442695040888963407ULL);
        return static_cast<double>(x >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 1000; ++i) {
        const double a = next();
        rows.push_back({a, next()});
    }
    const Matrix data = makeMatrix(rows);

    const RunResult plain = runDides(data, 0.01, 0);
    EXPECT_EQ(plain.param.smallRatioReached, 1);
    EXPECT_EQ(plain.param.massRatioReached, 1);
    // Neither the capacity nor N - 1 ended it, and distinct rows always leave a pattern.
    EXPECT_GT(plain.result, 2);
    EXPECT_LT(plain.result, 999);
    int total = 0;
    for (const int size : plain.sizes) {
        EXPECT_GE(size, 1);
        total += size;
    }
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(std::set<int>(plain.rows.begin(), plain.rows.end()).size(), at(plain.result));

    const RunResult enriched = runDides(data, 0.01, 1);
    ASSERT_GE(enriched.result, plain.result);
    EXPECT_EQ(head(enriched.rows, plain.result), plain.rows);
    for (int i = 0; i < enriched.result; ++i) {
        EXPECT_GE(enriched.sizes[at(i)], 1);
        EXPECT_GE(enriched.rows[at(i)], 0);
        EXPECT_LT(enriched.rows[at(i)], 1000);
    }
}

// Blobs of uneven spread and size with uniform noise, where the model steps back far: the rows of
// the clusters given up join their nearest kept prototype, the first of them on a tie, as a plain
// scan finds it, whether a row's search is spared by the slots it left or made, alone or over a
// team; the distances noted as proven are those to that prototype. With the post-processing, a
// row noted as proven names its nearest among all the prototypes, the added ones too.
TEST(SamplingApproach_DIDES, RowsOfGivenUpClustersJoinTheirNearestKeptPrototype) {
    std::mt19937_64 generator(17);
    std::uniform_real_distribution<double> box(-10.0, 10.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    constexpr int kRows = 40000;
    constexpr int kColumns = 10;
    std::vector<std::vector<double>> centres(50, std::vector<double>(kColumns));
    std::vector<double> spreads;
    for (auto& centre : centres) {
        for (double& value : centre) value = box(generator);
        spreads.push_back(0.2 + 1.8 * unit(generator));
    }
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < kRows; ++i) {
        std::vector<double> row(kColumns);
        if (i % 100 == 0) {
            for (double& value : row) value = box(generator);
        } else {
            // Rounded, so that some rows lie as near to two prototypes.
            const auto c = static_cast<std::size_t>(unit(generator) * unit(generator) * 50);
            for (std::size_t j = 0; j < row.size(); ++j) {
                row[j] = std::round((centres[c][j] + spreads[c] * gauss(generator)) * 16) / 16;
            }
        }
        rows.push_back(row);
    }
    const Matrix data = makeMatrix(rows);
    int kept = 0;  // the prototypes without the post-processing, which numbers its own after them
    for (const auto& [threads, postProcessing] : {std::pair{1, 0}, {4, 0}, {1, 1}, {4, 1}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, -p " << postProcessing);
        ParamFCNNrule param = ConfigureParam_DIDES(
            kRows, kColumns, 0.01, kPrototypeCapacity, Options{postProcessing, 0, 0});
        param.control.seed = 5;
        if (threads > 1) param.control.team = std::make_shared<WorkerTeam>(threads);
        int built = 0;
        param.control.progress = [&built](int k, double) { built = std::max(built, k); };
        std::vector<int> prototypeRows(at(kPrototypeCapacity), -1);
        std::vector<double> sizes(at(kPrototypeCapacity), -1);
        MemberLists lists(at(kPrototypeCapacity));
        std::vector<int> clusters(at(kRows), -1);
        std::vector<double> distances(at(kRows), -2.0);
        int count = kPrototypeCapacity;
        const int k = SamplingApproach_DIDES(
            data, prototypeRows, count, sizes, lists, param, clusters, distances);
        ASSERT_GT(k, 1);
        // The fixture shows what it is meant to show: a step back past many prototypes.
        EXPECT_GT(built, k + 20);
        if (postProcessing == 0) kept = k;
        int proven = 0;
        int provenNearAdded = 0;
        for (int i = 0; i < kRows; ++i) {
            int best = 0;
            double nearest = d_Eucl(data.row(i), data.row(prototypeRows[0]), kColumns);
            for (int j = 1; j < k; ++j) {
                const double d = d_Eucl(data.row(i), data.row(prototypeRows[at(j)]), kColumns);
                if (d < nearest) {
                    nearest = d;
                    best = j;
                }
            }
            if (distances[at(i)] != -1.0) {
                ASSERT_EQ(clusters[at(i)], best) << "row " << i;
                ASSERT_EQ(distances[at(i)], nearest) << "row " << i;
                ++proven;
                provenNearAdded += best >= kept ? 1 : 0;
            } else if (postProcessing == 0) {
                ASSERT_EQ(clusters[at(i)], best) << "row " << i;
            }
        }
        EXPECT_GT(proven, kRows / 2);
        if (postProcessing == 1) {
            EXPECT_GT(k, kept);
            EXPECT_GT(provenNearAdded, 0);
        }
    }
}

}  // namespace
}  // namespace sampling
