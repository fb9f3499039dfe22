#include "util/Stats.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace sampling {
namespace {

constexpr double kInitialMinimum = 10000.0;
constexpr double kInitialMaximum = -10000.0;

// Population deviation around `mean` of the selected entries, summed in index order.
template <class Selected>
double deviationOf(
    std::span<const double> values, int n, double mean, int count, Selected selected) {
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!selected(i)) continue;
        const double difference = mean - values[static_cast<std::size_t>(i)];
        squares += difference * difference;
    }
    return std::sqrt(squares / count);
}

// Mean and population deviation of value(0) to value(n - 1), each sum in index order: the one
// computation of both, for a vector and for a matrix column read where it lies.
template <class Value>
void meanAndDeviation(Value value, int n, double& mean, double& deviation) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += value(i);
    mean = sum / n;
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double difference = mean - value(i);
        squares += difference * difference;
    }
    deviation = std::sqrt(squares / n);
}

}  // namespace

void CalculusStatVector(std::span<const double> values, int n, double& mean, double& deviation) {
    meanAndDeviation([&](int i) { return values[static_cast<std::size_t>(i)]; }, n, mean, deviation);
}

void CalculusStatVector(std::span<const double> values,
                        int n,
                        double& mean,
                        double& deviation,
                        double& minimum,
                        double& maximum) {
    mean = 0.0;
    deviation = 0.0;
    minimum = kInitialMinimum;
    maximum = kInitialMaximum;
    if (n <= 0) return;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = values[static_cast<std::size_t>(i)];
        sum += x;
        if (minimum > x) minimum = x;
        if (x > maximum) maximum = x;
    }
    mean = sum / n;
    deviation = deviationOf(values, n, mean, n, [](int) { return true; });
}

void CalculusStatVectorBool(std::span<const double> values,
                            int n,
                            std::span<const int> flags,
                            double& mean,
                            double& deviation,
                            double& minimum,
                            double& maximum) {
    mean = 0.0;
    deviation = 0.0;
    minimum = kInitialMinimum;
    maximum = kInitialMaximum;
    if (n <= 0) return;
    const auto selected = [&](int i) { return flags[static_cast<std::size_t>(i)] == 1; };
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (!selected(i)) continue;
        const double x = values[static_cast<std::size_t>(i)];
        sum += x;
        ++count;
        if (minimum > x) minimum = x;
        if (x > maximum) maximum = x;
    }
    if (count == 0) return;
    mean = sum / count;
    deviation = deviationOf(values, n, mean, count, selected);
}

int NormaliseEcartType(Matrix& matrix,
                       int rows,
                       int cols,
                       std::span<double> means,
                       std::span<double> deviations,
                       WorkerTeam* team) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const auto columns = at(max(cols, 0));
    // Every column's statistics are taken before any value changes; the columns are independent.
    std::vector<double> mean(columns, 0.0);
    std::vector<double> deviation(columns, 0.0);
    // Each column is read where it lies, with no copy: room for one column per thread would
    // outgrow the data itself.
    const std::size_t parts = team == nullptr ? 1 : at(team->size());
    ForEachRange(team, columns, parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            const int column = static_cast<int>(c);
            meanAndDeviation(
                [&](int r) { return matrix.at(r, column); }, rows, mean[c], deviation[c]);
        }
    });
    for (std::size_t c = 0; c < columns; ++c) {
        if (!std::isfinite(mean[c]) || !std::isfinite(deviation[c])) return 0;
        if (c < means.size()) means[c] = mean[c];
        if (c < deviations.size()) deviations[c] = deviation[c];
    }
    std::atomic<bool> finite{true};
    constexpr std::size_t kRowsPerPart = 16384;
    ForEachRange(team,
                 at(max(rows, 0)),
                 team == nullptr ? 1 : at(max(rows, 0)) / kRowsPerPart + 1,
                 [&](std::size_t, std::size_t begin, std::size_t end) {
                     bool allFinite = true;
                     for (std::size_t r = begin; r < end; ++r) {
                         const std::span<double> row = matrix.row(static_cast<int>(r));
                         for (std::size_t c = 0; c < columns; ++c) {
                             double& x = row[c];
                             // A constant column carries no information: it is set to 0.0
                             // rather than divided by 0.
                             x = deviation[c] == 0.0 ? 0.0 : (x - mean[c]) / deviation[c];
                             allFinite = allFinite && std::isfinite(x);
                         }
                     }
                     if (!allFinite) finite.store(false, std::memory_order_relaxed);
                 });
    return finite.load() ? 1 : 0;
}

int RegressionExponentielle(std::span<const double> y, int n, double& A, double& B) {
    std::vector<double> logX(static_cast<std::size_t>(max(n, 0)));
    std::vector<double> logY(logX.size());
    double sumX = 0.0;
    double sumY = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        logX[at] = std::log(static_cast<double>(i + 1));
        logY[at] = y[at] == 0.0 ? 0.0 : std::log(y[at]);
        sumX += logX[at];
        sumY += logY[at];
    }
    const double meanX = sumX / n;
    const double meanY = sumY / n;
    double covariance = 0.0;
    double variance = 0.0;
    for (std::size_t i = 0; i < logX.size(); ++i) {
        covariance += (logX[i] - meanX) * (logY[i] - meanY);
        variance += (logX[i] - meanX) * (logX[i] - meanX);
    }
    B = covariance / variance;
    A = std::exp(meanY - B * meanX);
    return 1;
}

}  // namespace sampling
