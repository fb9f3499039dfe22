// Output safety, through the real binary: a run that cannot write an output reports it and fails
// without touching what was there, and a run killed while it writes never leaves a partial file
// under an output name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Binary.h"

namespace {

namespace fs = std::filesystem;
using namespace sampling::binary;

constexpr const char* kMethodNames[] = {"PROTRAS", "DENDIS", "DIDES"};
constexpr const char* kSummaryNames[] = {"PROTAS", "DENDIS", "DIDES"};

using Files = std::map<std::string, std::string>;

Files filesIn(const fs::path& directory) {
    Files files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? "<directory>" : readFile(entry.path());
    }
    return files;
}

// Rows 0, 1 and 10, with the deterministic start and DIDES without its post-processing, which
// reads the clock.
const std::string kData = "0\n1\n10\n";

std::vector<std::string> argumentsFor(int method, const char* granularity) {
    return savedRunArguments(method, granularity, "0", "0");
}

// DENDIS returns one prototype for 2 to 5 rows.
std::string summaryLine(int method) {
    return std::string("Sampling done ") + kSummaryNames[method] + "(0.010000):(3,1);" +
           (method == 1 ? "1,2.001373\n" : "2,0.148250\n");
}

std::string echoLines(int method) {
    return std::string("Data:  data.txt, gr:  0.010000, method; ") + std::to_string(method) +
           " \nOptions, 0: 0, 1: 0, 2: 1, f: ./\nfile read (3,1)\n";
}

class OutputSafety : public testing::TestWithParam<int> {};

// Every output of an earlier run is in place; the directory then becomes read-only. Permissions
// apply to root too: the binary is run as an unprivileged user when the tests run as root.
TEST_P(OutputSafety, ReadOnlyDirectoryKeepsTheEarlierOutputs) {
    const int method = GetParam();
    const std::string name = kMethodNames[method];
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    writeFile(run / "data.txt", kData);
    // A coarser earlier run: its prototype file and histories differ from the new run's.
    ASSERT_EQ(runSampling({run, scratch.path(), argumentsFor(method, "20")}).exitStatus, 0);
    const Files before = filesIn(run);
    ASSERT_EQ(before.size(), 6u);

    // Everything the unprivileged user needs is made reachable whatever the umask and wherever
    // the tests were built: the scratch folder, the files and a copy of the binary.
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    const fs::perms executable = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
    fs::permissions(scratch.path(), executable);
    for (const auto& [file, content] : before) fs::permissions(run / file, readable);
    const fs::path binary = scratch.path() / "sampling";
    fs::copy_file(SAMPLING_BINARY, binary);
    fs::permissions(binary, executable);
    fs::permissions(run, executable & ~fs::perms::owner_write);
    // The usage text first: a temporary folder mounted without exec rights would stop the copy.
    if (runSampling({run, scratch.path(), {}, {}, true, binary.string()}).exitStatus != 1) {
        GTEST_SKIP() << "the copy of the binary cannot be run from " << scratch.path();
    }
    // With two threads the standardised data are written beside the sampling: reported in the
    // same place.
    for (const char* threads : {"1", "2"}) {
        std::vector<std::string> arguments = argumentsFor(method, "0.01");
        arguments.insert(arguments.end(), {"-t", threads});
        const RunResult result =
            runSampling({run, scratch.path(), arguments, {}, true, binary.string()});

        EXPECT_EQ(result.out,
                  echoLines(method) + "problem in writing ./normdata.txt\n" +
                      "problem in writing ./dmax" + name + ".txt\n" + "problem in writing ./dav" +
                      name + ".txt\n" + "problem in writing ./Cost" + name + ".txt\n" +
                      summaryLine(method) + "problem in writing ./out" + name + ".txt\nerror")
            << threads << " thread(s)";
        std::string reasons;
        for (const std::string file : {"norm", "dmax", "dav", "Cost", "out"}) {
            reasons += "sampling: ./" + file + (file == "norm" ? "data" : name) +
                       ".txt: cannot be created: Permission denied (the folder .); nothing is "
                       "written\n";
        }
        EXPECT_EQ(result.err, reasons);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(filesIn(run), before);
    }
}

// The data file lies in a folder of its own, so the standardised file would go to "normsub/",
// which does not exist: the run says so before it samples and writes nothing, its console lines
// as they were when the other outputs were still written.
TEST_P(OutputSafety, MissingOutputDirectoryIsReported) {
    const int method = GetParam();
    const std::string name = kMethodNames[method];
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directories(run / "sub");
    writeFile(run / "sub" / "data.txt", kData);
    for (const char* threads : {"1", "2"}) {
        std::vector<std::string> arguments = argumentsFor(method, "0.01");
        arguments[0] = "sub/data.txt";
        arguments.insert(arguments.end(), {"-t", threads});
        const RunResult result = runSampling({run, scratch.path(), arguments});

        EXPECT_EQ(result.out,
                  std::string("Data:  sub/data.txt, gr:  0.010000, method; ") +
                      std::to_string(method) +
                      " \nOptions, 0: 0, 1: 0, 2: 1, f: ./\nfile read (3,1)\n" +
                      "problem in writing ./normsub/data.txt\n" + summaryLine(method) + "error")
            << threads << " thread(s)";
        EXPECT_EQ(result.err,
                  "sampling: ./normsub/data.txt: cannot be created: No such file or directory "
                  "(the folder ./normsub); its name is \"norm\" before the data file's name: give "
                  "the folder with -d ./sub/ and the name data.txt, run from ./sub/, or leave the "
                  "file out with -z 0; nothing is written\n");
        EXPECT_EQ(result.exitStatus, 1);
        const Files left = filesIn(run);
        std::vector<std::string> names;
        for (const auto& [file, content] : left) names.push_back(file);
        EXPECT_EQ(names, (std::vector<std::string>{"sub"}));
    }
}

TEST_P(OutputSafety, PrototypeFileThatIsADirectoryIsReported) {
    const int method = GetParam();
    const std::string name = kMethodNames[method];
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directories(run / ("out" + name + ".txt"));
    writeFile(run / ("out" + name + ".txt") / "kept.txt", "kept\n");
    writeFile(run / "data.txt", kData);
    const RunResult result = runSampling({run, scratch.path(), argumentsFor(method, "0.01")});

    EXPECT_EQ(result.out,
              echoLines(method) + summaryLine(method) + "problem in writing ./out" + name +
                  ".txt\nerror");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(filesIn(run / ("out" + name + ".txt")), (Files{{"kept.txt", "kept\n"}}));
    EXPECT_EQ(filesIn(run).size(), 6u) << "data, directory, standardised data and histories";
}

INSTANTIATE_TEST_SUITE_P(Methods,
                         OutputSafety,
                         testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kMethodNames[info.param]);
                         });

// 50000 rows of 10 columns, the same on every run: a few megabytes of standardised data.
std::string largeData() {
    std::string text;
    std::uint32_t state = 2024u;
    for (int i = 0; i < 50000; ++i) {
        for (int j = 0; j < 10; ++j) {
            state = state * 1664525u + 1013904223u;
            text += std::to_string(state >> 20) + (j < 9 ? " " : "\n");
        }
    }
    return text;
}

bool isTemporary(const std::string& name) { return name.rfind(".sampling.", 0) == 0; }

// Whether the child has ended, leaving it to be collected.
bool hasEnded(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

// Names and sizes of what a directory holds.
std::map<std::string, std::uintmax_t> sizesIn(const fs::path& directory) {
    std::map<std::string, std::uintmax_t> sizes;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ignored)) {
        sizes[entry.path().filename().string()] = entry.file_size(ignored);
    }
    return sizes;
}

// A run killed at the n-th change it makes to its directory (a file appearing, growing, being
// renamed), or at once when n is 0, whatever way it writes. Every output name must then hold the
// earlier run's file or the complete new one; only temporaries may be left over.
TEST(KilledRun, LeavesNoPartialFileUnderAnOutputName) {
    const ScratchDirectory scratch;
    const fs::path complete = scratch.path() / "complete";
    const fs::path run = scratch.path() / "run";
    fs::create_directory(complete);
    fs::create_directory(run);
    const std::string data = largeData();
    writeFile(complete / "data.txt", data);
    writeFile(run / "data.txt", data);
    const std::vector<std::string> arguments = {
        "data.txt", "0.001", "0", "-d", "./", "-s", "1", "-i", "0"};
    ASSERT_EQ(runSampling({complete, scratch.path(), arguments}).exitStatus, 0);
    const Files finished = filesIn(complete);
    ASSERT_EQ(finished.size(), 6u);
    ASSERT_EQ(runSampling({run, scratch.path(), {"data.txt", "20", "0", "-d", "./", "-s", "1"}})
                  .exitStatus,
              0);
    const Files earlier = filesIn(run);

    for (int n = 0; n <= 12; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at change " << n);
        const pid_t child = startSampling({run, scratch.path(), arguments});
        auto last = sizesIn(run);
        int changes = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (changes < n && std::chrono::steady_clock::now() < deadline && !hasEnded(child)) {
            auto now = sizesIn(run);
            if (now != last) {
                ++changes;
                last = std::move(now);
            }
        }
        ::kill(child, SIGKILL);
        waitSampling(child, scratch.path());

        for (const auto& [name, content] : filesIn(run)) {
            if (isTemporary(name)) {
                fs::remove(run / name);
                continue;
            }
            SCOPED_TRACE(name);
            const auto before = earlier.find(name);
            const auto after = finished.find(name);
            ASSERT_TRUE(before != earlier.end() || after != finished.end()) << "unexpected file";
            EXPECT_TRUE((before != earlier.end() && content == before->second) ||
                        (after != finished.end() && content == after->second))
                << "a partial file, " << content.size() << " bytes";
        }
        // The next attempt starts from the earlier run's files again.
        for (const auto& [name, content] : earlier) writeFile(run / name, content);
    }
}

// A run sent SIGINT, SIGTERM or SIGHUP at the n-th change it makes to its directory, with one
// thread or a team (whose standardised file is written beside the sampling): it removes its
// temporaries and ends with status 128 + the signal's number, every output name holding the
// earlier run's file or the complete new one. A signal ignored from the start (nohup) stays
// ignored and the run completes.
TEST(InterruptedRun, RemovesItsTemporariesAndTellsTheSignal) {
    const ScratchDirectory scratch;
    const fs::path complete = scratch.path() / "complete";
    const fs::path run = scratch.path() / "run";
    fs::create_directory(complete);
    fs::create_directory(run);
    const std::string data = largeData();
    writeFile(complete / "data.txt", data);
    writeFile(run / "data.txt", data);
    const std::vector<std::string> arguments = {
        "data.txt", "0.001", "0", "-d", "./", "-s", "1", "-i", "0", "-w", "1", "-a", "1"};
    ASSERT_EQ(runSampling({complete, scratch.path(), arguments}).exitStatus, 0);
    const Files finished = filesIn(complete);
    const Files earlier = {{"data.txt", data}};

    const struct {
        int signal;
        const char* threads;
        bool ignored;
    } cases[] = {
        {SIGINT, "1", false},
        {SIGINT, "0", false},
        {SIGTERM, "1", false},
        {SIGTERM, "3", false},
        {SIGHUP, "1", false},
        {SIGHUP, "0", false},
        {SIGHUP, "1", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> withThreads = arguments;
        withThreads.insert(withThreads.end(), {"-t", c.threads});
        const std::vector<std::string> wrapper =
            c.ignored ? std::vector<std::string>{"sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}
                      : std::vector<std::string>{};
        for (const int n : {1, 3, 5, 7}) {
            SCOPED_TRACE(testing::Message()
                         << "signal " << c.signal << (c.ignored ? " ignored" : "") << ", -t "
                         << c.threads << ", at change " << n);
            for (const auto& [name, content] : filesIn(run)) {
                if (name != "data.txt") fs::remove(run / name);
            }
            const pid_t child = startSampling({run, scratch.path(), withThreads, wrapper});
            auto last = sizesIn(run);
            int changes = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (changes < n && std::chrono::steady_clock::now() < deadline && !hasEnded(child)) {
                auto now = sizesIn(run);
                if (now != last) {
                    ++changes;
                    last = std::move(now);
                }
            }
            const bool running = !hasEnded(child);
            ::kill(child, c.signal);
            const RunResult result = waitSampling(child, scratch.path());
            if (c.ignored) {
                EXPECT_EQ(result.exitStatus, 0);
                EXPECT_EQ(filesIn(run), finished);
                continue;
            }
            // A signal that comes as the run ends may find it done: then it has written all.
            EXPECT_EQ(result.signal, 0);
            if (running && result.exitStatus == 0) {
                EXPECT_EQ(filesIn(run), finished);
            } else if (running) {
                EXPECT_EQ(result.exitStatus, 128 + c.signal);
            }
            for (const auto& [name, content] : filesIn(run)) {
                SCOPED_TRACE(name);
                EXPECT_FALSE(isTemporary(name)) << "a temporary left behind";
                const auto before = earlier.find(name);
                const auto after = finished.find(name);
                ASSERT_TRUE(before != earlier.end() || after != finished.end())
                    << "unexpected file";
                EXPECT_TRUE((before != earlier.end() && content == before->second) ||
                            (after != finished.end() && content == after->second))
                    << "a partial file, " << content.size() << " bytes";
            }
        }
    }
}

}  // namespace
