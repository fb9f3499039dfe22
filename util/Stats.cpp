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

int NormaliseEcartType(Matrix& matrix, int rows, int cols) {
    // Row after row, every column at once: each column's sums still run in row order, as a
    // column-by-column pass would take them, but the matrix is read in the order it is stored.
    const auto used = static_cast<std::size_t>(max(cols, 0));
    std::vector<double> means(used, 0.0);
    std::vector<double> deviations(used, 0.0);
    for (int r = 0; r < rows; ++r) {
        const auto row = matrix.row(r);
        for (std::size_t c = 0; c < used; ++c) means[c] += row[c];
    }
    for (double& mean : means) mean /= rows;
    for (int r = 0; r < rows; ++r) {
        const auto row = matrix.row(r);
        for (std::size_t c = 0; c < used; ++c) {
            const double difference = means[c] - row[c];
            deviations[c] += difference * difference;
        }
    }
    for (std::size_t c = 0; c < used; ++c) {
        deviations[c] = std::sqrt(deviations[c] / rows);
        if (!std::isfinite(means[c]) || !std::isfinite(deviations[c])) return 0;
    }
    bool finite = true;
    for (int r = 0; r < rows; ++r) {
        const auto row = matrix.row(r);
        for (std::size_t c = 0; c < used; ++c) {
            // A constant column carries no information: it is set to 0.0 rather than divided by 0.
            const double x = deviations[c] == 0.0 ? 0.0 : (row[c] - means[c]) / deviations[c];
            row[c] = x;
            finite = finite && std::isfinite(x);
        }
    }
    return finite ? 1 : 0;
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
