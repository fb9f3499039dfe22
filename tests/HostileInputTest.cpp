// Files that other programs produce, and degenerate data, run through the real binary with every
// method. Each run must end either as a sound run (tests/OutputCheck.h: the prototype file matches
// the summary line, every value is finite, every prototype is a row of the standardised data) or
// as a clean failure: one message line, "error", exit status 1 and nothing written.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Binary.h"
#include "OutputCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using namespace sampling::binary;

constexpr const char* kMethodNames[] = {"PROTRAS", "DENDIS", "DIDES"};

struct Outcome {
    RunResult result;
    std::string problem;               ///< what checkRun found wrong, empty when sound
    std::vector<std::string> written;  ///< files left beside the data file
};

// One run on `data` in a fresh directory, given as the prefix so that the histories are saved.
Outcome runOn(const std::string& data,
              int method,
              const std::string& granularity,
              const std::string& start,
              const std::string& postProcessing = "1") {
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    writeFile(run / "data.txt", data);
    Outcome outcome;
    outcome.result = runSampling(
        {run, scratch.path(), savedRunArguments(method, granularity, start, postProcessing)});
    const std::string name = kMethodNames[method];
    outcome.problem = sampling::check::checkRun(
        outcome.result.out,
        outcome.result.exitStatus,
        run,
        {"normdata.txt", "out" + name + ".txt", name, true, "", {"data.txt"}});
    for (const fs::directory_entry& entry : fs::directory_iterator(run)) {
        if (entry.path().filename() != "data.txt") {
            outcome.written.push_back(entry.path().filename().string());
        }
    }
    std::sort(outcome.written.begin(), outcome.written.end());
    return outcome;
}

std::vector<std::string> outputsOf(int method) {
    const std::string name = kMethodNames[method];
    std::vector<std::string> files = {"Cost" + name + ".txt",
                                      "dav" + name + ".txt",
                                      "dmax" + name + ".txt",
                                      "normdata.txt",
                                      "out" + name + ".txt"};
    std::sort(files.begin(), files.end());
    return files;
}

// The prototype count of the summary line, or -1 without one.
int prototypeCount(const std::string& out) {
    sampling::check::Summary summary;
    return sampling::check::parseSummary(out, summary) ? summary.count : -1;
}

void expectSoundRun(const Outcome& outcome, int method, const std::string& err = "") {
    EXPECT_EQ(outcome.result.exitStatus, 0) << outcome.result.out;
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(outcome.result.err, err);
    EXPECT_EQ(outcome.written, outputsOf(method)) << "files written";
}

// A few hundred bytes of every value, the same on every run.
std::string binaryGarbage() {
    std::string bytes;
    std::uint32_t state = 12345u;
    for (int i = 0; i < 400; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string wideRow(int values, int offset) {
    std::string line;
    for (int j = 0; j < values; ++j) line += std::to_string(j * j + offset) + " ";
    return line + "\n";
}

const std::string kRows = "1 2\n3 5\n4 1\n7 7\n2 9\n";

struct HostileCase {
    const char* name;
    std::string data;
    /// The line printed before "error", or empty for a run, whose shape is then "file read".
    std::string message;
    std::string fileRead = "";
    /// What the run writes on standard error: the reason of a failure, or a notice.
    std::string err = "";
};

const std::string kIntegrity = "problem in reading ./data.txt (data integrity)";
const std::string kBadValue = "problem in reading the data in ./data.txt";
const std::string kEmpty = "problem in reading ./data.txt empty file?";

const std::vector<HostileCase> kHostileCases = {
    // Exports with headers, separators and line ends of other programs.
    {"HeaderLine",
     "x y\n" + kRows,
     kIntegrity,
     "",
     "sampling: ./data.txt:1: \"x y\" is not numbers (a header line\? remove it)\n"},
    {"ByteOrderMark",
     "\xEF\xBB\xBF" + kRows,
     kIntegrity,
     "",
     "sampling: ./data.txt:1: the file starts with a byte order mark (UTF-8 BOM); remove it, or "
     "give -f csv, which skips it\n"},
    {"CommaSeparated",
     "1,2\n3,5\n4,1\n",
     kBadValue,
     "",
     "sampling: ./data.txt:1: column 1: \"1,2\" holds more than one number; comma-separated "
     "values are read with -f csv\n"},
    {"SemicolonSeparated",
     "1;2\n3;5\n",
     kBadValue,
     "",
     "sampling: ./data.txt:1: column 1: \"1;2\" holds more than one number\n"},
    {"DecimalComma",
     "1,5 2,5\n3,5 4,5\n",
     kBadValue,
     "",
     "sampling: ./data.txt:1: column 1: \"1,5\" holds more than one number; comma-separated "
     "values are read with -f csv\n"},
    {"QuotedValues",
     "\"1\" \"2\"\n\"3\" \"5\"\n",
     kEmpty,
     "",
     "sampling: ./data.txt:1: no line begins with a number: \"\"1\" \"2\"\"; quoted values are "
     "read with -f csv, as comma-separated values\n"},
    {"CommentAfterValues",
     "1 2 # a\n3 5 # b\n",
     kBadValue,
     "",
     "sampling: ./data.txt:1: \"# a\" follows the row's 2 values\n"},
    {"TabSeparated", "1\t2\n3\t5\n4\t1\n", "", "(3,2)"},
    {"WindowsLineEnds", "1 2\r\n3 5\r\n4 1\r\n", "", "(3,2)"},
    // Lines ended by CR alone are one line whose tokens hold two numbers each.
    {"CarriageReturnLineEnds",
     "1 2\r3 5\r4 1\r",
     kBadValue,
     "",
     "sampling: ./data.txt:1: a carriage return inside the line (lines ended by CR alone are "
     "read as one)\n"},
    {"CarriageReturnLineEndsAfterBlanks",
     "1 2 \r3 5 \r4 1 \r",
     kBadValue,
     "",
     "sampling: ./data.txt:1: a carriage return inside the line (lines ended by CR alone are "
     "read as one)\n"},
    {"Utf16Text",
     "1\0 \0002\0\n\0003\0 \0004\0\n\0"s,
     kIntegrity,
     "",
     "sampling: ./data.txt:2: 0 values where the first line has 1: \"\" followed by a NUL byte "
     "(UTF-16 text? convert it to UTF-8, for instance with iconv -f UTF-16 -t UTF-8)\n"},
    // Missing, misplaced and non-finite values.
    {"MissingValue",
     "1 2\n3\n4 1\n",
     kIntegrity,
     "",
     "sampling: ./data.txt:2: 1 value where the first line has 2: \"3\"\n"},
    {"MissingValueMarker",
     "1 2\n3 NA\n4 1\n",
     kIntegrity,
     "",
     "sampling: ./data.txt:2: 1 value where the first line has 2: \"3 NA\"\n"},
    {"FirstLineShorter",
     "1\n3 5\n4 1\n",
     kIntegrity,
     "",
     "sampling: ./data.txt:2: 2 values where the first line has 1: \"3 5\"\n"},
    {"TruncatedLastLine",
     kRows + "5",
     kIntegrity,
     "",
     "sampling: ./data.txt:6: 1 value where the first line has 2: \"5\"\n"},
    {"NoFinalLineFeed", "1 2\n3 5\n4 1", "", "(3,2)"},
    {"TwoNumbersInOneToken",
     "1 2\n3-5 4\n4 1\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 1: \"3-5\" holds more than one number\n"},
    {"TwoNumbersInTheLastRow",
     "1 2\n3-5 4\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 1: \"3-5\" holds more than one number\n"},
    {"TwoNumbersAroundJunkInTheLastRow",
     "1 2\n3 4/5\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 2: \"4/5\" holds more than one number\n"},
    {"NumberWithTrailingLetters",
     "1 2\n1.0abc 5\n4 1\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 1: \"1.0abc\" is not a number\n"},
    {"NulByte",
     "1 2\n3\0 5\n4 1\n"s,
     kIntegrity,
     "",
     "sampling: ./data.txt:2: 1 value where the first line has 2: \"3\" followed by a NUL byte "
     "(UTF-16 text? convert it to UTF-8, for instance with iconv -f UTF-16 -t UTF-8)\n"},
    {"NulPadding", kRows + std::string(4096, '\0'), "", "(5,2)"},
    {"NotANumber",
     "1 2\nnan 5\n4 1\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 1: \"nan\" is not a finite number\n"},
    {"Infinity",
     "1 2\n3 -inf\n4 1\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 2: \"-inf\" is not a finite number\n"},
    {"Overflow",
     "1 2\n3 1e400\n4 1\n",
     kBadValue,
     "",
     "sampling: ./data.txt:2: column 2: \"1e400\" is not a finite number\n"},
    {"HugeValues",
     "1e308 2\n-1e308 5\n1e308 1\n",
     "problem in standardising the data in ./data.txt (values too large)"},
    {"SubnormalValues", "1e-320 2\n3e-320 5\n2e-320 1\n", "", "(3,2)"},
    {"LeadingPlus", "+1 2\n3 +5\n4 1\n", "", "(3,2)"},
    {"HexadecimalFloats", "0x1p-2 2\n0x10 5\n4 0x1.8p1\n", "", "(3,2)"},
    // Blank lines: up to 9 characters end the data, longer ones are lines without values.
    {"ShortBlankLineEndsTheData",
     "1 2\n3 5\n        \n4 1\n",
     "",
     "(2,2)",
     "sampling: ./data.txt:3: a blank line ends the data here; 1 line with text after it is not "
     "read\n"},
    {"LongBlankLineInTheData",
     "1 2\n3 5\n          \n4 1\n",
     kIntegrity,
     "",
     "sampling: ./data.txt:3: 0 values where the first line has 2 (a blank line of 10 characters "
     "or more does not end the data)\n"},
    {"EmptyFile", "", kEmpty, "", "sampling: ./data.txt: the file holds no data\n"},
    {"OnlyLineFeeds",
     "\n\n\n",
     kEmpty,
     "",
     "sampling: ./data.txt:1: the first line is blank, and a blank line ends the data\n"},
    {"BinaryGarbage",
     binaryGarbage(),
     kEmpty,
     "",
     "sampling: ./data.txt:1: no line begins with a number: \"\?\?\?\?\?>\?\? "
     "\?i\?&Re~\?\?D\?\?Z[}\?\?\?^\?\?d\?\?\?G\?\?\?R[...\"\n"},
    // Shapes and sizes.
    {"OneRow", "1 2\n", "", "(1,2)"},
    {"OneColumn", "1\n3\n4\n7\n2\n", "", "(5,1)"},
    {"HundredColumns",
     wideRow(100, 0) + wideRow(100, 3) + wideRow(100, 1),
     "",
     "(3,100)",
     "sampling: ./data.txt: 100 columns, of which the first 10 take part (-c 0 takes them all)\n"},
    {"HundredAndOneColumns",
     wideRow(101, 0) + wideRow(101, 1),
     "problem in reading ./data.txt (more than 100 values per row)",
     "",
     "sampling: ./data.txt:1: 101 values per row, more than the 100 a row may hold (-c 0 lifts "
     "the limit)\n"},
    {"MegabyteOfBlanksBeforeTheValues", std::string(1 << 20, ' ') + kRows, "", "(5,2)"},
    {"MegabyteLineOfValues",
     [] {
         std::string line;
         while (line.size() < (1u << 20)) line += "1.5 ";
         return line + "\n";
     }(),
     "problem in reading ./data.txt (more than 100 values per row)",
     "",
     "sampling: ./data.txt:1: 262144 values per row, more than the 100 a row may hold (-c 0 lifts "
     "the limit)\n"},
};

struct HostileRun {
    const HostileCase* input;
    int method;
};

class HostileInput : public testing::TestWithParam<HostileRun> {};

TEST_P(HostileInput, EndsAsARunOrACleanFailure) {
    const HostileCase& c = *GetParam().input;
    const int method = GetParam().method;
    for (const char* start : {"0", "1"}) {
        SCOPED_TRACE(std::string("-i ") + start);
        const Outcome outcome = runOn(c.data, method, "0.2", start);
        if (c.message.empty()) {
            expectSoundRun(outcome, method, c.err);
            EXPECT_NE(outcome.result.out.find("file read " + c.fileRead + "\n"), std::string::npos)
                << outcome.result.out;
        } else {
            EXPECT_EQ(outcome.result.exitStatus, 1);
            EXPECT_EQ(outcome.problem, "");
            const std::string tail = "\n" + c.message + "\nerror";
            EXPECT_TRUE(outcome.result.out.ends_with(tail)) << outcome.result.out;
            EXPECT_EQ(outcome.result.err, c.err);
            EXPECT_EQ(outcome.written, std::vector<std::string>()) << "files written";
        }
    }
}

std::vector<HostileRun> hostileRuns() {
    std::vector<HostileRun> runs;
    for (const HostileCase& c : kHostileCases) {
        for (int method = 0; method < 3; ++method) runs.push_back({&c, method});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Inputs,
                         HostileInput,
                         testing::ValuesIn(hostileRuns()),
                         [](const testing::TestParamInfo<HostileRun>& info) {
                             return std::string(info.param.input->name) +
                                    kMethodNames[info.param.method];
                         });

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

std::string alternating(const std::string& a, const std::string& b, int rows) {
    std::string text;
    for (int i = 0; i < rows; ++i) text += (i % 2 == 0) ? a : b;
    return text;
}

// 40 distinct values, unevenly spread, after an optional constant column.
std::string distinctValues(const std::string& before) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += before + std::to_string((i * i * 7) % 101) + "." + std::to_string(i) + "\n";
    }
    return text;
}

const std::map<std::string, std::string>& degenerateData() {
    static const std::map<std::string, std::string> data = {
        {"OneRow", "1 2\n"},
        {"TwoRows", "1 2\n3 4\n"},
        {"IdenticalRows", repeated("5 5\n", 50)},
        {"TwoValuesRepeated", alternating("9 3\n", "1 1\n", 60)},
        {"OneColumn", distinctValues("")},
        {"ConstantColumnBesideAVaryingOne", distinctValues("7 ")},
    };
    return data;
}

// Prototype counts of one method with the deterministic and the random start.
struct Counts {
    int deterministic;
    int random;
};

// Degenerate data at hostile granularities, with the prototype counts of PROTRAS, DENDIS and DIDES.
// DENDIS keeps splitting a large cluster of radius 0 while the mean radius it is compared with is
// 0 too (always for a NaN granularity), taking identical rows until the cluster is small.
// DIDES builds no model at a granularity of 1 or more and runs on to N - 1 prototypes.
struct DegenerateCase {
    const char* data;
    std::vector<const char*> granularities;
    Counts counts[3];
};

const std::vector<const char*> kAll = {"0", "-1", "nan", "0.1", "1", "10", "inf", "1e300"};
const std::vector<const char*> kCoarse = {"1", "10", "inf", "1e300"};

const std::vector<DegenerateCase> kDegenerateCases = {
    {"OneRow", kAll, {{1, 1}, {1, 1}, {1, 1}}},
    {"TwoRows", kAll, {{1, 1}, {1, 1}, {1, 1}}},
    {"IdenticalRows", {"0", "-1", "nan", "0.1"}, {{1, 1}, {46, 46}, {1, 1}}},
    {"IdenticalRows", kCoarse, {{1, 1}, {1, 1}, {1, 1}}},
    {"TwoValuesRepeated", {"0", "-1", "0.1"}, {{2, 2}, {2, 2}, {2, 2}}},
    {"TwoValuesRepeated", {"nan"}, {{2, 2}, {52, 52}, {2, 2}}},
    {"TwoValuesRepeated", {"1"}, {{2, 2}, {1, 1}, {2, 2}}},
    {"TwoValuesRepeated", {"10", "inf", "1e300"}, {{1, 1}, {1, 1}, {2, 2}}},
    {"OneColumn", {"0", "-1", "nan"}, {{39, 39}, {12, 10}, {39, 39}}},
    {"OneColumn", {"0.1"}, {{14, 14}, {12, 10}, {39, 39}}},
    {"OneColumn", {"1"}, {{3, 3}, {1, 1}, {39, 39}}},
    {"OneColumn", {"10", "inf", "1e300"}, {{1, 1}, {1, 1}, {39, 39}}},
    // The constant column standardises to 0 and changes nothing.
    {"ConstantColumnBesideAVaryingOne", {"0", "-1", "nan"}, {{39, 39}, {12, 10}, {39, 39}}},
    {"ConstantColumnBesideAVaryingOne", {"0.1"}, {{14, 14}, {12, 10}, {39, 39}}},
    {"ConstantColumnBesideAVaryingOne", {"1"}, {{3, 3}, {1, 1}, {39, 39}}},
    {"ConstantColumnBesideAVaryingOne", {"10", "inf", "1e300"}, {{1, 1}, {1, 1}, {39, 39}}},
};

struct DegenerateRun {
    const char* data;
    const char* granularity;
    const Counts* counts;  ///< three, one per method
};

std::string granularityName(const std::string& g) {
    static const std::map<std::string, std::string> names = {{"0", "Zero"},
                                                             {"-1", "Negative"},
                                                             {"nan", "Nan"},
                                                             {"0.1", "Tenth"},
                                                             {"1", "One"},
                                                             {"10", "Ten"},
                                                             {"inf", "Inf"},
                                                             {"1e300", "Huge"}};
    return names.at(g);
}

class DegenerateData : public testing::TestWithParam<DegenerateRun> {};

TEST_P(DegenerateData, ExpectedPrototypesFromEveryMethod) {
    const DegenerateRun& row = GetParam();
    for (int method = 0; method < 3; ++method) {
        const Counts& counts = row.counts[method];
        for (const auto& [start, count] :
             {std::pair{"0", counts.deterministic}, std::pair{"1", counts.random}}) {
            SCOPED_TRACE(std::string(kMethodNames[method]) + " -i " + start);
            const Outcome outcome =
                runOn(degenerateData().at(row.data), method, row.granularity, start);
            expectSoundRun(outcome, method);
            EXPECT_EQ(prototypeCount(outcome.result.out), count);
        }
    }
}

std::vector<DegenerateRun> degenerateRuns() {
    std::vector<DegenerateRun> runs;
    for (const DegenerateCase& c : kDegenerateCases) {
        for (const char* g : c.granularities) runs.push_back({c.data, g, c.counts});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Data,
                         DegenerateData,
                         testing::ValuesIn(degenerateRuns()),
                         [](const testing::TestParamInfo<DegenerateRun>& info) {
                             return std::string(info.param.data) +
                                    granularityName(info.param.granularity);
                         });

// The capacities, exactly at and one past each: rows beyond 100000 are counted but not sampled;
// no run returns more than 1999 prototypes.
struct CapacityCase {
    const char* name;
    std::string data;
    const char* granularity;
    const char* fileRead;  ///< the shape of the "file read" line
    int rows;              ///< rows sampled, from the summary line
    int counts[3];         ///< prototypes of PROTRAS, DENDIS, DIDES
    const char* err = "";  ///< the notice of rows left out, if any
};

std::string spreadValues(int rows) {
    std::string text;
    for (int i = 0; i < rows; ++i) {
        text += std::to_string((i * i * 37) % 10007) + "." + std::to_string(i % 7) + "\n";
    }
    return text;
}

const std::vector<CapacityCase> kCapacityCases = {
    {"HundredThousandRows",
     alternating("0\n", "1\n", 100000),
     "0.5",
     "(100000,1)",
     100000,
     {2, 2, 2}},
    {"OneRowPastTheLimit",
     alternating("0\n", "1\n", 100001),
     "0.5",
     "(100001,1)",
     100000,
     {2, 2, 2},
     "sampling: ./data.txt: 100001 rows, of which the first 100000 take part (-n 0 takes them "
     "all)\n"},
    // PROTRAS and DIDES run on to N - 1 prototypes or to the capacity, whichever comes first.
    {"OnePrototypeBelowTheCapacity", spreadValues(1999), "0", "(1999,1)", 1999, {1998, 563, 1998}},
    {"PrototypesAtTheCapacity", spreadValues(2000), "0", "(2000,1)", 2000, {1999, 563, 1999}},
    {"PrototypesPastTheCapacity", spreadValues(2001), "0", "(2001,1)", 2001, {1999, 563, 1999}},
    // DENDIS takes identical rows until the first cluster holds 5 (see above): N - 4 prototypes.
    {"IdenticalRowsBelowTheCapacity", repeated("5\n", 2002), "0", "(2002,1)", 2002, {1, 1998, 1}},
    {"IdenticalRowsAtTheCapacity", repeated("5\n", 2003), "0", "(2003,1)", 2003, {1, 1999, 1}},
    {"IdenticalRowsPastTheCapacity", repeated("5\n", 2004), "0", "(2004,1)", 2004, {1, 1999, 1}},
};

class Capacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, RowsAndPrototypesStayWithinTheLimits) {
    const CapacityCase& c = GetParam();
    for (int method = 0; method < 3; ++method) {
        SCOPED_TRACE(kMethodNames[method]);
        const Outcome outcome = runOn(c.data, method, c.granularity, "0");
        expectSoundRun(outcome, method, c.err);
        EXPECT_NE(outcome.result.out.find(std::string("file read ") + c.fileRead + "\n"),
                  std::string::npos)
            << outcome.result.out;
        sampling::check::Summary summary;
        ASSERT_TRUE(sampling::check::parseSummary(outcome.result.out, summary));
        EXPECT_EQ(summary.rows, c.rows);
        EXPECT_EQ(summary.count, c.counts[method]);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits,
                         Capacity,
                         testing::ValuesIn(kCapacityCases),
                         [](const testing::TestParamInfo<CapacityCase>& info) {
                             return std::string(info.param.name);
                         });

// The files a run leaves beside its data file, with their bytes.
std::map<std::string, std::string> outputsIn(const fs::path& run) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(run)) {
        const std::string name = entry.path().filename().string();
        if (name != "data.txt") files[name] = readFile(entry.path());
    }
    return files;
}

// `text` followed by `tailMiB` MiB of NUL bytes, written a piece at a time: the test holds no
// copy, whose pages the run would count as its own until it starts.
void writeWithNulTail(const fs::path& path, const std::string& text, int tailMiB) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    const std::string piece(std::size_t{1} << 20, '\0');
    for (int i = 0; i < tailMiB; ++i) out << piece;
}

// A NUL ends its line's data and what follows it on the line is passed over, not kept: with a
// NUL tail of 128 MiB and no line feed after the last row, a run gives what it gives without
// the tail, in about the memory it takes without it, with one thread or four, and with -o 1,
// which reads the file twice.
TEST(NulTail, TakesNoMemory) {
    std::string rows;
    for (int i = 0; i < 200; ++i) {
        rows += std::to_string(i) + " " + std::to_string(i * 7 % 13) + "\n";
    }
    rows += "5 6";
    constexpr long kAllowanceKilobytes = 48 * 1024;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("-t ") + threads);
        const std::vector<std::string> arguments = {
            "data.txt", "0.1", "0", "-i", "0", "-w", "1", "-a", "1", "-o", "1", "-t", threads};
        const ScratchDirectory scratch;
        const fs::path plain = scratch.path() / "plain";
        const fs::path padded = scratch.path() / "padded";
        fs::create_directory(plain);
        fs::create_directory(padded);
        writeFile(plain / "data.txt", rows + "\n");
        writeWithNulTail(padded / "data.txt", rows, 128);
        const RunResult without = runSampling({plain, scratch.path(), arguments});
        const RunResult with = runSampling({padded, scratch.path(), arguments});
        ASSERT_EQ(without.exitStatus, 0) << without.out;
        EXPECT_EQ(with.exitStatus, 0);
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(outputsIn(padded), outputsIn(plain));
        EXPECT_LT(with.peakKilobytes, without.peakKilobytes + kAllowanceKilobytes)
            << "kilobytes at the peak, " << without.peakKilobytes << " without the tail";
    }
}

// The most memory the process has held so far, in kilobytes (VmHWM); 0 once it is gone.
long peakKilobytesOf(pid_t child) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    }
    return 0;
}

// /dev/zero as the data file is one line that never ends, NULs alone: the run reads it for ever
// in the memory of a short run. It is stopped after two seconds, or at once should it take more.
TEST(NulTail, EndlessNulsTakeNoMemory) {
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    writeFile(run / "data.txt", "1 2\n3 4\n5 7\n");
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("-t ") + threads);
        // The short run's peak, counted from the test's own pages at the fork: a bound above.
        const RunResult shortRun =
            runSampling({run, scratch.path(), {"data.txt", "0.1", "0", "-t", threads}});
        ASSERT_EQ(shortRun.exitStatus, 0);
        const long limit = shortRun.peakKilobytes + 64 * 1024;
        const pid_t child = startSampling(
            {run, scratch.path(), {"zero", "0.1", "0", "-d", "/dev/", "-t", threads}});
        long peak = 0;
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < stop && peak <= limit) {
            peak = std::max(peak, peakKilobytesOf(child));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        const RunResult endless = waitSampling(child, scratch.path());
        EXPECT_LE(peak, limit);
        EXPECT_EQ(endless.signal, SIGKILL) << "the run ended by itself: " << endless.out;
    }
}

}  // namespace
