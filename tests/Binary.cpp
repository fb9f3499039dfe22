/*
 * Runs the sampling program as a child process and gathers what it printed, how it ended and how
 * much memory it held. `startSampling` forks with output sent to files in the capture directory,
 * and `waitSampling` reads them only once the child has ended. `runSampling` joins the two; a
 * caller using them apart must give both the same directory. The file helpers and scratch
 * directories prepare and inspect the folders of a run.
 */
#include "Binary.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>  // mkdtemp
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sampling::binary {

// Binary mode keeps each byte as it is. A file that can't be opened gives an empty string, not an
// error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

ScratchDirectory::ScratchDirectory() {
    // `mkdtemp` overwrites the six X's in place, so it needs this writable string, which then
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "sampling-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // A test may have left a directory read-only.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

namespace {
constexpr uid_t kNobody = 65534;
}

pid_t startSampling(const Invocation& invocation) {
    // argv[0] is fixed so that the usage text does not depend on where the binary was built.
    const std::string binary = invocation.binary.empty() ? SAMPLING_BINARY : invocation.binary;
    // With a wrapper the words are the wrapper's, the binary's path and the arguments; without
    // one, "sampling" and the arguments.
    std::vector<std::string> words = invocation.wrapper;
    words.push_back(invocation.wrapper.empty() ? "sampling" : binary);
    words.insert(words.end(), invocation.arguments.begin(), invocation.arguments.end());
    // Points into `words`, which must not change from here on. The exec calls need the closing
    // null.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string outPath = (invocation.captureDirectory / "stdout").string();
    const std::string errPath = (invocation.captureDirectory / "stderr").string();
    const std::string runPath = invocation.runDirectory.string();
    // Opened before the fork, so relative paths are resolved before the child changes directory,
    // and files are created before it drops root.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the capture files");
    const bool dropRoot = invocation.unprivileged && ::geteuid() == 0;

    // A child that can't start the program exits with 125 for dropping root, 126 for the directory
    // or redirection and 127 for the exec.
    const pid_t child = ::fork();
    if (child == 0) {
        // The tests are single-threaded, so these calls are safe between fork and exec.
        if (dropRoot &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(125);
        }
        if (::chdir(runPath.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (invocation.wrapper.empty()) {
            ::execv(binary.c_str(), argv.data());
        } else {
            ::execvp(argv[0], argv.data());
        }
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (child < 0) throw std::runtime_error("fork failed");
    return child;
}

RunResult waitSampling(pid_t child, const fs::path& captureDirectory) {
    int status = 0;
    struct rusage usage {};
    // `wait4` also reports this child's resource use. A wait broken off by a signal is tried
    // again.
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    // Only one of the two is filled in: exit code 3 gives status 3 and signal 0, while death by
    // signal 9 leaves the status at -1.
    RunResult result;
    result.peakKilobytes = usage.ru_maxrss;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = readFile(captureDirectory / "stdout");
    result.err = readFile(captureDirectory / "stderr");
    return result;
}

RunResult runSampling(const Invocation& invocation) {
    return waitSampling(startSampling(invocation), invocation.captureDirectory);
}

std::vector<std::string> savedRunArguments(int method,
                                           const std::string& granularity,
                                           const std::string& start,
                                           const std::string& postProcessing) {
    return {"data.txt",
            granularity,
            std::to_string(method),
            "-d",
            "./",
            "-s",
            "1",
            "-i",
            start,
            "-p",
            postProcessing};
}

}  // namespace sampling::binary
