// Weighted rows: weights of 1 change nothing, a row of weight w acts as w copies of itself, any
// thread count gives the same run, the standardisation follows the weights or the statistics
// given, and unusable weights or statistics are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sampling/sampling.h"

namespace {

using sampling::Method;
using sampling::SampleOptions;
using sampling::SampleResult;

// Rows lie one after another, so column c of row r is values[r * cols + c], and values must hold
// rows * cols numbers before the set is sampled.
struct Data {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// Five clusters of rows on a grid of eighths: every sum of a few hundred of them is exact, so
// that a weighted sum and the sum of the copies agree to the last bit.
Data gridClusters(std::size_t rows, std::size_t cols, unsigned seed) {
    // The seed fixes the generator's stream, so a failure can be repeated. Another standard
    // library may turn that stream into other noise, which does no harm: the tests compare runs
    // with each other, not with stored numbers.
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.5);
    Data data{{}, rows, cols};
    for (std::size_t r = 0; r < rows; ++r) {
        // The centre depends on r % 5 alone: rows 0 to 4 get 0, 24, 8, 32 and 16, then the pattern
        // repeats. The columns of a row share it, so the clusters lie along the diagonal.
        const double centre = static_cast<double>((r * 3) % 5) * 8.0;
        for (std::size_t c = 0; c < cols; ++c) {
            // Eighths are exact in binary: noise of 1.3 becomes 10.4, is rounded to 10, and adds
            // 1.25 to the centre.
            data.values.push_back(centre + std::round(noise(generator) * 8.0) / 8.0);
        }
    }
    return data;
}

// Rows on a small lattice: many duplicates and distances that tie.
Data lattice(std::size_t rows) {
    // The three remainders repeat together after 7 * 5 * 2 = 70 rows, so 420 rows hold 70 distinct
    // points, six times each.
    Data data{{}, rows, 3};
    for (std::size_t r = 0; r < rows; ++r) {
        data.values.push_back(static_cast<double>(r % 7));
        data.values.push_back(static_cast<double>((r * 3) % 5));
        data.values.push_back(static_cast<double>(r % 2));
    }
    return data;
}

// One way of running the sampler. The name only labels a failure; optionsFor carries the other
// four fields into the options.
struct Setting {
    const char* name;
    Method method;
    double granularity;
    bool randomStart;
    bool postProcessing;
};

const Setting kSettings[] = {
    {"protras", Method::protras, 0.05, false, true},
    {"protras random start", Method::protras, 0.05, true, true},
    {"dendis", Method::dendis, 0.05, false, true},
    {"dendis random start", Method::dendis, 0.05, true, true},
    {"dides", Method::dides, 0.05, false, false},
    {"dides post-processing", Method::dides, 0.05, true, true},
};

SampleOptions optionsFor(const Setting& setting) {
    SampleOptions options;
    options.method = setting.method;
    options.granularity = setting.granularity;
    options.randomStart = setting.randomStart;
    options.postProcessing = setting.postProcessing;
    // Runs that are compared must draw the same random numbers, so the seed is a constant. With
    // differing seeds, the settings with a random start could begin from different rows.
    options.seed = 5;
    options.maxRows = 0;
    options.maxCols = 0;
    return options;
}

// Compares with no tolerance, down to the last bit of each distance. A NaN on both sides would
// still fail, since NaN does not equal itself. EXPECT_EQ carries on after a mismatch, so one
// failing run shows each field that differs.
void expectSameRun(const SampleResult& a, const SampleResult& b) {
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.weights, b.weights);
    EXPECT_EQ(a.weightTotals, b.weightTotals);
    EXPECT_EQ(a.radii, b.radii);
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_EQ(a.prototypes, b.prototypes);
    EXPECT_EQ(a.cost, b.cost);
    EXPECT_EQ(a.dmax, b.dmax);
    EXPECT_EQ(a.dav, b.dav);
    EXPECT_EQ(a.costs, b.costs);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.deviation, b.deviation);
}

TEST(Weights, OfOneChangeNothing) {
    const Data sets[] = {gridClusters(500, 3, 11), lattice(420)};
    for (const Data& data : sets) {
        const std::vector<double> ones(data.rows, 1.0);
        for (const Setting& setting : kSettings) {
            SCOPED_TRACE(std::string(setting.name) + ", " + std::to_string(data.rows) + " rows");
            const SampleOptions plain = optionsFor(setting);
            SampleOptions weighted = plain;
            weighted.weights = ones;
            const SampleResult expected =
                sampling::sample(data.values, data.rows, data.cols, plain);
            expectSameRun(sampling::sample(data.values, data.rows, data.cols, weighted), expected);
            // Without weights a row counts as 1, so a prototype's total must be its plain row
            // count. The counts are converted to double to be comparable with the totals.
            std::vector<double> counts(expected.weights.begin(), expected.weights.end());
            EXPECT_EQ(expected.weightTotals, counts);
        }
    }
}

// A row of integer weight w against w copies of it, side by side. Both are standardised with the
// same given statistics, so that they see the same values. The starts are the deterministic one:
// a random start draws among the rows, whose number differs. The DIDES post-processing draws
// its new prototypes among the rows of a cluster, so it cannot agree either.
TEST(Weights, RowOfWeightWActsAsWCopies) {
    const Data data = gridClusters(150, 2, 3);
    std::vector<double> weights;
    Data copies{{}, 0, data.cols};
    std::vector<std::int64_t> original;  // by row of the copies, the row it copies
    for (std::size_t r = 0; r < data.rows; ++r) {
        // The weights run 1, 4, 3, 2 and repeat, ten copies for four rows, so the 150 rows become
        // 375.
        const int w = 1 + static_cast<int>((r * 7) % 4);
        weights.push_back(w);
        for (int c = 0; c < w; ++c) {
            // Copies of a row stay together and in the order of the originals, so original never
            // decreases: it begins 0, 1, 1, 1, 1, 2, 2, 2, 3, 3.
            copies.values.insert(copies.values.end(),
                                 data.values.begin() + static_cast<std::ptrdiff_t>(r * data.cols),
                                 data.values.begin() +
                                     static_cast<std::ptrdiff_t>((r + 1) * data.cols));
            original.push_back(static_cast<std::int64_t>(r));
        }
    }
    copies.rows = original.size();
    // With deviations that are powers of two, standardising the grid values is exact: the first
    // column becomes multiples of 1/32, the second multiples of 1/64. Inexact values could make a
    // weighted sum and a sum of copies round differently.
    const std::vector<double> mean = {12.0, 10.0};
    const std::vector<double> deviation = {4.0, 8.0};
    const Setting settings[] = {
        {"protras", Method::protras, 0.02, false, false},
        {"dendis", Method::dendis, 0.05, false, false},
        {"dides", Method::dides, 0.02, false, false},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        SampleOptions options = optionsFor(setting);
        options.mean = mean;
        options.deviation = deviation;
        // The copies must be sampled before the weights go into the shared options: there is one
        // weight per row of data, which does not match the 375 rows of copies.
        const SampleResult repeated =
            sampling::sample(copies.values, copies.rows, copies.cols, options);
        options.weights = weights;
        const SampleResult weighted = sampling::sample(data.values, data.rows, data.cols, options);
        // Away from the limit of N - 1 prototypes, where the two would stop apart.
        ASSERT_LT(weighted.indices.size() + 1, data.rows);
        // More than three prototypes are required, so that the comparisons below cover several
        // choices after the start.
        ASSERT_GT(weighted.indices.size(), 3u);
        std::vector<std::int64_t> chosen;
        for (const std::int64_t row : repeated.indices) {
            // The repeated run reports rows of copies, so they are mapped back before comparing:
            // copy 6 stands for row 2.
            chosen.push_back(original[static_cast<std::size_t>(row)]);
        }
        EXPECT_EQ(weighted.indices, chosen);
        // A row of weight 4 must add 4 to its prototype's total, just as its four copies add 4 to
        // the count in the other run.
        EXPECT_EQ(weighted.weightTotals,
                  std::vector<double>(repeated.weights.begin(), repeated.weights.end()));
        EXPECT_EQ(weighted.radii, repeated.radii);
        EXPECT_EQ(weighted.cost, repeated.cost);
        EXPECT_EQ(weighted.prototypes, repeated.prototypes);
        EXPECT_EQ(weighted.dmax, repeated.dmax);
        EXPECT_EQ(weighted.dav, repeated.dav);
        EXPECT_EQ(weighted.costs, repeated.costs);
        for (std::size_t row = 0; row < copies.rows; ++row) {
            const auto of = static_cast<std::size_t>(original[row]);
            // Each copy must carry the label of its original, so copies of one row may not be
            // split between prototypes.
            ASSERT_EQ(repeated.labels[row], weighted.labels[of]);
        }
    }
}

// Weights that are not whole numbers, so that their sums round: threads must take them from the
// cluster sizes in the one order a single thread does. Enough rows for the passes to be shared
// out and for the first pass's moves to be merged over the team.
TEST(Weights, ThreadCountsGiveTheSameRun) {
    const Data data = gridClusters(40000, 3, 7);
    std::vector<double> weights;
    for (std::size_t r = 0; r < data.rows; ++r) {
        weights.push_back(0.1 + static_cast<double>((r * 37) % 100) / 7.0);
    }
    const Setting settings[] = {
        {"protras to the capacity", Method::protras, 0.0, false, false},
        {"dendis", Method::dendis, 0.01, false, false},
        {"dides post-processing", Method::dides, 0.01, true, true},
    };
    for (const Setting& setting : settings) {
        SampleOptions options = optionsFor(setting);
        options.weights = weights;
        const SampleResult single = sampling::sample(data.values, data.rows, data.cols, options);
        for (const int threads : {2, 7}) {
            SCOPED_TRACE(std::string(setting.name) + ", " + std::to_string(threads) + " threads");
            options.threads = threads;
            expectSameRun(sampling::sample(data.values, data.rows, data.cols, options), single);
        }
    }
}

TEST(Weights, StandardiseWithTheWeightsOrTheStatisticsGiven) {
    // Weighted statistics: those of the rows repeated.
    const std::vector<double> values = {1.0, 10.0, 2.0, 10.0, 4.0, 10.0};
    // The first column counts as 1, 1, 2, 4: its mean is 8 / 4 = 2 and its variance (1 + 1 + 0 +
    // 4) / 4 = 1.5. The divisor is the total weight 4, not the three rows. The second column is
    // constant, hence a deviation of 0.
    const std::vector<double> weights = {2.0, 1.0, 1.0};
    SampleOptions options;
    options.weights = weights;
    const SampleResult weighted = sampling::sample(values, 3, 2, options);
    EXPECT_EQ(weighted.mean, (std::vector<double>{2.0, 10.0}));
    EXPECT_EQ(weighted.deviation[0], std::sqrt(1.5));
    EXPECT_EQ(weighted.deviation[1], 0.0);

    // Given statistics are used as they are, a deviation of 0 giving 0.0.
    SampleOptions given;
    const std::vector<double> mean = {1.0, 3.0};
    // The second column holds 10 against a given mean of 3, so dividing by its deviation of 0
    // would give infinity; the loop below expects 0.0 instead.
    const std::vector<double> deviation = {0.5, 0.0};
    given.mean = mean;
    given.deviation = deviation;
    given.randomStart = false;
    const SampleResult result = sampling::sample(values, 3, 2, given);
    EXPECT_EQ(result.mean, mean);
    EXPECT_EQ(result.deviation, deviation);
    for (std::size_t p = 0; p < result.indices.size(); ++p) {
        // Indices point into the raw rows while prototypes hold standardised values, two per
        // prototype. Raw 4 must appear as (4 - 1) / 0.5 = 6.
        const double raw = values[static_cast<std::size_t>(result.indices[p]) * 2];
        EXPECT_EQ(result.prototypes[p * 2], (raw - 1.0) / 0.5);
        EXPECT_EQ(result.prototypes[p * 2 + 1], 0.0);
    }
}

// Equal weights, whatever their size, give every row the same say: the standardisation is the
// unweighted one to the last bit, down to the smallest normal weight.
TEST(Weights, EqualWeightsGiveTheUnweightedStatistics) {
    std::mt19937 generator(0);
    std::normal_distribution<double> normal;
    Data data{{}, 50, 3};
    for (std::size_t i = 0; i < data.rows * data.cols; ++i) {
        data.values.push_back(normal(generator));
    }
    SampleOptions plain;
    plain.seed = 1;
    plain.granularity = 0.1;
    const SampleResult expected = sampling::sample(data.values, data.rows, data.cols, plain);
    for (const double w : {std::numeric_limits<double>::min(), 1e-300, 1e-160, 1.0 / 3.0, 0.3, 7.0,
                           1e10}) {
        SCOPED_TRACE(testing::Message() << "weight " << w);
        const std::vector<double> weights(data.rows, w);
        SampleOptions weighted = plain;
        weighted.weights = weights;
        const SampleResult result = sampling::sample(data.values, data.rows, data.cols, weighted);
        EXPECT_EQ(result.mean, expected.mean);
        EXPECT_EQ(result.deviation, expected.deviation);
        EXPECT_EQ(result.prototypes.size(), result.indices.size() * data.cols);
    }
}

// Unequal weights scaled by a power of two weigh the rows alike: tiny ones give the statistics
// of their multiples to the last bit, though their products with small values are subnormal.
TEST(Weights, TinyWeightsWeighLikeTheirMultiples) {
    const Data data = gridClusters(60, 2, 5);
    std::vector<double> values = data.values;
    for (double& x : values) x = std::ldexp(x, -60);
    std::vector<double> weights;
    for (std::size_t r = 0; r < data.rows; ++r) weights.push_back(static_cast<double>(r % 4 + 1));
    SampleOptions options;
    options.method = Method::dides;
    options.postProcessing = false;
    options.seed = 3;
    options.weights = weights;
    const SampleResult expected = sampling::sample(values, data.rows, data.cols, options);
    for (const int exponent : {-900, -960, -1000}) {
        SCOPED_TRACE(testing::Message() << "weights scaled by 2^" << exponent);
        std::vector<double> tiny = weights;
        for (double& w : tiny) w = std::ldexp(w, exponent);
        SampleOptions scaled = options;
        scaled.weights = tiny;
        const SampleResult result = sampling::sample(values, data.rows, data.cols, scaled);
        EXPECT_EQ(result.mean, expected.mean);
        EXPECT_EQ(result.deviation, expected.deviation);
        EXPECT_EQ(result.prototypes.size(), result.indices.size() * data.cols);
    }
}

TEST(Weights, UnusableWeightsOrStatisticsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {1.0, 2.0, 3.0, 4.0, 5.0, 7.0};
    const std::string notPositive = "a weight is not a positive finite number";
    const std::string notUsable = "a given mean or deviation is not usable";
    const std::string mustBe = ": it must be finite, the deviation 0 or more";
    const std::string stretched = "a value lies more than 1e6 deviations from the mean ";
    const std::string far = " once standardised: the weights or the statistics given stretch "
                               "the data too far";
    const struct {
        const char* name;
        std::vector<double> weights;
        std::vector<double> mean;
        std::vector<double> deviation;
        std::string reason;
    } cases[] = {
        {"too few weights", {1.0, 1.0}, {}, {}, "the weights number 2, not one per row (3)"},
        {"zero weight", {1.0, 0.0, 1.0}, {}, {}, notPositive + " (row 1)"},
        {"negative weight", {-1.0, 1.0, 1.0}, {}, {}, notPositive + " (row 0)"},
        {"nan weight", {1.0, 1.0, nan}, {}, {}, notPositive + " (row 2)"},
        {"infinite weight", {inf, 1.0, 1.0}, {}, {}, notPositive + " (row 0)"},
        {"subnormal weight",
         {1.0, 5e-324, 1.0},
         {},
         {},
         "a weight is below the smallest normal double, 2.2250738585072014e-308 (row 1)"},
        {"subnormal weights alike",
         {1e-320, 1e-320, 1e-320},
         {},
         {},
         "a weight is below the smallest normal double, 2.2250738585072014e-308 (row 0)"},
        {"weights overflow",
         {1e308, 1e308, 1.0},
         {},
         {},
         "the weights add up to more than 2^53 rows"},
        {"stretched by weights", {1.0, 1e14, 1.0}, {}, {}, stretched + "(row 0, column 0)" + far},
        {"stretched by statistics",
         {},
         {0.0, 0.0},
         {1e-7, 1.0},
         stretched + "(row 0, column 0)" + far},
        {"mean alone", {}, {0.0, 0.0}, {}, "means and deviations are given together or not at all"},
        {"statistics count",
         {},
         {0.0},
         {1.0},
         "the means and deviations number 1 and 1, not one per column taking part (2)"},
        {"negative deviation",
         {},
         {0.0, 0.0},
         {1.0, -1.0},
         notUsable + " (column 1)" + mustBe},
        {"nan mean",
         {},
         {nan, 0.0},
         {1.0, 1.0},
         notUsable + " (column 0)" + mustBe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleOptions options;
        options.weights = c.weights;
        options.mean = c.mean;
        options.deviation = c.deviation;
        try {
            static_cast<void>(sampling::sample(values, 3, 2, options));
            ADD_FAILURE() << "no error";
        } catch (const sampling::Error& error) {
            EXPECT_EQ(error.what(), c.reason);
        }
    }
}

}  // namespace
