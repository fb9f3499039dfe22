// Micro-benchmarks of the reader, the writer, each method's traversal and selection, and the
// final cost, with the number of distance computations reported next to N * k.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "engine/Esclave1.h"
#include "engine/Esclave2.h"
#include "engine/Esclave3.h"
#include "engine/FinalCost.h"
#include "methods/Dendis.h"
#include "methods/Dides.h"
#include "methods/Protras.h"
#include "util/Distance.h"
#include "util/Reader.h"
#include "util/Stats.h"
#include "util/Writer.h"

namespace {

using namespace sampling;

// Distances counted since the last reset: each counted run sets it to 0 first and copies it to a
// local before the timed loop begins. It is not atomic, so counted calls must come from one thread
// at a time.
long long gDistances = 0;

// Gives d_Eucl's own value, so the choices that rest on it stay the same, but it is another
// function pointer: a shortcut reserved for d_Eucl itself is not taken with it.
double countingDistance(std::span<const double> a, std::span<const double> b, int dimension) {
    ++gDistances;
    return d_Eucl(a, b, dimension);
}

// Standardised Gaussian blobs with 1% noise, fixed seed.
Matrix blobs(int rows, int cols) {
    // The fixed seed only repeats the data while the draws keep their order: all centres, then for
    // each row the noise test, the centre and the values.
    std::mt19937_64 generator(42);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 19);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Matrix centres(20, cols);
    for (int i = 0; i < 20; ++i) {
        for (double& c : centres.row(i)) c = uniform(generator);
    }
    Matrix data(rows, cols);
    for (int i = 0; i < rows; ++i) {
        const bool noise = unit(generator) < 0.01;
        // Drawn for noise rows too, where it goes unused; moving it behind the noise test would
        // shift the later draws and change the data set.
        const int centre = pick(generator);
        for (int j = 0; j < cols; ++j) {
            data.at(i, j) = noise ? uniform(generator) : centres.at(centre, j) + gauss(generator);
        }
    }
    if (NormaliseEcartType(data, rows, cols) != 1) std::abort();
    return data;
}

// One space between columns and a newline after the last: with 2 columns, j = 0 gives a space (1 <
// 2) and j = 1 a newline.
std::string textOf(const Matrix& data) {
    std::string text;
    for (int i = 0; i < data.rows(); ++i) {
        for (int j = 0; j < data.cols(); ++j) {
            AppendFixed(text, data.at(i, j), 6, 0);
            text.push_back(j + 1 < data.cols() ? ' ' : '\n');
        }
    }
    return text;
}

void BM_ReadText(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string text = textOf(blobs(rows, 10));
    Matrix data(rows, 10);
    for (auto _ : state) {
        // Both start again at 0 in each iteration, and the first call fills them in before the
        // second reads them, so one iteration is the reader's full two passes over the text.
        int r = 0;
        int c = 0;
        benchmark::DoNotOptimize(ExtraitDimensionText(text, r, c));
        benchmark::DoNotOptimize(LitText2DS(text, r, c, data));
    }
    // Bytes over all iterations, from which the library derives a throughput.
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteMatrix(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const Matrix data = blobs(rows, 10);
    // The process id keeps two benchmark runs at the same time from writing to one file. Every
    // iteration writes to this same path, and the file is removed once after the loop.
    const std::string path = "/tmp/sampling_bench_" + std::to_string(::getpid()) + ".txt";
    for (auto _ : state) benchmark::DoNotOptimize(EcritFichier2D(path, rows, 10, data));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteMatrix)->Arg(100000)->Unit(benchmark::kMillisecond);

// A record configured as the method's outer function configures it, deterministic start.
ParamFCNNrule configured(int method, int rows, double granularity, int capacity) {
    // The first field is what profile takes as POSTPROCESSING, 1 by default there and 0 here.
    const Options options{0, 0, 0};
    // 0 is PROTRAS, 1 DENDIS and any other value DIDES. The column count is fixed at 10, so the
    // data used with this record must have 10 columns.
    ParamFCNNrule param =
        method == 0   ? ConfigureParam_PROBA(rows, 10, granularity, capacity, options)
        : method == 1 ? ConfigureParam_DENDIS(rows, 10, granularity, capacity, options)
                      : ConfigureParam_DIDES(rows, 10, granularity, capacity, options);
    return param;
}

// One whole traversal of the method; returns the prototypes it made (before any step back).
int traverse(const Matrix& data, int method, double granularity, DistanceFunction distance) {
    const int rows = data.rows();
    std::vector<int> prototypeRows(kPrototypeRows);
    std::vector<double> sizes(kPrototypeRows);
    MemberLists lists(kPrototypeCapacity);
    ParamFCNNrule param = configured(method, rows, granularity, kPrototypeCapacity);
    param.distance = distance;
    // The count given at the start depends on the method, as in profile: 0 for DENDIS, the
    // capacity for the others.
    int count = method == 1 ? 0 : kPrototypeCapacity;
    if (method == 0) {
        static_cast<void>(SamplingApproach_PROBA(data, prototypeRows, count, sizes, param));
    } else if (method == 1) {
        static_cast<void>(SamplingApproach_DENDIS(data, prototypeRows, count, sizes, lists, param));
    } else {
        static_cast<void>(SamplingApproach_DIDES(data, prototypeRows, count, sizes, lists, param));
    }
    // An entry still at 1e10 counts as an iteration not reached: three other values among the
    // costs give 3. The approaches' own results are dropped because they may reflect a later step
    // back.
    int iterations = 0;
    for (const double c : param.cost) iterations += c != 1e10 ? 1 : 0;
    return iterations;
}

// Whole traversals: PROTRAS to the capacity, DENDIS and DIDES at granularity 0.01. The distance
// computations are counted in a run of their own, so that the timed runs measure d_Eucl itself.
void BM_Traversal(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    const double granularity = method == 0 ? 0.0 : 0.01;
    const Matrix data = blobs(rows, 10);
    gDistances = 0;
    // The counting run also supplies k for the N*k counter, so that figure needs no extra
    // traversal.
    const int k = traverse(data, method, granularity, countingDistance);
    const long long distances = gDistances;
    for (auto _ : state) benchmark::DoNotOptimize(traverse(data, method, granularity, d_Eucl));
    state.counters["distances"] = static_cast<double>(distances);
    // The cost of measuring every row against every prototype: 100000 rows and k = 50 would give
    // 5000000.
    state.counters["N*k"] = static_cast<double>(rows) * k;
}
BENCHMARK(BM_Traversal)
    ->ArgNames({"method", "rows"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({2, 100000})
    ->Args({0, 20000})
    ->Unit(benchmark::kMillisecond);

// One iteration of each method's selection (the assignment pass and the choice of cluster) with
// 1000 prototypes on 100000 rows.
void BM_Selection(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    constexpr int kRows = 100000;
    constexpr int kBefore = 999;
    const Matrix data = blobs(kRows, 10);
    // A traversal stopped at 999 prototypes, its next prototype reserved.
    ParamFCNNrule param = configured(method, kRows, 0.0, kPrototypeCapacity);
    param.stopAfterDensity = 0;
    Internal prepared;
    int pending = InitProgramme(data, prepared, param);
    // Pass k places the pending row in slot k - 1, then looks for the next one with k prototypes.
    // Pass 1 fills slot 0 with InitProgramme's row and pass 999 fills slot 998, which leaves the
    // last pending row for slot 999. The updates come after the search because they take the row
    // it found.
    for (int k = 1; k <= kBefore; ++k) {
        InitBoucle(prepared, k - 1, pending);
        pending = method == 0   ? FindNewInstance_PROBA(data, prepared, param, k)
                  : method == 1 ? FindNewInstanceMassique(data, prepared, param, k)
                                : FindNewInstance_DIDES(data, prepared, param, k);
        if (pending < 0) state.SkipWithError("the traversal ended early");
        ProcessCriteria(k, prepared, param);
        UpdateAlgorithm(prepared, k, pending);
        // DENDIS has its own neighbour update, paired with its own search; the other two share
        // one.
        if (method == 1) {
            Update1knnPrototypeMasse(data, prepared, param, k);
        } else {
            Update1knnPrototype(data, prepared, param, k);
        }
    }
    // The measured step: it fills slot 999 and searches with 1000 prototypes. It changes `working`
    // but not `pending`, so a fresh copy of `prepared` always gives it the same starting point.
    const auto select = [&](Internal& working, const ParamFCNNrule& record) {
        InitBoucle(working, kBefore, pending);
        return method == 0   ? FindNewInstance_PROBA(data, working, record, kBefore + 1)
               : method == 1 ? FindNewInstanceMassique(data, working, record, kBefore + 1)
                             : FindNewInstance_DIDES(data, working, record, kBefore + 1);
    };
    // Counted once, in a run of its own.
    ParamFCNNrule counting = param;
    counting.distance = countingDistance;
    Internal copy = prepared;
    gDistances = 0;
    benchmark::DoNotOptimize(select(copy, counting));
    const long long distances = gDistances;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs its own copy, since the last one already holds the thousandth
        // prototype. The copying is kept out of the measured time.
        Internal working = prepared;
        state.ResumeTiming();
        benchmark::DoNotOptimize(select(working, param));
    }
    state.counters["distances"] = static_cast<double>(distances);
    // 100000 rows times 1000 prototypes, so 100000000.
    state.counters["N*k"] = static_cast<double>(kRows) * (kBefore + 1);
}
BENCHMARK(BM_Selection)->ArgName("method")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The final cost of the prototypes of a PROTRAS traversal to the capacity: with each row's
// cluster from the traversal as its start and the distances the traversal proves (2), with the
// start alone (1), and without either (0, the plain scan's cost).
void BM_CalculCostEnd(benchmark::State& state) {
    const auto given = state.range(0);
    constexpr int kRows = 100000;
    const Matrix data = blobs(kRows, 10);
    std::vector<int> prototypeRows(kPrototypeRows);
    std::vector<double> sizes(kPrototypeRows);
    std::vector<int> rowClusters(kRows);
    std::vector<double> rowDistances(kRows);
    ParamFCNNrule param = configured(0, kRows, 0.0, kPrototypeCapacity);
    int k = kPrototypeCapacity;
    // k goes in as the capacity and comes back as the number of prototypes found; only that many
    // rows of `prototypes` are used below.
    k = SamplingApproach_PROBA(data, prototypeRows, k, sizes, param, rowClusters, rowDistances);
    Matrix prototypes(kPrototypeRows, 10);
    SelectinstanceWithListe(data, 10, prototypeRows, k, prototypes);
    // An empty span means not given: 2 passes both spans, 1 only the clusters, 0 neither.
    const std::span<const int> start =
        given >= 1 ? std::span<const int>(rowClusters) : std::span<const int>();
    const std::span<const double> known =
        given >= 2 ? std::span<const double>(rowDistances) : std::span<const double>();
    gDistances = 0;
    // Counts through EuclideanDistance rather than countingDistance, so the final cost still sees
    // the Euclidean distance itself.
    benchmark::DoNotOptimize(CalculCostEnd(
        data, kRows, 10, prototypes, k, EuclideanDistance{&gDistances}, start, known));
    const long long distances = gDistances;
    for (auto _ : state) {
        // The inputs are passed as read-only spans, so every iteration starts from the same
        // clusters and distances.
        benchmark::DoNotOptimize(
            CalculCostEnd(data, kRows, 10, prototypes, k, d_Eucl, start, known));
    }
    state.counters["distances"] = static_cast<double>(distances);
    state.counters["N*k"] = static_cast<double>(kRows) * k;
}
BENCHMARK(BM_CalculCostEnd)
    ->ArgName("given")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
