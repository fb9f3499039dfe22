#include "util/Stats.h"

#include <algorithm>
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

// Mean and population deviation of each of `count` series of n values, value(i, j) being value
// i of series j: the one computation of both, for a vector and for the columns of a matrix.
// Every sum runs in index order; the series are summed side by side, so that a matrix is read
// row after row, where it lies.
template <class Value>
void meansAndDeviations(Value value, int n, std::size_t count, double* mean, double* deviation) {
    std::vector<double> sums(count, 0.0);
    for (int i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < count; ++j) sums[j] += value(i, j);
    }
    for (std::size_t j = 0; j < count; ++j) mean[j] = sums[j] / n;
    std::vector<double> squares(count, 0.0);
    for (int i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            const double difference = mean[j] - value(i, j);
            squares[j] += difference * difference;
        }
    }
    for (std::size_t j = 0; j < count; ++j) deviation[j] = std::sqrt(squares[j] / n);
}

}  // namespace

void CalculusStatVector(std::span<const double> values, int n, double& mean, double& deviation) {
    meansAndDeviations([&](int i, std::size_t) { return values[static_cast<std::size_t>(i)]; },
                       n,
                       1,
                       &mean,
                       &deviation);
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
    // The columns are read where they lie, with no copy, in groups of a cache line's width, one
    // group to a thread.
    constexpr std::size_t kGroup = 8;
    const std::size_t groups = (columns + kGroup - 1) / kGroup;
    ForEachRange(team, groups, groups, [&](std::size_t, std::size_t begin, std::size_t end) {
        const std::size_t first = begin * kGroup;
        const std::size_t last = std::min(columns, end * kGroup);
        meansAndDeviations(
            [&](int r, std::size_t j) { return matrix.row(r)[first + j]; },
            rows,
            last - first,
            mean.data() + first,
            deviation.data() + first);
    });
    for (std::size_t c = 0; c < columns; ++c) {
        if (!std::isfinite(mean[c]) || !std::isfinite(deviation[c])) return 0;
        if (c < means.size()) means[c] = mean[c];
        if (c < deviations.size()) deviations[c] = deviation[c];
    }
    std::atomic<bool> finite{true};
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
