// Test-data generator for the benchmarks: `make_data blobs|uniform|uneven ROWS COLS SEED`, rows on
// standard output. A fixed seed gives the same file on every machine. `uneven`: 50 centres in
// [-10, 10]^COLS of spreads 0.2 to 2 and weights 0.2 to 1, and 1% of rows uniform over the box
// of the others, on which DIDES's model fixes its stop after the traversal has passed it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

int uneven(long rows, int cols, std::mt19937_64& generator) {
    constexpr int kCentres = 50;
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::uniform_real_distribution<double> spreadOf(0.2, 2.0);
    std::uniform_real_distribution<double> weightOf(0.2, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto c = static_cast<std::size_t>(cols);
    std::vector<double> centres(kCentres * c);
    std::vector<double> spreads(kCentres);
    std::vector<double> weights(kCentres);
    for (double& x : centres) x = uniform(generator);
    for (double& s : spreads) s = spreadOf(generator);
    for (double& w : weights) w = weightOf(generator);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    // The clusters' rows first, then the noise over their box, each noise row at a random place.
    std::vector<double> values(static_cast<std::size_t>(rows) * c);
    std::vector<char> noise(static_cast<std::size_t>(rows));
    std::vector<double> low(c, 1e300);
    std::vector<double> high(c, -1e300);
    for (std::size_t r = 0; r < noise.size(); ++r) {
        noise[r] = unit(generator) < 0.01 ? 1 : 0;
        if (noise[r] != 0) continue;
        const auto centre = static_cast<std::size_t>(pick(generator));
        for (std::size_t j = 0; j < c; ++j) {
            const double v = centres[centre * c + j] + spreads[centre] * gauss(generator);
            values[r * c + j] = v;
            low[j] = std::min(low[j], v);
            high[j] = std::max(high[j], v);
        }
    }
    for (std::size_t r = 0; r < noise.size(); ++r) {
        for (std::size_t j = 0; j < c; ++j) {
            if (noise[r] != 0) {
                values[r * c + j] = std::uniform_real_distribution<double>(low[j], high[j])(generator);
            }
            std::printf(j + 1 < c ? "%.6f " : "%.6f\n", values[r * c + j]);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_data blobs|uniform|uneven ROWS COLS SEED\n");
        return 1;
    }
    const std::string kind = argv[1];
    const long rows = std::atol(argv[2]);
    const int cols = std::atoi(argv[3]);
    std::mt19937_64 generator(std::strtoull(argv[4], nullptr, 10));
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    if (kind == "uneven") return uneven(rows, cols, generator);
    constexpr int kCentres = 20;
    std::vector<double> centres(static_cast<std::size_t>(kCentres * cols));
    for (double& c : centres) c = uniform(generator);
    std::uniform_int_distribution<int> pick(0, kCentres - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (long r = 0; r < rows; ++r) {
        const bool noise = kind != "blobs" || unit(generator) < 0.01;
        const int centre = pick(generator);
        for (int c = 0; c < cols; ++c) {
            const double v =
                noise ? uniform(generator)
                      : centres[static_cast<std::size_t>(centre * cols + c)] + gauss(generator);
            std::printf(c + 1 < cols ? "%.6f " : "%.6f\n", v);
        }
    }
    return 0;
}
