#include "app/Driver.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "app/Diagnostics.h"
#include "app/OutputFiles.h"
#include "app/Progress.h"
#include "methods/Run.h"
#include "util/DataFile.h"
#include "util/Distance.h"
#include "util/Reader.h"
#include "util/Stats.h"
#include "util/Writer.h"

namespace sampling {
namespace {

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
    std::printf("\n\t* -w write each prototype's row, weight and radius (0 or 1), default: 0");
    std::printf("\n\t* -a write the prototype of each row (0 or 1), default: 0");
    std::printf(
        "\n\t* -o write the prototypes' lines as they stand in the data file (0 or 1), default: 0");
    std::printf("\n\t* -r seed of the random draws (0 to 4294967295), default: none");
    std::printf("\n\t* -n rows taking part (0 = all), default: 100000");
    std::printf("\n\t* -c columns taking part (0 = all), default: 10");
    std::printf("\n\t* -k prototype capacity, default: 1999");
    std::printf("\n\t* -t worker threads (0 = one per core), default: 1");
    std::printf("\n\t* -u DIDES post-processing draws no row twice (0 or 1), default: 0");
    std::printf("\n\t* -z write the standardised data (0 or 1), default: 1");
    std::printf("\n\t* -f input format: csv for comma-separated values with an optional header "
                "line, default: values separated by blanks");
    std::printf("\n");
}

// What the defaults and the end of the data leave out, told once the data are read.
void noticeLeftOut(const std::string& path, const DataRead& read, const Scale& scale) {
    if (!scale.rowsGiven && scale.rows != 0 && read.rows > scale.rows) {
        Tell(path,
             0,
             std::to_string(read.rows) + " rows, of which the first " + std::to_string(scale.rows) +
                 " take part (-n 0 takes them all)");
    }
    if (!scale.colsGiven && scale.cols != 0 && read.cols > scale.cols) {
        Tell(path,
             0,
             std::to_string(read.cols) + " columns, of which the first " +
                 std::to_string(scale.cols) + " take part (-c 0 takes them all)");
    }
    if (read.end.blankLine > 0 && read.end.linesAfter > 0) {
        const long long after = read.end.linesAfter;
        Tell(path,
             read.end.blankLine,
             "a blank line ends the data here; " + std::to_string(after) +
                 (after == 1 ? " line" : " lines") + " with text after it " +
                 (after == 1 ? "is" : "are") + " not read");
    }
}

// PROTRAS stops once the cost falls below the granularity; a run that reached the capacity
// first is told. Its stop reason is not in the outcome, so it is found from the count and the
// last cost recorded. DENDIS and DIDES take sizes from the granularity, not a target to reach.
void noticeCapacity(const std::string& path,
                    const RunOutcome& outcome,
                    int method,
                    double granularity,
                    int capacity) {
    if (!(granularity > 0.0) || outcome.stoppedBy != Stop::capacity) return;
    std::string text = std::string(kMethodNames[method]) + " stopped at the capacity of " +
                       std::to_string(capacity) + (capacity == 1 ? " prototype" : " prototypes");
    const std::vector<double>& cost = outcome.histories.cost;
    const auto last = static_cast<std::size_t>(outcome.prototypeCount - 1);
    if (method == 0 && last < cost.size()) {
        text += " with the cost at ";
        AppendFixed(text, cost[last], 6, 0);
        text += ", not below the granularity ";
        AppendFixed(text, granularity, 6, 0);
    } else {
        text += method == 1 ? " before its density phase ended"
                            : " before its stopping model ended it";
        text += " at the granularity ";
        AppendFixed(text, granularity, 6, 0);
    }
    Tell(path, 0, text + " (-k raises the capacity)");
}

// Reads and standardises the data file; false when the run cannot go on (reason printed).
bool loadData(const std::string& path,
              const DataFile& file,
              const ReadLimits& limits,
              const Scale& scale,
              WorkerTeam* team,
              ProgressLine& progress,
              Matrix& data,
              int& rows,
              int& cols,
              std::optional<std::string>& header) {
    const bool csv = limits.format == DataFormat::kCommaSeparated;
    // One reading serves both passes: the dimension scan's outcome is reported first.
    DataRead read = ReadDataFile(file, limits, team);
    progress.clear();
    rows = read.rows;
    cols = read.cols;
    if (read.scan == -1) {
        std::printf("problem in reading %s (data integrity)\n", path.c_str());
        TellReadFailure(path, read, csv);
        return false;
    }
    if (rows == 0 || cols == 0) {
        std::printf("problem in reading %s empty file?\n", path.c_str());
        TellReadFailure(path, read, csv);
        return false;
    }
    std::printf("file read (%d,%d)\n", rows, cols);
    if (limits.maxValues != 0 && cols > limits.maxValues) {
        std::printf("problem in reading %s (more than %d values per row)\n",
                    path.c_str(),
                    limits.maxValues);
        // The first data line, below the header when there is one.
        Tell(path,
             read.header ? 2 : 1,
             std::to_string(cols) + " values per row, more than the " +
                 std::to_string(limits.maxValues) + " a row may hold (-c 0 lifts the limit)");
        return false;
    }
    // Only the used columns are kept; the others are still read and checked.
    if (read.valuesRead == 0) {
        std::printf("problem in reading the data in %s\n", path.c_str());
        TellReadFailure(path, read, csv);
        return false;
    }
    noticeLeftOut(path, read, scale);
    if (limits.maxRows != 0) rows = min(rows, limits.maxRows);
    if (limits.usedCols != 0) cols = min(cols, limits.usedCols);
    data = std::move(read.data);
    header = std::move(read.header);
    progress.stage("standardising");
    const int normalised = NormaliseEcartType(data, rows, cols, {}, {}, team, read.columnSums);
    progress.clear();
    if (normalised == 0) {
        std::printf("problem in standardising the data in %s (values too large)\n", path.c_str());
        return false;
    }
    return true;
}

// The run's settings; when nothing may be written, the histories are not saved.
RunSettings runSettings(const std::optional<std::string>& directory,
                        int method,
                        double granularity,
                        const Options& options,
                        const Outputs& outputs,
                        const Scale& scale,
                        const std::shared_ptr<WorkerTeam>& team,
                        ProgressLine& progress,
                        bool blocked) {
    RunSettings settings;
    settings.method = method;
    settings.granularity = granularity;
    settings.options = options;
    if (blocked) settings.options[2] = 0;
    settings.savePrefix = (directory && options[2] == 1) ? directory : std::nullopt;
    settings.control.seed = outputs.seed;
    settings.control.distinctDraws = outputs.distinct == 1;
    settings.capacity = scale.capacity;
    // PROTRAS's last cost tells whether it stopped at the capacity.
    settings.keepHistories = method == 0;
    settings.control.team = team;
    // The run reports through callbacks; the painter is the command line's own.
    settings.stage = [&progress](const char* name) { progress.stage(name); };
    settings.control.progress = [&progress](int k, double cost) { progress.iteration(k, cost); };
    return settings;
}

// A count of rows, columns, prototypes or threads: digits alone, at least `least`, within int;
// anything else is remembered as the command line's fault. Digits beyond int are refused as
// too large rather than cut down: a thread or prototype count that large is a typing slip.
void readCount(CommandLine& line, const char* option, const char* text, int least, int& count) {
    const std::string_view digits(text);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool allDigits = !digits.empty() && digits.front() != '-' && digits.front() != '+' &&
                           end == digits.data() + digits.size();
    const bool valid = allDigits && error == std::errc() && value >= least;
    if (valid) {
        count = value;
    } else if (!line.fault) {
        const bool tooLarge = allDigits && error == std::errc::result_out_of_range;
        line.fault = std::string("problem with the option ") + option + ": " + text +
                     (tooLarge ? " is too large (at most 2147483647)"
                      : least == 0 ? " is not a count (0 or more)"
                                   : " is not a count (1 or more)");
    }
}

// A seed: digits alone, 0 to 4294967295, the values the library's seed takes, each giving the
// same rows there; anything else is remembered as the command line's fault. A negative value
// once wrapped around to 2^32 plus itself, which the message names.
void readSeed(CommandLine& line, const char* text, std::optional<unsigned>& seed) {
    const std::string_view digits(text);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && digits.front() != '-' && digits.front() != '+' &&
        error == std::errc() && end == digits.data() + digits.size()) {
        seed = value;
        return;
    }
    if (line.fault) return;
    line.fault = std::string("problem with the option -r: ") + text +
                 " is not a seed (0 to 4294967295)";
    std::int32_t negative = 0;
    const auto [stop, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), negative);
    if (failure == std::errc() && stop == digits.data() + digits.size() && negative < 0) {
        *line.fault += "; -r " + std::to_string(static_cast<std::uint32_t>(negative)) +
                       " gives the rows " + text + " gave";
    }
}

// "csv", in any case, reads comma-separated values; any other value keeps the reading of a
// command line without -f, which is told on standard error.
void readFormat(CommandLine& line, const char* text) {
    std::string word(text);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "csv") {
        line.format = DataFormat::kCommaSeparated;
        line.unknownFormat.reset();
    } else {
        line.format = DataFormat::kBlankSeparated;
        line.unknownFormat = text;
    }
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
        } else if (std::strncmp(word, "-w", 2) == 0) {
            if (hasValue) line.outputs.index = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-a", 2) == 0) {
            if (hasValue) line.outputs.assign = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-o", 2) == 0) {
            if (hasValue) line.outputs.orig = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-f", 2) == 0) {
            if (hasValue) readFormat(line, argv[i + 1]);
        } else if (std::strncmp(word, "-z", 2) == 0) {
            if (hasValue) line.outputs.normalised = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-r", 2) == 0) {
            if (hasValue) readSeed(line, argv[i + 1], line.outputs.seed);
        } else if (std::strncmp(word, "-u", 2) == 0) {
            if (hasValue) line.outputs.distinct = atoiSaturated(argv[i + 1]);
        } else if (std::strncmp(word, "-n", 2) == 0) {
            if (hasValue) readCount(line, "-n", argv[i + 1], 0, line.scale.rows);
            line.scale.rowsGiven = line.scale.rowsGiven || hasValue;
        } else if (std::strncmp(word, "-c", 2) == 0) {
            if (hasValue) readCount(line, "-c", argv[i + 1], 0, line.scale.cols);
            line.scale.colsGiven = line.scale.colsGiven || hasValue;
        } else if (std::strncmp(word, "-k", 2) == 0) {
            if (hasValue) readCount(line, "-k", argv[i + 1], 1, line.scale.capacity);
        } else if (std::strncmp(word, "-t", 2) == 0) {
            if (hasValue) readCount(line, "-t", argv[i + 1], 0, line.scale.threads);
        }
    }
    return line;
}

int ExecuteSampling(const std::optional<std::string>& directory,
                    const std::string& fileName,
                    int method,
                    double granularity,
                    const Options& options,
                    const Outputs& outputs,
                    const Scale& scale,
                    DataFormat format) {
    const FileNames names = composeNames(directory, fileName, method);
    if (!namesFit(directory, names)) return 0;

    Matrix data;
    int rows = 0;
    int cols = 0;
    // A row may hold 100 values, or as many as the columns asked for; any number with -c 0.
    const ReadLimits limits{
        scale.rows, scale.cols, scale.cols == 0 ? 0 : max(kMaxValuesPerRow, scale.cols), format};
    const std::shared_ptr<WorkerTeam> team = TeamFor(scale.threads);
    // The file stays open to the end: -o 1 reads its lines again from the file that was read.
    const DataFile file(names.data, outputs.orig == 1);
    if (outputs.orig == 1 && file.opened() && !file.regular()) {
        std::printf("problem in reading %s (not a regular file: -o 1 reads it twice)\n",
                    names.data.c_str());
        Tell(names.data,
             0,
             "not a regular file, and -o 1 reads the data file twice: give a regular file, or "
             "leave out -o 1");
        return 0;
    }
    ProgressLine progress(::isatty(STDERR_FILENO) == 1, scale.capacity, granularity);
    std::optional<std::string> header;
    if (!loadData(
            names.data, file, limits, scale, team.get(), progress, data, rows, cols, header)) {
        return 0;
    }
    const bool blocked =
        !outputsCanBeCreated(plannedOutputs(names, options, outputs), names, directory, fileName);
    OutputWriter write{blocked, progress};
    // The run only reads the standardised data: with a team, one more thread writes them while
    // it samples, and they are reported in their place, before the run's outcome.
    std::future<int> normalised;
    const bool writeNormalised = outputs.normalised != 0;
    if (team != nullptr && writeNormalised && !blocked) {
        try {
            normalised = std::async(std::launch::async, [&] {
                return EcritFichier2D(names.normalised, rows, cols, data, nullptr);
            });
        } catch (const std::system_error&) {
            // No thread to spare: written first, as without a team.
        }
    }
    if (!normalised.valid() && writeNormalised) {
        progress.stage("writing");
        write(names.normalised,
              [&] { return EcritFichier2D(names.normalised, rows, cols, data, team.get()); });
    }

    const RunOutcome outcome = RunSampling(
        data, rows, cols, runSettings(directory, method, granularity, options, outputs, scale, team,
                                      progress, blocked));
    if (normalised.valid()) write(names.normalised, [&] { return normalised.get(); });
    progress.clear();
    noticeCapacity(names.data, outcome, method, granularity, scale.capacity);
    for (const std::string& path : outcome.unwritten) write(path, [] { return 0; });
    if (blocked && options[2] == 1) {
        for (const std::string& path : names.histories) write(path, [] { return 0; });
    }

    progress.stage("writing");
    progress.clear();
    std::printf("Sampling done %s(%lf):(%d,%d);%d,%lf\n",
                kSummaryNames[method],
                granularity,
                rows,
                cols,
                outcome.prototypeCount,
                outcome.final.cost);
    write(names.prototypes, [&] {
        return EcritFichier2D(names.prototypes, outcome.prototypeCount, cols, outcome.prototypes);
    });
    if (outputs.index == 1) {
        write(names.index, [&] { return WriteFileAtomically(names.index, indexText(outcome)); });
    }
    if (outputs.assign == 1) {
        write(names.assign, [&] { return WriteFileAtomically(names.assign, assignText(outcome)); });
    }
    if (outputs.orig == 1) {
        if (write.blocked) {
            // With the folder check failed nothing is read again: the file is only reported.
            write(names.orig, [] { return 0; });
        } else if (const std::optional<std::string> orig =
                       origText(file, names.data, outcome, header, progress)) {
            write(names.orig, [&] { return WriteFileAtomically(names.orig, *orig); });
        } else {
            write.written = false;
        }
    }
    return write.written ? 1 : 0;
}

int RunProgram(int argc, const char* const* argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("sampling %s\n", SAMPLING_VERSION);
        return 0;
    }
    const std::optional<CommandLine> line = ParseCommandLine(argc, argv);
    if (!line) {
        printUsage(argc > 0 ? argv[0] : "sampling");
        // Asked for, the usage text is a success.
        const bool help = argc == 2 && (std::strcmp(argv[1], "-h") == 0 ||
                                        std::strcmp(argv[1], "--help") == 0);
        return help ? 0 : 1;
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
    if (line->unknownFormat) {
        std::fprintf(stderr,
                     "sampling: -f %s: unknown input format, the values are read as separated by "
                     "blanks (-f csv reads comma-separated values)\n",
                     line->unknownFormat->c_str());
    }
    if (line->fault) {
        std::printf("%s\n", line->fault->c_str());
        std::printf("error");
        return 1;
    }
    int result = 0;
    try {
        result = ExecuteSampling(line->directory,
                                 line->fileName,
                                 line->method,
                                 line->granularity,
                                 line->options,
                                 line->outputs,
                                 line->scale,
                                 line->format);
    } catch (const std::bad_alloc&) {
        std::printf("problem: not enough memory for this run\n");
        result = 0;
    } catch (const std::system_error&) {
        std::printf("problem: the worker threads of this run could not be started\n");
        result = 0;
    }
    std::printf(result == 1 ? "done" : "error");
    return result == 1 ? 0 : 1;
}

}  // namespace sampling
