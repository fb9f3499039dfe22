// The library's entry point: checks the caller's matrix and settings, standardises a copy of the
// rows and columns taking part, and runs them through the run path the command line takes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "methods/Run.h"
#include "sampling/sampling.h"
#include "util/MemoryHints.h"
#include "util/Stats.h"

namespace sampling {
namespace {

// A limit of 0 takes everything and a limit above the count is cut to it: with 10 rows, limits 0
// and 50 both give 10. A negative limit would turn into a huge unsigned number and pass as "all",
// so checkSettings has to refuse it first.
std::size_t takingPart(std::size_t available, int limit) {
    return limit == 0 ? available : std::min(available, static_cast<std::size_t>(limit));
}

void checkSettings(std::size_t rows, std::size_t cols, const SampleOptions& options) {
    const int method = static_cast<int>(options.method);
    if (method < 0 || method > 2) throw Error("unknown method " + std::to_string(method));
    if (options.maxRows < 0) throw Error("the row limit must be 0 (all) or more");
    if (options.maxCols < 0) throw Error("the column limit must be 0 (all) or more");
    const std::optional<double>& granularity = options.granularity;
    if (granularity && !(std::isfinite(*granularity) && *granularity >= 0.0)) {
        throw Error("the granularity must be a finite number, 0 or more");
    }
    if (options.prototypes < 0) throw Error("the number of prototypes must be 0 (none) or more");
    if (!granularity && options.prototypes == 0) {
        throw Error("nothing ends the run: give a granularity, a number of prototypes or both");
    }
    if (options.capacity < 1) throw Error("the prototype capacity must be at least 1");
    if (options.threads < 0) throw Error("the thread count must be 0 (one per core) or more");
    if (rows == 0) throw Error("empty data: no rows");
    if (cols == 0) throw Error("empty data: no columns");
    if (rows > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        cols > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw Error("the data have more rows or columns than a run can take");
    }
    if (!options.weights.empty() && options.weights.size() != rows) {
        throw Error("the weights number " + std::to_string(options.weights.size()) +
                    ", not one per row (" + std::to_string(rows) + ")");
    }
    if (options.mean.empty() != options.deviation.empty()) {
        throw Error("means and deviations are given together or not at all");
    }
}

// Whole-number weights keep every cluster size exact up to here, and costs stay finite.
constexpr double kMostRowsCounted = 9007199254740992.0;  // 2^53

// Standardised data of one's own lie within sqrt(N) deviations of the mean; weights or given
// statistics can put a value anywhere, and far beyond this the distances overflow or pass the
// bounds the methods search within.
constexpr double kFarthestStandardised = 1e6;

// The weights of the n rows taking part: each positive, finite and normal, their sum at most
// 2^53.
void checkWeights(std::span<const double> weights) {
    for (std::size_t r = 0; r < weights.size(); ++r) {
        const double w = weights[r];
        if (!(std::isfinite(w) && w > 0.0)) {
            throw Error("a weight is not a positive finite number (row " + std::to_string(r) + ")");
        }
        // Subnormal weights keep too few bits for the sizes, shares and costs they make.
        if (w < std::numeric_limits<double>::min()) {
            throw Error("a weight is below the smallest normal double, 2.2250738585072014e-308 "
                        "(row " + std::to_string(r) + ")");
        }
    }
    const double total = CountedRows(weights, static_cast<int>(weights.size()));
    if (!(total <= kMostRowsCounted)) throw Error("the weights add up to more than 2^53 rows");
}

// The given statistics of the d columns taking part: finite means, finite deviations >= 0.
void checkStatistics(std::span<const double> mean, std::span<const double> deviation, int d) {
    // Unlike the weights, the statistics follow the columns taking part: with 10 columns and
    // maxCols 4, exactly 4 means and 4 deviations are expected.
    const auto columns = static_cast<std::size_t>(d);
    if (mean.size() != columns || deviation.size() != columns) {
        throw Error("the means and deviations number " + std::to_string(mean.size()) + " and " +
                    std::to_string(deviation.size()) + ", not one per column taking part (" +
                    std::to_string(d) + ")");
    }
    for (std::size_t c = 0; c < columns; ++c) {
        if (!std::isfinite(mean[c]) || !std::isfinite(deviation[c]) || deviation[c] < 0.0) {
            throw Error("a given mean or deviation is not usable (column " + std::to_string(c) +
                        "): it must be finite, the deviation 0 or more");
        }
    }
}

// The rows and columns taking part, copied for standardising; throws on a value not finite.
Matrix copyTakingPart(const double* values, std::size_t cols, int n, int d) {
    // Huge pages before the values are written: the traversal reads rows all over the copy.
    const std::size_t count = static_cast<std::size_t>(std::max(n, 0)) *
                              static_cast<std::size_t>(std::max(d, 0));
    MatrixValues<double> room;
    room.reserve(count);
    AdviseHugePages(room.data(), count * sizeof(double));
    room.resize(count);
    Matrix data(n, d, std::move(room));
    for (int r = 0; r < n; ++r) {
        const double* row = values + static_cast<std::size_t>(r) * cols;
        for (int c = 0; c < d; ++c) {
            const double x = row[c];
            if (!std::isfinite(x)) {
                throw Error("a value is not finite (row " + std::to_string(r) + ", column " +
                            std::to_string(c) + ")");
            }
            data.at(r, c) = x;
        }
    }
    return data;
}

// Needs data already standardised, since the bound counts deviations. With a given mean of 0 and
// deviation of 0.001, a value of 5000 becomes 5000000 and is refused; exactly 1e6 still passes.
void checkSpread(const Matrix& data, int n, int d) {
    for (int r = 0; r < n; ++r) {
        const auto row = data.row(r);
        for (int c = 0; c < d; ++c) {
            if (std::fabs(row[static_cast<std::size_t>(c)]) > kFarthestStandardised) {
                throw Error("a value lies more than 1e6 deviations from the mean (row " +
                            std::to_string(r) + ", column " + std::to_string(c) +
                            ") once standardised: the weights or the statistics given "
                            "stretch the data too far");
            }
        }
    }
}

// The library's name for a traversal's stop: a capacity that the number asked for set is that
// number.
StopReason stopReasonOf(Stop stop, const SampleOptions& options) {
    switch (stop) {
        case Stop::granularity:
            return StopReason::granularity;
        case Stop::capacity:
            return options.prototypes > 0 && options.prototypes <= options.capacity
                       ? StopReason::prototypes
                       : StopReason::capacity;
        case Stop::rows:
            return StopReason::rows;
        case Stop::density:
            return StopReason::density;
        case Stop::model:
            return StopReason::model;
        case Stop::coincide:
        case Stop::none:
            break;
    }
    return StopReason::coincide;
}

template <class Out, class In>
std::vector<Out> widened(const In& values) {
    return std::vector<Out>(values.begin(), values.end());
}

// A run on a matrix whose shape and settings have been checked.
SampleResult sampleChecked(const double* values,
                           std::size_t rows,
                           std::size_t cols,
                           const SampleOptions& options) {
    if (values == nullptr) throw Error("no data");
    const int n = static_cast<int>(takingPart(rows, options.maxRows));
    const int d = static_cast<int>(takingPart(cols, options.maxCols));
    const std::span<const double> weights =
        options.weights.empty() ? options.weights
                                : options.weights.first(static_cast<std::size_t>(n));
    checkWeights(weights);
    const bool given = !options.mean.empty();
    if (given) checkStatistics(options.mean, options.deviation, d);
    Matrix data = copyTakingPart(values, cols, n, d);

    SampleResult result;
    result.rows = n;
    result.cols = d;
    result.mean.assign(static_cast<std::size_t>(d), 0.0);
    result.deviation.assign(static_cast<std::size_t>(d), 0.0);
    const std::shared_ptr<WorkerTeam> team = TeamFor(options.threads);
    int standardised = 0;
    if (given) {
        std::ranges::copy(options.mean, result.mean.begin());
        std::ranges::copy(options.deviation, result.deviation.begin());
        standardised = StandardiseWith(data, n, d, result.mean, result.deviation, team.get());
    } else if (!weights.empty()) {
        standardised =
            NormaliseWeighted(data, n, d, weights, result.mean, result.deviation, team.get());
    } else {
        standardised = NormaliseEcartType(data, n, d, result.mean, result.deviation, team.get());
    }
    if (standardised == 0) throw Error("values too large to standardise");
    if (given || !weights.empty()) checkSpread(data, n, d);

    RunSettings settings;
    settings.method = static_cast<int>(options.method);
    // With no granularity the size alone ends the run: PROTRAS's cost never falls below 0, DIDES
    // never reaches the share of small clusters that starts its model, and DENDIS splits down to
    // its smallest dense clusters.
    settings.granularity = options.granularity.value_or(0.0);
    settings.options = {options.postProcessing ? 1 : 0, options.randomStart ? 1 : 0, 0};
    settings.capacity =
        options.prototypes > 0 ? std::min(options.capacity, options.prototypes) : options.capacity;
    settings.control.seed = options.seed;
    settings.control.distinctDraws = options.distinctDraws;
    settings.control.cancel = options.cancel;
    settings.keepHistories = true;
    settings.control.team = team;
    settings.control.weights = weights;
    RunOutcome outcome = RunSampling(data, n, d, settings);

    const int k = outcome.prototypeCount;
    result.indices = widened<std::int64_t>(outcome.prototypeRows);
    result.weights = widened<std::int64_t>(outcome.final.weights);
    result.weightTotals = std::move(outcome.final.mass);
    result.radii = std::move(outcome.final.radii);
    result.labels = widened<std::int64_t>(outcome.final.assignment);
    result.prototypes.reserve(static_cast<std::size_t>(k) * static_cast<std::size_t>(d));
    for (int p = 0; p < k; ++p) {
        const auto row = outcome.prototypes.row(p);
        result.prototypes.insert(result.prototypes.end(), row.begin(), row.end());
    }
    result.cost = outcome.final.cost;
    result.dmax = std::move(outcome.histories.dmax);
    result.dav = std::move(outcome.histories.dav);
    result.costs = std::move(outcome.histories.cost);
    result.stoppedBy = stopReasonOf(outcome.stoppedBy, options);
    return result;
}

}  // namespace

const char* StopReasonName(StopReason reason) {
    switch (reason) {
        case StopReason::granularity:
            return "granularity";
        case StopReason::prototypes:
            return "prototypes";
        case StopReason::capacity:
            return "capacity";
        case StopReason::rows:
            return "rows";
        case StopReason::density:
            return "density";
        case StopReason::model:
            return "model";
        case StopReason::coincide:
            break;
    }
    return "coincide";
}

// A bare pointer carries no length, so the caller answers for rows x cols readable values.
SampleResult sample(const double* values,
                    std::size_t rows,
                    std::size_t cols,
                    const SampleOptions& options) {
    checkSettings(rows, cols, options);
    return sampleChecked(values, rows, cols, options);
}

SampleResult sample(std::span<const double> values,
                    std::size_t rows,
                    std::size_t cols,
                    const SampleOptions& options) {
    checkSettings(rows, cols, options);
    // Dividing avoids the product rows * cols, which could overflow and let a short span through.
    // Rounding down does no harm: 7 values in 2 columns give 3, so 3 rows pass and 4 are refused.
    if (values.size() / cols < rows) throw Error("the data hold fewer values than rows x columns");
    return sampleChecked(values.data(), rows, cols, options);
}

}  // namespace sampling
