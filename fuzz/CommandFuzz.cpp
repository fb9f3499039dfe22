// Fuzzes the command line: the input is the argument words, separated by NUL bytes, and the run
// works in a directory of its own that holds a small data file under the names "data.txt" and
// "pdata.txt" (so that "-d p" finds one too). Every run must end as a correct run, a clean
// failure or the usage text; anything else is a finding. A '/' in a word becomes '_', so no name
// can reach outside the directory.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "fuzz/Finding.h"
#include "tests/OutputCheck.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxWords = 16;
const char* const kDataNames[] = {"data.txt", "pdata.txt"};

fs::path root;
fs::path captured;

// Three groups of rows, one of them tight: every method finds a few prototypes.
std::string sampleData() {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        const int group = i % 3;
        text += std::to_string(group * 10 + (i * 7) % 5) + " " +
                std::to_string(group * 3 - (i * 3) % 4) + "\n";
    }
    return text;
}

void removeRoot() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

void setUp() {
    char pattern[] = "/tmp/sampling-command-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    fs::create_directory(root / "run");
    for (const char* name : kDataNames) {
        std::ofstream(root / "run" / name, std::ios::binary) << sampleData();
    }
    std::atexit(removeRoot);
    captured = root / "stdout";
    if (std::freopen(captured.c_str(), "w+", stdout) == nullptr) std::abort();
    // Relative names in the arguments are taken from the run directory.
    if (::chdir((root / "run").c_str()) != 0) std::abort();
}

void removeOutputs() {
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "run")) {
        const std::string name = entry.path().filename().string();
        if (name != kDataNames[0] && name != kDataNames[1]) fs::remove_all(entry.path());
    }
}

}  // namespace

// The target changes its working directory, so relative corpus or artifact paths would point
// elsewhere (and findings would land in the run directory): it takes absolute paths only, and
// an artifact prefix.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    bool artifactPrefix = false;
    for (int i = 1; i < *argc; ++i) {
        const std::string word = (*argv)[i];
        std::string path;
        if (word.rfind("-artifact_prefix=", 0) == 0) {
            path = word.substr(std::string("-artifact_prefix=").size());
            artifactPrefix = true;
        } else if (!word.empty() && word.front() != '-') {
            path = word;
        } else {
            continue;
        }
        if (path.empty() || path.front() != '/') {
            std::fprintf(stderr, "command_fuzz: paths must be absolute: %s\n", word.c_str());
            std::exit(1);
        }
    }
    if (!artifactPrefix) {
        std::fprintf(stderr, "command_fuzz: give -artifact_prefix=/absolute/path/\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (root.empty()) setUp();
    std::vector<std::string> words = {"sampling"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c == '/' ? '_' : c;
        }
    }
    if (words.size() <= kMaxWords) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const int argc = static_cast<int>(argv.size());

    std::fflush(stdout);
    if (std::freopen(captured.c_str(), "w+", stdout) == nullptr) std::abort();
    const std::time_t clock = std::time(nullptr);
    const int status = sampling::RunProgram(argc, argv.data());
    std::fflush(stdout);
    const std::string out = sampling::check::readWhole(captured);

    const std::optional<sampling::CommandLine> line = sampling::ParseCommandLine(argc, argv.data());
    std::string problem;
    if (!line) {
        if (status != 1 || out.find("needs 3 arguments") == std::string::npos) {
            problem = "fewer than three arguments must give the usage text and status 1";
        }
    } else {
        static const char* const kNames[] = {"PROTRAS", "DENDIS", "DIDES"};
        const std::string method = kNames[line->method];
        const std::string prefix = line->directory.value_or("");
        const sampling::check::OutputNames names = {prefix + "norm" + line->fileName,
                                                    prefix + "out" + method + ".txt",
                                                    method,
                                                    line->directory && line->options[2] == 1,
                                                    prefix,
                                                    {kDataNames[0], kDataNames[1]},
                                                    line->outputs.normalised != 0};
        problem = sampling::check::checkRun(out, status, root / "run", names);
    }
    removeOutputs();
    if (!problem.empty()) sampling::fuzz::reportFinding(problem, clock, out);
    return 0;
}
