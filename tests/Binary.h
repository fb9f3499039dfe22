// Running the real sampling binary from the tests: scratch directories, the child process with
// its captured output, and whole-file reads and writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sampling::binary {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& content);

/// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct RunResult {
    int exitStatus = -1;  ///< -1 when the binary did not exit normally
    int signal = 0;       ///< the signal that ended it, if one did
    long peakKilobytes = 0;  ///< the most memory it held at once (its peak resident set)
    std::string out;
    std::string err;
};

/// How to start one run. Its stdout and stderr go to files in `captureDirectory`, which must lie
/// outside the run directory so that they do not count among the files left behind.
struct Invocation {
    fs::path runDirectory;
    fs::path captureDirectory;
    std::vector<std::string> arguments;  ///< after the program name
    /// Words run before the binary, whose path then becomes one of their arguments.
    std::vector<std::string> wrapper = {};
    /// Run as an unprivileged user when the tests run as root, so that permissions apply.
    bool unprivileged = false;
    /// The binary to run; empty for the one built beside the tests.
    std::string binary = "";
};

/// Starts the binary and returns its process id; `waitSampling` collects it.
pid_t startSampling(const Invocation& invocation);
RunResult waitSampling(pid_t child, const fs::path& captureDirectory);

RunResult runSampling(const Invocation& invocation);

/// The arguments of a run on "data.txt" with the prefix "./", so that the histories are saved.
std::vector<std::string> savedRunArguments(int method,
                                           const std::string& granularity,
                                           const std::string& start,
                                           const std::string& postProcessing);

}  // namespace sampling::binary
