// Micro-benchmarks of the reader, the writer, a PROTRAS traversal and the final cost, with the
// number of distance computations reported next to N * k.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "engine/Esclave1.h"
#include "engine/Esclave2.h"
#include "methods/Protras.h"
#include "util/Distance.h"
#include "util/Reader.h"
#include "util/Stats.h"
#include "util/Writer.h"

namespace {

using namespace sampling;

long long gDistances = 0;

double countingDistance(std::span<const double> a, std::span<const double> b, int dimension) {
    ++gDistances;
    return d_Eucl(a, b, dimension);
}

// Standardised Gaussian blobs with 1% noise, fixed seed.
Matrix blobs(int rows, int cols) {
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
        const int centre = pick(generator);
        for (int j = 0; j < cols; ++j) {
            data.at(i, j) = noise ? uniform(generator) : centres.at(centre, j) + gauss(generator);
        }
    }
    if (NormaliseEcartType(data, rows, cols) != 1) std::abort();
    return data;
}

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
        int r = 0;
        int c = 0;
        benchmark::DoNotOptimize(ExtraitDimensionText(text, r, c));
        benchmark::DoNotOptimize(LitText2DS(text, r, c, data));
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteMatrix(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const Matrix data = blobs(rows, 10);
    const std::string path = "/tmp/sampling_bench_" + std::to_string(::getpid()) + ".txt";
    for (auto _ : state) benchmark::DoNotOptimize(EcritFichier2D(path, rows, 10, data));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteMatrix)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ProtrasTraversal(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const int capacity = static_cast<int>(state.range(1));
    const Matrix data = blobs(rows, 10);
    std::vector<int> indices(static_cast<std::size_t>(capacity) + 1);
    std::vector<int> sizes(static_cast<std::size_t>(capacity) + 1);
    int k = 0;
    for (auto _ : state) {
        ParamFCNNrule param = InitParamFCNNrule(rows);
        InitSingleParamFCNNrule(param);
        param.samplingMode = 1;
        param.maxPrototypes = capacity;
        param.dimension = 10;
        param.granularity = 0.0;
        param.randomInit = 0;
        param.distance = countingDistance;
        gDistances = 0;
        k = capacity;
        benchmark::DoNotOptimize(SamplingApproach_PROBA(data, indices, k, sizes, param));
    }
    state.counters["distances"] = static_cast<double>(gDistances);
    state.counters["N*k"] = static_cast<double>(rows) * k;
}
BENCHMARK(BM_ProtrasTraversal)
    ->Args({100000, 1999})
    ->Args({20000, 500})
    ->Unit(benchmark::kMillisecond);

void BM_CalculCostEnd(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    const Matrix data = blobs(rows, 10);
    Matrix prototypes(k, 10);
    for (int i = 0; i < k; ++i) {
        const auto source = data.row(i * (rows / k));
        std::copy(source.begin(), source.end(), prototypes.row(i).begin());
    }
    for (auto _ : state) {
        gDistances = 0;
        benchmark::DoNotOptimize(CalculCostEnd(data, rows, 10, prototypes, k, countingDistance));
    }
    state.counters["distances"] = static_cast<double>(gDistances);
    state.counters["N*k"] = static_cast<double>(rows) * k;
}
BENCHMARK(BM_CalculCostEnd)->Args({100000, 1999})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
