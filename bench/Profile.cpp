// Where a run's time goes: `profile FILE GRANULARITY METHOD [POSTPROCESSING [COLUMNS]]` reads and
// standardises FILE as the tool does (its first COLUMNS columns, 10 by default, 0 for all), then times the method's traversal and the final cost
// in-process, and counts their distance computations in a second, counting run. The offsets'
// bound serves d_Eucl alone, so the counting run's traversal measures every candidate its
// triangle tests leave, besides the prototypes' distances: its count is that of the candidates,
// of which a d_Eucl run measures few. Deterministic start, no files written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Esclave3.h"
#include "engine/FinalCost.h"
#include "methods/Dendis.h"
#include "methods/Dides.h"
#include "methods/Protras.h"
#include "util/Distance.h"
#include "util/Matrix.h"
#include "util/Reader.h"
#include "util/Stats.h"

namespace {

using namespace sampling;

long long gDistances = 0;

double countingDistance(std::span<const double> a, std::span<const double> b, int dimension) {
    ++gDistances;
    return d_Eucl(a, b, dimension);
}

struct Phases {
    int prototypes = 0;
    int iterations = 0;  ///< prototypes the traversal made, before any step back or addition
    double traversalMs = 0.0;
    double costMs = 0.0;
    long long traversalDistances = 0;
    long long costDistances = 0;
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Iterations whose cost was recorded: the count the traversal reached.
int iterationsOf(const ParamFCNNrule& param) {
    int iterations = 0;
    for (const double c : param.cost) iterations += c != 1e10 ? 1 : 0;
    return max(iterations, 1);
}

// One traversal and final cost with the given distance.
Phases run(const Matrix& data,
           int rows,
           int cols,
           double granularity,
           int method,
           const Options& options,
           DistanceFunction distance,
           std::vector<double>& rowDistances) {
    std::vector<int> prototypeRows(kPrototypeRows, 0);
    std::vector<double> sizes(kPrototypeRows, 0.0);
    std::vector<int> rowClusters(static_cast<std::size_t>(rows), 0);
    // Only d_Eucl itself is proven by the traversal (PROTRAS, DIDES): the counting run keeps the
    // proven distances of the timed run, which makes the same choices, both starting from the
    // same row.
    const std::span<double> proven =
        distance == d_Eucl ? std::span<double>(rowDistances) : std::span<double>();
    MemberLists lists(kPrototypeCapacity);
    int count = kPrototypeCapacity;
    Phases phases;
    gDistances = 0;
    auto start = std::chrono::steady_clock::now();
    if (method == 0) {
        ParamFCNNrule param = ConfigureParam_PROBA(rows, cols, granularity, count, options);
        param.distance = distance;
        phases.prototypes =
            SamplingApproach_PROBA(data, prototypeRows, count, sizes, param, rowClusters, proven);
        phases.iterations = iterationsOf(param);
    } else if (method == 1) {
        ParamFCNNrule param = ConfigureParam_DENDIS(rows, cols, granularity, count, options);
        param.distance = distance;
        count = 0;
        phases.prototypes =
            SamplingApproach_DENDIS(data, prototypeRows, count, sizes, lists, param, rowClusters);
        phases.iterations = iterationsOf(param);
    } else {
        ParamFCNNrule param = ConfigureParam_DIDES(rows, cols, granularity, count, options);
        param.distance = distance;
        phases.prototypes =
            SamplingApproach_DIDES(data, prototypeRows, count, sizes, lists, param, rowClusters, proven);
        phases.iterations = iterationsOf(param);
    }
    phases.traversalMs = millisecondsSince(start);
    phases.traversalDistances = gDistances;
    Matrix prototypes = Reservmemdouble(kPrototypeRows, cols);
    SelectinstanceWithListe(data, cols, prototypeRows, phases.prototypes, prototypes);
    gDistances = 0;
    start = std::chrono::steady_clock::now();
    // The counting run counts the final cost's distances through the Euclidean distance itself.
    const auto costWith = [&](auto measure) {
        return CalculCostEnd(
            data, rows, cols, prototypes, phases.prototypes, measure, rowClusters, rowDistances);
    };
    const double cost = distance == countingDistance ? costWith(EuclideanDistance{&gDistances})
                                                     : costWith(distance);
    phases.costMs = millisecondsSince(start);
    phases.costDistances = gDistances;
    static_cast<void>(cost);
    return phases;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: profile FILE GRANULARITY METHOD [POSTPROCESSING [COLUMNS]]\n");
        return 1;
    }
    const std::string path = argv[1];
    const double granularity = std::strtod(argv[2], nullptr);
    const int method = std::atoi(argv[3]);
    const Options options{argc > 4 ? std::atoi(argv[4]) : 1, 0, 0};
    int rows = 0;
    int cols = 0;
    if (ExtraitDimensionFile(path, rows, cols) != rows || rows == 0 || cols == 0) {
        std::fprintf(stderr, "profile: cannot read %s\n", path.c_str());
        return 1;
    }
    rows = min(rows, kMaxRows);
    const int asked = argc > 5 ? std::atoi(argv[5]) : kMaxUsedColumns;
    const int used = asked > 0 ? min(cols, asked) : cols;
    Matrix data = Reservmemdouble(rows, used);
    if (LitFichier2DS(path, rows, cols, data) != 1) return 1;
    cols = used;
    if (NormaliseEcartType(data, rows, cols) != 1) return 1;

    std::vector<double> rowDistances(static_cast<std::size_t>(rows), -1.0);
    const Phases timed = run(data, rows, cols, granularity, method, options, d_Eucl, rowDistances);
    const Phases counted =
        run(data, rows, cols, granularity, method, options, countingDistance, rowDistances);
    // Each phase against N times the number of prototypes it worked with.
    const double traversalNk = static_cast<double>(rows) * counted.iterations;
    const double costNk = static_cast<double>(rows) * counted.prototypes;
    std::printf(
        "profile: %d rows, %d prototypes after %d iterations, traversal %.1f ms, %lld candidates "
        "(%.2f%% of N*k), final cost %.1f ms, %lld distances (%.2f%% of N*k)\n",
        rows,
        counted.prototypes,
        counted.iterations,
        timed.traversalMs,
        counted.traversalDistances,
        100.0 * static_cast<double>(counted.traversalDistances) / traversalNk,
        timed.costMs,
        counted.costDistances,
        100.0 * static_cast<double>(counted.costDistances) / costNk);
    return 0;
}
