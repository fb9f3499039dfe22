// The files of -w, -a and -o checked against a plain computation over the data file, and the
// seed of -r making a run independent of the clock.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Binary.h"

namespace {

namespace fs = std::filesystem;
using namespace sampling::binary;

// The position is the method number a case passes as its second argument, so "2" selects DIDES and
// the output names outDIDES.txt, indexDIDES.txt and so on. A case with a new method number needs
// an entry here first, since the lookup has no range check.
const char* const kMethodNames[] = {"PROTRAS", "DENDIS", "DIDES"};

// std::getline drops the line feed and yields no extra entry after a final one, so "a\nb\n" gives
// 2 lines and the sizes can be compared with row counts. Empty lines in between are kept.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A separator at the end of the line adds no empty last word, while two in a row give an empty
// word between them.
std::vector<std::string> splitWords(const std::string& line, char separator) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; std::getline(in, word, separator);) words.push_back(word);
    return words;
}

// The format must consume exactly one double. Results beyond 63 characters are cut by snprintf.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

/// The data rows standardised column by column: population deviation, a constant column at 0.
std::vector<std::vector<double>> standardised(const std::vector<std::string>& lines) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::vector<double> row;
        // The size test stands before the extraction, so a row stops at 10 values, or earlier at
        // the first text that is not a number.
        for (double value = 0.0; row.size() < 10 && in >> value;) row.push_back(value);
        // Lines without a leading number are dropped, so row numbers match line numbers only for
        // data without such lines. The test relies on this when it uses one index for both.
        if (!row.empty()) rows.push_back(row);
    }
    const std::size_t n = rows.size();
    // Needs at least one row, and takes the column count from the first one: the others must not
    // be shorter.
    for (std::size_t c = 0; c < rows.front().size(); ++c) {
        double sum = 0.0;
        for (const auto& row : rows) sum += row[c];
        const double mean = sum / static_cast<double>(n);
        double squares = 0.0;
        for (const auto& row : rows) squares += (row[c] - mean) * (row[c] - mean);
        const double deviation = std::sqrt(squares / static_cast<double>(n));
        // In the plus sign the first column has mean 5 and deviation 2, so 1 becomes (1 - 5) / 2 =
        // -2. The constant column has deviation 0 and would give 0 / 0, a NaN that spoils every
        // distance.
        for (auto& row : rows) row[c] = deviation == 0.0 ? 0.0 : (row[c] - mean) / deviation;
    }
    return rows;
}

// Runs over the length of a, so b must have at least as many values. The plus sign's rows 0 and 1
// standardise to -2 and -1 in the first column and agree in the others, which gives exactly 1.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double squares = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c) squares += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(squares);
}

// A plus sign of 10 rows whose columns have mean 5 and deviation 2, so that every standardised
// value and distance is exact and equal distances are true ties; the centre is there twice and
// the third column is constant.
std::string plusSign() {
    std::string text;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {1, 5}, {3, 5}, {5, 1}, {5, 3}, {5, 5}, {5, 5}, {5, 7}, {5, 9}, {7, 5}, {9, 5}}) {
        text += std::to_string(x) + " " + std::to_string(y) + " 7\n";
    }
    return text;
}

// Three groups of 6 rows, each centre there twice, beside a constant column.
std::string threeClusters() {
    std::string text;
    for (const auto& [cx, cy] : std::vector<std::pair<int, int>>{{0, 0}, {12, 0}, {6, 10}}) {
        for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{
                 {0, 0}, {0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            // The fourth row of the second group, for instance, is 12 - 1 and 0 + 0, written as
            // "11 0 4".
            text += std::to_string(cx + dx) + " " + std::to_string(cy + dy) + " 4\n";
        }
    }
    return text;
}

// 200 values, 90 in a tight group and the others spread, each there twice: enough rows for the
// DIDES model, and the post-processing can draw the twin of a prototype, which then is nearest
// to none.
std::string doubledSpread() {
    std::string values;
    for (int i = 0; i < 200; ++i) {
        // The tight group runs from 2.600 to 2.867. The others fall in three bands starting at 0,
        // 10 and 20: i = 91 gives 1 * 10 + 37 * 0.2 = 17.4.
        const double value = i < 90 ? 2.6 + 0.003 * i : (i % 3) * 10 + ((i * 7) % 50) * 0.2;
        values += formatted("%.3f", value) + "\n";
    }
    // Appending the whole block puts the twin of row i at row i + 200.
    return values + values;
}

// The two flags work one way: true demands that the situation occurs in the run, false checks
// nothing. The name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct OutputsCase {
    const char* name;
    std::string data;
    std::vector<std::string> arguments;  ///< granularity, method and options after data.txt
    bool ties = false;                   ///< some row lies as near to two prototypes
    bool emptyPrototype = false;         ///< some prototype is nearest to no row
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutputsCase. It leaves out the data, which can be 400 lines long.
void PrintTo(const OutputsCase& row, std::ostream* os) {
    *os << row.name << ":";
    for (const std::string& word : row.arguments) *os << " " << word;
}

// Every case fixes a seed with -r, because the flags describe what one particular run produces.
// After a change to data, options or seed, check that the expected ties and empty prototypes still
// occur.
const std::vector<OutputsCase> kOutputsCases = {
    {"PlusProtras", plusSign(), {"0.5", "0", "-i", "0", "-r", "5"}, true},
    {"PlusProtrasRandomStart", plusSign(), {"0.5", "0", "-i", "1", "-r", "2"}, true},
    {"PlusDendis", plusSign(), {"0.1", "1", "-i", "0", "-r", "5"}},
    {"PlusDendisRandomStart", plusSign(), {"0.1", "1", "-i", "1", "-r", "4"}},
    {"PlusDides", plusSign(), {"0.3", "2", "-i", "0", "-r", "5"}},
    {"PlusDidesRandomStart", plusSign(), {"0.3", "2", "-i", "1", "-r", "2"}},
    {"ClustersProtras", threeClusters(), {"0.3", "0", "-i", "0", "-r", "5"}, true},
    {"ClustersProtrasRandomStart", threeClusters(), {"0.3", "0", "-i", "1", "-r", "5"}, true},
    {"ClustersDendis", threeClusters(), {"0.1", "1", "-i", "0", "-r", "5"}},
    {"ClustersDendisRandomStart", threeClusters(), {"0.1", "1", "-i", "1", "-r", "2"}},
    {"ClustersDides", threeClusters(), {"0.1", "2", "-i", "0", "-r", "5"}},
    {"ClustersDidesRandomStart", threeClusters(), {"0.1", "2", "-i", "1", "-r", "2"}},
    {"SpreadProtras", doubledSpread(), {"0.02", "0", "-i", "0", "-r", "3"}},
    {"SpreadDendis", doubledSpread(), {"0.02", "1", "-i", "1", "-r", "3"}},
    {"SpreadDidesPostProcessing",
     doubledSpread(),
     {"0.01", "2", "-i", "0", "-p", "1", "-r", "3"},
     true,
     true},
    {"SpreadDidesPostProcessingRandomStart",
     doubledSpread(),
     {"0.01", "2", "-i", "1", "-p", "1", "-r", "1"},
     true,
     true},
};

class PrototypeOutputs : public testing::TestWithParam<OutputsCase> {};

TEST_P(PrototypeOutputs, AgreeWithThePlainNearestPrototypeScan) {
    const OutputsCase& row = GetParam();
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    writeFile(run / "data.txt", row.data);
    std::vector<std::string> arguments = {"data.txt"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    // The output options go at the end, so the granularity and the method keep their places
    // directly after data.txt.
    arguments.insert(arguments.end(), {"-w", "1", "-a", "1", "-o", "1"});

    const RunResult result = runSampling({run, scratch.path(), arguments});
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    const std::string method = kMethodNames[std::stoi(row.arguments[1])];

    const std::vector<std::string> dataLines = splitLines(row.data);
    const std::vector<std::vector<double>> z = standardised(dataLines);
    const std::vector<std::string> norm = splitLines(readFile(run / "normdata.txt"));
    const std::vector<std::string> prototypes =
        splitLines(readFile(run / ("out" + method + ".txt")));
    const std::vector<std::string> index = splitLines(readFile(run / ("index" + method + ".txt")));
    const std::vector<std::string> assign =
        splitLines(readFile(run / ("assign" + method + ".txt")));
    const std::vector<std::string> orig = splitLines(readFile(run / ("orig" + method + ".txt")));
    const std::size_t n = z.size();
    const std::size_t k = prototypes.size();
    // These checks must abort the test: the loops below index all four lists by k or n, and the
    // scan reads the first distance without testing that there is one.
    ASSERT_GT(k, 0U);
    ASSERT_EQ(index.size(), k);
    ASSERT_EQ(orig.size(), k);
    ASSERT_EQ(assign.size(), n);

    std::vector<std::size_t> prototypeRows;
    std::vector<int> writtenWeights;
    for (std::size_t p = 0; p < k; ++p) {
        SCOPED_TRACE("prototype " + std::to_string(p));
        const std::vector<std::string> fields = splitWords(index[p], '\t');
        // The three fields are the prototype's row in the data, counted from 0, its weight and its
        // radius.
        ASSERT_EQ(fields.size(), 3U) << index[p];
        const auto r = static_cast<std::size_t>(std::stoul(fields[0]));
        ASSERT_LT(r, n);
        std::string values;
        // The comparison is made on text, with a tab after the last value too: row 0 of the plus
        // sign becomes "-2.0000\t0.0000\t0.0000\t".
        for (const double value : z[r]) values += formatted("%6.4lf\t", value);
        EXPECT_EQ(prototypes[p], values);
        EXPECT_EQ(norm[r], values);
        // Here the input line itself is expected, with its original and not its standardised
        // values.
        EXPECT_EQ(orig[p], dataLines[r]);
        prototypeRows.push_back(r);
        writtenWeights.push_back(std::stoi(fields[1]));
    }

    // Each row's nearest prototype by a plain scan; the lowest position wins a tie.
    std::vector<int> weights(k, 0);
    std::vector<double> radii(k, 0.0);
    std::vector<int> assignCounts(k, 0);
    bool tied = false;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> distances;
        for (const std::size_t r : prototypeRows) distances.push_back(distance(z[i], z[r]));
        std::size_t best = 0;
        for (std::size_t p = 1; p < k; ++p) {
            // The strict comparison keeps the first of equal distances: 1.0, 0.5, 0.5 gives
            // position 1.
            if (distances[p] < distances[best]) best = p;
        }
        const double nearest = distances[best];
        // Positions before best are strictly farther away, so only later ones can tie. The
        // distances are compared exactly, without a tolerance.
        for (std::size_t p = best + 1; p < k; ++p) tied = tied || distances[p] == nearest;
        ++weights[best];
        radii[best] = std::max(radii[best], nearest);
        // The file holds the prototype's position in the index file, not its data row.
        EXPECT_EQ(assign[i], std::to_string(best)) << "row " << i;
        const int written = std::stoi(assign[i]);
        // The expectation above does not stop the test, so a wrong number could still arrive here
        // and must not index past the counts.
        if (written >= 0 && static_cast<std::size_t>(written) < k) {
            ++assignCounts[static_cast<std::size_t>(written)];
        }
    }
    EXPECT_EQ(writtenWeights, weights);
    // Ties the two written files to each other, independently of the plain scan.
    EXPECT_EQ(assignCounts, writtenWeights);
    int total = 0;
    for (const int weight : writtenWeights) total += weight;
    EXPECT_EQ(static_cast<std::size_t>(total), n);
    for (std::size_t p = 0; p < k; ++p) {
        // The radius is the largest distance from a prototype to a row assigned to it, compared as
        // text with six decimals.
        EXPECT_EQ(splitWords(index[p], '\t').back(), formatted("%lf", radii[p]))
            << "radius of prototype " << p;
    }

    // The fixture shows what it is meant to show.
    if (row.ties) {
        EXPECT_TRUE(tied) << "no row lies as near to two prototypes";
    }
    if (row.emptyPrototype) {
        bool empty = false;
        for (std::size_t p = 0; p < k; ++p) {
            // When two prototypes have equal values, the one at the lower position wins every tie,
            // even for the other's own row, so the later one keeps weight 0 and radius 0.
            if (weights[p] == 0) {
                empty = true;
                EXPECT_EQ(splitWords(index[p], '\t').back(), "0.000000");
            }
        }
        EXPECT_TRUE(empty) << "every prototype is nearest to some row";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs,
                         PrototypeOutputs,
                         testing::ValuesIn(kOutputsCases),
                         [](const testing::TestParamInfo<OutputsCase>& info) {
                             return std::string(info.param.name);
                         });

const std::string kFakeTime = "/usr/bin/faketime";

// The clock frozen at `date` in a fixed zone; AddressSanitizer must be told to accept libfaketime
// preloaded ahead of its runtime.
std::vector<std::string> clockAt(const std::string& date) {
    std::string sanitizer = "ASAN_OPTIONS=";
    // Inherited options are kept and joined with a colon: "detect_leaks=0" gives
    // "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0". An unset or empty variable adds
    // nothing.
    if (const char* inherited = std::getenv("ASAN_OPTIONS"); inherited != nullptr && *inherited) {
        sanitizer += std::string(inherited) + ":";
    }
    sanitizer += "verify_asan_link_order=0";
    // The order matters: env takes the assignments first and then starts the command that follows
    // them.
    return {"env", "TZ=UTC0", sanitizer, kFakeTime, "-f", date};
}

/// Every file below `root` with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // Keys are relative to root, so runs in different scratch directories can be compared,
            // and the map's ordering hides the order in which the directory is walked.
            files[entry.path().lexically_relative(root).generic_string()] = readFile(entry.path());
        }
    }
    return files;
}

// The files are held as bytes in memory, so they can be compared after the scratch directory
// object of runAt has gone.
struct ClockedRun {
    RunResult result;
    std::map<std::string, std::string> files;
};

ClockedRun runAt(const std::string& date, const std::vector<std::string>& options) {
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    fs::copy_file(fs::path(SAMPLING_FIXTURES) / "dides_post_processing" / "input" / "data.txt",
                  run / "data.txt");
    std::vector<std::string> arguments = {"data.txt", "0.05", "2", "-i", "0", "-p", "1", "-s", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ClockedRun clocked;
    clocked.result = runSampling({run, scratch.path(), arguments, clockAt(date)});
    // Taken after the run and including the copied data.txt, which is why the input counts among
    // the nine files expected below.
    clocked.files = filesBelow(run);
    return clocked;
}

// The post-processing draws its extra prototype from a generator the seed sets, not the clock.
TEST(SeededRun, PostProcessingIgnoresTheClock) {
    if (!fs::exists(kFakeTime)) GTEST_SKIP() << "needs libfaketime (" << kFakeTime << ")";
    const std::vector<std::string> outputs = {"-w", "1", "-a", "1", "-o", "1"};
    std::vector<std::string> seeded = outputs;
    seeded.insert(seeded.end(), {"-r", "3"});

    const ClockedRun first = runAt("2020-01-01 00:00:00", seeded);
    const ClockedRun second = runAt("2031-06-15 12:34:56", seeded);
    EXPECT_EQ(first.result.exitStatus, 0) << first.result.out;
    EXPECT_EQ(first.result.err, "");
    EXPECT_EQ(second.result.out, first.result.out);
    EXPECT_EQ(second.files, first.files);
    // Without a fixed count, two runs that both failed to write some file would still compare
    // equal.
    EXPECT_EQ(first.files.size(), 9U) << "data, norm, prototypes, three histories, three outputs";

    // Unseeded, the same two clocks draw different rows: the comparison above has teeth.
    const ClockedRun firstUnseeded = runAt("2020-01-01 00:00:00", outputs);
    const ClockedRun secondUnseeded = runAt("2031-06-15 12:34:56", outputs);
    // at() throws when the file is missing, so two absent files cannot pass for a result.
    // Different clocks could by chance draw the same row, so new dates need a check that the
    // prototypes still differ.
    EXPECT_NE(secondUnseeded.files.at("outDIDES.txt"), firstUnseeded.files.at("outDIDES.txt"));
}

// Whether the child has ended, leaving it to be collected.
bool hasEnded(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

// Waits up to `limit` for the child; a child still running then is killed, so that no test
// hangs. True when it ended by itself.
bool endsWithin(pid_t child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasEnded(child) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (hasEnded(child)) return true;
    ::kill(child, SIGKILL);
    return false;
}

const std::string kFifoData = "0 1\n1 0\n5 5\n6 5\n";

// A FIFO as the data file, fed by a writer of its own. -o 1 reads the data file twice, which a
// FIFO cannot do: the run is refused before anything is read, with the reason, while the writer
// still waits; read once, the FIFO is sampled as a file is.
TEST(OrigLines, FifoIsRefusedWhenReadTwice) {
    const struct {
        const char* orig;
        const char* out;
        int exitStatus;
        std::vector<std::string> files;
    } cases[] = {
        {"1",
         "Data:  data.txt, gr:  0.200000, method; 0 \nOptions, 0: 1, 1: 0, 2: 0, f: \n"
         "problem in reading data.txt (not a regular file: -o 1 reads it twice)\nerror",
         1,
         {}},
        {"0",
         "Data:  data.txt, gr:  0.200000, method; 0 \nOptions, 0: 1, 1: 0, 2: 0, f: \n"
         "file read (4,2)\nSampling done PROTAS(0.200000):(4,2);3,0.196116\ndone",
         0,
         {"normdata.txt", "outPROTRAS.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-o ") + c.orig);
        const ScratchDirectory scratch;
        const fs::path run = scratch.path() / "run";
        fs::create_directory(run);
        const std::string fifo = (run / "data.txt").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) {
                const ssize_t written = ::write(fd, kFifoData.data(), kFifoData.size());
                ::close(fd);
                ::_exit(written == static_cast<ssize_t>(kFifoData.size()) ? 0 : 1);
            }
            ::_exit(1);
        }
        ASSERT_GT(writer, 0);
        const pid_t child = startSampling(
            {run, scratch.path(), {"data.txt", "0.2", "0", "-i", "0", "-o", c.orig}});
        const bool ended = endsWithin(child, std::chrono::seconds(60));
        const RunResult result = waitSampling(child, scratch.path());
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ASSERT_TRUE(ended) << "the run hung: " << result.out;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        // The FIFO itself is no file with content, and is not listed.
        std::vector<std::string> files;
        for (const auto& [name, content] : filesBelow(run)) files.push_back(name);
        EXPECT_EQ(files, c.files);
    }
}

// The data file rewritten in place while the run samples, every 1 made a 7 (the same size):
// the lines -o 1 would read again are no longer the rows sampled, so the file of those lines
// is refused with the reason, and the other outputs are written.
TEST(OrigLines, FileRewrittenDuringTheRunIsRefused) {
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    std::string data;
    std::uint32_t state = 34u;
    for (int i = 0; i < 200000; ++i) {
        for (int j = 0; j < 10; ++j) {
            state = state * 1664525u + 1013904223u;
            data += std::to_string(state >> 25) + (j < 9 ? " " : "\n");
        }
    }
    writeFile(run / "data.txt", data);
    std::string rewritten = data;
    std::replace(rewritten.begin(), rewritten.end(), '1', '7');
    // Granularity 0 runs to the capacity over all 200000 rows: the sampling takes far longer
    // than the rewrite.
    const pid_t child = startSampling({run,
                                       scratch.path(),
                                       {"data.txt", "0", "0", "-i", "0", "-n", "0", "-w", "1",
                                        "-o", "1", "-t", "1"}});
    // With one thread the standardised file is in place before the sampling starts.
    while (!fs::exists(run / "normdata.txt") && !hasEnded(child)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        const int fd = ::open((run / "data.txt").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), 0),
                  static_cast<ssize_t>(rewritten.size()));
        ::close(fd);
    }
    const bool ended = endsWithin(child, std::chrono::seconds(300));
    const RunResult result = waitSampling(child, scratch.path());
    ASSERT_TRUE(ended) << "the run hung";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find("\nproblem in reading data.txt again for -o 1 (it changed during "
                              "the run)\nerror"),
              std::string::npos)
        << result.out;
    const auto files = filesBelow(run);
    EXPECT_EQ(files.count("origPROTRAS.txt"), 0u);
    EXPECT_EQ(files.count("outPROTRAS.txt"), 1u);
    EXPECT_EQ(files.count("indexPROTRAS.txt"), 1u);
}

}  // namespace
