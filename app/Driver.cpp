#include "app/Driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "methods/Dendis.h"
#include "methods/Dides.h"
#include "methods/Protras.h"
#include "util/Distance.h"
#include "util/Reader.h"
#include "util/Stats.h"
#include "util/Writer.h"

namespace sampling {
namespace {

constexpr const char* kMethodNames[] = {"PROTRAS", "DENDIS", "DIDES"};
// The names of the summary line, PROTRAS's short form included: scripts read these lines.
constexpr const char* kSummaryNames[] = {"PROTAS", "DENDIS", "DIDES"};

void printUsage(const char* program) {
    std::printf("\nThe program %s needs 3 arguments : ", program);
    std::printf("\n\t* the file name;");
    std::printf("\n\t* the granularity.");
    std::printf("\n\t* the sampling method PROTRAS (0), DENDIS (1) or DIDES (2)");
    std::printf("\nOption : ");
    std::printf("\n\t* -d directory for input and output data (default: current)");
    std::printf("\n\t* -s save the results in three files (0 or 1), default: 0 (unsaved)");
    std::printf("\n\t* -i random (1) or deterministic (0) init, default:  1");
    std::printf("\n\t* -p DIDES post-processing (0 or 1), default:1  (with)");
    std::printf("\n");
}

// The run's file names, composed once and checked against the name limits.
struct FileNames {
    std::string data;
    std::string normalised;
    std::string prototypes;
};

FileNames composeNames(const std::optional<std::string>& directory,
                       const std::string& fileName,
                       int method) {
    const std::string prefix = directory.value_or("");
    return {prefix + fileName,
            prefix + "norm" + fileName,
            prefix + "out" + kMethodNames[method] + ".txt"};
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

// Reads and standardises the data file; false when the run cannot go on (reason printed).
bool loadData(const std::string& path, Matrix& data, int& rows, int& cols) {
    // One reading serves both passes: the dimension scan's outcome is reported first.
    DataRead read = ReadDataFile(path);
    rows = read.rows;
    cols = read.cols;
    if (read.scan == -1) {
        std::printf("problem in reading %s (data integrity)\n", path.c_str());
        return false;
    }
    if (rows == 0 || cols == 0) {
        std::printf("problem in reading %s empty file?\n", path.c_str());
        return false;
    }
    std::printf("file read (%d,%d)\n", rows, cols);
    if (cols > kMaxValuesPerRow) {
        std::printf("problem in reading %s (more than %d values per row)\n",
                    path.c_str(),
                    kMaxValuesPerRow);
        return false;
    }
    // Only the used columns are kept; the others are still read and checked.
    if (read.valuesRead == 0) {
        std::printf("problem in reading the data in %s\n", path.c_str());
        return false;
    }
    rows = min(rows, kMaxRows);
    cols = min(cols, kMaxUsedColumns);
    data = std::move(read.data);
    if (NormaliseEcartType(data, rows, cols) == 0) {
        std::printf("problem in standardising the data in %s (values too large)\n", path.c_str());
        return false;
    }
    return true;
}

bool writeReported(int written, const std::string& path) {
    if (written == 1) return true;
    std::printf("problem in writing %s\n", path.c_str());
    return false;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
    if (argc <= 3) return std::nullopt;
    CommandLine line;
    line.fileName = argv[1];
    line.granularity = std::strtod(argv[2], nullptr);
    line.methodRead = atoiSaturated(argv[3]);
    line.method = (line.methodRead < 0 || line.methodRead > 2) ? 1 : line.methodRead;
    for (int i = 4; i < argc; ++i) {
        // Only the first two characters count; the value is the next argument, which is itself
        // examined on the next step. An option word without a value keeps the default.
        const char* word = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strncmp(word, "-p", 2) == 0) {
            if (hasValue) line.options[0] = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-i", 2) == 0) {
            if (hasValue) line.options[1] = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-s", 2) == 0) {
            if (hasValue) line.options[2] = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-d", 2) == 0) {
            if (hasValue) line.directory = argv[i + 1];
        }
    }
    return line;
}

int ExecuteSampling(const std::optional<std::string>& directory,
                    const std::string& fileName,
                    int method,
                    double granularity,
                    const Options& options) {
    const FileNames names = composeNames(directory, fileName, method);
    if (!namesFit(directory, names)) return 0;
    const std::optional<std::string> savePrefix =
        (directory && options[2] == 1) ? directory : std::nullopt;

    Matrix data;
    int rows = 0;
    int cols = 0;
    if (!loadData(names.data, data, rows, cols)) return 0;
    bool written =
        writeReported(EcritFichier2D(names.normalised, rows, cols, data), names.normalised);

    Matrix prototypeMatrix = Reservmemdouble(kPrototypeRows, cols);
    std::vector<int> clusterSizes(kPrototypeRows, 0);
    std::vector<int> prototypeIndices(kPrototypeRows, 0);
    std::vector<std::string> unwritten;
    // Where each row ended: a close start for the final cost's nearest-prototype search.
    std::vector<int> rowClusters(static_cast<std::size_t>(rows), 0);
    // Where the traversal proves a row's nearest prototype, its distance to it: the final cost
    // takes such rows as they are. -1.0 for the others, and for the methods that move prototypes
    // after the traversal.
    std::vector<double> rowDistances(static_cast<std::size_t>(rows), -1.0);
    int prototypeCount = kPrototypeCapacity;
    if (method == 0) {
        SamplingApproachP_PROBA(data,
                                rows,
                                cols,
                                granularity,
                                prototypeMatrix,
                                prototypeCount,
                                prototypeIndices,
                                clusterSizes,
                                savePrefix,
                                options,
                                unwritten,
                                rowClusters,
                                rowDistances);
    } else {
        // DENDIS and DIDES take the same arguments.
        const auto outer = method == 1 ? SamplingApproachP_DENDIS : SamplingApproachP_DIDES;
        outer(data,
              rows,
              cols,
              granularity,
              prototypeMatrix,
              prototypeCount,
              clusterSizes,
              savePrefix,
              options,
              unwritten,
              rowClusters);
    }
    for (const std::string& path : unwritten) written = writeReported(0, path);

    const double cost = CalculCostEnd(
        data, rows, cols, prototypeMatrix, prototypeCount, d_Eucl, rowClusters, rowDistances);
    std::printf("Sampling done %s(%lf):(%d,%d);%d,%lf\n",
                kSummaryNames[method],
                granularity,
                rows,
                cols,
                prototypeCount,
                cost);
    written = writeReported(EcritFichier2D(names.prototypes, prototypeCount, cols, prototypeMatrix),
                            names.prototypes) &&
              written;
    return written ? 1 : 0;
}

int RunProgram(int argc, const char* const* argv) {
    const std::optional<CommandLine> line = ParseCommandLine(argc, argv);
    if (!line) {
        printUsage(argc > 0 ? argv[0] : "sampling");
        return 1;
    }
    if (line->method != line->methodRead) {
        std::printf("\nInvalid method argument (%d), set to DENDIS\n", line->methodRead);
    }
    std::printf("Data:  %s, gr:  %f, method; %d \n",
                line->fileName.c_str(),
                line->granularity,
                line->method);
    std::printf("Options, 0: %d, 1: %d, 2: %d, f: %s\n",
                line->options[0],
                line->options[1],
                line->options[2],
                line->directory.value_or("").c_str());
    int result = 0;
    try {
        result = ExecuteSampling(
            line->directory, line->fileName, line->method, line->granularity, line->options);
    } catch (const std::bad_alloc&) {
        std::printf("problem: not enough memory for this run\n");
        result = 0;
    }
    std::printf(result == 1 ? "done" : "error");
    return result == 1 ? 0 : 1;
}

}  // namespace sampling
