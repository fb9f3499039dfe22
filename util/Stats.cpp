#include "util/Stats.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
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
// row after row, where it lies. Value i counts weight(i) times among `total`; a weight of 1
// changes no bit of a product, so unweighted values take unitWeight and a total of n. The sums
// of the first pass may be given, taken already.
constexpr auto unitWeight = [](int) { return 1.0; };

// Below this, the rounding of squares that fell under the smallest normal double, 2^-1022, can
// reach the 53 bits of their sum: each is off by at most a few units of 2^-1075, so a sum at
// least 2^-1013 times their number (2^60 times their total error) keeps every bit it would have.
constexpr double kUnderflowReach = 0x1p-1013;

// The weighted squares of series j recomputed on the differences scaled by a power of two, so
// that none underflows; returns the deviation, or -1 when no square underflowed far enough to
// matter (the sum taken as usual then stands). Called only for a series whose sum of squares is
// below what n underflowed squares could disturb, which data of ordinary size never reach.
template <class Value, class Weight>
double deviationScaled(
    Value value, int n, std::size_t j, double mean, double squares, Weight weight, double total) {
    int underflowed = 0;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        const double difference = mean - value(i, j);
        if (difference == 0.0) continue;
        if (weight(i) * (difference * difference) < DBL_MIN) ++underflowed;
        largest = std::max(largest, std::fabs(difference));
    }
    if (!(squares < underflowed * kUnderflowReach)) return -1.0;
    // Exact: a power of two only moves the exponents.
    const int exponent = std::ilogb(largest);
    double scaled = 0.0;
    for (int i = 0; i < n; ++i) {
        const double difference = std::ldexp(mean - value(i, j), -exponent);
        scaled += weight(i) * (difference * difference);
    }
    return std::ldexp(std::sqrt(scaled / total), exponent);
}

// The relative error that n additions and a division can leave in the mean of n equal values,
// per value, with a margin of 4.
constexpr double kRoundingOfTheMean = 0x1p-50;

// Whether every value of series j equals its first, compared exactly.
template <class Value>
bool allEqual(Value value, int n, std::size_t j) {
    for (int i = 1; i < n; ++i) {
        if (!(value(i, j) == value(0, j))) return false;
    }
    return n > 0;
}

template <class Value, class Weight>
void meansAndDeviations(Value value,
                        int n,
                        std::size_t count,
                        double* mean,
                        double* deviation,
                        Weight weight,
                        double total,
                        const double* knownSums = nullptr) {
    std::vector<double> sums(count, 0.0);
    if (knownSums != nullptr) {
        std::copy_n(knownSums, count, sums.begin());
    } else {
        for (int i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < count; ++j) sums[j] += weight(i) * value(i, j);
        }
    }
    for (std::size_t j = 0; j < count; ++j) mean[j] = sums[j] / total;
    std::vector<double> squares(count, 0.0);
    for (int i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            const double difference = mean[j] - value(i, j);
            squares[j] += weight(i) * (difference * difference);
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        deviation[j] = std::sqrt(squares[j] / total);
        // A mean rounded off the common value gives a constant series a deviation of a few
        // ulps of the mean; only such a deviation is looked at more closely.
        if (deviation[j] <= std::fabs(mean[j]) * (n + 2.0) * kRoundingOfTheMean &&
            allEqual(value, n, j)) {
            deviation[j] = 0.0;
            continue;
        }
        // Tiny values: squares that underflow would lose the deviation, or all of it.
        if (squares[j] < n * kUnderflowReach) {
            const double scaled = deviationScaled(value, n, j, mean[j], squares[j], weight, total);
            if (scaled >= 0.0) deviation[j] = scaled;
        }
    }
}

}  // namespace

void CalculusStatVector(std::span<const double> values, int n, double& mean, double& deviation) {
    meansAndDeviations([&](int i, std::size_t) { return values[static_cast<std::size_t>(i)]; },
                       n,
                       1,
                       &mean,
                       &deviation,
                       unitWeight,
                       n);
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

namespace {

// Every column's statistics, taken before any value changes; the columns are independent. The
// columns are read where they lie, with no copy, in groups of a cache line's width, one group
// to a thread. Returns false when a mean or deviation is not finite.
constexpr std::size_t kGroup = 8;

template <class Weight>
bool columnStatistics(const Matrix& matrix,
                      int rows,
                      std::size_t columns,
                      std::span<double> mean,
                      std::span<double> deviation,
                      WorkerTeam* team,
                      Weight weight,
                      double total,
                      std::span<const double> sums) {
    const std::size_t groups = (columns + kGroup - 1) / kGroup;
    ForEachRange(team, groups, groups, [&](std::size_t, std::size_t begin, std::size_t end) {
        const std::size_t first = begin * kGroup;
        const std::size_t last = std::min(columns, end * kGroup);
        meansAndDeviations(
            [&](int r, std::size_t j) { return matrix.row(r)[first + j]; },
            rows,
            last - first,
            mean.data() + first,
            deviation.data() + first,
            weight,
            total,
            sums.size() == columns ? sums.data() + first : nullptr);
    });
    for (std::size_t c = 0; c < columns; ++c) {
        if (!std::isfinite(mean[c]) || !std::isfinite(deviation[c])) return false;
    }
    return true;
}

void copyOut(std::span<const double> from, std::span<double> to) {
    std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
}

template <class Weight>
int normalise(Matrix& matrix,
              int rows,
              int cols,
              std::span<double> means,
              std::span<double> deviations,
              WorkerTeam* team,
              Weight weight,
              double total,
              std::span<const double> sums = {}) {
    const auto columns = static_cast<std::size_t>(max(cols, 0));
    std::vector<double> mean(columns, 0.0);
    std::vector<double> deviation(columns, 0.0);
    if (!columnStatistics(matrix, rows, columns, mean, deviation, team, weight, total, sums)) {
        return 0;
    }
    copyOut(mean, means);
    copyOut(deviation, deviations);
    return StandardiseWith(matrix, rows, cols, mean, deviation, team);
}

}  // namespace

int NormaliseEcartType(Matrix& matrix,
                       int rows,
                       int cols,
                       std::span<double> means,
                       std::span<double> deviations,
                       WorkerTeam* team,
                       std::span<const double> columnSums) {
    return normalise(matrix, rows, cols, means, deviations, team, unitWeight, rows, columnSums);
}

int NormaliseWeighted(Matrix& matrix,
                      int rows,
                      int cols,
                      std::span<const double> weights,
                      std::span<double> means,
                      std::span<double> deviations,
                      WorkerTeam* team) {
    const std::span<const double> used = weights.first(static_cast<std::size_t>(max(rows, 0)));
    // Equal weights give every row the same say: the statistics are the unweighted ones, to the
    // last bit, whatever the weights' size.
    if (std::ranges::adjacent_find(used, std::ranges::not_equal_to{}) == used.end()) {
        return normalise(matrix, rows, cols, means, deviations, team, unitWeight, rows);
    }
    // Weights below 1 are scaled up by a power of two, which changes no bit of the statistics
    // but keeps their products with the values out of the subnormal range.
    const int exponent = used.empty() ? 0 : std::ilogb(*std::ranges::max_element(used));
    std::vector<double> scaled(used.begin(), used.end());
    double total = 0.0;
    for (double& w : scaled) {
        if (exponent < 0) w = std::ldexp(w, -exponent);
        total += w;
    }
    const auto weight = [&](int r) { return scaled[static_cast<std::size_t>(r)]; };
    return normalise(matrix, rows, cols, means, deviations, team, weight, total);
}

double CountedRows(std::span<const double> weights, int n) {
    if (weights.empty()) return n;
    double total = 0.0;
    for (const double w : weights.first(static_cast<std::size_t>(max(n, 0)))) total += w;
    return total;
}

int StandardiseWith(Matrix& matrix,
                    int rows,
                    int cols,
                    std::span<const double> mean,
                    std::span<const double> deviation,
                    WorkerTeam* team) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const auto columns = at(max(cols, 0));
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
