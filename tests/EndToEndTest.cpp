// Runs the real sampling binary on the fixtures under tests/e2e. Each fixture folder holds
// input/ (copied into a fresh run directory; sub-folders allowed) and expected/: stdout.txt and
// every file the run must create or rewrite, at its path relative to the run directory. A run
// must leave exactly the inputs and the expected files behind, byte for byte: this also catches
// stray temporaries, files that must not be written and inputs that were touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// Everything below a root: files with their bytes, directories as "name/" with no content.
using Tree = std::map<std::string, std::string>;

Tree readTree(const fs::path& root) {
    Tree tree;
    if (!fs::exists(root)) return tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            tree[name + "/"] = "";
        } else {
            tree[name] = readFile(entry.path());
        }
    }
    return tree;
}

std::vector<std::string> names(const Tree& tree) {
    std::vector<std::string> result;
    for (const auto& [name, content] : tree) result.push_back(name);
    return result;
}

std::string contentOf(const Tree& tree, const std::string& name) {
    const auto found = tree.find(name);
    return found == tree.end() ? std::string() : found->second;
}

void expectSameTree(const Tree& actual, const Tree& expected) {
    EXPECT_EQ(names(actual), names(expected)) << "files left in the run directory";
    for (const auto& [name, content] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(found->second, content);
    }
}

/// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "sampling-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct RunResult {
    int exitStatus = -1;  ///< -1 when the binary did not exit normally
    std::string out;
    std::string err;
};

// Runs the binary in runDirectory; its stdout and stderr go to files in captureDirectory, which
// must lie outside the run directory so that they do not count among the files left behind.
RunResult runSampling(const fs::path& runDirectory,
                      const fs::path& captureDirectory,
                      const std::vector<std::string>& arguments) {
    // argv[0] is fixed so that the usage text does not depend on where the binary was built.
    std::vector<std::string> words = {"sampling"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string outPath = (captureDirectory / "stdout").string();
    const std::string errPath = (captureDirectory / "stderr").string();
    const std::string runPath = runDirectory.string();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the capture files");

    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(runPath.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        ::execv(SAMPLING_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (child < 0) throw std::runtime_error("fork failed");

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

struct EndToEndCase {
    const char* name;                    ///< test name
    const char* fixture;                 ///< folder under tests/e2e
    std::vector<std::string> arguments;  ///< after the program name
    int exitStatus;
};

void PrintTo(const EndToEndCase& row, std::ostream* os) {
    *os << row.fixture << ":";
    for (const std::string& word : row.arguments)
        *os << " " << (word.size() > 40 ? "<long>" : word);
}

const std::string kName507(507, 'n');  // "norm" + it still fits in 511 characters
const std::string kName508(508, 'n');  // "norm" + it does not
const std::string kPrefix199 = std::string(198, 'p') + "/";
const std::string kPrefix200 = std::string(199, 'p') + "/";

const std::vector<EndToEndCase> kCases = {
    {"UsageWithoutArguments", "usage", {}, 1},
    {"UsageWithTwoArguments", "usage", {"data.txt", "0.01"}, 1},

    // Rows 0, 1, 10 with a deterministic start: row 0 first, then row 2; the run ends on
    // k = N - 1 (granularity 0.01), on the cost 2/3 (1.0) or after the first iteration (20).
    {"ThreeRows", "three_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1"}, 0},
    {"ThreeRowsGranularityOne",
     "three_rows_granularity_one",
     {"data.txt", "1.0", "0", "-i", "0", "-s", "1"},
     0},
    {"ThreeRowsGranularityTwenty",
     "three_rows_granularity_twenty",
     {"data.txt", "20", "0", "-i", "0", "-s", "1"},
     0},
    // Unknown words are passed over, the last -i wins, -s1 counts as -s, and an option word in the
    // last position keeps its default: the same run as ThreeRows.
    {"OptionScan",
     "three_rows",
     {"data.txt", "0.01", "0", "-x", "3", "-i", "1", "-i", "0", "-s1", "1", "-p"},
     0},
    {"DirectoryOptionLast", "three_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1", "-d"}, 0},
    {"SaveOptionLast",
     "three_rows_save_option_last",
     {"data.txt", "0.01", "0", "-i", "0", "-s"},
     0},
    {"IdenticalRows", "identical_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1"}, 0},
    {"TwoRows", "two_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1"}, 0},
    // The random start takes row rand() % (N - 1); the generator is never seeded, so its first
    // draw is the same on every start of the program.
    {"ThreeRowsRandomStart", "three_rows_random", {"data.txt", "0.01", "0", "-s", "1"}, 0},
    {"ThreeRowsRandomStartGranularityTwenty",
     "three_rows_random_granularity_twenty",
     {"data.txt", "20", "0", "-s", "1"},
     0},
    {"IdenticalRowsRandomStart", "identical_rows_random", {"data.txt", "0.01", "0", "-s", "1"}, 0},
    {"TwoRowsRandomStart", "two_rows_random", {"data.txt", "0.01", "0", "-s", "1"}, 0},
    {"FourClusters", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1"}, 0},

    // The prefix applies to the data file and to every output; a decoy data.txt sits outside it.
    {"PrefixSaveOff",
     "prefix_save_off",
     {"data.txt", "0.01", "0", "-i", "0", "-d", "out/", "-s", "0"},
     0},
    {"PrefixSaveOn",
     "prefix_save_on",
     {"data.txt", "0.01", "0", "-i", "0", "-d", "out/", "-s", "1"},
     0},

    {"TwelveColumns", "twelve_columns", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"HundredColumns", "hundred_columns", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"ConstantColumn", "constant_column", {"data.txt", "0.01", "0", "-i", "0"}, 0},

    // Reader outcomes. Failed runs leave the earlier outputs in place.
    {"MissingFile", "missing_file", {"nofile.txt", "0.01", "0"}, 1},
    {"EmptyFile", "empty_file", {"data.txt", "0.01", "0"}, 1},
    {"BlankFirstLine", "blank_first_line", {"data.txt", "0.01", "0"}, 1},
    {"TrailingBlankLines", "trailing_blank_lines", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"CrlfLineEnds", "crlf_line_ends", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    // 10000 blanks open the second row: it is still read as one row.
    {"LongLine", "long_line", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"HeaderLine", "header_line", {"data.txt", "0.01", "0"}, 1},
    {"CommaSeparated", "comma_separated", {"data.txt", "0.01", "0"}, 1},
    {"BadValueOnMiddleRow", "bad_value_middle_row", {"data.txt", "0.01", "0"}, 1},
    // "1-2" counts as one token but holds two values: reading on would shift the later rows.
    {"MisalignedRow", "misaligned_row", {"data.txt", "0.01", "0"}, 1},
    {"BadValueAfterLastValueRead", "bad_value_last_row", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"ExponentNotation", "exponent_notation", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"NanValue", "nan_value", {"data.txt", "0.01", "0"}, 1},
    {"InfiniteValue", "infinite_value", {"data.txt", "0.01", "0"}, 1},
    {"OverflowingValue", "overflowing_value", {"data.txt", "0.01", "0"}, 1},
    {"ColumnMeanTooLarge", "huge_mean", {"data.txt", "0.01", "0"}, 1},
    {"ColumnDeviationTooLarge", "huge_deviation", {"data.txt", "0.01", "0"}, 1},
    {"HundredAndOneColumns", "hundred_one_columns", {"data.txt", "0.01", "0"}, 1},

    // Name limits: at the limit the name is accepted (and the file is not found), one past it the
    // run is refused before anything is read.
    {"FileNameAtLimit", "file_name_at_limit", {kName507, "0.01", "0"}, 1},
    {"FileNameTooLong", "file_name_too_long", {kName508, "0.01", "0"}, 1},
    {"PrefixAtLimit", "prefix_at_limit", {"data.txt", "0.01", "0", "-d", kPrefix199}, 1},
    {"PrefixTooLong", "prefix_too_long", {"data.txt", "0.01", "0", "-d", kPrefix200}, 1},
    {"PrefixToMissingDirectory",
     "missing_prefix_directory",
     {"data.txt", "0.01", "0", "-d", "missing/"},
     1},

    // Methods not built yet: refused before the data is read, no file written.
    {"MethodDendis", "method_dendis", {"data.txt", "0.01", "1"}, 1},
    {"MethodDides", "method_dides", {"data.txt", "0.01", "2"}, 1},
    {"MethodOutOfRange", "method_out_of_range", {"data.txt", "0.01", "7"}, 1},

    // An output path taken by a directory: that file is reported, the others are still written.
    {"PrototypeFileIsDirectory",
     "directory_as_prototype_file",
     {"data.txt", "0.01", "0", "-i", "0", "-s", "1"},
     1},
    {"NormFileIsDirectory", "directory_as_norm_file", {"data.txt", "0.01", "0", "-i", "0"}, 1},
    {"HistoryFileIsDirectory",
     "directory_as_history_file",
     {"data.txt", "0.01", "0", "-i", "0", "-s", "1"},
     1},
};

class SamplingBinary : public testing::TestWithParam<EndToEndCase> {};

TEST_P(SamplingBinary, MatchesFixture) {
    const EndToEndCase& row = GetParam();
    const fs::path fixture = fs::path(SAMPLING_FIXTURES) / row.fixture;
    ASSERT_TRUE(fs::is_regular_file(fixture / "expected" / "stdout.txt")) << fixture;

    Tree expectedFiles = readTree(fixture / "expected");
    const std::string expectedOut = expectedFiles.extract("stdout.txt").mapped();
    // Expected files replace the inputs of the same name; every other input stays as it was.
    Tree expected = readTree(fixture / "input");
    for (auto& [name, content] : expectedFiles) expected[name] = content;

    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    if (fs::exists(fixture / "input")) {
        fs::copy(fixture / "input", run, fs::copy_options::recursive);
    }

    const RunResult result = runSampling(run, scratch.path(), row.arguments);
    EXPECT_EQ(result.out, expectedOut);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, row.exitStatus);
    expectSameTree(readTree(run), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         SamplingBinary,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EndToEndCase>& info) {
                             return std::string(info.param.name);
                         });

// Byte offset and neighbourhood of the first difference, for files too large to print whole.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    std::ostringstream message;
    message << "sizes " << actual.size() << " and " << expected.size()
            << ", first difference at byte " << at << ": \"" << actual.substr(at, 20)
            << "\" instead of \"" << expected.substr(at, 20) << "\"";
    return message.str();
}

// The file is generated here rather than committed. Rows beyond 100000 are counted but never
// read: the extra row holds a value that fails the run if it is read.
TEST(SamplingBinary, SamplesOnlyTheFirst100000Rows) {
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    std::string data;
    for (int i = 0; i < 100000; ++i) data += (i % 2 == 0) ? "0\n" : "1\n";
    data += "nan\n";
    writeFile(run / "data.txt", data);

    const RunResult result = runSampling(run, scratch.path(), {"data.txt", "0.5", "0", "-i", "0"});

    EXPECT_EQ(result.out,
              "Data:  data.txt, gr:  0.500000, method; 0 \n"
              "Options, 0: 1, 1: 0, 2: 0, f: \n"
              "file read (100001,1)\n"
              "Sampling done PROTAS(0.500000):(100000,1);2,0.000000\n"
              "done");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    const Tree left = readTree(run);
    EXPECT_EQ(names(left),
              (std::vector<std::string>{"data.txt", "normdata.txt", "outPROTRAS.txt"}));
    // Mean 0.5 and deviation 0.5: the rows standardise to exactly -1 and 1.
    std::string norm;
    for (int i = 0; i < 100000; ++i) norm += (i % 2 == 0) ? "-1.0000\t\n" : "1.0000\t\n";
    const std::string normWritten = contentOf(left, "normdata.txt");
    EXPECT_TRUE(normWritten == norm) << firstDifference(normWritten, norm);
    EXPECT_EQ(contentOf(left, "outPROTRAS.txt"), "-1.0000\t\n1.0000\t\n");
    EXPECT_TRUE(contentOf(left, "data.txt") == data) << "the data file was changed";
}

}  // namespace
