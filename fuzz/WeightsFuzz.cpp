// Fuzzes weighted runs of the library on small matrices: weights of any size from tiny to huge,
// and, at times, statistics given by the caller. Each run must end in a result that holds
// together (every row has a prototype, the prototypes' masses add up to the total weight) or in
// a one-line sampling::Error; anything else is a finding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sampling/sampling.h"
#include "fuzz/Bytes.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

using sampling::fuzz::Bytes;

// A weight: a whole number of rows, a fraction, or a power of ten from 1e-300 to 1e300.
double weight(Bytes& bytes) {
    const std::uint8_t kind = bytes.next();
    const std::uint8_t amount = bytes.next();
    switch (kind % 4) {
        case 0:
            return 1.0 + amount % 8;
        case 1:
            return (amount + 1) / 256.0;
        case 2:
            return std::pow(10.0, static_cast<double>(amount % 61) * 10.0 - 300.0);
        default:
            return 1.0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes{data, size};
    const std::uint8_t choice = bytes.next();
    sampling::SampleOptions options;
    options.method = static_cast<sampling::Method>(choice % 3);
    options.randomStart = (choice & 4u) != 0;
    options.postProcessing = (choice & 8u) != 0;
    options.seed = 3;
    const double granularities[] = {0.0, 0.01, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0};
    options.granularity = granularities[(choice >> 4) % 8];
    options.capacity = 1 + bytes.next() % 64;
    const std::size_t cols = 1 + bytes.next() % 3;
    const std::size_t rows = 1 + bytes.next() % 120;
    std::vector<double> values(rows * cols);
    for (double& v : values) v = static_cast<int>(bytes.next() % 32) - 16 + bytes.next() / 64.0;
    std::vector<double> weights(rows);
    for (double& w : weights) w = weight(bytes);
    options.weights = weights;
    const std::vector<double> mean(cols, 1.0);
    const std::vector<double> deviation(cols, (choice & 128u) != 0 ? 0.5 : 0.0);
    if ((bytes.next() & 1u) != 0) {
        options.mean = mean;
        options.deviation = deviation;
    }

    sampling::SampleResult result;
    try {
        result = sampling::sample(values, rows, cols, options);
    } catch (const sampling::Error& error) {
        const std::string reason = error.what();
        if (reason.empty() || reason.find('\n') != std::string::npos) fail("unclear error");
        return 0;
    }
    const std::size_t k = result.indices.size();
    if (k == 0 || result.weightTotals.size() != k || result.labels.size() != rows) {
        fail("result out of shape");
    }
    std::vector<double> mass(k, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t label = result.labels[r];
        if (label < 0 || static_cast<std::size_t>(label) >= k) fail("label out of range");
        mass[static_cast<std::size_t>(label)] += weights[r];
    }
    for (std::size_t p = 0; p < k; ++p) {
        if (result.indices[p] < 0 || static_cast<std::size_t>(result.indices[p]) >= rows) {
            fail("prototype row out of range");
        }
        if (mass[p] != result.weightTotals[p]) fail("a prototype's mass is not its rows' weights");
    }
    if (!std::isfinite(result.cost) || result.cost < 0.0) fail("cost not finite");
    return 0;
}
