// The baseline the tool is measured against: `naive_traversal FILE K` is the farthest-first
// traversal a user would write by hand. Plain stdio reading, the same standardisation as the
// tool (first 10 columns, at most 100000 rows), then N distance computations per new prototype
// with no pruning. Writes the prototypes to "outNAIVE.txt" and prints one line of timing.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kMaxRows = 100000;
constexpr int kMaxColumns = 10;
constexpr int kLineLength = 10000;

// strtod leaves `next` at `p` when it converts nothing, which ends the count at the end of the
// line or at the first text that is no number: "1.5 2 abc" gives 2.
int countColumns(const char* line) {
    int count = 0;
    const char* p = line;
    for (;;) {
        char* next = nullptr;
        std::strtod(p, &next);
        if (next == p) return count;
        ++count;
        p = next;
    }
}

// Sums over all the dimensions with no early exit, and takes the root each time, as the plain
// baseline should.
double distance(const double* a, const double* b, int dimension) {
    double sum = 0.0;
    for (int c = 0; c < dimension; ++c) {
        const double difference = a[c] - b[c];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: naive_traversal FILE K\n");
        return 1;
    }
    const char* name = argv[1];
    const int wanted = std::atoi(argv[2]);
    // atoi gives 0 for text that is no number, so this test turns that away as well.
    if (wanted < 1) {
        std::fprintf(stderr, "naive_traversal: K must be at least 1\n");
        return 1;
    }

    std::FILE* in = std::fopen(name, "r");
    if (in == nullptr) {
        std::fprintf(stderr, "naive_traversal: cannot open %s\n", name);
        return 1;
    }
    static char line[kLineLength];
    // An empty file makes fgets return null, which counts as 0 columns and shares the error path
    // below.
    const int columns = std::fgets(line, sizeof line, in) != nullptr ? countColumns(line) : 0;
    if (columns == 0) {
        std::fclose(in);
        std::fprintf(stderr, "naive_traversal: no data in %s\n", name);
        return 1;
    }
    const int used = columns < kMaxColumns ? columns : kMaxColumns;
    // Counting the columns consumed the first line; without going back, row 0 would be lost.
    std::rewind(in);
    std::vector<double> data;
    int rows = 0;
    bool complete = true;
    while (rows < kMaxRows && complete) {
        // fscanf skips line ends like other white space, so a row is the next `columns` values,
        // wherever the lines break.
        for (int c = 0; c < columns; ++c) {
            double x = 0.0;
            if (std::fscanf(in, "%lf", &x) != 1) {
                complete = false;
                break;
            }
            // Values past the tenth column must still be read to keep the position in the file,
            // but they are not stored: of 12 columns, 2 are dropped.
            if (c < used) data.push_back(x);
        }
        if (complete) ++rows;
    }
    std::fclose(in);
    // A last row cut short has already pushed some values. Stopping at the fourth value of a row
    // leaves 3 extra, which this removes so that `data` holds whole rows only.
    data.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(used));
    if (rows == 0) {
        std::fprintf(stderr, "naive_traversal: no data in %s\n", name);
        return 1;
    }
    // Row-major index over the kept columns: with 10 used, row 2, column 3 is at 23.
    const auto at = [used](int r, int c) {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(used) +
               static_cast<std::size_t>(c);
    };

    // Population mean and deviation per column; a constant column becomes 0.0.
    for (int c = 0; c < used; ++c) {
        double sum = 0.0;
        for (int r = 0; r < rows; ++r) sum += data[at(r, c)];
        const double mean = sum / rows;
        double squares = 0.0;
        for (int r = 0; r < rows; ++r) {
            const double difference = mean - data[at(r, c)];
            squares += difference * difference;
        }
        const double deviation = std::sqrt(squares / rows);
        // The mean and deviation are both final before the first value is overwritten, so the
        // column can be standardised in place.
        for (int r = 0; r < rows; ++r) {
            double& x = data[at(r, c)];
            x = deviation == 0.0 ? 0.0 : (x - mean) / deviation;
        }
    }

    // Farthest-first traversal from row 0.
    const auto start = std::chrono::steady_clock::now();
    // Distance from each row to its closest prototype so far. Starting at HUGE_VAL lets the first
    // finite distance replace it.
    std::vector<double> nearest(static_cast<std::size_t>(rows), HUGE_VAL);
    std::vector<char> isPrototype(static_cast<std::size_t>(rows), 0);
    std::vector<int> prototypes;
    long long computations = 0;
    int newest = 0;
    for (;;) {
        prototypes.push_back(newest);
        isPrototype[static_cast<std::size_t>(newest)] = 1;
        // Tested before the scan, so the last prototype costs no distances: K prototypes take (K -
        // 1) * N computations. The limit at `rows` leaves at least one row that is not a prototype
        // for the scan to choose.
        if (static_cast<int>(prototypes.size()) >= wanted || static_cast<int>(prototypes.size()) >= rows)
            break;
        const double* centre = &data[at(newest, 0)];
        int farthest = -1;
        // Below any real distance, so that a row at distance 0, a duplicate of a prototype, can
        // still be chosen when nothing farther is left.
        double farthestDistance = -1.0;
        for (int r = 0; r < rows; ++r) {
            const double d = distance(&data[at(r, 0)], centre, used);
            ++computations;
            double& n = nearest[static_cast<std::size_t>(r)];
            // The minimum must be updated before the comparison below, which needs the distance to
            // the closest of all prototypes, the newest included: a row at 5 from the first and 3
            // from the second now counts as 3.
            if (d < n) n = d;
            // Prototypes are skipped because, once only duplicates remain, their own distance of 0
            // would tie and one could be chosen twice. The strict comparison gives ties to the
            // lowest row.
            if (!isPrototype[static_cast<std::size_t>(r)] && n > farthestDistance) {
                farthestDistance = n;
                farthest = r;
            }
        }
        newest = farthest;
    }
    // The clock covers the traversal alone, without reading, standardising or writing.
    const auto stop = std::chrono::steady_clock::now();
    const double milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();

    std::FILE* out = std::fopen("outNAIVE.txt", "w");
    if (out == nullptr) {
        std::fprintf(stderr, "naive_traversal: cannot create outNAIVE.txt\n");
        return 1;
    }
    for (const int p : prototypes) {
        // The values written are the standardised ones, each followed by a tab, the last of a row
        // too.
        for (int c = 0; c < used; ++c) std::fprintf(out, "%6.4lf\t", data[at(p, c)]);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    std::printf("naive: %d rows, %d prototypes, %lld distance computations, traversal %.1f ms\n",
                rows, static_cast<int>(prototypes.size()), computations, milliseconds);
    return 0;
}
