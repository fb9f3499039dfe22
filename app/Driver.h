// Owns the command line and the run driver: the argument scan, the console messages, and one
// sampling run from the data file to the output files.
#pragma once

#include <optional>
#include <string>

#include "engine/Esclave2.h"
#include "util/Reader.h"

namespace sampling {

/// The outputs a user can act on, and the seed: each optional file is written only for the
/// value 1; the standardised data are left out only for 0.
struct Outputs {
    int index = 0;                ///< -w: each prototype's row, weight and radius
    int assign = 0;               ///< -a: each row's prototype
    int orig = 0;                 ///< -o: the prototypes' own lines of the data file
    int normalised = 1;           ///< -z: the standardised data (0 leaves them out)
    std::optional<unsigned> seed;  ///< -r: seed of the run's generator
    int distinct = 0;              ///< -u: 1: the DIDES post-processing never draws a row twice
};

/// How much of the data takes part, and how many threads work on it; 0 stands for all (for
/// threads: one per core).
struct Scale {
    int rows = kMaxRows;                ///< -n
    int cols = kMaxUsedColumns;         ///< -c
    int capacity = kPrototypeCapacity;  ///< -k, at least 1
    int threads = 1;                    ///< -t
    bool rowsGiven = false;             ///< -n was given: rows it leaves out are not noticed
    bool colsGiven = false;             ///< -c was given: columns it leaves out are not noticed
};

/// What the command line asks for.
struct CommandLine {
    std::string fileName;                  ///< data file, relative to the directory prefix
    double granularity = 0.0;              ///< strtod of the second argument
    int methodRead = 0;                    ///< the method argument as read
    int method = 0;                        ///< 0 PROTRAS, 1 DENDIS, 2 DIDES (out of range: DENDIS)
    Options options = {1, 1, 0};           ///< -p, -i, -s
    std::optional<std::string> directory;  ///< -d: raw prefix of every file name
    Outputs outputs;                       ///< -w, -a, -o, -z, -r, -u
    Scale scale;                           ///< -n, -c, -k, -t
    DataFormat format = DataFormat::kBlankSeparated;  ///< -f csv: comma-separated values
    std::optional<std::string> unknownFormat;  ///< -f with another value, read as without -f
    std::optional<std::string> fault;      ///< why a value could not be taken, when one cannot
};

/// Scans argv; nullopt when fewer than three arguments follow the program name.
[[nodiscard]] std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv);

/// Runs one sampling; prints its messages on standard output. Returns 1 when the run completed,
/// 0 when it failed (the reason has been printed).
[[nodiscard]] int ExecuteSampling(const std::optional<std::string>& directory,
                                  const std::string& fileName,
                                  int method,
                                  double granularity,
                                  const Options& options,
                                  const Outputs& outputs = {},
                                  const Scale& scale = {},
                                  DataFormat format = DataFormat::kBlankSeparated);

/// The whole program: usage text, echo lines, the run, "done" or "error". Returns the exit
/// status: 0 after "done", 1 otherwise.
[[nodiscard]] int RunProgram(int argc, const char* const* argv);

}  // namespace sampling
