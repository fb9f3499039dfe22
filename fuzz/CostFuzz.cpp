// Fuzzes the final cost's shortcuts on small matrices of awkward values: ties, duplicate rows,
// values whose squares underflow, huge values. A PROTRAS traversal hands out the rows whose
// nearest prototype it proves; each must be where the plain scan puts it, at the distance the
// scan finds, and the final cost, with the proven rows, with the start alone and with neither,
// must be the plain scan's to the bit. Anything else is a finding.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/Bytes.h"
#include "engine/Esclave3.h"
#include "engine/FinalCost.h"
#include "methods/Protras.h"
#include "util/Distance.h"
#include "util/Matrix.h"

namespace {

using namespace sampling;
using fuzz::Bytes;

void fail(const char* what, int row) {
    std::fprintf(stderr, "finding: %s (row %d)\n", what, row);
    std::abort();
}


// One value: a small integer, a fraction, a multiple of 1e-162 (its square underflows), a
// number of any size, or the previous value nudged by one step.
double value(Bytes& bytes, double previous) {
    const std::uint8_t kind = bytes.next();
    const int small = static_cast<int>(bytes.next() % 16) - 8;
    switch (kind % 5) {
        case 0:
            return small;
        case 1:
            return small / 16.0 + bytes.next() / 4096.0;
        case 2:
            return small * 1e-162 + bytes.next() * 1e-163;
        case 3: {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | bytes.next();
            const double any = std::bit_cast<double>(bits);
            return std::isfinite(any) ? any : small;
        }
        default:
            return std::nextafter(previous, small >= 0 ? 1e300 : -1e300);
    }
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes{data, size};
    const int dimension = 1 + bytes.next() % 10;
    const int capacity = 1 + bytes.next() % 40;
    const double granularity = (bytes.next() % 4) * 0.02;
    const int n = 2 + static_cast<int>(size / 8) % 120;
    Matrix matrix(n, dimension);
    double previous = 0.0;
    for (int i = 0; i < n; ++i) {
        for (double& v : matrix.row(i)) previous = v = value(bytes, previous);
    }

    std::vector<int> prototypeRows(static_cast<std::size_t>(n + capacity + 1), 0);
    std::vector<double> sizes(prototypeRows.size(), 0.0);
    std::vector<int> rowClusters(static_cast<std::size_t>(n), 0);
    std::vector<double> rowDistances(static_cast<std::size_t>(n), 0.0);
    // Options{}: the deterministic first prototype.
    ParamFCNNrule param = ConfigureParam_PROBA(n, dimension, granularity, capacity, Options{});
    int count = capacity;
    const int k = SamplingApproach_PROBA(
        matrix, prototypeRows, count, sizes, param, rowClusters, rowDistances);
    Matrix prototypes(max(k, 1), dimension);
    (void)SelectinstanceWithListe(matrix, dimension, prototypeRows, k, prototypes);

    // The plain scan, row by row.
    std::vector<double> radius(static_cast<std::size_t>(k), 0.0);
    std::vector<int> members(radius.size(), 0);
    for (int i = 0; i < n; ++i) {
        double best = 1e10;
        int index = 0;
        for (int j = 0; j < k; ++j) {
            const double d = d_Eucl(matrix.row(i), prototypes.row(j), dimension);
            if (d < best) {
                best = d;
                index = j;
            }
        }
        const double proven = rowDistances[static_cast<std::size_t>(i)];
        if (proven != -1.0) {
            if (rowClusters[static_cast<std::size_t>(i)] != index)
                fail("proven in another cluster", i);
            if (!sameBits(proven, best)) fail("proven at another distance", i);
        }
        ++members[static_cast<std::size_t>(index)];
        if (best > radius[static_cast<std::size_t>(index)])
            radius[static_cast<std::size_t>(index)] = best;
    }
    double scan = 0.0;
    for (std::size_t j = 0; j < radius.size(); ++j) scan += members[j] * radius[j];
    scan /= n;
    if (!sameBits(
            CalculCostEnd(matrix, n, dimension, prototypes, k, d_Eucl, rowClusters, rowDistances),
            scan)) {
        fail("the cost with the proven rows is not the scan's", -1);
    }
    if (!sameBits(CalculCostEnd(matrix, n, dimension, prototypes, k, d_Eucl, rowClusters), scan)) {
        fail("the cost from the starts is not the scan's", -1);
    }
    if (!sameBits(CalculCostEnd(matrix, n, dimension, prototypes, k, d_Eucl), scan)) {
        fail("the cost is not the scan's", -1);
    }
    return 0;
}
