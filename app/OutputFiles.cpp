// Owns the run's output files: names, the folder check, writing and reporting.
#include "app/OutputFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Diagnostics.h"
#include "app/Driver.h"
#include "util/DataFile.h"
#include "util/Reader.h"
#include "util/Writer.h"

namespace sampling {
namespace {

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Why `path` could not be written, foreseen without writing; nullopt when it can be.
std::optional<std::string> foreseenFailure(const std::string& path) {
    if (std::optional<std::string> folder = FolderProblem(path)) return folder;
    if (isDirectory(path)) return std::string(std::strerror(EISDIR));
    return std::nullopt;
}

bool writeReported(int written, const std::string& path, ProgressLine* progress) {
    if (written == 1) return true;
    if (progress != nullptr) progress->clear();
    std::printf("problem in writing %s\n", path.c_str());
    Tell(path, 0, WriteFailure(path));
    return false;
}

}  // namespace

FileNames composeNames(const std::optional<std::string>& directory,
                       const std::string& fileName,
                       int method) {
    const std::string prefix = directory.value_or("");
    const std::string suffix = std::string(kMethodNames[method]) + ".txt";
    return {prefix + fileName,
            prefix + "norm" + fileName,
            prefix + "out" + suffix,
            prefix + "index" + suffix,
            prefix + "assign" + suffix,
            prefix + "orig" + suffix,
            {prefix + "dmax" + suffix, prefix + "dav" + suffix, prefix + "Cost" + suffix}};
}

// The files this run writes, in the order it writes them.
std::vector<std::string> plannedOutputs(const FileNames& names,
                                        const Options& options,
                                        const Outputs& outputs) {
    std::vector<std::string> paths;
    if (outputs.normalised != 0) paths.push_back(names.normalised);
    if (options[2] == 1) paths.insert(paths.end(), names.histories.begin(), names.histories.end());
    paths.push_back(names.prototypes);
    if (outputs.index == 1) paths.push_back(names.index);
    if (outputs.assign == 1) paths.push_back(names.assign);
    if (outputs.orig == 1) paths.push_back(names.orig);
    return paths;
}

// Whether every output's folder can take it. If not, each output that cannot be written is told
// on standard error, before anything is sampled, and the run writes nothing: a run that cannot
// leave all its files leaves none.
bool outputsCanBeCreated(const std::vector<std::string>& paths,
                         const FileNames& names,
                         const std::optional<std::string>& directory,
                         const std::string& fileName) {
    if (std::none_of(paths.begin(), paths.end(), [](const std::string& path) {
            return FolderProblem(path).has_value();
        })) {
        return true;
    }
    for (const std::string& path : paths) {
        const std::optional<std::string> failure = foreseenFailure(path);
        if (!failure) continue;
        std::string text = "cannot be created: " + *failure;
        const std::size_t slash = fileName.rfind('/');
        if (path == names.normalised && slash != std::string::npos) {
            // "norm" goes before the whole name, as stored scripts expect.
            const std::string folder = directory.value_or("") + fileName.substr(0, slash + 1);
            text += "; its name is \"norm\" before the data file's name: give the folder with -d " +
                    folder + " and the name " + fileName.substr(slash + 1) + ", run from " +
                    folder + ", or leave the file out with -z 0";
        }
        Tell(path, 0, text + "; nothing is written");
    }
    return false;
}

// The names fit their limits; otherwise the reason is printed.
bool namesFit(const std::optional<std::string>& directory, const FileNames& names) {
    if (directory && directory->size() > static_cast<std::size_t>(kMaxDirectoryPrefix)) {
        std::printf("problem with the directory %s (longer than %d characters)\n",
                    directory->c_str(),
                    kMaxDirectoryPrefix);
        return false;
    }
    for (const std::string* name : {&names.data, &names.normalised}) {
        if (name->size() > static_cast<std::size_t>(kMaxFileName)) {
            std::printf("problem with the file name %s (longer than %d characters)\n",
                        name->c_str(),
                        kMaxFileName);
            return false;
        }
    }
    return true;
}

void OutputWriter::operator()(const std::string& path, const std::function<int()>& write) {
    if (!blocked) {
        written = writeReported(write(), path, &progress) && written;
    } else if (foreseenFailure(path)) {
        progress.clear();
        std::printf("problem in writing %s\n", path.c_str());
        written = false;
    }
}

// Per prototype: its row, its weight and its radius, "%d\t%d\t%lf\n".
std::string indexText(const RunOutcome& outcome) {
    std::string text;
    for (int p = 0; p < outcome.prototypeCount; ++p) {
        const auto at = static_cast<std::size_t>(p);
        AppendInt(text, outcome.prototypeRows[at]);
        text += '\t';
        AppendInt(text, outcome.final.weights[at]);
        text += '\t';
        AppendFixed(text, outcome.final.radii[at], 6, 0);
        text += '\n';
    }
    return text;
}

// Per row: the position of its nearest prototype, "%d\n".
std::string assignText(const RunOutcome& outcome) {
    std::string text;
    text.reserve(outcome.final.assignment.size() * 3);
    for (const int slot : outcome.final.assignment) {
        AppendInt(text, slot);
        text += '\n';
    }
    return text;
}

// Per prototype: its line of the data file as it stands, below the header line when there is
// one; 0 when the file no longer has them.
std::optional<std::string> origText(const DataFile& file,
                                    const std::string& dataPath,
                                    const RunOutcome& outcome,
                                    const std::optional<std::string>& header,
                                    ProgressLine& progress) {
    std::vector<int> fileLines = outcome.prototypeRows;
    if (header) {
        for (int& line : fileLines) ++line;
    }
    std::vector<std::string> lines;
    const bool unchangedBefore = file.unchanged();
    const bool read = unchangedBefore && ReadLines(file, fileLines, lines) == 1;
    // Looked at again after the reading: a rewrite may have come during it.
    if (!unchangedBefore || !file.unchanged()) {
        progress.clear();
        std::printf("problem in reading %s again for -o 1 (it changed during the run)\n",
                    dataPath.c_str());
        Tell(dataPath,
             0,
             "the data file changed during the run; the prototypes' lines were not written");
        return std::nullopt;
    }
    if (!read) {
        progress.clear();
        std::printf("problem in reading %s again for -o 1\n", dataPath.c_str());
        Tell(dataPath, 0, "the data file no longer holds the prototypes' lines");
        return std::nullopt;
    }
    std::string text;
    if (header) text.append(*header).append(1, '\n');
    for (const std::string& line : lines) text.append(line).append(1, '\n');
    return text;
}

}  // namespace sampling
