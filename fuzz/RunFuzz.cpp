// Fuzzes whole runs on small inputs. The first byte picks the method, the start, the
// post-processing and the granularity; the rest is the data file. Each run works in a fresh
// directory given as the prefix, with the histories saved, and must end as a correct run or a
// clean failure (see tests/OutputCheck.h); anything else is a finding.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "fuzz/Finding.h"
#include "tests/OutputCheck.h"

namespace {

namespace fs = std::filesystem;

// Kept as text because they go into argv, so the run also meets zero, negative, infinite and
// not-a-number settings. The four high bits of the first byte index the table directly, which
// needs all 16 entries.
constexpr std::array<const char*, 16> kGranularities = {"0.01",
                                                        "0.05",
                                                        "0.1",
                                                        "0.2",
                                                        "0.5",
                                                        "1",
                                                        "0",
                                                        "-1",
                                                        "10",
                                                        "1e300",
                                                        "nan",
                                                        "inf",
                                                        "0.001",
                                                        "0.3",
                                                        "2",
                                                        "1e-300"};
constexpr std::array<const char*, 4> kMethods = {"0", "1", "2", "7"};

// Standard output goes to one file, read back after each run: the summary line is checked.
int captured = -1;
fs::path root;

// Registered once root exists, so it runs before root is destroyed. A finding ends in abort, which
// skips atexit handlers and leaves the directory behind.
void removeRoot() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Called for the first non-empty input only, while captured is still -1. After dup2, standard
// output and captured refer to the same open file for the rest of the process.
void setUp() {
    char pattern[] = "/tmp/sampling-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    std::atexit(removeRoot);
    captured = ::open((root / "stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (captured < 0 || ::dup2(captured, STDOUT_FILENO) < 0) std::abort();
}

// Standard output is buffered, so without the flush the end of the run's text could be missing
// from the file read here.
std::string readCaptured() {
    std::fflush(stdout);
    return sampling::check::readWhole(root / "stdout");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    if (captured < 0) setUp();
    // For example, 0x5E gives method "2" (low bits 10), start "1", post-processing "1" and
    // granularity entry 5, which is "1".
    const unsigned choice = bytes[0];
    const std::string method = kMethods[choice & 3u];
    const std::string start = (choice & 4u) != 0 ? "1" : "0";
    const std::string post = (choice & 8u) != 0 ? "1" : "0";
    const std::string granularity = kGranularities[choice >> 4];

    const fs::path run = root / "run";
    std::error_code ignored;
    // Files left by the previous input would otherwise be there for the check of this run.
    fs::remove_all(run, ignored);
    fs::create_directory(run);
    {
        // The block closes the stream, so the data is on file before the run opens it. A one-byte
        // input makes an empty data file.
        std::ofstream data(run / "data.txt", std::ios::binary);
        data.write(reinterpret_cast<const char*>(bytes + 1),
                   static_cast<std::streamsize>(size - 1));
    }
    std::fflush(stdout);
    // Truncating does not move the file offset: without the seek, the next output would land at
    // the old position, after a gap of zero bytes. The flush comes first so that older buffered
    // text is not written into the emptied file.
    if (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        std::abort();
    }

    const std::time_t clock = std::time(nullptr);
    const std::string prefix = run.string() + "/";
    // Holds pointers into the strings above, which must stay alive and unchanged until the run
    // returns.
    const std::vector<const char*> argv = {"sampling",
                                           "data.txt",
                                           granularity.c_str(),
                                           method.c_str(),
                                           "-d",
                                           prefix.c_str(),
                                           "-s",
                                           "1",
                                           "-i",
                                           start.c_str(),
                                           "-p",
                                           post.c_str()};
    const int status = sampling::RunProgram(static_cast<int>(argv.size()), argv.data());

    const std::string out = readCaptured();
    static constexpr std::array<const char*, 3> kNames = {"PROTRAS", "DENDIS", "DIDES"};
    // Method "7" is expected to write under the DENDIS name, like "1"; the other methods are their
    // own index.
    const char* name = kNames[method == "7" ? 1 : std::stoi(method)];
    const sampling::check::OutputNames names = {
        "normdata.txt", std::string("out") + name + ".txt", name, true, "", {"data.txt"}};
    const std::string problem = sampling::check::checkRun(out, status, run, names);
    if (!problem.empty()) sampling::fuzz::reportFinding(problem, clock, out);
    return 0;
}
