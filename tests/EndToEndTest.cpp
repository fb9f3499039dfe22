// Runs the real sampling binary on the fixtures under tests/e2e. Each fixture folder holds
// input/ (copied into a fresh run directory; sub-folders allowed) and expected/: stdout.txt,
// stderr.txt when the run writes on standard error (none: it must write nothing there), and
// every file the run must create or rewrite, at its path relative to the run directory. A run
// must leave exactly the inputs and the expected files behind, byte for byte: this also catches
// stray temporaries, files that must not be written and inputs that were touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Binary.h"

namespace {

namespace fs = std::filesystem;
using namespace sampling::binary;

/// Everything below a root: files with their bytes, directories as "name/" with no content.
using Tree = std::map<std::string, std::string>;

Tree readTree(const fs::path& root) {
    Tree tree;
    if (!fs::exists(root)) return tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            tree[name + "/"] = "";
        } else {
            tree[name] = readFile(entry.path());
        }
    }
    return tree;
}

std::vector<std::string> names(const Tree& tree) {
    std::vector<std::string> result;
    for (const auto& [name, content] : tree) result.push_back(name);
    return result;
}

std::string contentOf(const Tree& tree, const std::string& name) {
    const auto found = tree.find(name);
    return found == tree.end() ? std::string() : found->second;
}

void expectSameTree(const Tree& actual, const Tree& expected) {
    EXPECT_EQ(names(actual), names(expected)) << "files left in the run directory";
    for (const auto& [name, content] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(found->second, content);
    }
}

struct EndToEndCase {
    const char* name;                    ///< test name
    const char* fixture;                 ///< folder under tests/e2e
    std::vector<std::string> arguments;  ///< after the program name
    int exitStatus;
    std::vector<std::string> wrapper = {};  ///< words run before the binary, if any
};

void PrintTo(const EndToEndCase& row, std::ostream* os) {
    *os << row.fixture << ":";
    for (const std::string& word : row.arguments)
        *os << " " << (word.size() > 40 ? "<long>" : word);
}

// The DIDES post-processing reseeds the random generator from the clock, so its draws repeat only
// under a frozen clock. The frozen date is read in local time, hence the fixed zone;
// AddressSanitizer must be told to accept libfaketime preloaded ahead of its runtime.
const std::string kFakeTime = "/usr/bin/faketime";

std::vector<std::string> frozenClock() {
    std::string sanitizer = "ASAN_OPTIONS=";
    if (const char* inherited = std::getenv("ASAN_OPTIONS"); inherited != nullptr && *inherited) {
        sanitizer += std::string(inherited) + ":";
    }
    sanitizer += "verify_asan_link_order=0";
    return {"env", "TZ=UTC0", sanitizer, kFakeTime, "-f", "2026-01-01 00:00:00"};
}

const std::string kName507(507, 'n');  // "norm" + it still fits in 511 characters
const std::string kName508(508, 'n');  // "norm" + it does not
const std::string kPrefix199 = std::string(198, 'p') + "/";
const std::string kPrefix200 = std::string(199, 'p') + "/";

const std::vector<EndToEndCase> kCases = {
    {"UsageWithoutArguments", "usage", {}, 1},
    {"UsageWithTwoArguments", "usage", {"data.txt", "0.01"}, 1},
    // Asked for as the only argument, the usage text is a success; beside another one it is not.
    {"HelpShortOption", "usage", {"-h"}, 0},
    {"HelpLongOption", "usage", {"--help"}, 0},
    {"HelpWithAnotherArgument", "usage", {"-h", "0.01"}, 1},

    // Rows 0, 1, 10 with a deterministic start: row 0 first, then row 2; the run ends on
    // k = N - 1 (granularity 0.01), on the cost 2/3 (1.0) or after the first iteration (20).
    {"ThreeRows", "three_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1"}, 0},
    // -z 0 leaves the standardised data out; the rest is as without it.
    {"StandardisedFileLeftOut",
     "norm_left_out",
     {"data.txt", "0.01", "0", "-i", "0", "-z", "0", "-s", "1"},
     0},
    {"ThreeRowsGranularityOne",
     "three_rows_granularity_one",
     {"data.txt", "1.0", "0", "-i", "0", "-s", "1"},
     0},
    {"ThreeRowsGranularityTwenty",
     "three_rows_granularity_twenty",
     {"data.txt", "20", "0", "-i", "0", "-s", "1"},
     0},
    // Unknown words are passed over, the last -i wins, -s1 counts as -s, and an option word in the
    // last position keeps its default: the same run as ThreeRows.
    {"OptionScan",
     "three_rows",
     {"data.txt", "0.01", "0", "-x", "3", "-i", "1", "-i", "0", "-s1", "1", "-p"},
     0},
    {"DirectoryOptionLast", "three_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1", "-d"}, 0},
    {"SaveOptionLast",
     "three_rows_save_option_last",
     {"data.txt", "0.01", "0", "-i", "0", "-s"},
     0},
    {"IdenticalRows", "identical_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1"}, 0},
    {"TwoRows", "two_rows", {"data.txt", "0.01", "0", "-i", "0", "-s", "1"}, 0},
    // The random start takes row rand() % (N - 1); the generator is never seeded, so its first
    // draw is the same on every start of the program.
    {"ThreeRowsRandomStart", "three_rows_random", {"data.txt", "0.01", "0", "-s", "1"}, 0},
    {"ThreeRowsRandomStartGranularityTwenty",
     "three_rows_random_granularity_twenty",
     {"data.txt", "20", "0", "-s", "1"},
     0},
    {"IdenticalRowsRandomStart", "identical_rows_random", {"data.txt", "0.01", "0", "-s", "1"}, 0},
    {"TwoRowsRandomStart", "two_rows_random", {"data.txt", "0.01", "0", "-s", "1"}, 0},
    {"FourClusters", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1"}, 0},

    // The prefix applies to the data file and to every output; a decoy data.txt sits outside it.
    {"PrefixSaveOff",
     "prefix_save_off",
     {"data.txt", "0.01", "0", "-i", "0", "-d", "out/", "-s", "0"},
     0},
    {"PrefixSaveOn",
     "prefix_save_on",
     {"data.txt", "0.01", "0", "-i", "0", "-d", "out/", "-s", "1"},
     0},

    {"TwelveColumns", "twelve_columns", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"HundredColumns", "hundred_columns", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"ConstantColumn", "constant_column", {"data.txt", "0.01", "0", "-i", "0"}, 0},

    // Reader outcomes. Failed runs leave the earlier outputs in place.
    {"MissingFile", "missing_file", {"nofile.txt", "0.01", "0"}, 1},
    {"EmptyFile", "empty_file", {"data.txt", "0.01", "0"}, 1},
    {"BlankFirstLine", "blank_first_line", {"data.txt", "0.01", "0"}, 1},
    {"TrailingBlankLines", "trailing_blank_lines", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"CrlfLineEnds", "crlf_line_ends", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    // 10000 blanks open the second row: it is still read as one row.
    // A blank line inside the data ends them; the lines with text after it are told of.
    {"BlankLineInsideTheData", "blank_line_mid_data", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"LongLine", "long_line", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"HeaderLine", "header_line", {"data.txt", "0.01", "0"}, 1},
    {"CommaSeparated", "comma_separated", {"data.txt", "0.01", "0"}, 1},
    // -f csv: comma-separated values, a header line (kept for -o), quoted numbers, blanks
    // around fields, CRLF; the same run as on the values separated by blanks.
    {"CsvWithHeader",
     "csv_header",
     {"data.csv", "0.05", "0", "-i", "0", "-f", "csv", "-o", "1", "-w", "1", "-t", "2"},
     0},
    {"CsvWithoutHeader",
     "csv_no_header",
     {"data.csv", "0.01", "0", "-i", "0", "-f", "csv", "-o", "1"},
     0},
    {"CsvBadField", "csv_bad_field", {"data.csv", "0.01", "0", "-f", "csv"}, 1},
    {"CsvHeaderOfOtherWidth", "csv_header_wrong_width", {"data.csv", "0.01", "0", "-f", "csv"}, 1},
    // Another format keeps the reading without -f, and says so.
    {"UnknownFormat", "csv_unknown_format", {"data.txt", "0.01", "0", "-i", "0", "-f", "xml"}, 0},
    {"BadValueOnMiddleRow", "bad_value_middle_row", {"data.txt", "0.01", "0"}, 1},
    // "1-2" counts as one token but holds two values: reading on would shift the later rows.
    {"MisalignedRow", "misaligned_row", {"data.txt", "0.01", "0"}, 1},
    {"BadValueAfterLastValueRead", "bad_value_last_row", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"ExponentNotation", "exponent_notation", {"data.txt", "0.01", "0", "-i", "0"}, 0},
    {"NanValue", "nan_value", {"data.txt", "0.01", "0"}, 1},
    {"InfiniteValue", "infinite_value", {"data.txt", "0.01", "0"}, 1},
    {"OverflowingValue", "overflowing_value", {"data.txt", "0.01", "0"}, 1},
    {"ColumnMeanTooLarge", "huge_mean", {"data.txt", "0.01", "0"}, 1},
    {"ColumnDeviationTooLarge", "huge_deviation", {"data.txt", "0.01", "0"}, 1},
    {"HundredAndOneColumns", "hundred_one_columns", {"data.txt", "0.01", "0"}, 1},

    // Name limits: at the limit the name is accepted (and the file is not found), one past it the
    // run is refused before anything is read.
    {"FileNameAtLimit", "file_name_at_limit", {kName507, "0.01", "0"}, 1},
    {"FileNameTooLong", "file_name_too_long", {kName508, "0.01", "0"}, 1},
    {"PrefixAtLimit", "prefix_at_limit", {"data.txt", "0.01", "0", "-d", kPrefix199}, 1},
    {"PrefixTooLong", "prefix_too_long", {"data.txt", "0.01", "0", "-d", kPrefix200}, 1},
    // A data file in a folder puts "norm" before the folder: the check finds no folder for the
    // standardised file before the run samples, and nothing is written; the console lines stay.
    {"DataFileInAFolder",
     "data_in_folder",
     {"data/data.txt", "0.05", "0", "-i", "0", "-s", "1", "-w", "1"},
     1},
    // Without the standardised file, a data file in a folder is sampled as any other.
    {"DataFileInAFolderWithoutStandardisedFile",
     "data_in_folder_z0",
     {"data/data.txt", "0.05", "0", "-i", "0", "-z", "0"},
     0},
    {"PrefixToMissingDirectory",
     "missing_prefix_directory",
     {"data.txt", "0.01", "0", "-d", "missing/"},
     1},

    // Rows 0, 1, 10 with the default options: the random start takes row 1. DENDIS keeps that one
    // prototype, DIDES adds row 2 and stops at N - 1; 7 is out of range and runs DENDIS. The
    // outputs of an earlier run are replaced.
    {"MethodDendis", "method_dendis", {"data.txt", "0.01", "1"}, 0},
    {"MethodDides", "method_dides", {"data.txt", "0.01", "2"}, 0},
    {"MethodOutOfRange", "method_out_of_range", {"data.txt", "0.01", "7"}, 0},

    // DENDIS. Tight groups of 12, 10 and 8 rows near 0, 100 and 40 (massSizeLimit 5): once each
    // group has its prototype, no cluster passes the density test (radius times 1 + size / 5 stays
    // far below the previous mean radius, row 2 of davDENDIS.txt); the selection is made again by
    // radius and the run ends with 3 prototypes, the entries of that iteration recorded.
    {"DendisNoDenseCluster",
     "dendis_no_dense_cluster",
     {"data.txt", "0.1", "1", "-i", "0", "-s", "1"},
     0},
    // The values 0, 2, 5, 7, 10 beside 35 values from 21 to 40 (massSizeLimit 10): at 6 prototypes
    // the clusters of the 35 rows fail the density test and the sparse group, dense enough but of
    // only 5 rows, ends the run. It alone is wider than the previous mean radius (row 5 of
    // davDENDIS.txt), so its prototype moves from the row of 0 to the row of 5, nearest its centre
    // 4.8; the other clusters keep the prototypes the traversal gave them.
    {"DendisWideClusterMoves",
     "dendis_wide_cluster_moves",
     {"data.txt", "0.25", "1", "-i", "0", "-s", "1"},
     0},
    // 49 values from 0 to 30 and an outlier at 100 (clusters of 1 row are not large): the outlier
    // is prototype 1 and stays alone. The final rule empties its cluster but keeps its prototype: 7
    // prototypes, the outlier on row 2 of outDENDIS.txt. Rows 2 to 6 of davDENDIS.txt are the mean
    // radius of the other clusters (row 2 is the one large cluster's radius, row 2 of
    // dmaxDENDIS.txt, twice the mean of both clusters); row 7, the last, is the mean over all 7.
    {"DendisOutlier", "dendis_outlier", {"data.txt", "0.2", "1", "-i", "0", "-s", "1"}, 0},
    // Three values repeated: at 3 prototypes every radius is 0, so no cluster passes the density
    // test and the repeated selection finds no row either. The 3 prototypes stay, and the last
    // history entries keep their initial values (Cost 10000000000.000000).
    {"DendisRepeatedValues",
     "dendis_repeated_values",
     {"data.txt", "0.1", "1", "-i", "0", "-s", "1"},
     0},
    // A single prototype, still moved to the row nearest the centre of all rows (without an earlier
    // mean radius the cluster counts as wide): the values 5, 1 (the run stops at N - 1; the first
    // prototype, row 1, gives way to row 0, the first of the two equally near rows); the values 0,
    // 1, 3, 4, 9, as many as massSizeLimit 5 (row 0 gives way to row 2), whose one history entry is
    // the plain radius; the 30 values of DendisNoDenseCluster with granularity 1, where
    // massSizeLimit is N.
    {"DendisTwoRows", "dendis_two_rows", {"data.txt", "0.01", "1", "-i", "0"}, 0},
    {"DendisFiveRows", "dendis_five_rows", {"data.txt", "0.01", "1", "-i", "0", "-s", "1"}, 0},
    {"DendisGranularityOne", "dendis_granularity_one", {"data.txt", "1", "1", "-i", "0"}, 0},

    // DIDES, on 200 values: about 90 in a tight group near 2.6, the others in wide groups. The
    // model is built at 63 prototypes. With granularity 0.01 its stop distance (0.0103) lies below
    // every dmax entry so far and the run goes on to row 80 of dmaxDIDES.txt, the first below it;
    // with 0.05 the stop distance (0.0889) lies above row 23, the first entry below it, and the run
    // steps back from 63 to 23 prototypes, the histories holding 23 entries.
    {"DidesModelStop",
     "dides_model_stop",
     {"data.txt", "0.01", "2", "-i", "0", "-p", "0", "-s", "1"},
     0},
    {"DidesStepBack",
     "dides_step_back",
     {"data.txt", "0.05", "2", "-i", "0", "-p", "0", "-s", "1"},
     0},
    // The step-back run with post-processing: the rows of the 40 given-up prototypes join the 23
    // kept ones; counted with them, one component is under-sampled and gets one more prototype,
    // drawn at random: row 24 of outDIDES.txt, and a 24th history entry from the traversal.
    {"DidesPostProcessing",
     "dides_post_processing",
     {"data.txt", "0.05", "2", "-i", "0", "-p", "1", "-s", "1"},
     0,
     frozenClock()},
    // The same values without the last: below 200 rows massSizeLimit (1) leaves the mass test no
    // cluster size, no model is built and the traversal runs to N - 1 prototypes.
    {"DidesNoModel", "dides_no_model", {"data.txt", "0.01", "2", "-i", "0", "-p", "0"}, 0},
    // One point repeated gives one prototype, two points repeated give two: then no row lies away
    // from its prototype, the selection finds none and the last history entry is never recorded
    // (dmax and dav 0.000000, Cost 10000000000.000000).
    {"DidesOneValue",
     "dides_one_value",
     {"data.txt", "0.01", "2", "-i", "0", "-p", "0", "-s", "1"},
     0},
    {"DidesTwoValues",
     "dides_two_values",
     {"data.txt", "0.01", "2", "-i", "0", "-p", "0", "-s", "1"},
     0},

    // An output path taken by a directory: that file is reported, the others are still written.
    {"PrototypeFileIsDirectory",
     "directory_as_prototype_file",
     {"data.txt", "0.01", "0", "-i", "0", "-s", "1"},
     1},
    {"NormFileIsDirectory", "directory_as_norm_file", {"data.txt", "0.01", "0", "-i", "0"}, 1},
    {"HistoryFileIsDirectory",
     "directory_as_history_file",
     {"data.txt", "0.01", "0", "-i", "0", "-s", "1"},
     1},
    {"IndexFileIsDirectory",
     "directory_as_index_file",
     {"data.txt", "0.01", "0", "-i", "0", "-w", "1", "-a", "1", "-o", "1"},
     1},

    // Each prototype's row, weight and radius, each row's prototype and the prototypes' own lines,
    // for each method: the runs of FourClusters, DendisOutlier (the outlier alone: weight 1,
    // radius 0) and DidesModelStop, whose other outputs stay as they were.
    {"OutputsProtras",
     "outputs_protras",
     {"data.txt", "0.05", "0", "-i", "0", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"OutputsDendis",
     "outputs_dendis",
     {"data.txt", "0.2", "1", "-i", "0", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"OutputsDides",
     "outputs_dides",
     {"data.txt", "0.01", "2", "-i", "0", "-p", "0", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // The prefix applies to the new outputs too, and their lines come from out/data.txt.
    {"OutputsPrefix",
     "outputs_prefix",
     {"data.txt", "0.01", "0", "-i", "0", "-d", "out/", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // The lines lose their CR LF end and end in LF alone.
    {"OutputsCrlfLineEnds",
     "outputs_crlf",
     {"data.txt", "0.01", "0", "-i", "0", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // The lines keep the two columns beyond the ten that take part.
    {"OutputsTwelveColumns",
     "outputs_twelve_columns",
     {"data.txt", "0.01", "0", "-i", "0", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // Through a pipe the data file cannot be read twice: -o 1 is refused before anything is read.
    {"OrigFromAPipe",
     "orig_from_pipe",
     {"/dev/stdin", "0.2", "0", "-i", "0", "-o", "1"},
     1,
     {"sh", "-c", "cat data.txt | \"$0\" \"$@\""}},
    // Any value but 1 writes none of them.
    {"OutputsOff",
     "outputs_off",
     {"data.txt", "0.01", "0", "-i", "0", "-w", "0", "-a", "0", "-o", "0"},
     0},
    {"OutputsOtherValue",
     "outputs_off",
     {"data.txt", "0.01", "0", "-i", "0", "-w", "2", "-a", "2", "-o", "2"},
     0},
    // Seeded like srand(11), the random start takes row rand() % 31 = 7, first in indexPROTRAS.txt.
    {"RandomStartSeeded",
     "random_start_seeded",
     {"data.txt", "0.05", "0", "-s", "1", "-r", "11", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // DidesPostProcessing with a seed, no frozen clock: the 24th prototype is another row.
    {"DidesPostProcessingSeeded",
     "dides_post_processing_seeded",
     {"data.txt", "0.05", "2", "-i", "0", "-p", "1", "-s", "1", "-r", "7",
      "-w", "1", "-a", "1", "-o", "1"},
     0},

    // -n: 0, or more rows than the file holds, takes them all (the FourClusters run); 1 row
    // standardises to 0 and is its own prototype, no iteration recording a cost; of 2 rows, the
    // first is the start and the run ends at N - 1, both rows at the distance 2 * sqrt(2).
    {"RowsAll", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1", "-n", "0"}, 0},
    {"RowsBeyondTheFile",
     "clusters",
     {"data.txt", "0.05", "0", "-i", "0", "-s", "1", "-n", "33"},
     0},
    {"RowsOne",
     "rows_one",
     {"data.txt", "0.05", "0", "-i", "0", "-n", "1", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"RowsTwo",
     "rows_two",
     {"data.txt", "0.05", "0", "-i", "0", "-n", "2", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // -c: the first column alone of the four clusters; on 5 rows of 150 values, 0 or 150 takes
    // every column, while the row limit stays 100 by default and is 120 with -c 120, both too few.
    {"ColumnsOne",
     "columns_one",
     {"data.txt", "0.05", "0", "-i", "0", "-c", "1", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"ColumnsAll",
     "wide_columns_all",
     {"data.txt", "0.01", "0", "-i", "0", "-c", "0", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"ColumnsAtTheirCount",
     "wide_columns_all",
     {"data.txt", "0.01", "0", "-i", "0", "-c", "150", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"ColumnsDefaultOnWideRows", "wide_columns_default", {"data.txt", "0.01", "0"}, 1},
    {"ColumnsBelowTheRowWidth",
     "wide_columns_above_limit",
     {"data.txt", "0.01", "0", "-c", "120"},
     1},
    // -k: the run of FourClusters cut at 1 and 3 prototypes, its first entries; above N, the
    // granularity 0 runs to N - 1 = 31 prototypes, as does a capacity of 31.
    {"CapacityOne",
     "capacity_one",
     {"data.txt", "0.05", "0", "-i", "0", "-k", "1", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"CapacityThree",
     "capacity_three",
     {"data.txt", "0.05", "0", "-i", "0", "-k", "3", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // DIDES stopped by the capacity before its stopping model: told, as PROTRAS is.
    {"CapacityThreeDides",
     "capacity_three_dides",
     {"data.txt", "0.05", "2", "-i", "0", "-p", "0", "-k", "3"},
     0},
    {"CapacityThreeDendis",
     "capacity_three_dendis",
     {"data.txt", "0.01", "1", "-i", "0", "-k", "3"},
     0},
    {"CapacityAboveRows",
     "capacity_above_rows",
     {"data.txt", "0", "0", "-i", "0", "-k", "40", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    {"CapacityRowsLessOne",
     "capacity_above_rows",
     {"data.txt", "0", "0", "-i", "0", "-k", "31", "-s", "1", "-w", "1", "-a", "1", "-o", "1"},
     0},
    // -t: any thread count gives the files of one thread.
    {"ThreadsPerCore", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1", "-t", "0"}, 0},
    {"ThreadsOne", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1", "-t", "1"}, 0},
    {"ThreadsTwo", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1", "-t", "2"}, 0},
    {"ThreadsSeven", "clusters", {"data.txt", "0.05", "0", "-i", "0", "-s", "1", "-t", "7"}, 0},
    {"ThreadsSevenDendis",
     "outputs_dendis",
     {"data.txt", "0.2", "1", "-i", "0", "-w", "1", "-a", "1", "-o", "1", "-t", "7"},
     0},
    {"ThreadsSevenDides",
     "outputs_dides",
     {"data.txt", "0.01", "2", "-i", "0", "-p", "0", "-w", "1", "-a", "1", "-o", "1", "-t", "7"},
     0},
    // A count is digits alone within int, at least 1 for -k; the first bad one is reported and
    // nothing is read or written.
    {"RowsNegative", "bad_rows_negative", {"data.txt", "0.01", "0", "-n", "-1"}, 1},
    {"ColumnsNegative", "bad_columns_negative", {"data.txt", "0.01", "0", "-c", "-3"}, 1},
    {"CapacityZero", "bad_capacity_zero", {"data.txt", "0.01", "0", "-k", "0"}, 1},
    {"ThreadsNegative", "bad_threads_negative", {"data.txt", "0.01", "0", "-t", "-2"}, 1},
    {"RowsNotANumber", "bad_rows_word", {"data.txt", "0.01", "0", "-n", "x"}, 1},
    {"ThreadsFraction", "bad_threads_fraction", {"data.txt", "0.01", "0", "-t", "1.5"}, 1},
    {"RowsExponent", "bad_rows_exponent", {"data.txt", "0.01", "0", "-n", "1e5"}, 1},
    // Digits beyond int are too large, not "no count".
    {"CapacityBeyondInt",
     "bad_capacity_too_large",
     {"data.txt", "0.01", "0", "-k", "2147483648"},
     1},
    {"ThreadsBeyondInt", "bad_threads_too_large", {"data.txt", "0.01", "0", "-t", "2147483648"}, 1},
    {"RowsBeyondInt", "bad_rows_too_large", {"data.txt", "0.01", "0", "-n", "99999999999"}, 1},
    {"FirstBadCountReported",
     "bad_option_first_fault",
     {"data.txt", "0.01", "0", "-t", "-2", "-n", "-1", "-n", "5"},
     1},
    // A column of ten 0.1 has no spread, though its mean rounds off 0.1: it standardises to 0.
    {"ConstantColumnOfTenths", "constant_column_tenths", {"data.txt", "0.5", "0", "-i", "0"}, 0},
    // The DIDES draws as they are by default: rows 17 and 204 twice in indexDIDES.txt; with
    // -u 1 every row once.
    {"DidesRepeatedDraws",
     "dides_repeated_draws",
     {"data.txt", "0.01", "2", "-r", "2", "-w", "1"},
     0},
    {"DidesRepeatedDrawsAsAsked",
     "dides_repeated_draws",
     {"data.txt", "0.01", "2", "-r", "2", "-w", "1", "-u", "0"},
     0},
    {"DidesDistinctDraws",
     "dides_distinct_draws",
     {"data.txt", "0.01", "2", "-r", "2", "-w", "1", "-u", "1"},
     0},
    // -r takes 0 to 4294967295, the library's seeds: the largest gives the rows -1 once gave.
    // Anything else is refused, a negative value with the seed that gives its old rows.
    {"SeedLargest",
     "seed_largest",
     {"data.txt", "0.2", "0", "-r", "4294967295", "-w", "1"},
     0},
    {"SeedNegative", "bad_seed_negative", {"data.txt", "0.01", "0", "-r", "-1"}, 1},
    {"SeedBeyondTheRange", "bad_seed_too_large", {"data.txt", "0.01", "0", "-r", "4294967296"}, 1},
    {"SeedNotANumber", "bad_seed_word", {"data.txt", "0.01", "0", "-r", "x"}, 1},
};

class SamplingBinary : public testing::TestWithParam<EndToEndCase> {};

TEST_P(SamplingBinary, MatchesFixture) {
    const EndToEndCase& row = GetParam();
    if (!row.wrapper.empty() && !fs::exists(kFakeTime)) {
        GTEST_SKIP() << "needs libfaketime (" << kFakeTime << ") to freeze the clock";
    }
    const fs::path fixture = fs::path(SAMPLING_FIXTURES) / row.fixture;
    ASSERT_TRUE(fs::is_regular_file(fixture / "expected" / "stdout.txt")) << fixture;

    Tree expectedFiles = readTree(fixture / "expected");
    const std::string expectedOut = expectedFiles.extract("stdout.txt").mapped();
    auto expectedErrFile = expectedFiles.extract("stderr.txt");
    const std::string expectedErr = expectedErrFile.empty() ? "" : expectedErrFile.mapped();
    // Expected files replace the inputs of the same name; every other input stays as it was.
    Tree expected = readTree(fixture / "input");
    for (auto& [name, content] : expectedFiles) expected[name] = content;

    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    if (fs::exists(fixture / "input")) {
        fs::copy(fixture / "input", run, fs::copy_options::recursive);
    }

    const RunResult result = runSampling({run, scratch.path(), row.arguments, row.wrapper});
    EXPECT_EQ(result.out, expectedOut);
    EXPECT_EQ(result.err, expectedErr);
    EXPECT_EQ(result.exitStatus, row.exitStatus);
    expectSameTree(readTree(run), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         SamplingBinary,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EndToEndCase>& info) {
                             return std::string(info.param.name);
                         });

// The version comes from the build, so that the test follows VERSION.
TEST(SamplingBinary, VersionOption) {
    const ScratchDirectory scratch;
    const RunResult result = runSampling({scratch.path(), scratch.path(), {"--version"}});
    EXPECT_EQ(result.out, std::string("sampling ") + SAMPLING_VERSION + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

// Byte offset and neighbourhood of the first difference, for files too large to print whole.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    std::ostringstream message;
    message << "sizes " << actual.size() << " and " << expected.size()
            << ", first difference at byte " << at << ": \"" << actual.substr(at, 20)
            << "\" instead of \"" << expected.substr(at, 20) << "\"";
    return message.str();
}

// The file is generated here rather than committed. Rows beyond 100000 are counted but never
// read: the extra row holds a value that fails the run if it is read.
TEST(SamplingBinary, SamplesOnlyTheFirst100000Rows) {
    const ScratchDirectory scratch;
    const fs::path run = scratch.path() / "run";
    fs::create_directory(run);
    std::string data;
    for (int i = 0; i < 100000; ++i) data += (i % 2 == 0) ? "0\n" : "1\n";
    data += "nan\n";
    writeFile(run / "data.txt", data);

    const RunResult result =
        runSampling({run, scratch.path(), {"data.txt", "0.5", "0", "-i", "0"}});

    EXPECT_EQ(result.out,
              "Data:  data.txt, gr:  0.500000, method; 0 \n"
              "Options, 0: 1, 1: 0, 2: 0, f: \n"
              "file read (100001,1)\n"
              "Sampling done PROTAS(0.500000):(100000,1);2,0.000000\n"
              "done");
    EXPECT_EQ(result.err,
              "sampling: data.txt: 100001 rows, of which the first 100000 take part (-n 0 takes "
              "them all)\n");
    EXPECT_EQ(result.exitStatus, 0);
    const Tree left = readTree(run);
    EXPECT_EQ(names(left),
              (std::vector<std::string>{"data.txt", "normdata.txt", "outPROTRAS.txt"}));
    // Mean 0.5 and deviation 0.5: the rows standardise to exactly -1 and 1.
    std::string norm;
    for (int i = 0; i < 100000; ++i) norm += (i % 2 == 0) ? "-1.0000\t\n" : "1.0000\t\n";
    const std::string normWritten = contentOf(left, "normdata.txt");
    EXPECT_TRUE(normWritten == norm) << firstDifference(normWritten, norm);
    EXPECT_EQ(contentOf(left, "outPROTRAS.txt"), "-1.0000\t\n1.0000\t\n");
    EXPECT_TRUE(contentOf(left, "data.txt") == data) << "the data file was changed";
}

}  // namespace
