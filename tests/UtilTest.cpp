// Shared utilities: saturating conversions, comparisons, number formatting, the result writers
// and their atomic replacement of files, the statistics and standardisation, and the distance.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/Support.h"
#include "util/Distance.h"
#include "util/Matrix.h"
#include "util/Parallel.h"
#include "util/Random.h"
#include "util/Stats.h"
#include "util/Writer.h"

namespace sampling {
namespace {

namespace fs = std::filesystem;

// NaN compares unequal to everything, itself included, so a result expected to be NaN goes through
// std::isnan or a text comparison, not EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fresh directory per test, removed afterwards.
class ScratchDir {
  public:
    // mkdtemp overwrites the six trailing X of its argument in place and creates the directory
    // under that name, so it needs a writable, null-terminated buffer: a std::string of its own,
    // passed by data(). The unique name keeps test processes running at once apart.
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "sampling_util_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // A copy would hold the same path, and the first of the two to be destroyed would remove the
    // directory under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The error_code overloads report failures into a variable nobody reads, so that cleaning up
    // does not throw out of a destructor. Owner rights are added first because the entries of a
    // directory without write and search permission cannot be removed.
    ~ScratchDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    // Builds the path and creates nothing, so a test can name a file in a directory that does not
    // exist, such as "absent/m.txt", to provoke a failure.
    [[nodiscard]] std::string file(const std::string& name) const {
        return (path_ / name).string();
    }
    // Names of the entries directly inside the directory.
    [[nodiscard]] std::set<std::string> entries() const {
        // directory_iterator gives entries in no specified order; a set makes the result
        // comparable with a literal. Comparing the whole set is how the writer tests notice a
        // temporary file left behind.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

  private:
    fs::path path_;
};

// Reads the bytes untranslated. A file that cannot be opened yields "" just as an empty one does,
// so a test expecting empty content has to check by other means that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Prepares files without going through the writers under test. The stream closes when the function
// returns, so the content has reached the file before the caller's next step.
void writeRaw(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

using support::at;
using support::makeMatrix;

// The reference text for the formatting tests. The longest finite result is -DBL_MAX under "%f": a
// sign, 309 digits, the point and 6 decimals, 317 characters, so 512 bytes hold it with its
// terminator.
std::string printed(const char* format, double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The command line's draws must stay those of the C library's generator: the run's own generator
// gives rand()'s sequence after srand(seed), for seeds across the whole unsigned range (0 acts
// as 1, those above INT_MAX are taken as negative words).
TEST(Random, DrawsWhatRandDrawsAfterTheSameSeed) {
    // The list takes both sides of the signed limit: 2147483647 is INT_MAX, 2147483648 the first
    // seed above it and 4294967295 the largest unsigned value.
    for (const unsigned seed : {0u, 1u, 2u, 11u, 12345u, 127773u, 2147483646u, 2147483647u,
                                2147483648u, 3000000000u, 4294967295u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::srand(seed);
        Random random(seed);
        // Mismatches are counted and checked once per seed, so that a wrong generator gives one
        // failure line instead of up to 20000. The two generators keep separate state, so the
        // order in which the comparison evaluates them does not matter.
        int differing = 0;
        for (int draw = 0; draw < 20000; ++draw) differing += std::rand() != random.next() ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
    // Unseeded, both start as after srand(1); seeding again restarts the sequence.
    Random unseeded;
    // Starts from another seed and draws once, so that seed(1) has to discard both the earlier
    // seed and the position reached in its sequence.
    Random reseeded(5);
    static_cast<void>(reseeded.next());
    reseeded.seed(1);
    for (int draw = 0; draw < 1000; ++draw) EXPECT_EQ(unseeded.next(), reseeded.next());
}

TEST(toIntSaturated, TruncatesTowardZeroAndSaturates) {
    // Converting an out-of-range double to int is undefined in C++, so the table sits on the
    // limits. 2147483647.9 still truncates to INT_MAX, while 2147483648.0 is already too large;
    // -2147483648.9 truncates to INT_MIN exactly, while -2147483649.0 is the first whole number
    // below the range. NaN has no nearest int and gives 0.
    const struct {
        double x;
        int expected;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {2147483646.5, 2147483646},
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX},
        {1e300, INT_MAX},
        {kInf, INT_MAX},
        {-2147483647.5, -2147483647},
        {-2147483648.0, INT_MIN},
        {-2147483648.9, INT_MIN},
        {-2147483649.0, INT_MIN},
        {-1e300, INT_MIN},
        {-kInf, INT_MIN},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        EXPECT_EQ(toIntSaturated(c.x), c.expected);
    }
}

TEST(atoiSaturated, ReadsLikeAtoiAndSaturates) {
    // Parsing skips leading white space, takes at most one sign and stops at the first character
    // that is not a digit: "1e3" gives 1, "0x1A" gives 0, and "- 5" gives 0 because a space
    // follows the sign. The 26-digit number is too large for 64 bits as well, so a wider
    // accumulator alone would not do. The zero-padded 123 shows that saturation goes by value and
    // not by the number of digits.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"  -17xyz", -17},
        {"\t\n 12", 12},
        {"+5", 5},
        {"-0", 0},
        {"007", 7},
        {"12 34", 12},
        {"1e3", 1},
        {"0x1A", 0},
        {"3.9", 3},
        {"x", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"--5", 0},
        {"+-3", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483647", -2147483647},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999", INT_MIN},
        {"0000000000000000000000000123", 123},
        {"99999999999abc", INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text = \"" << c.text << "\"");
        EXPECT_EQ(atoiSaturated(c.text), c.expected);
    }
}

TEST(min, SecondWhenFirstIsGreater) {
    EXPECT_EQ(min(3, 2), 2);
    EXPECT_EQ(min(2, 3), 2);
    // INT_MIN - INT_MAX overflows, so a minimum decided by the sign of a difference could go wrong
    // here.
    EXPECT_EQ(min(INT_MIN, INT_MAX), INT_MIN);
}

TEST(max, SecondWhenFirstIsSmaller) {
    EXPECT_EQ(max(3, 2), 3);
    EXPECT_EQ(max(2, 3), 3);
    EXPECT_EQ(max(-1, -1), -1);
}

// This differs from the C library's fmin, which returns the number when one operand is NaN. Here
// the first operand is returned only if the comparison finds the second greater; a comparison with
// NaN is false, so fmin(1.0, NaN) gives NaN and fmin(NaN, 1.0) gives 1.0.
TEST(fmin, FirstOnlyWhenSecondIsGreater) {
    EXPECT_EQ(fmin(1.0, 2.0), 1.0);
    EXPECT_EQ(fmin(2.0, 1.0), 1.0);
    // A NaN operand yields the second operand.
    EXPECT_EQ(fmin(kNaN, 1.0), 1.0);
    EXPECT_TRUE(std::isnan(fmin(1.0, kNaN)));
    // Equal operands give the second one.
    EXPECT_FALSE(std::signbit(fmin(-0.0, 0.0)));
    // 0.0 == -0.0 holds, so EXPECT_EQ could not tell which operand came back; the sign bit can.
    EXPECT_TRUE(std::signbit(fmin(0.0, -0.0)));
}

// Checks the two layouts the writers use: 4 decimals in a width of 6 against "%6.4f", and 6
// decimals without a width against "%f". The width matters only for infinities and NaN, since the
// shortest finite text, such as "0.5000", already has 6 characters, whereas "inf" needs three
// spaces before it. The trace shows the bits because "%.17g" does not tell one NaN from another.
void expectSameAsPrintf(double value) {
    SCOPED_TRACE(testing::Message()
                 << "value bits 0x" << std::hex << std::bit_cast<std::uint64_t>(value) << std::dec
                 << " (" << printed("%.17g", value) << ")");
    // Appends after what the string already holds.
    const std::string before = "#";
    std::string matrixField = before;
    AppendFixed(matrixField, value, 4, 6);
    std::string expectedMatrix = before;
    expectedMatrix += printed("%6.4f", value);
    EXPECT_EQ(matrixField, expectedMatrix);
    std::string seriesField = before;
    AppendFixed(seriesField, value, 6, 0);
    std::string expectedSeries = before;
    expectedSeries += printed("%f", value);
    EXPECT_EQ(seriesField, expectedSeries);
}

TEST(AppendFixed, MatchesPrintfOnTrickyValues) {
    // Values such as 0.00005 and 0.00015 look like ties at the last decimal kept, but their
    // doubles lie slightly to one side, and the exact value decides the rounding. 0.99995 and
    // 999999.9999995 lie where rounding up would carry through every digit. -1e-9 keeps its minus
    // sign as "-0.0000". 4503599627370495.5 is 2^52 - 0.5, and from 2^52 on doubles have no
    // fractional part. DBL_MAX needs 309 digits before the point.
    const double values[] = {
        0.0,
        -0.0,
        0.00005,
        -0.00005,
        0.00015,
        0.00025,
        0.99995,
        -0.99995,
        1.00005,
        9.99995,
        99.99995,
        2.5e-5,
        0.0000005,
        -0.0000005,
        0.0000015,
        0.0000025,
        999999.9999995,
        -1e-9,
        1e-9,
        0.5,
        -0.5,
        0.125,
        0.3,
        12.3456,
        -12.3456,
        1.25,
        -1.25,
        10.0,
        -10.0,
        1e10,
        -1e10,
        1e15 + 0.3,
        1e16,
        1e22,
        1e300,
        -1e300,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        -DBL_MIN,
        std::numeric_limits<double>::denorm_min(),
        4503599627370495.5,
        kInf,
        -kInf,
        kNaN,
        -kNaN,
    };
    for (const double value : values) expectSameAsPrintf(value);
}

TEST(AppendFixed, MatchesPrintfOnSeededRandomValues) {
    // The seed is fixed, so that with the same standard library a failure comes back with the same
    // values on the next run.
    std::mt19937_64 generator(20240611);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 22);
    // Whole numbers later divided by 1e5 or 1e7, which leaves one decimal more than the 4 or 6 the
    // formats keep. 1234565 becomes 12.34565, halfway in decimal between 12.3456 and 12.3457, and
    // its double falls just to one side.
    std::uniform_int_distribution<long long> fifthDecimals(-200000000LL, 200000000LL);
    for (int i = 0; i < 1500; ++i) {
        // Varied magnitudes.
        expectSameAsPrintf(mantissa(generator) * std::pow(10.0, exponent(generator)));
    }
    for (int i = 0; i < 1500; ++i) {
        // Values next to a tie at the fifth or seventh decimal.
        const double near = static_cast<double>(fifthDecimals(generator));
        expectSameAsPrintf(near / 100000.0);
        expectSameAsPrintf(near / 10000000.0);
    }
    for (int i = 0; i < 1000; ++i) {
        // Any bit pattern: huge, tiny, subnormal, infinite and NaN values alike.
        expectSameAsPrintf(std::bit_cast<double>(generator()));
    }
}

TEST(EcritFichier2D, WritesLeadingRowsAndColumnsInFixedFormat) {
    ScratchDir dir;
    // The 9.0 entries fill the third row and the third column, which no call below asks for, so a
    // 9 in the file means that the row or column count was not respected.
    const Matrix m = makeMatrix({{0.5, -1.25, 9.0}, {12.3456, 0.0, 9.0}, {9.0, 9.0, 9.0}});
    const std::string path = dir.file("m.txt");
    ASSERT_EQ(EcritFichier2D(path, 1, 2, m), 1);
    EXPECT_EQ(readFile(path), "0.5000\t-1.2500\t\n");
    // Writing again replaces the file.
    ASSERT_EQ(EcritFichier2D(path, 2, 2, m), 1);
    EXPECT_EQ(readFile(path), "0.5000\t-1.2500\t\n12.3456\t0.0000\t\n");
    // Zero rows still count as success and replace the previous content with an empty file. The
    // existence check that follows is needed because readFile also gives "" for a missing file.
    ASSERT_EQ(EcritFichier2D(path, 0, 2, m), 1);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"m.txt"});
}

TEST(EcritFichier2D, RowsOfHugeValuesMatchPrintf) {
    ScratchDir dir;
    // Values past the fast path's range, several in a row, between ordinary ones: each row must
    // still come out whole.
    const std::vector<double> rowValues = {
        0.5, -DBL_MAX, 1e9, -1e9 + 0.00005, DBL_MAX, 123456789.98765, -0.0, 1e300, 2.25, -1e20};
    Matrix m(40, static_cast<int>(rowValues.size()));
    std::string expected;
    for (int i = 0; i < m.rows(); ++i) {
        for (int j = 0; j < m.cols(); ++j) {
            // The index rotates with the row, so each value meets different neighbours and takes
            // its turn in the first and the last column. The factor i + 1 leaves DBL_MAX finite in
            // row 0 only: from row 1 on the product overflows to infinity, so padded "inf" fields
            // are mixed in with numbers of 300 digits.
            const double value = rowValues[static_cast<std::size_t>((i + j) % m.cols())] * (i + 1);
            m.at(i, j) = value;
            expected += printed("%6.4f", value) + "\t";
        }
        expected += "\n";
    }
    const std::string path = dir.file("m.txt");
    ASSERT_EQ(EcritFichier2D(path, m.rows(), m.cols(), m), 1);
    EXPECT_EQ(readFile(path), expected);
}

// Over a team the rows go out in rounds of parts formatted at once and written in order: the
// file is the same as one thread's, across several rounds, with rows of huge values (whose text
// grows a part's buffer) on the parts' edges.
TEST(EcritFichier2D, GivesTheSameFileOverATeam) {
    ScratchDir dir;
    // Nine blocks of 16384 rows and a remainder of 2545. The count is a multiple of neither 2, 5
    // nor 16384, so the rows do not divide evenly among the teams or the blocks.
    constexpr int kRows = 150001;
    Matrix m(kRows, 3);
    std::string expected;
    for (int i = 0; i < kRows; ++i) {
        for (int j = 0; j < m.cols(); ++j) {
            // Marks rows 0, 16383, 16384, 32767 and so on, the first and last of each block of
            // 16384. Their middle value still has over 300 digits after the division by i + 1,
            // against a few characters in an ordinary row: row 1 ends with (1 - 4) / 7.0, written
            // "-0.4286".
            const bool edge = i % 16384 == 0 || i % 16384 == 16383;
            m.at(i, j) = edge && j == 1 ? -DBL_MAX / (i + 1) : (i - 2 * j) / 7.0;
            expected += printed("%6.4f", m.at(i, j)) + "\t";
        }
        expected += "\n";
    }
    WorkerTeam two(2);
    WorkerTeam five(5);
    // The null pointer stands for writing without a team. Its cast is needed because the elements
    // of a braced list must share one type for the loop to deduce it.
    for (WorkerTeam* team : {static_cast<WorkerTeam*>(nullptr), &two, &five}) {
        SCOPED_TRACE(team == nullptr ? 1 : team->size());
        const std::string path = dir.file("m.txt");
        ASSERT_EQ(EcritFichier2D(path, kRows, m.cols(), m, team), 1);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each several
        // megabytes long, on a mismatch.
        EXPECT_TRUE(readFile(path) == expected);
        // The failure is checked while the good file is in place: the call gives 0, and the
        // listing after it shows neither a new directory nor a temporary.
        EXPECT_EQ(EcritFichier2D(dir.file("absent/m.txt"), kRows, m.cols(), m, team), 0);
        EXPECT_EQ(dir.entries(), std::set<std::string>{"m.txt"});
    }
}

// Each member of a team runs its own task, on its own thread, job after job, whatever ran in
// between; a task's exception reaches the caller once the others have run.
TEST(WorkerTeam, EachMemberRunsItsOwnTaskOnItsOwnThread) {
    for (const int size : {2, 5}) {
        SCOPED_TRACE(size);
        WorkerTeam team(size);
        const auto members = static_cast<std::size_t>(size);
        // Each task writes only the slot of its own member number, so these vectors need no lock.
        // They are read after forEachMember has returned, which has to wait for all the members.
        std::vector<std::thread::id> first(members);
        std::vector<std::thread::id> again(members);
        std::vector<int> calls(members, 0);
        team.forEachMember([&](int m) {
            first[static_cast<std::size_t>(m)] = std::this_thread::get_id();
            ++calls[static_cast<std::size_t>(m)];
        });
        std::vector<int> shared(100, 0);
        // A job of another kind between the two, with 100 tasks shared out over the team, so that
        // the second forEachMember cannot keep its threads merely by following directly on the
        // first.
        team.forEach(100, [&](int i) { shared[static_cast<std::size_t>(i)] = i; });
        team.forEachMember([&](int m) {
            again[static_cast<std::size_t>(m)] = std::this_thread::get_id();
            ++calls[static_cast<std::size_t>(m)];
        });
        EXPECT_EQ(calls, std::vector<int>(members, 2));
        EXPECT_EQ(again, first);
        // Member 0 is the calling thread. The next check then finds as many distinct threads as
        // members, so a team of 5 has 4 threads besides its caller.
        EXPECT_EQ(first[0], std::this_thread::get_id());
        EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), members);

        std::vector<int> ran(members, 0);
        EXPECT_THROW(team.forEachMember([&](int m) {
            // Member 1 throws before marking its slot, so the other slots tell whether the rest of
            // the team still ran. They are read as soon as the exception arrives, so the call may
            // not let it out earlier than that.
            if (m == 1) throw std::runtime_error("task failed");
            ran[static_cast<std::size_t>(m)] = 1;
        }),
                     std::runtime_error);
        // Fills in the slot the throwing member skipped, so that a single comparison covers the
        // others.
        ran[1] = 1;
        EXPECT_EQ(ran, std::vector<int>(members, 1));
    }
}

// A detached job runs on the workers while its caller goes on; finish() makes what is left of it,
// waits for it and then calls its `then`. Any later job waits for it first, a task's exception
// reaches finish() (and `then` is dropped), and a job that goes is waited for.
TEST(DetachedJob, RunsBesideItsCallerAndEndsBeforeAnythingElse) {
    constexpr int kTasks = 2000;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    for (const int size : {1, 2, 5}) {
        SCOPED_TRACE(size);
        WorkerTeam team(size);
        std::vector<int> written(at(kTasks), 0);
        bool then = false;
        // Declared after the team, the vector and the flag its tasks refer to, so it is destroyed
        // before them. Its destructor waits for a job still running, so even an early exit from
        // the test leaves no task writing to dead variables.
        DetachedJob job;
        job.start(
            team, kTasks, [&](int i) { written[at(i)] = i + 1; }, [&] { then = true; });
        std::vector<int> copied(at(kTasks), 0);
        // Nothing has called finish() yet, so this relies on forEach waiting for the detached job.
        // Had it started early, copied would hold zeros where written later got i + 1.
        team.forEach(kTasks, [&](int i) { copied[at(i)] = written[at(i)]; });
        EXPECT_EQ(copied, written);
        EXPECT_EQ(written[at(kTasks - 1)], kTasks);
        // Waiting for the tasks is not finishing the job: `then` has not been called and the job
        // stays pending until its owner calls finish().
        EXPECT_FALSE(then);
        EXPECT_TRUE(job.pending());
        job.finish();
        EXPECT_TRUE(then);
        EXPECT_FALSE(job.pending());

        then = false;
        // The same object takes a second job after finish(). Task 1000 of the 2000 throws; start()
        // returns normally and the exception is kept for finish().
        job.start(
            team,
            kTasks,
            [&](int i) {
                if (i == kTasks / 2) throw std::runtime_error("task failed");
            },
            [&] { then = true; });
        EXPECT_THROW(job.finish(), std::runtime_error);
        EXPECT_FALSE(then);
        // A failed job is over as well: finish() has handed on the exception and the object no
        // longer counts as pending.
        EXPECT_FALSE(job.pending());

        std::vector<int> ran(at(kTasks), 0);
        {
            // Leaves its scope without finish(). The destructor has to see all 2000 tasks done, as
            // ran is read right afterwards, yet it drops `then`, which only finish() calls.
            DetachedJob gone;
            gone.start(team, kTasks, [&](int i) { ran[at(i)] = 1; }, [&] { then = true; });
        }
        EXPECT_EQ(ran, std::vector<int>(at(kTasks), 1));
        EXPECT_FALSE(then);
    }
}

TEST(EcritFichier2D, MissingDirectoryGivesZero) {
    ScratchDir dir;
    const Matrix m = makeMatrix({{1.0}});
    EXPECT_EQ(EcritFichier2D(dir.file("absent/m.txt"), 1, 1, m), 0);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(EcritFile, WritesOneValuePerLineThenAnEmptyLine) {
    ScratchDir dir;
    // The 7.0 lies beyond the count of 3 passed below and must not reach the file. The count of 0
    // in the second call leaves just the closing empty line.
    const std::vector<double> values = {1.5, -2.0, 1e10, 7.0};
    const std::string path = dir.file("s.txt");
    ASSERT_EQ(EcritFile(path, 1, values, 3), 1);
    EXPECT_EQ(readFile(path), "1.500000\n-2.000000\n10000000000.000000\n\n");
    ASSERT_EQ(EcritFile(path, 1, values, 0), 1);
    EXPECT_EQ(readFile(path), "\n");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"s.txt"});
}

TEST(EcritFile, ModeOtherThanOneAppends) {
    ScratchDir dir;
    const std::vector<double> values = {0.25, 3.0};
    const std::string path = dir.file("s.txt");
    // Appending to a missing file creates it.
    ASSERT_EQ(EcritFile(path, 0, values, 1), 1);
    EXPECT_EQ(readFile(path), "0.250000\n\n");
    // Each append adds its own values and its own empty line after what is there. Mode -1 with a
    // count of 0 therefore adds a single line break, and the call with mode 1 then discards
    // everything written before it.
    ASSERT_EQ(EcritFile(path, 2, values, 2), 1);
    EXPECT_EQ(readFile(path), "0.250000\n\n0.250000\n3.000000\n\n");
    ASSERT_EQ(EcritFile(path, -1, values, 0), 1);
    EXPECT_EQ(readFile(path), "0.250000\n\n0.250000\n3.000000\n\n\n");
    ASSERT_EQ(EcritFile(path, 1, values, 1), 1);
    EXPECT_EQ(readFile(path), "0.250000\n\n");
    EXPECT_EQ(EcritFile(dir.file("absent/s.txt"), 1, values, 1), 0);
    EXPECT_EQ(dir.entries(), std::set<std::string>{"s.txt"});
}

TEST(WriteFileAtomically, CreatesAndReplacesWithoutLeftovers) {
    ScratchDir dir;
    const std::string path = dir.file("out.txt");
    // The longer text goes first: overwriting it in place without cutting the file would leave its
    // tail behind "short".
    ASSERT_EQ(WriteFileAtomically(path, "a much longer first content\n"), 1);
    EXPECT_EQ(readFile(path), "a much longer first content\n");
    ASSERT_EQ(WriteFileAtomically(path, "short\n"), 1);
    EXPECT_EQ(readFile(path), "short\n");
    ASSERT_EQ(WriteFileAtomically(path, ""), 1);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"out.txt"});
}

TEST(WriteFileAtomically, NewFileGetsTheUsualPermissions) {
    ScratchDir dir;
    // The mask belongs to the whole process, so the result is kept in a variable and the mask
    // restored before any ASSERT can leave the test. Under 027 a file created with the usual 0666
    // ends up as 0666 & ~027 = 0640, which a temporary kept at a private 0600 would fail to match.
    const mode_t previous = ::umask(027);
    const int result = WriteFileAtomically(dir.file("out.txt"), "x");
    ::umask(previous);
    ASSERT_EQ(result, 1);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(WriteFileAtomically, ReplacedFileKeepsItsPermissions) {
    ScratchDir dir;
    const std::string path = dir.file("out.txt");
    writeRaw(path, "old");
    // 0600 is narrower than what a common mask such as 022 gives a new file (0644), so the check
    // tells kept permissions from fresh ones.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(WriteFileAtomically(path, "new"), 1);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Writing goes through a symbolic link to the file it names, as opening the link would.
TEST(WriteFileAtomically, FollowsSymbolicLinks) {
    ScratchDir dir;
    writeRaw(dir.file("target.txt"), "old");
    // The link holds a relative name, which is resolved from the directory of the link and not
    // from the working directory of the test.
    fs::create_symlink("target.txt", dir.file("link.txt"));
    ASSERT_EQ(WriteFileAtomically(dir.file("link.txt"), "new"), 1);
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(readFile(dir.file("target.txt")), "new");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"link.txt", "target.txt"}));
}

// The temporary's name must not outgrow the target's: a name of the longest length a file
// system allows is still written.
TEST(WriteFileAtomically, LongestFileNameIsWritten) {
    ScratchDir dir;
    const std::string name(255, 'n');
    ASSERT_EQ(WriteFileAtomically(dir.file(name), "x"), 1);
    EXPECT_EQ(readFile(dir.file(name)), "x");
    EXPECT_EQ(dir.entries(), std::set<std::string>{name});
}

TEST(WriteFileAtomically, MissingDirectoryCreatesNothing) {
    ScratchDir dir;
    EXPECT_EQ(WriteFileAtomically(dir.file("absent/out.txt"), "x"), 0);
    EXPECT_TRUE(dir.entries().empty());
    // A regular file in place of the directory fails the same way.
    writeRaw(dir.file("plain"), "keep");
    EXPECT_EQ(WriteFileAtomically(dir.file("plain/out.txt"), "x"), 0);
    EXPECT_EQ(readFile(dir.file("plain")), "keep");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"plain"});
}

TEST(WriteFileAtomically, FailedRenameLeavesTargetAndNoTemporary) {
    ScratchDir dir;
    // A non-empty directory cannot be replaced by a file.
    fs::create_directory(dir.file("target"));
    writeRaw(dir.file("target/inner.txt"), "inner");
    EXPECT_EQ(WriteFileAtomically(dir.file("target"), "x"), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("target")));
    EXPECT_EQ(readFile(dir.file("target/inner.txt")), "inner");
    // The target remains the sole entry, so a temporary created before the replacement failed has
    // to be removed again.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"target"});
}

TEST(WriteFileAtomically, FailedWriteLeavesExistingFileUntouched) {
    ScratchDir dir;
    const std::string path = dir.file("out.txt");
    writeRaw(path, "previous content\n");
    // A file size limit makes the write itself fail, whoever runs the test.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, to 1024 bytes; the hard limit stays, which lets an ordinary
    // user raise the soft one again afterwards.
    limited.rlim_cur = 1024;
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns an error that the function can report.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // 65536 bytes against a limit of 1024, so the write cannot complete. The result is checked
    // only after the limit and the handler are back, because both apply to the whole process, the
    // test framework's own output files included.
    const int result = WriteFileAtomically(path, std::string(64 * 1024, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(path), "previous content\n");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"out.txt"});
}

TEST(NormaliseEcartType, StandardisesEachUsedColumnIndependently) {
    Matrix m = makeMatrix({{1.0, 10.0, 5.0}, {2.0, 10.0, 6.0}, {3.0, 10.0, 7.0}});
    ASSERT_EQ(NormaliseEcartType(m, 3, 2), 1);
    // The deviation divides by the number of rows, not by one less: 1, 2, 3 have mean 2 and
    // squared differences 1, 0, 1, hence sqrt(2 / 3), about 0.8165, and 3 becomes 1 / 0.8165 =
    // 1.2247. Dividing by 2 instead would give 1.0.
    const double deviation = std::sqrt(2.0 / 3.0);
    EXPECT_DOUBLE_EQ(m.at(0, 0), -1.0 / deviation);
    EXPECT_EQ(m.at(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(m.at(2, 0), 1.0 / deviation);
    EXPECT_NEAR(m.at(2, 0), 1.2247, 1e-4);
    // A constant column becomes all 0.0.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(m.at(r, 1), 0.0);
    // Columns beyond the used ones are left alone.
    EXPECT_EQ(m.at(0, 2), 5.0);
    EXPECT_EQ(m.at(2, 2), 7.0);
}

TEST(NormaliseEcartType, SingleRowBecomesZero) {
    Matrix m = makeMatrix({{4.0, -3.5}});
    // With one row the mean is the value itself and the deviation 0, so this takes the
    // constant-column case and not 0 / 0, which would be NaN.
    ASSERT_EQ(NormaliseEcartType(m, 1, 2), 1);
    EXPECT_EQ(m.at(0, 0), 0.0);
    EXPECT_EQ(m.at(0, 1), 0.0);
}

// Only a column whose values are all equal counts as constant: its deviation is 0 even when
// its mean rounds off the common value, and it standardises to 0.0; a column one ulp away from
// constant keeps its spread.
TEST(NormaliseEcartType, ConstantColumnsExactly) {
    const double third = 1.0 / 3.0;
    // Summing ten times 0.1 term by term gives 0.9999999999999999, and a tenth of that is not 0.1,
    // so differences from the mean alone would show a false spread. Signed zeros compare equal and
    // count as constant. The last two cases differ by the smallest possible step, which a
    // tolerance would wrongly treat as constant.
    const struct {
        const char* name;
        std::vector<double> values;
        bool constant;
    } cases[] = {
        {"ten tenths", std::vector<double>(10, 0.1), true},
        {"seven thirds", std::vector<double>(7, third), true},
        {"three 0.7", std::vector<double>(3, 0.7), true},
        {"tiny", std::vector<double>(5, 1e-300), true},
        {"signed zeros", {0.0, -0.0, 0.0}, true},
        {"one ulp apart", {0.1, 0.1, std::nextafter(0.1, 1.0)}, false},
        {"thirds and one ulp", {third, third, third, std::nextafter(third, 0.0)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> rows;
        for (std::size_t r = 0; r < c.values.size(); ++r) {
            // The row number makes a second column with a spread of its own beside the one under
            // test.
            rows.push_back({c.values[r], static_cast<double>(r)});
        }
        const int n = static_cast<int>(rows.size());
        Matrix m = makeMatrix(rows);
        std::vector<double> means(2);
        std::vector<double> deviations(2);
        ASSERT_EQ(NormaliseEcartType(m, n, 2, means, deviations), 1);
        double mean = 0.0;
        double deviation = 0.0;
        // The statistics of a single vector must agree exactly, not approximately, with what the
        // matrix version reports for the same column.
        CalculusStatVector(c.values, n, mean, deviation);
        EXPECT_EQ(deviation, deviations[0]);
        EXPECT_EQ(deviations[0] == 0.0, c.constant) << deviations[0];
        if (c.constant) {
            for (int r = 0; r < n; ++r) EXPECT_EQ(m.at(r, 0), 0.0);
        } else {
            // The last value differs from the first in each case, and stays apart.
            EXPECT_NE(m.at(0, 0), m.at(n - 1, 0));
        }
    }
}

// Values whose squared differences underflow keep their deviation: scaled by a power of two,
// a column standardises to exactly the bits of the unscaled one, and its deviation is the
// unscaled deviation scaled alike, whether the squares would underflow or not.
TEST(NormaliseEcartType, TinyValuesKeepTheirDeviation) {
    const std::vector<std::vector<double>> rows = {
        {1.0, 0.5, -3.0}, {2.0, 0.25, 7.0}, {3.0, 0.5, 0.125}, {4.0, 1.5, -0.5}, {10.0, 0.5, 2.0}};
    const int n = static_cast<int>(rows.size());
    Matrix plain = makeMatrix(rows);
    std::vector<double> plainDeviations(3);
    ASSERT_EQ(NormaliseEcartType(plain, n, 3, {}, plainDeviations), 1);
    // Squares of values near 2^-500 are near 2^-1000, still normal; around 2^-512 they drop below
    // the smallest normal double, 2^-1022, and from about 2^-540 they vanish below 2^-1074. At
    // 2^-1015 the smallest entry, 0.125, becomes 2^-1018, which is still normal. Scaling the input
    // is thus exact throughout, and a difference in bits can come only from the statistics.
    for (const int exponent : {-100, -500, -510, -512, -540, -560, -700, -1000, -1015}) {
        SCOPED_TRACE(testing::Message() << "scaled by 2^" << exponent);
        std::vector<std::vector<double>> scaled = rows;
        for (auto& row : scaled) {
            for (double& x : row) x = std::ldexp(x, exponent);
        }
        Matrix m = makeMatrix(scaled);
        std::vector<double> deviations(3);
        ASSERT_EQ(NormaliseEcartType(m, n, 3, {}, deviations), 1);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(deviations[at(c)], std::ldexp(plainDeviations[at(c)], exponent));
            for (int r = 0; r < n; ++r) EXPECT_EQ(m.at(r, c), plain.at(r, c));
        }
    }
}

TEST(NormaliseEcartType, NonFiniteStatisticsGiveZero) {
    // The first column is ordinary in each case, so one bad column is enough to make the whole
    // call return 0. 1e308 + 1e308 exceeds the largest double, about 1.8e308, although the mean
    // itself would fit; with 1e308 and -1e308 the mean is 0 but the squares overflow. What the
    // matrix holds after a failure is not checked.
    const struct {
        const char* name;
        std::vector<std::vector<double>> rows;
    } cases[] = {
        {"mean overflows", {{1.0, 1e308}, {2.0, 1e308}}},
        {"deviation overflows", {{1.0, 1e308}, {2.0, -1e308}}},
        {"infinite value", {{1.0, kInf}, {2.0, 0.0}}},
        {"NaN value", {{1.0, 0.0}, {2.0, kNaN}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = makeMatrix(c.rows);
        EXPECT_EQ(NormaliseEcartType(m, 2, 2), 0);
    }
}

TEST(CalculusStatVector, MeanAndPopulationDeviation) {
    // The 99.0 lies past the count of 3 and must not enter the mean. The results start at -1.0, so
    // an output left unwritten would show.
    const std::vector<double> values = {1.0, 2.0, 3.0, 99.0};
    double mean = -1.0;
    double deviation = -1.0;
    CalculusStatVector(values, 3, mean, deviation);
    EXPECT_DOUBLE_EQ(mean, 2.0);
    EXPECT_DOUBLE_EQ(deviation, std::sqrt(2.0 / 3.0));
}

TEST(CalculusStatVector, ExtremesStartAtTenThousand) {
    // The minimum starts at 10000 and the maximum at -10000, and a value moves them only by lying
    // beyond. For 20000 and 30000 the minimum therefore stays 10000, and for -20000 and -30000 the
    // maximum stays -10000. With a count of 0 or less both starting values come back, with mean
    // and deviation 0. For 4, -2, 1 the mean is 1 and the squares 9, 9, 0 average 6.
    const struct {
        std::vector<double> values;
        int n;
        double mean, deviation, minimum, maximum;
    } cases[] = {
        {{20000.0, 30000.0}, 2, 25000.0, 5000.0, 10000.0, 30000.0},
        {{-20000.0, -30000.0}, 2, -25000.0, 5000.0, -30000.0, -10000.0},
        {{4.0, -2.0, 1.0}, 3, 1.0, std::sqrt(6.0), -2.0, 4.0},
        {{5.0}, 0, 0.0, 0.0, 10000.0, -10000.0},
        {{5.0}, -3, 0.0, 0.0, 10000.0, -10000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first value " << c.values.front() << ", n " << c.n);
        double mean = -7.0;
        double deviation = -7.0;
        double minimum = -7.0;
        double maximum = -7.0;
        CalculusStatVector(c.values, c.n, mean, deviation, minimum, maximum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(deviation, c.deviation);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
    }
}

TEST(CalculusStatVectorBool, OnlyFlagsEqualToOneCount) {
    // Flags 1, 0, 2, 1 select the values 4 and 6: mean 5, deviation 1. The 2 sits on a 100, so
    // counting every nonzero flag would shift the mean. With nothing selected the results are
    // those of an empty vector, the extremes at their starting values.
    const struct {
        const char* name;
        std::vector<int> flags;
        double mean, deviation, minimum, maximum;
    } cases[] = {
        {"flags 1,0,2,1", {1, 0, 2, 1}, 5.0, 1.0, 4.0, 6.0},
        {"no flag equal to 1", {0, 2, -1, 3}, 0.0, 0.0, 10000.0, -10000.0},
        {"one flag", {0, 1, 0, 0}, 100.0, 0.0, 100.0, 100.0},
    };
    const std::vector<double> values = {4.0, 100.0, 100.0, 6.0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double mean = -7.0;
        double deviation = -7.0;
        double minimum = -7.0;
        double maximum = -7.0;
        CalculusStatVectorBool(values, 4, c.flags, mean, deviation, minimum, maximum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(deviation, c.deviation);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
    }
}

TEST(d_Eucl, UsesTheLeadingComponents) {
    // The third components are far apart, so reading past the given dimension would spoil the
    // 3-4-5 result. A dimension of 0 or less adds no term and gives 0.
    const std::vector<double> a = {0.0, 0.0, 100.0};
    const std::vector<double> b = {3.0, 4.0, -100.0};
    EXPECT_EQ(d_Eucl(a, b, 2), 5.0);
    EXPECT_EQ(d_Eucl(a, b, 1), 3.0);
    EXPECT_EQ(d_Eucl(a, b, 0), 0.0);
    EXPECT_EQ(d_Eucl(a, b, -1), 0.0);
    EXPECT_EQ(d_Eucl(b, a, 2), 5.0);
    EXPECT_EQ(d_Eucl(a, a, 3), 0.0);
}

TEST(d_Eucl2, GivesBitForBitTheDistancesOfD_Eucl) {
    std::mt19937_64 generator(7);
    // Values of every magnitude, so that any change in the order of the sums would show.
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    // Scaling by a power of two is exact, so the random mantissas keep their full precision while
    // their sizes spread over 2^-30 to 2^30.
    const auto value = [&] { return std::ldexp(mantissa(generator), exponent(generator)); };
    // Comparing bit patterns accepts no rounding difference at all and would also tell 0.0 from
    // -0.0, which == does not.
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    // Dimensions 0 to 12 include every remainder of a division by 2, 4 or 8, so a sum taken in
    // blocks of such sizes would meet each possible leftover, as well as having no full block.
    for (int dimension = 0; dimension <= 12; ++dimension) {
        for (int trial = 0; trial < 200; ++trial) {
            // The vectors hold 12 random components whatever the dimension, so a function reading
            // past it would pick up foreign values and change the result.
            std::vector<std::vector<double>> a(4, std::vector<double>(12));
            std::vector<double> b(12);
            for (std::size_t i = 0; i < 12; ++i) {
                for (std::vector<double>& row : a) row[i] = value();
                b[i] = value();
            }
            double d0 = -1.0;
            double d1 = -1.0;
            d_Eucl2(a[0].data(), a[1].data(), b.data(), dimension, d0, d1);
            ASSERT_EQ(bits(d0), bits(d_Eucl(a[0], b, dimension)));
            // The arguments are swapped here on purpose: a difference and its negation have the
            // same square, so the distance must be the same to the last bit in either order.
            ASSERT_EQ(bits(d1), bits(d_Eucl(b, a[1], dimension)));
            const double* const four[4] = {a[0].data(), a[1].data(), a[2].data(), a[3].data()};
            // A distance cannot be negative, so an output the function failed to write stays
            // recognisable at -1.0.
            double d[4] = {-1.0, -1.0, -1.0, -1.0};
            d_Eucl4(four, b.data(), dimension, d);
            for (std::size_t r = 0; r < 4; ++r) {
                ASSERT_EQ(bits(d[r]), bits(d_Eucl(a[r], b, dimension))) << "row " << r;
            }
        }
    }
}

}  // namespace
}  // namespace sampling
