// The library call: the same rows, weights, radii, cost and histories as the command line on the
// same data, its refusals, its limits, runs at once in two threads, and cancellation.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Binary.h"
#include "sampling/sampling.h"
#include "util/Reader.h"
#include "util/Writer.h"

namespace {

namespace fs = std::filesystem;
using namespace sampling::binary;
using sampling::Method;
using sampling::SampleOptions;
using sampling::SampleResult;

// The values of a data file as the command line reads them, row-major.
struct Values {
    // The value at row r, column c sits at r * cols + c, the layout `sampling::sample` takes, so
    // the three fields can be handed to it unchanged.
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// Goes through the library's own text reader, so the doubles given to the library call are what
// that reader makes of the text. The shape comes from the parsed data too, not from the caller.
Values valuesOf(const std::string& text) {
    const sampling::DataRead read = sampling::ReadDataText(text);
    Values out;
    out.rows = static_cast<std::size_t>(read.data.rows());
    out.cols = static_cast<std::size_t>(read.data.cols());
    for (int r = 0; r < read.data.rows(); ++r) {
        const auto row = read.data.row(r);
        out.values.insert(out.values.end(), row.begin(), row.end());
    }
    return out;
}

// Radii and history values share this one format. `AppendFixed` adds to the end of the string it
// is given, hence the fresh one here.
std::string fixed(double value) {
    std::string text;
    sampling::AppendFixed(text, value, 6, 0);
    return text;
}

// The files the command line writes, rebuilt from a library result.
std::string indexFile(const SampleResult& result) {
    // `indices`, `weights` and `radii` run in parallel, one entry per prototype. A prototype at
    // row 12 with weight 40 gives the line "12", tab, "40", tab and its radius.
    std::string text;
    for (std::size_t p = 0; p < result.indices.size(); ++p) {
        text += std::to_string(result.indices[p]) + "\t" + std::to_string(result.weights[p]) +
                "\t" + fixed(result.radii[p]) + "\n";
    }
    return text;
}

// Labels are written in row order with no row number, so line n belongs to row n, counted from 0.
// Each label is a position in `indices`, not a row of the data.
std::string assignFile(const SampleResult& result) {
    std::string text;
    for (const std::int64_t label : result.labels) text += std::to_string(label) + "\n";
    return text;
}

// A tab follows each value, the last of a row included, so lines end in a tab and a newline. The
// files are compared as whole strings, so that last tab counts.
std::string prototypeFile(const SampleResult& result) {
    std::string text;
    for (std::size_t p = 0; p < result.indices.size(); ++p) {
        for (int c = 0; c < result.cols; ++c) {
            sampling::AppendFixed(text, result.prototypes[p * static_cast<std::size_t>(result.cols) +
                                                           static_cast<std::size_t>(c)],
                                  4,
                                  6);
            text += '\t';
        }
        text += '\n';
    }
    return text;
}

// The file ends with one blank line after the values. An empty history therefore still gives a
// single newline, not an empty file.
std::string historyFile(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) text += fixed(value) + "\n";
    return text + "\n";
}

// Indexed by the method's number, so the order must follow `Method`: 0, 1, 2. These spellings go
// into the names of the output files.
const char* const kMethodNames[] = {"PROTRAS", "DENDIS", "DIDES"};
// The printed summary spells method 0 differently from the file names, so the two tables can't be
// merged.
const char* const kSummaryNames[] = {"PROTAS", "DENDIS", "DIDES"};

// One command-line run to repeat through the library. The granularity stays text so that the
// program gets exactly these characters, while the library gets the same text parsed. `method`
// must be 0 to 2, as it is passed on the command line, cast to `Method` and used as an index into
// both name tables.
struct SameAsCommandLine {
    const char* fixture;
    const char* granularity;
    int method;
    bool randomStart;
};

class ApiAgainstCommandLine : public testing::TestWithParam<SameAsCommandLine> {};

// Every file of a command-line run, rebuilt from the library's result on the values it read.
TEST_P(ApiAgainstCommandLine, GivesTheSameFilesAndSummary) {
    const SameAsCommandLine& row = GetParam();
    const fs::path input = fs::path(SAMPLING_FIXTURES) / row.fixture / "input" / "data.txt";
    const std::string text = readFile(input);
    // Must live until the last comparison, since the output files are read from it one by one. Its
    // destructor also clears up when an ASSERT leaves the test early.
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    // The program works on a copy because it writes its files into the run directory, which would
    // otherwise be the fixture's own folder.
    writeFile(run / "data.txt", text);
    // The file, the granularity and the method go by position, the rest by flag. `-i` and `-r`
    // must match `randomStart` and the seed 9 set in the options below, or the two runs would
    // start from different settings.
    const RunResult cli = runSampling({run,
                                       scratch.path(),
                                       {"data.txt",
                                        row.granularity,
                                        std::to_string(row.method),
                                        "-i",
                                        row.randomStart ? "1" : "0",
                                        "-r",
                                        "9",
                                        "-s",
                                        "1",
                                        "-w",
                                        "1",
                                        "-a",
                                        "1"}});
    // Stops the test here, as a failed run would only add a string of file mismatches that hide
    // the program's own message.
    ASSERT_EQ(cli.exitStatus, 0) << cli.out;

    const Values data = valuesOf(text);
    SampleOptions options;
    options.method = static_cast<Method>(row.method);
    options.granularity = std::strtod(row.granularity, nullptr);
    options.randomStart = row.randomStart;
    options.seed = 9;
    // The command line's limits: the first 100000 rows and 10 columns.
    options.maxRows = 100000;
    options.maxCols = 10;
    const SampleResult result = sampling::sample(data.values, data.rows, data.cols, options);

    const std::string name = kMethodNames[row.method];
    EXPECT_EQ(readFile(run / ("index" + name + ".txt")), indexFile(result));
    EXPECT_EQ(readFile(run / ("assign" + name + ".txt")), assignFile(result));
    EXPECT_EQ(readFile(run / ("out" + name + ".txt")), prototypeFile(result));
    EXPECT_EQ(readFile(run / ("dmax" + name + ".txt")), historyFile(result.dmax));
    EXPECT_EQ(readFile(run / ("dav" + name + ".txt")), historyFile(result.dav));
    EXPECT_EQ(readFile(run / ("Cost" + name + ".txt")), historyFile(result.costs));
    // `%lf` prints six decimals, so a granularity of 0.05 appears as 0.050000. The line takes the
    // shape and the count from the library's result, so a match also checks those against the
    // program.
    char summary[256];
    std::snprintf(summary,
                  sizeof summary,
                  "Sampling done %s(%lf):(%d,%d);%zu,%lf\n",
                  kSummaryNames[row.method],
                  *options.granularity,
                  result.rows,
                  result.cols,
                  result.indices.size(),
                  result.cost);
    // Searched for rather than compared whole, so the program may print other text around the
    // summary.
    EXPECT_NE(cli.out.find(summary), std::string::npos) << cli.out << "\n" << summary;
}

// Methods 0, 1 and 2 each run on a fixture of their own with the random start off and on. The last
// row adds a further fixture for method 2 with the random start on only.
INSTANTIATE_TEST_SUITE_P(Fixtures,
                         ApiAgainstCommandLine,
                         testing::Values(SameAsCommandLine{"clusters", "0.05", 0, false},
                                         SameAsCommandLine{"clusters", "0.05", 0, true},
                                         SameAsCommandLine{"dendis_outlier", "0.2", 1, false},
                                         SameAsCommandLine{"dendis_outlier", "0.2", 1, true},
                                         SameAsCommandLine{"dides_step_back", "0.05", 2, false},
                                         SameAsCommandLine{"dides_step_back", "0.05", 2, true},
                                         SameAsCommandLine{"twelve_columns", "0.01", 2, true}));

// Clustered rows from a fixed seed.
std::vector<double> clustered(std::size_t rows, std::size_t cols, unsigned seed) {
    // The standard fixes the numbers `mt19937` yields for a seed but not how `normal_distribution`
    // turns them into values, so the data repeat within one build but may differ between standard
    // libraries.
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> values;
    for (std::size_t r = 0; r < rows; ++r) {
        // Rows take turns among five centres, 0, 8, 16, 24 and 32, the same in each column: row 7
        // gives 7 % 5 = 2 and so 16. With noise of deviation 1 the groups lie well apart, and the
        // first rows of the data already touch all five.
        const double centre = static_cast<double>(r % 5) * 8.0;
        for (std::size_t c = 0; c < cols; ++c) values.push_back(centre + noise(generator));
    }
    return values;
}

// Checks the fields of one result against each other instead of against stored numbers, for the
// three methods in turn. Sizes are asserted first, because the later loops index with them.
TEST(sample, ResultHoldsTogether) {
    const std::vector<double> values = clustered(600, 3, 4);
    for (const Method method : {Method::protras, Method::dendis, Method::dides}) {
        SCOPED_TRACE(static_cast<int>(method));
        SampleOptions options;
        options.method = method;
        options.granularity = 0.05;
        options.seed = 2;
        const SampleResult result = sampling::sample(values, 600, 3, options);
        const std::size_t k = result.indices.size();
        ASSERT_GE(k, 1u);
        EXPECT_EQ(result.rows, 600);
        EXPECT_EQ(result.cols, 3);
        ASSERT_EQ(result.weights.size(), k);
        ASSERT_EQ(result.radii.size(), k);
        ASSERT_EQ(result.labels.size(), 600u);
        ASSERT_EQ(result.prototypes.size(), k * 3);
        EXPECT_EQ(result.dmax.size(), k);
        // Recounts the weights from the labels: entry p must equal the number of rows labelled p.
        // As each label is first checked to lie in 0 to k - 1, the weights also add up to 600.
        std::vector<std::int64_t> counted(k, 0);
        for (const std::int64_t label : result.labels) {
            ASSERT_GE(label, 0);
            ASSERT_LT(label, static_cast<std::int64_t>(k));
            ++counted[static_cast<std::size_t>(label)];
        }
        EXPECT_EQ(counted, result.weights);
        // Each prototype is its row, standardised with the reported statistics.
        for (std::size_t p = 0; p < k; ++p) {
            for (std::size_t c = 0; c < 3; ++c) {
                // `indices` holds row numbers of the input, so prototype p with index 10 has its
                // column 2 at values[10 * 3 + 2], that is values[32].
                const double raw = values[static_cast<std::size_t>(result.indices[p]) * 3 + c];
                // Compared exactly, so the reported mean and deviation must be the very doubles
                // used to standardise, not rounded copies, and the formula must keep this order of
                // operations.
                EXPECT_EQ(result.prototypes[p * 3 + c],
                          (raw - result.mean[c]) / result.deviation[c]);
            }
        }
    }
}

// Values whose squared differences underflow sample as their multiples by a power of two: the
// same standardised values, hence the same run to the last bit, and statistics scaled alike.
TEST(sample, TinyValuesSampleAsTheirMultiples) {
    const std::vector<double> values = clustered(600, 3, 4);
    for (const Method method : {Method::protras, Method::dendis, Method::dides}) {
        SampleOptions options;
        options.method = method;
        options.granularity = 0.05;
        options.seed = 2;
        const SampleResult expected = sampling::sample(values, 600, 3, options);
        // A difference of 1 scaled by 2^-500 squares to 2^-1000, still a normal double. At -520
        // the square, 2^-1040, is subnormal and may lose bits, and at -540 it would be 2^-1080,
        // below the smallest double, 2^-1074, and so turns to 0.
        for (const int exponent : {-500, -520, -540, -600, -900}) {
            SCOPED_TRACE(testing::Message()
                         << "method " << static_cast<int>(method) << ", values scaled by 2^"
                         << exponent);
            std::vector<double> tiny = values;
            // `ldexp` changes only the exponent, so no bits are lost while the result stays a
            // normal double. Even 2^-900 leaves room above the limit of 2^-1022.
            for (double& x : tiny) x = std::ldexp(x, exponent);
            const SampleResult result = sampling::sample(tiny, 600, 3, options);
            // Standardising divides the scale out again, so indices, labels, prototypes and cost
            // must match exactly, with no tolerance.
            EXPECT_EQ(result.indices, expected.indices);
            EXPECT_EQ(result.labels, expected.labels);
            EXPECT_EQ(result.prototypes, expected.prototypes);
            EXPECT_EQ(result.cost, expected.cost);
            for (std::size_t c = 0; c < 3; ++c) {
                // Mean and deviation are in the units of the data, so unlike the fields above they
                // carry the factor.
                EXPECT_EQ(result.mean[c], std::ldexp(expected.mean[c], exponent));
                EXPECT_EQ(result.deviation[c], std::ldexp(expected.deviation[c], exponent));
            }
        }
    }
}

// The rows of one command-line run on a fixture, as its index file.
std::string indexOfRun(const char* fixture, const std::vector<std::string>& arguments) {
    const fs::path input = fs::path(SAMPLING_FIXTURES) / fixture / "input" / "data.txt";
    // Removed on return, but only after the returned string has been read from it.
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    writeFile(run / "data.txt", readFile(input));
    std::vector<std::string> words = {"data.txt"};
    // The caller's words follow the file name, so they must begin with the granularity and then
    // the method number, as the last line relies on finding the method second.
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"-w", "1"});
    const RunResult cli = runSampling({run, scratch.path(), words});
    // EXPECT and not ASSERT, which can't be used in a function that returns a value. After a
    // failed run a missing index file reads as an empty string, so the caller's comparison still
    // goes ahead.
    EXPECT_EQ(cli.exitStatus, 0) << cli.out;
    const char* const names[] = {"indexPROTRAS.txt", "indexDENDIS.txt", "indexDIDES.txt"};
    // For arguments {"0.2", "0", ...} the second word gives 0 and so indexPROTRAS.txt.
    return readFile(run / names[std::stoi(arguments[1])]);
}

// Takes the same file that `indexOfRun` copies, so a library run on these values can be set beside
// that command-line run.
Values fixtureValues(const char* fixture) {
    return valuesOf(readFile(fs::path(SAMPLING_FIXTURES) / fixture / "input" / "data.txt"));
}

// Sorts a copy so that equal rows become neighbours: {4, 9, 4} turns into {4, 4, 9} and gives
// true. The result keeps its order.
bool repeatsARow(const SampleResult& result) {
    std::vector<std::int64_t> rows = result.indices;
    std::sort(rows.begin(), rows.end());
    return std::adjacent_find(rows.begin(), rows.end()) != rows.end();
}

// The library's DIDES draws never repeat a row, as the command line's with -u 1; without the
// setting they are the command line's own, repeats included.
TEST(sample, DistinctDrawsOrTheCommandLinesDraws) {
    const Values data = fixtureValues("dides_repeated_draws");
    // Pairs the library's setting with the words that should give the same draws. The granularity,
    // method 2 and seed 2 are repeated in the options below and must be changed together. Leaving
    // out `-u` and giving `-u 0` must come to the same thing.
    const struct {
        bool distinct;
        std::vector<std::string> arguments;
    } cases[] = {
        {true, {"0.01", "2", "-r", "2", "-u", "1"}},
        {false, {"0.01", "2", "-r", "2"}},
        {false, {"0.01", "2", "-r", "2", "-u", "0"}},
    };
    for (const auto& c : cases) {
        // Four words mean the case without `-u`. In the other two the last word is the value given
        // to `-u`.
        SCOPED_TRACE(c.arguments.size() == 4 ? "no -u" : c.arguments.back().c_str());
        SampleOptions options;
        options.method = Method::dides;
        options.granularity = 0.01;
        options.seed = 2;
        options.distinctDraws = c.distinct;
        const SampleResult result = sampling::sample(data.values, data.rows, data.cols, options);
        EXPECT_EQ(indexFile(result), indexOfRun("dides_repeated_draws", c.arguments));
        // Works both ways: the fixture and seed must really produce a repeated row when distinct
        // draws are off, or the case with them on would prove nothing.
        EXPECT_EQ(repeatsARow(result), !c.distinct);
    }
    // `distinctDraws` is left alone here, which pins down the library's default: no repeats.
    SampleOptions defaults;
    defaults.method = Method::dides;
    defaults.granularity = 0.01;
    defaults.seed = 2;
    EXPECT_FALSE(repeatsARow(sampling::sample(data.values, data.rows, data.cols, defaults)));
}

// -r and the library's seed take the same values, 0 to 4294967295, and give the same rows for
// each, past the int range too.
TEST(sample, SeedsGiveTheCommandLinesRows) {
    const Values data = fixtureValues("seed_largest");
    // Covers both ends and the step past `int`: 2147483647 is its largest value, 2147483648 the
    // first beyond it, and 4294967295 the largest 32-bit unsigned value.
    for (const unsigned seed : {0U, 1U, 2147483647U, 2147483648U, 3000000000U, 4294967295U}) {
        SCOPED_TRACE(seed);
        // The method is not set, while the command line is given method 0, so a change of the
        // library's default method would show up here.
        SampleOptions options;
        options.granularity = 0.2;
        options.seed = seed;
        const SampleResult result = sampling::sample(data.values, data.rows, data.cols, options);
        EXPECT_EQ(indexFile(result),
                  indexOfRun("seed_largest", {"0.2", "0", "-r", std::to_string(seed)}));
    }
}

// Runs once with limits on the full data and once without limits on data cut by hand, and expects
// the same outcome. Rows and columns past the limits must therefore not affect the run, the
// standardising included.
TEST(sample, LimitsTakeTheFirstRowsAndColumns) {
    const std::vector<double> values = clustered(300, 4, 8);
    SampleOptions limited;
    limited.maxRows = 120;
    limited.maxCols = 2;
    limited.randomStart = false;
    const SampleResult result = sampling::sample(values, 300, 4, limited);
    EXPECT_EQ(result.rows, 120);
    EXPECT_EQ(result.cols, 2);
    EXPECT_EQ(result.labels.size(), 120u);
    // The same run on a copy cut to that shape.
    std::vector<double> cut;
    for (std::size_t r = 0; r < 120; ++r) {
        // Row r starts at r * 4 in the uncut data, so row 3 gives values[12] and values[13] and
        // drops the two columns after them.
        cut.push_back(values[r * 4]);
        cut.push_back(values[r * 4 + 1]);
    }
    SampleOptions all;
    // 0 lifts a limit, so the cut data are used whole.
    all.maxRows = 0;
    all.maxCols = 0;
    all.randomStart = false;
    const SampleResult expected = sampling::sample(cut, 120, 2, all);
    EXPECT_EQ(result.indices, expected.indices);
    EXPECT_EQ(result.weights, expected.weights);
    EXPECT_EQ(result.cost, expected.cost);

    // A capacity caps the prototypes.
    SampleOptions capped;
    // With a granularity of 0 the run goes on until something else ends it. Here that is the
    // capacity, reached at 7 of the 300 rows.
    capped.granularity = 0.0;
    capped.capacity = 7;
    EXPECT_EQ(sampling::sample(values, 300, 4, capped).indices.size(), 7u);
}

TEST(sample, RefusesWithOneLineReasons) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Builds options that differ from the defaults only in what `set` changes, so that a refusal
    // can be put down to that one field.
    const auto with = [](auto set) {
        SampleOptions options;
        set(options);
        return options;
    };
    // Each case breaks one rule, and the reason must match word for word. Positions count from 0:
    // in a 2 x 2 table the third value is row 1, column 0. For "too few values", 2 x 2 needs 4 and
    // gets 3. For "too large", each value is finite, but 1e308 and -1e308 lie 2e308 apart, past
    // the largest double of about 1.8e308.
    const struct {
        const char* name;
        std::vector<double> values;
        std::size_t rows;
        std::size_t cols;
        SampleOptions options;
        const char* reason;
    } cases[] = {
        {"nan", {1.0, nan, 3.0, 4.0}, 2, 2, {}, "a value is not finite (row 0, column 1)"},
        {"infinite", {1.0, 2.0, -inf, 4.0}, 2, 2, {}, "a value is not finite (row 1, column 0)"},
        {"no rows", {}, 0, 3, {}, "empty data: no rows"},
        {"no columns", {}, 3, 0, {}, "empty data: no columns"},
        {"too large", {1e308, -1e308, 1e308}, 3, 1, {}, "values too large to standardise"},
        {"too few values", {1.0, 2.0, 3.0}, 2, 2, {}, "the data hold fewer values than rows x columns"},
        {"capacity",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.capacity = 0; }),
         "the prototype capacity must be at least 1"},
        {"row limit",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.maxRows = -1; }),
         "the row limit must be 0 (all) or more"},
        {"column limit",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.maxCols = -2; }),
         "the column limit must be 0 (all) or more"},
        {"method",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.method = static_cast<Method>(3); }),
         "unknown method 3"},
        {"nan granularity",
         {1.0, 2.0},
         2,
         1,
         with([nan](SampleOptions& o) { o.granularity = nan; }),
         "the granularity must be a finite number, 0 or more"},
        {"infinite granularity",
         {1.0, 2.0},
         2,
         1,
         with([inf](SampleOptions& o) { o.granularity = inf; }),
         "the granularity must be a finite number, 0 or more"},
        {"negative granularity",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.granularity = -1.0; }),
         "the granularity must be a finite number, 0 or more"},
        {"negative prototypes",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.prototypes = -1; }),
         "the number of prototypes must be 0 (none) or more"},
        {"no end",
         {1.0, 2.0},
         2,
         1,
         with([](SampleOptions& o) { o.granularity.reset(); }),
         "nothing ends the run: give a granularity, a number of prototypes or both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out instead of using EXPECT_THROW because the message is checked too. An
        // exception of another type isn't caught here and fails the test.
        try {
            static_cast<void>(sampling::sample(c.values, c.rows, c.cols, c.options));
            // Reached only when the call returns. The failure is recorded and the loop goes on
            // with the next case.
            ADD_FAILURE() << "no error";
        } catch (const sampling::Error& error) {
            EXPECT_STREQ(error.what(), c.reason);
        }
    }
    // A value not taking part is not looked at.
    SampleOptions firstColumn;
    firstColumn.maxCols = 1;
    // Row-major with two columns, so both NaNs fall in column 1, which the limit shuts out. Only
    // 1.0 and 2.0 take part.
    const std::vector<double> partly = {1.0, nan, 2.0, nan};
    EXPECT_NO_THROW(static_cast<void>(sampling::sample(partly, 2, 2, firstColumn)));
}

// Runs each method on data and limits chosen so that one condition is met first, then checks the
// reported reason both as a value and as its name.
TEST(sample, SaysWhyTheRunStopped) {
    using sampling::StopReason;
    const std::vector<double> blobs = clustered(600, 3, 4);
    const std::vector<double> squares = {0.0, 1.0, 4.0, 9.0, 16.0, 25.0};
    std::vector<double> repeated;
    // Makes 45 rows with just three distinct values, so a few prototypes leave no row at a
    // distance from them, long before the rows run out.
    for (const double value : {0.0, 1.0, 5.0}) repeated.insert(repeated.end(), 15, value);
    const std::vector<double> two = {0.0, 1.0};
    // An empty granularity and 0 prototypes each mean that this condition is off. A capacity of
    // 1999 exceeds the largest data set, 600 rows, so it can't be what stops a run. Where two
    // limits compete the nearer one wins: capacity 7 comes before 9 prototypes, and 100 prototypes
    // asked of six rows end with the rows. The data are held by pointer so that cases share them.
    const struct {
        const char* name;
        const std::vector<double>* values;
        std::size_t cols;
        Method method;
        std::optional<double> granularity;
        int prototypes;
        int capacity;
        StopReason expected;
        const char* named;
    } cases[] = {
        {"protras cost", &blobs, 3, Method::protras, 0.2, 0, 1999, StopReason::granularity,
         "granularity"},
        {"protras size", &blobs, 3, Method::protras, {}, 7, 1999, StopReason::prototypes,
         "prototypes"},
        {"protras capacity", &blobs, 3, Method::protras, 0.0, 9, 7, StopReason::capacity,
         "capacity"},
        {"protras rows", &squares, 1, Method::protras, 0.0, 0, 1999, StopReason::rows, "rows"},
        {"protras coincide", &repeated, 1, Method::protras, 0.0, 0, 1999, StopReason::coincide,
         "coincide"},
        {"dendis density", &blobs, 3, Method::dendis, 0.05, 0, 1999, StopReason::density,
         "density"},
        {"dendis size", &blobs, 3, Method::dendis, {}, 3, 1999, StopReason::prototypes,
         "prototypes"},
        {"dendis rows", &two, 1, Method::dendis, 0.1, 0, 1999, StopReason::rows, "rows"},
        {"dendis coincide", &repeated, 1, Method::dendis, 0.0, 0, 1999, StopReason::coincide,
         "coincide"},
        {"dides model", &blobs, 3, Method::dides, 0.05, 0, 1999, StopReason::model, "model"},
        {"dides capacity", &blobs, 3, Method::dides, 0.05, 0, 9, StopReason::capacity,
         "capacity"},
        {"dides size", &squares, 1, Method::dides, {}, 100, 1999, StopReason::rows, "rows"},
        {"dides coincide", &repeated, 1, Method::dides, 0.0, 0, 1999, StopReason::coincide,
         "coincide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleOptions options;
        options.method = c.method;
        options.granularity = c.granularity;
        options.prototypes = c.prototypes;
        options.capacity = c.capacity;
        options.seed = 3;
        // The row count follows from the length: 1800 values in 3 columns make 600 rows, and the
        // six squares in 1 column make 6.
        const SampleResult result =
            sampling::sample(*c.values, c.values->size() / c.cols, c.cols, options);
        EXPECT_EQ(result.stoppedBy, c.expected);
        EXPECT_STREQ(sampling::StopReasonName(result.stoppedBy), c.named);
    }
}

// Asking for 25 prototypes with no granularity must equal a run with granularity 0 and a capacity
// of 25. Both reach the same size but by different settings.
TEST(sample, PrototypesAloneRunToThatSize) {
    const std::vector<double> values = clustered(600, 3, 4);
    for (const Method method : {Method::protras, Method::dendis, Method::dides}) {
        SCOPED_TRACE(static_cast<int>(method));
        SampleOptions asked;
        asked.method = method;
        asked.granularity.reset();
        asked.prototypes = 25;
        asked.seed = 5;
        // Copied from `asked` so that the method and the seed can't differ, then changed only in
        // the three fields that end a run.
        SampleOptions byHand = asked;
        byHand.granularity = 0.0;
        byHand.prototypes = 0;
        byHand.capacity = 25;
        const SampleResult a = sampling::sample(values, 600, 3, asked);
        const SampleResult b = sampling::sample(values, 600, 3, byHand);
        EXPECT_EQ(a.indices, b.indices);
        EXPECT_EQ(a.cost, b.cost);
        EXPECT_EQ(a.indices.size(), 25u);
    }
}

// The four runs are done one after another first, and their results serve as the expected values
// for the same four done at once. State shared between calls inside the library could make them
// differ.
TEST(sample, RunsAtOnceInThreadsAsAlone) {
    std::vector<std::vector<double>> data;
    std::vector<SampleResult> alone;
    SampleOptions options;
    options.method = Method::dides;
    options.granularity = 0.02;
    for (unsigned seed = 0; seed < 4; ++seed) {
        data.push_back(clustered(2000, 3, seed));
        options.seed = seed;
        alone.push_back(sampling::sample(data.back(), 2000, 3, options));
    }
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves beneath them.
    std::vector<SampleResult> together(4);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while threads run. The
        // rest is captured by reference and, apart from `together`, only read.
        threads.emplace_back([&, t] {
            // A copy for each thread, since setting the seed on the shared options would be a data
            // race.
            SampleOptions own = options;
            own.seed = t;
            together[t] = sampling::sample(data[t], 2000, 3, own);
        });
    }
    // All threads must be joined before the results are read, which also makes their writes
    // visible here.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(together[t].indices, alone[t].indices);
        EXPECT_EQ(together[t].weights, alone[t].weights);
        EXPECT_EQ(together[t].cost, alone[t].cost);
    }
}

TEST(sample, StopsWhenCancelled) {
    const std::vector<double> values = clustered(100000, 4, 3);
    SampleOptions options;
    // With a granularity of 0 the run has no early end on these 100000 rows, which leaves time for
    // cancelling.
    options.granularity = 0.0;
    // Set before the first call, so each method must notice a flag that was already up. The
    // options hold its address, so it has to outlive the runs.
    std::atomic<bool> cancel{true};
    options.cancel = &cancel;
    for (const Method method : {Method::protras, Method::dendis, Method::dides}) {
        options.method = method;
        EXPECT_THROW(static_cast<void>(sampling::sample(values, 100000, 4, options)),
                     sampling::Cancelled);
    }
    // Asked from another thread while the run goes on.
    cancel = false;
    // The loop above left the method at DIDES, and the flag has to be lowered before the stopper
    // starts, or the run would be cancelled at once.
    options.method = Method::protras;
    // Raises the flag 10 milliseconds after starting, so the run must last longer than that to be
    // caught midway.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    EXPECT_THROW(static_cast<void>(sampling::sample(values, 100000, 4, options)),
                 sampling::Cancelled);
    // Needed before the thread object goes out of scope, as destroying a joinable `std::thread`
    // ends the program. EXPECT_THROW doesn't leave the test on failure, so this line is still
    // reached.
    stopper.join();
}

}  // namespace
