// The DENDIS method: its settings, the density-driven selection, the large-cluster mean radius,
// the stopping test, the final compaction and centre-of-gravity move, and whole runs on tiny data
// whose every step can be followed by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/Esclave2.h"
#include "methods/Dendis.h"
#include "tests/Support.h"
#include "util/Distance.h"
#include "util/Matrix.h"

namespace sampling {
namespace {

using support::at;
using support::column;
using support::head;
using support::makeMatrix;

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Options kDeterministic{1, 0, 0};

// Equal, with NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rows 0..11 at 0..11, rows 12..23 at 29..40, row 24 an outlier at 100. Start at row 0; the
// outlier is split off first and stays alone, so the large-cluster mean of dav differs from the
// plain mean; the density phase ends at k = 3 with no cluster dense enough.
Matrix outlierData() {
    std::vector<double> values;
    for (int v = 0; v <= 11; ++v) values.push_back(v);
    for (int v = 29; v <= 40; ++v) values.push_back(v);
    values.push_back(100.0);
    return column(values);
}
constexpr double kOutlierGranularity = 0.5;  // massSizeLimit 12, large clusters above 1.25 rows

TEST(ConfigureParam_DENDIS, SizeLimitsFromRowsAndGranularity) {
    const struct {
        int n;
        double g;
        int massSizeLimit;
        int noiseSize;
        double smallClusterSize;
    } cases[] = {
        {100, 0.01, 5, 1, 1.0},  // the product 1 is below the floor of 5
        {2000, 0.01, 20, 2, 20.0},
        {100, 0.29, 28, 1, 28.0},  // 0.29 * 100 is just below 29
        {1000, 0.01, 10, 1, 10.0},
        {300, 0.01, 5, 1, 3.0},
        {2999, 0.01, 29, 2, 29.0},  // both truncate
        {100, kNaN, 5, 1, 0.0},
        {100, kInf, INT_MAX, 1, static_cast<double>(INT_MAX)},
        {100, 1e300, INT_MAX, 1, static_cast<double>(INT_MAX)},
        {100, -0.5, 5, 1, -50.0},
        {100, -kInf, 5, 1, static_cast<double>(INT_MIN)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N = " << c.n << ", g = " << c.g);
        const ParamFCNNrule param = ConfigureParam_DENDIS(c.n, 3, c.g, 1999, kDeterministic);
        EXPECT_EQ(param.massSizeLimit, c.massSizeLimit);
        EXPECT_EQ(param.noiseSize, c.noiseSize);
        EXPECT_EQ(param.smallClusterSize, c.smallClusterSize);
        EXPECT_TRUE(same(param.granularity, c.g));
    }
}

TEST(ConfigureParam_DENDIS, MethodSwitchesAndFactors) {
    for (const Options options : {Options{1, 0, 0}, Options{0, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "randomInit " << options[1]);
        const ParamFCNNrule param = ConfigureParam_DENDIS(50, 4, 0.02, 7, options);
        EXPECT_EQ(param.nbPatterns, 50);
        EXPECT_EQ(param.dimension, 4);
        EXPECT_EQ(param.maxPrototypes, 7);
        EXPECT_EQ(param.randomInit, options[1]);
        EXPECT_EQ(param.samplingMode, 1);
        EXPECT_EQ(param.stopAfterDensity, 1);
        EXPECT_EQ(param.attributePatterns, 1);
        EXPECT_EQ(param.gravityUpdate, 1);
        EXPECT_EQ(param.postProcessing, 0);  // whatever options[0] says
        EXPECT_EQ(param.connexAnalysis, 0);
        EXPECT_EQ(param.radiusTracking, 0);
        EXPECT_EQ(param.densityFactor, 1.0);
        EXPECT_EQ(param.thresholdFactor, 1.0);
        EXPECT_EQ(param.radiusFactor, 1.0);
        EXPECT_EQ(param.densityPhase, 1);
        EXPECT_EQ(param.gravityMode, 0);
        EXPECT_EQ(param.distance, &d_Eucl);
        // An entry for each iteration a run to 7 prototypes can make, and one more.
        EXPECT_EQ(param.dav.size(), 8u);
    }
}

// A cluster given by hand: its size and the distance of its single candidate member, or no
// candidate member at all (kAlone).
constexpr double kAlone = -1.0;
struct Cluster {
    int size;
    double radius;
};

// Clusters laid out on a line 1000 apart: for each, its prototype row and then (unless kAlone)
// one member row `radius` beyond it. No member can be nearer to another prototype, so the
// assignment pass leaves everything in place and the selection sees exactly the given sizes and
// radii; the sizes are set directly, since only the choice reads them.
struct HandState {
    Matrix data;
    ParamFCNNrule param;
    Internal state;
    int k = 0;

    explicit HandState(const std::vector<Cluster>& clusters) {
        k = static_cast<int>(clusters.size());
        std::vector<double> values;
        std::vector<int> owner;
        for (int s = 0; s < k; ++s) {
            values.push_back(1000.0 * s);
            owner.push_back(s);
            if (clusters[at(s)].radius != kAlone) {
                values.push_back(1000.0 * s + clusters[at(s)].radius);
                owner.push_back(s);
            }
        }
        data = column(values);
        const int n = data.rows();
        param = ConfigureParam_DENDIS(n, 1, 0.01, n, kDeterministic);
        InitMemory(state, param);
        // The hand-made distances between older prototypes stay readable.
        state.protoDistance = SymmetricMatrix(n + 1);
        int s = -1;
        for (int r = 0; r < n; ++r) {
            const bool isPrototype = r == 0 || owner[at(r)] != owner[at(r - 1)];
            if (isPrototype) ++s;
            state.assignment[at(r)] = s;
            state.candidate[at(r)] = isPrototype ? 0 : 1;
            state.nearestDist[at(r)] = isPrototype ? 0.0 : clusters[at(s)].radius;
            if (isPrototype) state.prototype[at(s)] = r;
        }
        for (int i = 0; i < k; ++i) {
            state.clusterSize[at(i)] = clusters[at(i)].size;
            state.radius[at(i)] = 0.0;
            state.farthest[at(i)] = kNone;
            for (int j = 0; j < k; ++j)
                state.protoDistance.at(i, j) = std::abs(1000.0 * i - 1000.0 * j);
        }
        state.splitCluster = kNone;
        IndexMembers(state, n);
    }
};

TEST(FindNewInstanceMassique, DensityPhaseChoosesLargestDenseCluster) {
    // massSizeLimit is 5 throughout. Member rows: cluster s has its member at row 2s + 1 when no
    // earlier cluster is alone.
    const struct {
        const char* name;
        std::vector<Cluster> clusters;
        double previousMean;  // dav[k-2]; with k = 1 it is written to dav[0] and must be ignored
        double densityFactor;
        double thresholdFactor;
        int result;
        int split;
        int phase;
        double stop;
    } cases[] = {
        {"the largest accepted cluster", {{8, 1.0}, {12, 1.0}}, 2.5, 1, 1, 3, 1, 1, -1.0},
        {"a rejected larger cluster leaves room for a smaller one",
         {{12, 0.5}, {8, 1.0}},
         2.5,
         1,
         1,
         3,
         1,
         1,
         -1.0},
        {"equal sizes go to the lower slot", {{10, 1.0}, {10, 2.0}}, 1.0, 1, 1, 1, 0, 1, -1.0},
        {"enlarged radius equal to the reference passes",
         {{10, 2.0}, {3, 0.5}},
         6.0,
         1,
         1,
         1,
         0,
         1,
         -1.0},
        {"enlarged radius just below the reference fails",
         {{10, 2.0}, {3, 0.5}},
         6.25,
         1,
         1,
         kChooseAgain,
         kNone,
         0,
         6.25},
        {"size weighted by densityFactor 1 fails",
         {{6, 1.0}, {1, 0.0}},
         2.5,
         1,
         1,
         kChooseAgain,
         kNone,
         0,
         2.5},
        {"size weighted by densityFactor 2 passes", {{6, 1.0}, {1, 0.0}}, 2.5, 2, 1, 1, 0, 1, -1.0},
        {"accepted but not larger than massSizeLimit ends the phase",
         {{4, 1.0}, {5, 1.0}},
         0.5,
         1,
         1,
         3,
         1,
         0,
         0.5},
        {"accepted without a member besides its prototype",
         {{2, 1.0}, {3, kAlone}},
         0.0,
         1,
         1,
         kNone,
         1,
         0,
         0.0},
        {"none passes", {{6, 0.25}, {7, 0.25}}, 5.0, 1, 1, kChooseAgain, kNone, 0, 5.0},
        {"thresholdFactor scales the stop distance",
         {{6, 0.25}, {7, 0.25}},
         5.0,
         1,
         3,
         kChooseAgain,
         kNone,
         0,
         15.0},
        {"a NaN reference rejects", {{8, 1.0}, {9, 1.0}}, kNaN, 1, 1, kChooseAgain, kNone, 0, kNaN},
        {"reference 0 lets radius 0 pass", {{3, 0.0}, {8, 0.0}}, 0.0, 1, 1, 3, 1, 1, -1.0},
        {"k = 1 is accepted without a test", {{6, 1.0}}, 7.0, kNaN, 1, 1, 0, 1, -1.0},
        {"k = 1 not larger than massSizeLimit: stop distance 0",
         {{5, 1.0}},
         7.0,
         1,
         1,
         1,
         0,
         0,
         0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandState h(c.clusters);
        ASSERT_EQ(h.param.massSizeLimit, 5);
        h.param.dav[at(h.k >= 2 ? h.k - 2 : 0)] = c.previousMean;
        h.param.densityFactor = c.densityFactor;
        h.param.thresholdFactor = c.thresholdFactor;
        EXPECT_EQ(FindNewInstanceMassique(h.data, h.state, h.param, h.k), c.result);
        EXPECT_EQ(h.state.splitCluster, c.split);
        EXPECT_EQ(h.state.densityPhase, c.phase);
        EXPECT_TRUE(same(h.state.stopDistance, c.stop)) << "stopDistance " << h.state.stopDistance;
        for (int s = 0; s < h.k; ++s) EXPECT_EQ(h.state.clusterSize[at(s)], c.clusters[at(s)].size);
    }
}

TEST(FindNewInstanceMassique, DistancePhaseTakesFirstWidestCluster) {
    const struct {
        const char* name;
        std::vector<Cluster> clusters;
        int result;
        int split;
    } cases[] = {
        {"first of the widest, whatever the sizes", {{2, 1.0}, {3, 2.5}, {9, 2.5}}, 3, 1},
        {"all radii 0", {{4, 0.0}, {5, 0.0}}, kNone, kNone},
        {"radius 0 and lone prototypes are never taken",
         {{4, kAlone}, {5, 0.0}, {1, 0.5}},
         4,
         2},  // rows: 0 | 1, 2 | 3, 4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandState h(c.clusters);
        h.state.densityPhase = 0;
        h.state.stopDistance = 3.0;
        h.param.dav[0] = 1e6;  // no density test may run
        EXPECT_EQ(FindNewInstanceMassique(h.data, h.state, h.param, h.k), c.result);
        EXPECT_EQ(h.state.splitCluster, c.split);
        EXPECT_EQ(h.state.densityPhase, 0);
        EXPECT_EQ(h.state.stopDistance, 3.0);
    }
}

TEST(FindNewInstanceMassique, RepeatedCallAfterChooseAgainChangesNoCluster) {
    // Rows 0..5 at 0..5, rows 6..10 at 100..104, row 11 at 110. k = 1 splits off row 11 (radius
    // 110, dav[0] = 110); at k = 2 the clusters {0..5} and {6..11} have 6 rows each, radii 5 and
    // 10: (6/5 + 1) * 10 = 22 < 110, so neither is dense enough.
    const Matrix data = column({0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 110});
    ParamFCNNrule param = ConfigureParam_DENDIS(12, 1, 0.01, 12, kDeterministic);
    Internal state;
    ASSERT_EQ(InitProgramme(data, state, param), 0);
    InitBoucle(state, 0, 0);
    ASSERT_EQ(FindNewInstanceMassique(data, state, param, 1), 11);
    (void)CalculCost(state, param, 1);
    ProcessCriteria(1, state, param);
    UpdateAlgorithm(state, 1, 11);
    ASSERT_EQ(TestFin_DENDIS(state, param, 1), 0);
    Update1knnPrototypeMasse(data, state, param, 1);
    ASSERT_EQ(param.dav[0], 110.0);

    InitBoucle(state, 1, 11);
    EXPECT_EQ(FindNewInstanceMassique(data, state, param, 2), kChooseAgain);
    EXPECT_EQ(state.densityPhase, 0);
    EXPECT_EQ(state.stopDistance, 110.0);
    EXPECT_EQ(state.splitCluster, kNone);
    const std::vector<double> sizes = head(state.clusterSize, 2);
    const std::vector<int> assignment = head(state.assignment, 12);
    const std::vector<double> radius = head(state.radius, 2);
    const std::vector<int> farthest = head(state.farthest, 2);
    const std::vector<double> nearest = head(state.nearestDist, 12);
    EXPECT_EQ(sizes, (std::vector<double>{6, 6}));
    EXPECT_EQ(radius, (std::vector<double>{5.0, 10.0}));
    EXPECT_EQ(farthest, (std::vector<int>{5, 6}));

    EXPECT_EQ(FindNewInstanceMassique(data, state, param, 2), 6);
    EXPECT_EQ(state.splitCluster, 1);
    EXPECT_EQ(head(state.clusterSize, 2), sizes);
    EXPECT_EQ(head(state.assignment, 12), assignment);
    EXPECT_EQ(head(state.radius, 2), radius);
    EXPECT_EQ(head(state.farthest, 2), farthest);
    EXPECT_EQ(head(state.nearestDist, 12), nearest);
    EXPECT_EQ(state.stopDistance, 110.0);
}

TEST(Update1knnPrototypeMasse, MeanRadiusOfLargeClusters) {
    // N = 1000: clusters are large above 0.1 * g * N rows, 1.0 for g = 0.01, 500 for g = 5.
    const struct {
        const char* name;
        double g;
        std::vector<double> sizes;
        std::vector<double> radii;
        double mean;
    } cases[] = {
        {"a cluster of exactly the limit is not large", 0.01, {1, 5, 994}, {9.0, 2.0, 4.0}, 3.0},
        {"just above the limit is large", 0.01, {2, 2, 996}, {1.0, 2.0, 6.0}, 3.0},
        {"one large cluster", 0.01, {1, 1, 998}, {3.0, 3.0, 0.5}, 0.5},
        {"no large cluster gives 0", 5.0, {500, 300, 200}, {1.0, 2.0, 3.0}, 0.0},
        {"only the first is large", 5.0, {501, 300, 199}, {1.5, 2.0, 3.0}, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix data(1000, 2);
        ParamFCNNrule param = ConfigureParam_DENDIS(1000, 2, c.g, 10, kDeterministic);
        Internal state;
        InitMemory(state, param);
        for (int s = 0; s < 3; ++s) {
            state.prototype[at(s)] = s;
            state.clusterSize[at(s)] = c.sizes[at(s)];
            state.radius[at(s)] = c.radii[at(s)];
        }
        state.splitCluster = 0;
        state.farthest[0] = 3;
        param.dav[0] = 11.0;
        param.dav[1] = 12.0;
        param.dav[2] = 42.0;  // the plain mean that ProcessCriteria wrote
        Update1knnPrototypeMasse(data, state, param, 3);
        EXPECT_EQ(param.dav[2], c.mean);
        EXPECT_EQ(param.dav[0], 11.0);
        EXPECT_EQ(param.dav[1], 12.0);
        EXPECT_EQ(param.dav[3], 0.0);
    }
}

TEST(Update1knnPrototypeMasse, DistancesFromChosenRowToEveryPrototype) {
    // Prototypes at (0,0), (3,4), (6,8); the row chosen from cluster 1 is (0,5).
    const Matrix data = makeMatrix({{0, 0}, {3, 4}, {6, 8}, {0, 5}, {9, 9}});
    ParamFCNNrule param = ConfigureParam_DENDIS(5, 2, 0.01, 5, kDeterministic);
    Internal state;
    InitMemory(state, param);
    // Every row kept, so that the older entries can be seen untouched.
    state.protoDistance = SymmetricMatrix(6);
    for (int s = 0; s < 3; ++s) {
        state.prototype[at(s)] = s;
        state.clusterSize[at(s)] = 1;
    }
    state.clusterSize[1] = 3;
    state.splitCluster = 1;
    state.farthest[1] = 3;
    state.farthest[0] = 4;  // not the split cluster: must not be used
    state.protoDistance.at(0, 1) = state.protoDistance.at(1, 0) = 7.0;
    Update1knnPrototypeMasse(data, state, param, 3);
    const SymmetricMatrix& d = state.protoDistance;
    const double expected[] = {5.0, std::sqrt(10.0), std::sqrt(45.0)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "prototype " << i);
        EXPECT_DOUBLE_EQ(d.at(i, 3), expected[i]);
        EXPECT_EQ(d.at(3, i), d.at(i, 3));
    }
    EXPECT_EQ(d.at(3, 3), 0.0);
    EXPECT_EQ(d.at(0, 1), 7.0);
    EXPECT_EQ(d.at(1, 2), 0.0);
}

TEST(TestFin_DENDIS, RulesInOrder) {
    // N = 10, k = 4 unless the case says otherwise.
    const struct {
        const char* name;
        int k;
        int capacity;
        int samplingMode;
        int phase;
        int stopAfterDensity;
        double stop;
        double dmax;
        int expected;
    } cases[] = {
        {"N - 1 prototypes, even without samplingMode", 9, 20, 0, 1, 1, -1.0, 5.0, 1},
        {"capacity reached, even without samplingMode", 8, 8, 0, 1, 1, -1.0, 5.0, 1},
        {"beyond the capacity", 4, 3, 1, 1, 1, -1.0, 5.0, 1},
        {"samplingMode 0 ignores the phase and the distance", 4, 8, 0, 0, 1, 100.0, 1.0, 0},
        {"samplingMode 2 counts as off", 4, 8, 2, 0, 1, 100.0, 1.0, 0},
        {"the density phase has ended", 4, 8, 1, 0, 1, -1.0, 5.0, 1},
        {"ended phase without stopAfterDensity falls through", 4, 8, 1, 0, 0, 3.0, 5.0, 0},
        {"stop distance above dmax", 4, 8, 1, 0, 0, 6.0, 5.0, 1},
        {"stop distance above dmax within the density phase", 4, 8, 1, 1, 1, 6.0, 5.0, 1},
        {"stop distance equal to dmax", 4, 8, 1, 1, 1, 5.0, 5.0, 0},
        {"NaN stop distance", 4, 8, 1, 1, 1, kNaN, 5.0, 0},
        {"NaN dmax", 4, 8, 1, 1, 1, 6.0, kNaN, 0},
        {"density phase going on", 4, 8, 1, 1, 1, -1.0, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParamFCNNrule param = ConfigureParam_DENDIS(10, 1, 0.01, c.capacity, kDeterministic);
        param.samplingMode = c.samplingMode;
        param.stopAfterDensity = c.stopAfterDensity;
        param.dmax.assign(10, 1e9);  // only entry k-1 may be read
        param.dmax[at(c.k - 1)] = c.dmax;
        Internal state;
        state.densityPhase = c.phase;
        state.stopDistance = c.stop;
        EXPECT_EQ(TestFin_DENDIS(state, param, c.k), c.expected);
    }
}

TEST(SortPrototypes_DENDIS, DropsEmptyClustersKeepingOrder) {
    // Slot 5 lies beyond the count and must be left alone.
    const std::vector<int> prototypes = {3, 7, 0, 2, 9, 6};
    const std::vector<double> radii = {0.0, 1.5, 0.0, 2.5, 3.5, 0.0};
    const struct {
        const char* name;
        int samplingMode;
        MemberLists lists;
        std::vector<double> sizes;
        int count;
        MemberLists listsAfter;
        std::vector<int> prototypesAfter;
        std::vector<double> sizesAfter;
    } cases[] = {
        {"empty clusters dropped, a stale list with them",
         1,
         {{}, {0, 7}, {99}, {1, 2, 3}, {4, 5, 8, 9}, {6}},
         {0, 2, 0, 3, 4, 1},
         3,
         {{0, 7}, {1, 2, 3}, {4, 5, 8, 9}, {}, {}, {6}},
         {7, 2, 9},
         {2, 3, 4}},
        {"nothing to drop",
         1,
         {{3}, {0, 7}, {1}, {2, 8}, {4, 5, 9}, {6}},
         {1, 2, 1, 2, 3, 1},
         5,
         {{3}, {0, 7}, {1}, {2, 8}, {4, 5, 9}, {6}},
         {3, 7, 0, 2, 9},
         {1, 2, 1, 2, 3}},
        {"samplingMode 0 does nothing",
         0,
         {{}, {0, 7}, {}, {1, 2, 3}, {4, 5, 8, 9}, {6}},
         {0, 2, 0, 3, 4, 1},
         5,
         {{}, {0, 7}, {}, {1, 2, 3}, {4, 5, 8, 9}, {6}},
         {3, 7, 0, 2, 9},
         {0, 2, 0, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParamFCNNrule param = ConfigureParam_DENDIS(10, 1, 0.01, 6, kDeterministic);
        param.samplingMode = c.samplingMode;
        Internal state;
        InitMemory(state, param);
        for (int s = 0; s < 6; ++s) {
            state.clusterSize[at(s)] = c.sizes[at(s)];
            state.prototype[at(s)] = prototypes[at(s)];
            state.radius[at(s)] = radii[at(s)];
        }
        for (int r = 0; r < 10; ++r) state.assignment[at(r)] = r % 6;
        MemberLists lists = c.lists;
        int count = 5;
        SortPrototypes_DENDIS(state, param, count, lists);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(lists, c.listsAfter);
        EXPECT_EQ(head(state.prototype, count), c.prototypesAfter);
        EXPECT_EQ(head(state.clusterSize, count), c.sizesAfter);
        // The other per-cluster arrays keep their numbering.
        EXPECT_EQ(head(state.radius, 6), radii);
        for (int r = 0; r < 10; ++r) EXPECT_EQ(state.assignment[at(r)], r % 6);
    }
}

// A final state given by hand over 1-D rows: the clusters' rows, prototypes and radii, with the
// reference dav[k-2] (k >= 2); dav[k-1] holds a decoy that the step must not read.
struct GravityState {
    Matrix data;
    ParamFCNNrule param;
    Internal state;
    int k;

    GravityState(const Matrix& rows,
                 double g,
                 const std::vector<int>& assignment,
                 const std::vector<int>& prototypes,
                 const std::vector<double>& radii,
                 double previousMean)
        : data(rows), k(static_cast<int>(prototypes.size())) {
        const int n = data.rows();
        param = ConfigureParam_DENDIS(n, data.cols(), g, n, kDeterministic);
        InitMemory(state, param);
        for (int r = 0; r < n; ++r) {
            state.assignment[at(r)] = assignment[at(r)];
            ++state.clusterSize[at(assignment[at(r)])];
        }
        for (int s = 0; s < k; ++s) {
            state.prototype[at(s)] = prototypes[at(s)];
            state.radius[at(s)] = radii[at(s)];
        }
        if (k >= 2) param.dav[at(k - 2)] = previousMean;
        param.dav[at(k - 1)] = 100.0;
    }
};

TEST(UpdateWithGravity_DENDIS, WideClustersMoveToMemberNearestCentre) {
    const struct {
        const char* name;
        std::vector<double> values;
        std::vector<int> assignment;
        std::vector<int> prototypes;
        std::vector<double> radii;
        double previousMean;
        double radiusFactor;
        std::vector<int> expected;
    } cases[] = {
        // Centre of cluster 0 at 3.2, of cluster 1 at 52.
        {"wide moves, radius equal to R stays",
         {0, 1, 2, 3, 10, 50, 51, 55},
         {0, 0, 0, 0, 0, 1, 1, 1},
         {0, 5},
         {10.0, 5.0},
         5.0,
         1.0,
         {3, 5}},
        {"radiusFactor raises R to the widest radius",
         {0, 1, 2, 3, 10, 50, 51, 55},
         {0, 0, 0, 0, 0, 1, 1, 1},
         {0, 5},
         {10.0, 5.0},
         5.0,
         2.0,
         {0, 5}},
        {"radiusFactor lowers R below both radii",
         {0, 1, 2, 3, 10, 50, 51, 55},
         {0, 0, 0, 0, 0, 1, 1, 1},
         {0, 5},
         {10.0, 5.0},
         5.0,
         0.5,
         {3, 6}},
        // Centre 2: rows 1 (at 3) and 2 (at 1) are both 1 away.
        {"tie at the smallest distance goes to the lower row",
         {0, 3, 1, 4, 100},
         {0, 0, 0, 0, 1},
         {0, 4},
         {4.0, 0.0},
         1.0,
         1.0,
         {1, 4}},
        {"a prototype nearest to the centre stays",
         {4, 5, 6, 100},
         {0, 0, 0, 1},
         {1, 3},
         {1.0, 0.0},
         0.5,
         1.0,
         {1, 3}},
        // Centre 0: both members exactly 1000 away.
        {"a member 1000 from the centre is never taken",
         {-1000, 1000, 3},
         {0, 0, 1},
         {1, 2},
         {2000.0, 0.0},
         1.0,
         1.0,
         {1, 2}},
        // Centre 3; dav[0] = 100 would keep it in place.
        {"one cluster: R is 0", {0, 1, 2, 9}, {0, 0, 0, 0}, {0}, {9.0}, 0.0, 1.0, {2}},
        {"one cluster of radius 0 stays", {5, 5, 5}, {0, 0, 0}, {1}, {0.0}, 0.0, 1.0, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GravityState g(column(c.values), 0.01, c.assignment, c.prototypes, c.radii, c.previousMean);
        g.param.radiusFactor = c.radiusFactor;
        const std::vector<double> sizes = head(g.state.clusterSize, g.k);
        EXPECT_EQ(UpdateWithGravity_DENDIS(g.data, g.state, g.param, g.k), 1);
        EXPECT_EQ(head(g.state.prototype, g.k), c.expected);
        // Fewer than 100 rows at g = 0.01: no size is small enough to be emptied.
        EXPECT_EQ(head(g.state.clusterSize, g.k), sizes);
        EXPECT_EQ(head(g.state.assignment, g.data.rows()), c.assignment);
    }
}

TEST(UpdateWithGravity_DENDIS, CentreHasEveryColumnOfTheRun) {
    // 25 columns, two wide clusters of four rows. Cluster 0 differs only in columns 20 to 24
    // (offsets 0, 10, 4, 7, centre 5.25: row 2), cluster 1 only in columns 0 to 4 (50 plus the
    // same offsets: row 6). The centre storage starts with 2 rows of the usual 20 columns, where
    // the tail of one centre would overlap the head of the next.
    const double offsets[] = {0.0, 10.0, 4.0, 7.0};
    std::vector<std::vector<double>> rows(8, std::vector<double>(25, 0.0));
    for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 5; ++j) {
            rows[at(r)][at(20 + j)] = offsets[r];
            rows[at(4 + r)][at(j)] = 50.0 + offsets[r];
        }
    }
    GravityState g(makeMatrix(rows), 0.01, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 4}, {22.0, 22.0}, 1.0);
    g.param.gravityCentre = Reservmemdouble(2, 20);
    EXPECT_EQ(UpdateWithGravity_DENDIS(g.data, g.state, g.param, 2), 1);
    EXPECT_EQ(head(g.state.prototype, 2), (std::vector<int>{2, 6}));
    EXPECT_EQ(head(g.state.clusterSize, 2), (std::vector<double>{4, 4}));
}

TEST(UpdateWithGravity_DENDIS, FinalRuleEmptiesSmallClusters) {
    // Every row at 0 and R = dav[k-2] = 1.0; clusters are consecutive blocks of rows.
    struct Block {
        int size;
        double radius;
        int expected;
    };
    const struct {
        const char* name;
        int n;
        std::vector<Block> blocks;
    } cases[] = {
        // Emptied: at most 1.0 row; at most 5.0 rows with a radius of at least R.
        {"N = 1000, g = 0.01",
         1000,
         {{1, 0.5, 0},
          {2, 1.0, 0},
          {5, 2.0, 0},
          {5, 0.5, 5},
          {6, 2.0, 6},
          {2, 0.5, 2},
          {979, 0.25, 979}}},
        // The limits are 0.1 and 0.5 rows: no cluster is emptied.
        {"N = 100, g = 0.01", 100, {{1, 5.0, 1}, {1, 0.0, 1}, {98, 3.0, 98}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> assignment;
        std::vector<int> prototypes;
        std::vector<double> radii;
        std::vector<double> expected;
        for (int s = 0; s < static_cast<int>(c.blocks.size()); ++s) {
            const Block& b = c.blocks[at(s)];
            prototypes.push_back(static_cast<int>(assignment.size()));
            assignment.insert(assignment.end(), at(b.size), s);
            radii.push_back(b.radius);
            expected.push_back(b.expected);
        }
        ASSERT_EQ(static_cast<int>(assignment.size()), c.n);
        GravityState g(Matrix(c.n, 1), 0.01, assignment, prototypes, radii, 1.0);
        (void)UpdateWithGravity_DENDIS(g.data, g.state, g.param, g.k);
        EXPECT_EQ(head(g.state.clusterSize, g.k), expected);
        // An emptied cluster keeps its prototype.
        EXPECT_EQ(head(g.state.prototype, g.k), prototypes);
    }
}

struct RunResult {
    int n = 0;
    int count = 0;
    std::vector<int> rows;
    std::vector<double> sizes;
    MemberLists lists;
    ParamFCNNrule param;
};

RunResult runDendis(const Matrix& data, double g, int capacity = kPrototypeCapacity) {
    RunResult run;
    run.param = ConfigureParam_DENDIS(data.rows(), data.cols(), g, capacity, kDeterministic);
    std::vector<int> rows(at(capacity), -7);
    std::vector<double> sizes(at(capacity), -7);
    run.lists.resize(at(capacity));
    run.n = SamplingApproach_DENDIS(data, rows, run.count, sizes, run.lists, run.param);
    run.rows = head(rows, run.n);
    run.sizes = head(sizes, run.n);
    return run;
}

std::vector<int> allRows(int n) {
    std::vector<int> rows;
    for (int r = 0; r < n; ++r) rows.push_back(r);
    return rows;
}

TEST(SamplingApproach_DENDIS, SingleClusterNoLargerThanMassSizeLimitGivesOnePrototype) {
    // The density phase ends at the first selection; the prototype then moves to the row nearest
    // the centre of all rows (R = 0).
    const struct {
        const char* name;
        Matrix data;
        double g;
        int row;
        int size;
    } cases[] = {
        {"2 rows, centre equally far from both", column({4, 0}), 0.01, 0, 2},
        {"3 rows, centre 11/3", column({0, 1, 10}), 0.01, 1, 3},
        {"4 rows in 2-D, centre (1.25, 1.25)",
         makeMatrix({{0, 0}, {4, 0}, {0, 4}, {1, 1}}),
         0.01,
         3,
         4},
        {"5 rows, centre 5.8", column({0, 2, 3, 4, 20}), 0.01, 3, 5},
        {"5 identical rows: radius 0, no move", column({1, 1, 1, 1, 1}), 0.01, 0, 5},
        // Centre 635/12: row 6 (at 100) is nearer than row 5 (at 5).
        {"granularity 1", column({0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 110}), 1.0, 6, 12},
        // Up to 0.5 * g * N rows with a radius of at least R = 0: reported as size 0.
        {"granularity 2.5", column({0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 110}), 2.5, 6, 0},
        {"infinite granularity",
         column({0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 110}),
         kInf,
         6,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runDendis(c.data, c.g);
        EXPECT_EQ(run.n, 1);
        EXPECT_EQ(run.count, 1);
        EXPECT_EQ(run.rows, (std::vector<int>{c.row}));
        EXPECT_EQ(run.sizes, (std::vector<double>{static_cast<double>(c.size)}));
        EXPECT_EQ(run.lists[0], allRows(c.data.rows()));
    }
}

TEST(SamplingApproach_DENDIS, SavedDavIsLargeClusterMeanExceptTheLast) {
    // k = 1: radius 100, the outlier (row 24) is split off. k = 2: clusters of 24 and 1 rows with
    // radii 40 and 0; dav[0] = 100 and (24/12 + 1) * 40 >= 100, so row 23 is split off; the large
    // mean is 40, the plain one 20. k = 3: clusters {0..11}, {24}, {12..23} with radii 11, 0, 11:
    // (12/12 + 1) * 11 < 40, the density phase ends, the run stops. R = 40 moves nothing; the
    // lone outlier is at most 1.25 rows and reported as size 0.
    const struct {
        const char* name;
        int capacity;
        std::vector<int> rows;
        std::vector<double> sizes;
        std::vector<double> dmax;
        std::vector<double> dav;
        std::vector<double> cost;
    } cases[] = {
        {"stopped by the end of the density phase",
         kPrototypeCapacity,
         {0, 24, 23},
         {12, 0, 12},
         {100.0, 40.0, 11.0},
         {100.0, 40.0, 22.0 / 3.0},
         {100.0, 960.0 / 25.0, 264.0 / 25.0}},
        {"stopped by the capacity",
         2,
         {0, 24},
         {24, 0},
         {100.0, 40.0},
         {100.0, 20.0},
         {100.0, 960.0 / 25.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runDendis(outlierData(), kOutlierGranularity, c.capacity);
        ASSERT_EQ(run.n, static_cast<int>(c.rows.size()));
        EXPECT_EQ(run.count, run.n);
        EXPECT_EQ(run.rows, c.rows);
        EXPECT_EQ(run.sizes, c.sizes);
        for (int j = 0; j < run.n; ++j) {
            SCOPED_TRACE(testing::Message() << "entry " << j);
            EXPECT_DOUBLE_EQ(run.param.dmax[at(j)], c.dmax[at(j)]);
            EXPECT_DOUBLE_EQ(run.param.dav[at(j)], c.dav[at(j)]);
            EXPECT_DOUBLE_EQ(run.param.cost[at(j)], c.cost[at(j)]);
        }
    }
    const RunResult run = runDendis(outlierData(), kOutlierGranularity);
    std::vector<int> low = allRows(12);
    std::vector<int> high;
    for (int r = 12; r <= 23; ++r) high.push_back(r);
    EXPECT_EQ(run.lists[0], low);
    EXPECT_EQ(run.lists[1], (std::vector<int>{24}));
    EXPECT_EQ(run.lists[2], high);
}

TEST(SamplingApproach_DENDIS, NoRowToChooseEndsTheRun) {
    // Seven rows at 0 and one at 10. k = 2: no cluster passes against dav[0] = 10, and in the
    // distance phase both radii are 0. The last iteration records nothing.
    const RunResult run = runDendis(column({0, 0, 0, 0, 0, 0, 0, 10}), 0.01);
    EXPECT_EQ(run.n, 2);
    EXPECT_EQ(run.count, 2);
    EXPECT_EQ(run.rows, (std::vector<int>{0, 7}));
    EXPECT_EQ(run.sizes, (std::vector<double>{7, 1}));
    EXPECT_EQ(run.param.dav[0], 10.0);
    EXPECT_EQ(run.param.dmax[1], 0.0);
    EXPECT_EQ(run.param.dav[1], 0.0);
    EXPECT_EQ(run.param.cost[1], 1e10);
}

TEST(SamplingApproachP_DENDIS, CopiesPrototypesAndSavesHistories) {
    std::string pattern = (fs::temp_directory_path() / "sampling_dendis_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string prefix = dir.string() + "/";
    const Matrix data = outlierData();
    for (const int save : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "save " << save);
        Matrix prototypeMatrix(kPrototypeRows, 1);
        std::vector<double> sizes(kPrototypeRows, -7);
        int count = kPrototypeCapacity;
        std::vector<std::string> unwritten;
        const int n = SamplingApproachP_DENDIS(data,
                                               25,
                                               1,
                                               kOutlierGranularity,
                                               prototypeMatrix,
                                               count,
                                               sizes,
                                               prefix,
                                               Options{1, 0, save},
                                               unwritten);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(head(sizes, 3), (std::vector<double>{12, 0, 12}));
        EXPECT_EQ(prototypeMatrix.at(0, 0), 0.0);
        EXPECT_EQ(prototypeMatrix.at(1, 0), 100.0);
        EXPECT_EQ(prototypeMatrix.at(2, 0), 40.0);
        EXPECT_TRUE(unwritten.empty());
        EXPECT_EQ(fs::exists(dir / "davDENDIS.txt"), save == 1);
    }
    EXPECT_EQ(readFile(dir / "dmaxDENDIS.txt"), "100.000000\n40.000000\n11.000000\n\n");
    EXPECT_EQ(readFile(dir / "davDENDIS.txt"), "100.000000\n40.000000\n7.333333\n\n");
    EXPECT_EQ(readFile(dir / "CostDENDIS.txt"), "100.000000\n38.400000\n10.560000\n\n");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace sampling
