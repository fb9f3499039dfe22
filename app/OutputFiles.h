// Owns the run's output files: their names, the check that their folders can take them before
// the run samples, each file written and its failure reported, and the texts of the optional
// files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Progress.h"
#include "engine/Esclave2.h"
#include "methods/Run.h"

namespace sampling {

/// The methods' names in their files' names and the notices, by method number.
inline constexpr const char* kMethodNames[] = {"PROTRAS", "DENDIS", "DIDES"};

struct Outputs;
class DataFile;

/// The run's file names, composed once and checked against the name limits.
struct FileNames {
    std::string data;
    std::string normalised;
    std::string prototypes;
    std::string index;
    std::string assign;
    std::string orig;
    std::vector<std::string> histories;  ///< dmax, dav, Cost
};

/// The names behind the raw directory prefix; `method` names the method's own files.
[[nodiscard]] FileNames composeNames(const std::optional<std::string>& directory,
                                     const std::string& fileName,
                                     int method);

/// Whether the names fit their limits; otherwise the reason is printed.
[[nodiscard]] bool namesFit(const std::optional<std::string>& directory, const FileNames& names);

/// The files this run writes, in the order it writes them.
[[nodiscard]] std::vector<std::string> plannedOutputs(const FileNames& names,
                                                      const Options& options,
                                                      const Outputs& outputs);

/// Whether every output's folder can take it. If not, each output that cannot be written is told
/// on standard error, before anything is sampled, and the run writes nothing: a run that cannot
/// leave all its files leaves none.
[[nodiscard]] bool outputsCanBeCreated(const std::vector<std::string>& paths,
                                       const FileNames& names,
                                       const std::optional<std::string>& directory,
                                       const std::string& fileName);

/// Writes the outputs and reports each that fails. When the folder check failed, nothing is
/// written: each file that could not have been written is reported in its place as it would have
/// been, its reason already told.
struct OutputWriter {
    bool blocked = false;
    ProgressLine& progress;
    bool written = true;  ///< no output failed

    /// Writes `path` through `write` (1 or 0), or reports it as above.
    void operator()(const std::string& path, const std::function<int()>& write);
};

/// Per prototype: its row, its weight and its radius, "%d\t%d\t%lf\n".
[[nodiscard]] std::string indexText(const RunOutcome& outcome);

/// Per row: the position of its nearest prototype, "%d\n".
[[nodiscard]] std::string assignText(const RunOutcome& outcome);

/// Per prototype: its line of the data file as it stands, below the header line when there is
/// one, read again through the descriptor of the first reading, so that a file renamed over the
/// data file's name does not count; nullopt with the reason printed when the file has changed
/// since it was opened (its bytes, size or times) or cannot be read again.
[[nodiscard]] std::optional<std::string> origText(const DataFile& file,
                                                  const std::string& dataPath,
                                                  const RunOutcome& outcome,
                                                  const std::optional<std::string>& header,
                                                  ProgressLine& progress);

}  // namespace sampling
