// Test-data generator for the benchmarks: `make_data blobs|uniform ROWS COLS SEED`, rows on
// standard output. A fixed seed gives the same file on every machine.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_data blobs|uniform ROWS COLS SEED\n");
        return 1;
    }
    const std::string kind = argv[1];
    const long rows = std::atol(argv[2]);
    const int cols = std::atoi(argv[3]);
    std::mt19937_64 generator(std::strtoull(argv[4], nullptr, 10));
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    constexpr int kCentres = 20;
    std::vector<double> centres(static_cast<std::size_t>(kCentres * cols));
    for (double& c : centres) c = uniform(generator);
    std::uniform_int_distribution<int> pick(0, kCentres - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (long r = 0; r < rows; ++r) {
        // Any kind other than "blobs" makes every row noise, and the short circuit then skips the
        // draw from `unit`. For blobs about 1 row in 100 is noise.
        const bool noise = kind != "blobs" || unit(generator) < 0.01;
        // Drawn for noise rows too, where the value goes unused, so the draw is part of the
        // generator's sequence for each row.
        const int centre = pick(generator);
        for (int c = 0; c < cols; ++c) {
            // The centres lie flat, one after another: with 10 columns, centre 3 starts at index
            // 30. Each coordinate gets its own Gaussian offset.
            const double v =
                noise ? uniform(generator)
                      : centres[static_cast<std::size_t>(centre * cols + c)] + gauss(generator);
            std::printf(c + 1 < cols ? "%.6f " : "%.6f\n", v);
        }
    }
    return 0;
}
