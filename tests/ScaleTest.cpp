// Runs of the real binary at a scale where the worker threads and the progress line come into
// play: tens of thousands of rows for the threads (a pass shares out its work from 16384
// candidates, the standardised file is formatted in parts of 16384 rows), and a run of a few
// seconds for the progress line on a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>  // posix_openpt, grantpt, unlockpt, ptsname
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Binary.h"

namespace {

namespace fs = std::filesystem;
using namespace sampling::binary;

/// Every file of a run directory with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        files[entry.path().filename().string()] = readFile(entry.path());
    }
    return files;
}

std::size_t lineCount(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
        parts.push_back(text.substr(from, at - from));
    }
    parts.push_back(text.substr(from));
    return parts;
}

void appendValue(std::string& text, const char* format, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    text += buffer;
}

// Small integers, so that most rows are there many times and many distances are equal: every
// choice among ties must fall the same way however the work is shared out.
std::string tieHeavy(int rows) {
    std::mt19937 generator(20240611U);
    std::uniform_int_distribution<int> first(0, 9);
    std::uniform_int_distribution<int> other(0, 4);
    std::string text;
    for (int r = 0; r < rows; ++r) {
        text += std::to_string(first(generator)) + " " + std::to_string(other(generator)) + " " +
                std::to_string(other(generator) % 3) + "\n";
    }
    return text;
}

// Gaussian blobs of unequal spread around fixed centres.
std::string blobs(int rows, int cols, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> pick(0, 7);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::string text;
    for (int r = 0; r < rows; ++r) {
        const int blob = pick(generator);
        for (int c = 0; c < cols; ++c) {
            const double centre = ((blob * 5 + c * 3) % 8) * 4.0;
            const double spread = 1 + blob % 3;
            appendValue(text, c == 0 ? "%.5f" : " %.5f", centre + noise(generator) * spread);
        }
        text += '\n';
    }
    return text;
}

struct ThreadRun {
    const char* name;
    std::vector<std::string> arguments;  ///< granularity, method and options after data.txt
};

const std::vector<ThreadRun> kThreadRuns = {
    {"ProtrasToCapacity", {"0", "0"}},
    {"Dendis", {"0.01", "1"}},
    {"Dides", {"0.01", "2", "-p", "0"}},
    {"DidesPostProcessingSeeded", {"0.01", "2", "-p", "1", "-r", "5"}},
};

struct DataSet {
    const char* name;
    std::string text;
};

// The console and every file of a run on `text` with `arguments` (after data.txt) are the same
// for 1, 2 and 7 threads; the run writes `files` files beside the data.
void expectSameForThreadCounts(const std::string& text,
                               const std::vector<std::string>& arguments,
                               std::size_t files) {
    std::string firstOut;
    std::map<std::string, std::string> firstFiles;
    for (const std::string threads : {"1", "2", "7"}) {
        SCOPED_TRACE("-t " + threads);
        const ScratchDirectory scratch;
        const fs::path directory = scratch.path() / "run";
        fs::create_directory(directory);
        writeFile(directory / "data.txt", text);
        std::vector<std::string> line = {"data.txt"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        line.insert(line.end(), {"-w", "1", "-a", "1", "-s", "1", "-n", "0", "-t", threads});

        const RunResult result = runSampling({directory, scratch.path(), line});
        ASSERT_EQ(result.exitStatus, 0) << result.out;
        EXPECT_EQ(result.err, "");
        const std::map<std::string, std::string> written = filesIn(directory);
        if (threads == "1") {
            firstOut = result.out;
            firstFiles = written;
            ASSERT_EQ(written.size(), files);
            continue;
        }
        EXPECT_EQ(result.out, firstOut);
        ASSERT_EQ(written.size(), firstFiles.size());
        for (const auto& [name, content] : firstFiles) {
            // Whole files of megabytes: compared without printing them.
            EXPECT_TRUE(written.at(name) == content) << name << " differs";
        }
    }
}

// Each method on each data set: the console and every file are the same for 1, 2 and 7 threads.
TEST(Scale, ThreadCountsGiveTheSameRun) {
    const std::vector<DataSet> sets = {{"tie-heavy", tieHeavy(40000)},
                                       {"clustered", blobs(40000, 3, 7U)}};
    for (const DataSet& set : sets) {
        for (const ThreadRun& run : kThreadRuns) {
            SCOPED_TRACE(std::string(set.name) + " " + run.name);
            // Beside the data: the standardised data, the prototypes, their rows, each row's
            // prototype and the three histories.
            expectSameForThreadCounts(set.text, run.arguments, 8U);
        }
    }
}

// Lists long enough to be cut into pieces for several passes, others than the newest cluster's
// among them: they are joined up beside the merge into the newest.
TEST(Scale, ListsCutIntoPiecesGiveTheSameRun) {
    const std::string text = blobs(100000, 2, 11U);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"0", "0", "-k", "300"},
          std::vector<std::string>{"0.01", "1", "-k", "300"}}) {
        SCOPED_TRACE(arguments[1]);
        expectSameForThreadCounts(text, arguments, 8U);
    }
}

// Rows beyond the default 100000 take part with -n 0 or a count that reaches them: the last row,
// a value of its own, then is a prototype.
TEST(Scale, RowCountReachesBeyondTheDefault) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += (i % 2 == 0) ? "0\n" : "1\n";
    data += "3\n";
    struct Case {
        std::vector<std::string> rows;  ///< the -n option, if any
        int rowsUsed;
        int prototypes;
    };
    const std::vector<Case> cases = {
        {{}, 100000, 2},
        {{"-n", "100000"}, 100000, 2},
        {{"-n", "100001"}, 100001, 3},
        {{"-n", "0"}, 100001, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.empty() ? "default" : c.rows[1]);
        const ScratchDirectory scratch;
        const fs::path directory = scratch.path() / "run";
        fs::create_directory(directory);
        writeFile(directory / "data.txt", data);
        std::vector<std::string> arguments = {"data.txt", "0", "0", "-i", "0"};
        arguments.insert(arguments.end(), c.rows.begin(), c.rows.end());

        const RunResult result = runSampling({directory, scratch.path(), arguments});
        EXPECT_EQ(result.exitStatus, 0);
        // Every row coincides with a prototype: the run ends there, at the cost 0.
        EXPECT_EQ(result.out,
                  "Data:  data.txt, gr:  0.000000, method; 0 \n"
                  "Options, 0: 1, 1: 0, 2: 0, f: \n"
                  "file read (100001,1)\n"
                  "Sampling done PROTAS(0.000000):(" +
                      std::to_string(c.rowsUsed) + ",1);" + std::to_string(c.prototypes) +
                      ",0.000000\n"
                      "done");
        const std::string norm = readFile(directory / "normdata.txt");
        const std::string prototypes = readFile(directory / "outPROTRAS.txt");
        EXPECT_EQ(lineCount(norm), static_cast<std::size_t>(c.rowsUsed));
        EXPECT_EQ(lineCount(prototypes), static_cast<std::size_t>(c.prototypes));
        if (c.prototypes == 3) {
            // From the start, a row of 0, the row of 3 is the farthest.
            const std::string lastRow = norm.substr(norm.rfind('\n', norm.size() - 2) + 1);
            EXPECT_EQ(splitOn(prototypes, '\n').at(1) + "\n", lastRow);
        }
    }
}

struct TerminalRun {
    int exitStatus = -1;
    std::string out;       ///< standard output, sent to a file
    std::string terminal;  ///< everything standard error wrote to the terminal
};

// Runs the binary with standard error on a fresh pseudo-terminal, standard output to a file;
// `delay` is given to it as SAMPLING_PROGRESS_DELAY_MS unless empty.
TerminalRun runOnTerminal(const fs::path& directory,
                          const fs::path& captureDirectory,
                          std::vector<std::string> arguments,
                          const std::string& delay = "") {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    // Raw mode: the terminal passes the bytes through as written.
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);

    const std::string outPath = (captureDirectory / "stdout").string();
    const std::string runPath = directory.string();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("cannot open the capture files");
    std::string binary = SAMPLING_BINARY;
    std::vector<std::string> words = {"sampling"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("SAMPLING_PROGRESS_DELAY_MS=")) continue;
        settings.emplace_back(*entry);
    }
    if (!delay.empty()) settings.push_back("SAMPLING_PROGRESS_DELAY_MS=" + delay);
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(master);
        if (::chdir(runPath.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(slave, 2) < 0) {
            ::_exit(126);
        }
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(slave);
    if (child < 0) throw std::runtime_error("fork failed");

    // Read until the child's side closes (EIO), so that it never blocks on a full terminal.
    TerminalRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.terminal.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.out = readFile(captureDirectory / "stdout");
    return run;
}


// A run shown from its first millisecond (PROTRAS to a capacity of 2000 on 100000 rows) shows
// its progress on a terminal and clears it; standard output and the files are those of the same
// run without a terminal, which writes nothing on standard error. A run shorter than the usual
// second shows nothing.
TEST(Scale, ProgressShowsOnATerminalOnly) {
    const std::string data = blobs(100000, 10, 11U);
    const std::vector<std::string> arguments = {
        "data.txt", "0", "0", "-i", "0", "-n", "0", "-k", "2000"};

    const ScratchDirectory onTerminal;
    const fs::path terminalRun = onTerminal.path() / "run";
    fs::create_directory(terminalRun);
    writeFile(terminalRun / "data.txt", data);
    const TerminalRun shown = runOnTerminal(terminalRun, onTerminal.path(), arguments, "1");

    const ScratchDirectory shortRun;
    writeFile(shortRun.path() / "short.txt", "0 0\n1 1\n3 3\n");
    const TerminalRun quiet =
        runOnTerminal(shortRun.path(), shortRun.path(), {"short.txt", "0", "0"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.terminal, "");

    const ScratchDirectory offTerminal;
    const fs::path plainRun = offTerminal.path() / "run";
    fs::create_directory(plainRun);
    writeFile(plainRun / "data.txt", data);
    const RunResult plain = runSampling({plainRun, offTerminal.path(), arguments});

    ASSERT_EQ(plain.exitStatus, 0) << plain.out;
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(plain.out.find("Sampling done PROTAS(0.000000):(100000,10);2000,"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_EQ(shown.out, plain.out);
    const std::map<std::string, std::string> shownFiles = filesIn(terminalRun);
    const std::map<std::string, std::string> plainFiles = filesIn(plainRun);
    ASSERT_EQ(shownFiles.size(), plainFiles.size());
    for (const auto& [name, content] : plainFiles) {
        EXPECT_TRUE(shownFiles.at(name) == content) << name << " differs";
    }

    // One line, rewritten in place: carriage returns and no line feed.
    const std::string& terminal = shown.terminal;
    EXPECT_EQ(terminal.find('\n'), std::string::npos);
    const std::string clear = "\r\033[K";
    ASSERT_GE(terminal.size(), clear.size());
    EXPECT_EQ(terminal.substr(terminal.size() - clear.size()), clear) << "the line is left behind";
    bool sampling = false;
    for (const std::string& line : splitOn(terminal, '\r')) {
        if (line.rfind("sampling: ", 0) == 0 && line.find(" of 2000 prototypes, cost ") !=
                                                     std::string::npos) {
            sampling = true;
            EXPECT_EQ(line.substr(line.size() - 3), "\033[K") << line;
        }
    }
    EXPECT_TRUE(sampling) << "no sampling line in: " << terminal;
}

}  // namespace
