#include "util/Stats.h"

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

}  // namespace

void CalculusStatVector(std::span<const double> values, int n, double& mean, double& deviation) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += values[static_cast<std::size_t>(i)];
    mean = sum / n;
    deviation = deviationOf(values, n, mean, n, [](int) { return true; });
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

int NormaliseEcartType(
    Matrix& matrix, int rows, int cols, std::span<double> means, std::span<double> deviations) {
    std::vector<double> column(static_cast<std::size_t>(max(rows, 0)));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) column[static_cast<std::size_t>(r)] = matrix.at(r, c);
        double mean = 0.0;
        double deviation = 0.0;
        CalculusStatVector(column, rows, mean, deviation);
        if (!std::isfinite(mean) || !std::isfinite(deviation)) return 0;
        const auto index = static_cast<std::size_t>(c);
        if (index < means.size()) means[index] = mean;
        if (index < deviations.size()) deviations[index] = deviation;
        for (int r = 0; r < rows; ++r) {
            double& x = matrix.at(r, c);
            // A constant column carries no information: it is set to 0.0 rather than divided by 0.
            x = deviation == 0.0 ? 0.0 : (x - mean) / deviation;
            if (!std::isfinite(x)) return 0;
        }
    }
    return 1;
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
