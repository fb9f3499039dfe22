// Samples a matrix built in memory, two blobs of points on a line, and prints which rows were
// chosen and how many rows each stands for.
#include <cstdio>
#include <vector>

#include <sampling/sampling.h>

int main() {
    const std::size_t rows = 1000;
    const std::size_t cols = 2;
    std::vector<double> values;
    for (std::size_t i = 0; i < rows; ++i) {
        const double centre = i % 2 == 0 ? 0.0 : 10.0;
        values.push_back(centre + static_cast<double>(i % 17) * 0.05);
        values.push_back(static_cast<double>(i % 5) * 0.1);
    }

    sampling::SampleOptions options;
    options.method = sampling::Method::dides;
    options.granularity = 0.05;
    options.seed = 7;
    try {
        const sampling::SampleResult result = sampling::sample(values, rows, cols, options);
        std::printf("%zu prototypes, cost %f\n", result.indices.size(), result.cost);
        for (std::size_t p = 0; p < result.indices.size(); ++p) {
            std::printf("row %lld stands for %lld rows\n",
                        static_cast<long long>(result.indices[p]),
                        static_cast<long long>(result.weights[p]));
        }
    } catch (const sampling::Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
