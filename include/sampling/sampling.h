// The library's public face: sample an in-memory matrix of doubles with PROTRAS, DENDIS or
// DIDES, the same code path as the command line, and get the chosen rows back with their weights.
//
//     sampling::SampleOptions options;
//     options.granularity = 0.05;  // or a size alone:
//                                  // options.granularity.reset(); options.prototypes = 200;
//     options.method = sampling::Method::dides;
//     const sampling::SampleResult result = sampling::sample(values, rows, cols, options);
//     for (std::size_t p = 0; p < result.indices.size(); ++p)
//         std::printf("row %lld stands for %lld rows\n", (long long)result.indices[p],
//                     (long long)result.weights[p]);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace sampling {

/// The sampling method; the numbers are the command line's.
enum class Method { protras = 0, dendis = 1, dides = 2 };

/// Why a run's traversal ended.
enum class StopReason {
    granularity,  ///< PROTRAS: the cost fell below the granularity
    prototypes,   ///< SampleOptions::prototypes were reached
    capacity,     ///< SampleOptions::capacity was reached
    rows,         ///< N - 1 prototypes: one more row would leave none to attach
    density,      ///< DENDIS: no cluster was dense enough to split any more
    model,        ///< DIDES: the largest radius fell below its model's stop distance
    coincide,     ///< every row left lies on its prototype (all radii 0)
};

/// The settings of one run: the command line's, except that all the rows and columns take part
/// (the command line takes 100000 rows and 10 columns).
struct SampleOptions {
    Method method = Method::protras;  ///< which method chooses the prototypes
    /// Cost threshold (PROTRAS), size fraction (DENDIS, DIDES), finite and 0 or more. None: only
    /// `prototypes` ends the run, as at 0 (PROTRAS and DIDES run to it, DENDIS is capped by it).
    std::optional<double> granularity = 0.01;
    /// A number of prototypes to stop at as well (whichever comes first); 0: none. With no
    /// granularity, PROTRAS and DIDES select this many (or N - 1). The capacity still bounds
    /// it: raise both for more than 1999.
    int prototypes = 0;
    bool randomStart = true;          ///< first prototype drawn at random (-i 1) or not (-i 0)
    bool postProcessing = true;       ///< DIDES post-processing (-p 1)
    bool distinctDraws = true;        ///< its draws never repeat a row (-u 1); off: as -u 0
    std::optional<unsigned> seed;     ///< seed of the run's generator (-r); none: as unseeded
    int maxRows = 0;                  ///< the first rows that take part (-n); 0 = all
    int maxCols = 0;                  ///< the first columns that take part (-c); 0 = all
    int capacity = 1999;              ///< most prototypes a run may select (at least 1)
    int threads = 1;                  ///< worker threads; 0 = one per core. Results do not change
    /// Checked once per iteration when set: a run that finds it true stops with Cancelled.
    const std::atomic<bool>* cancel = nullptr;
    /// One weight per row of the data, borrowed for the call: how many rows each counts as in
    /// the methods' sizes, shares and costs (positive, finite, at least 2.2250738585072014e-308,
    /// the smallest normal double). Empty: 1 each.
    std::span<const double> weights;
    /// The used columns' means and population deviations to standardise with, one per column
    /// taking part, both or neither; so that separate calls share one scale. Empty: the data's
    /// own (weighted, with weights).
    std::span<const double> mean;
    std::span<const double> deviation;
};

/// What one run found. k is the number of prototypes, n the rows and d the columns taking part.
struct SampleResult {
    std::vector<std::int64_t> indices;  ///< [k] each prototype's 0-based row in the data
    std::vector<std::int64_t> weights;  ///< [k] rows whose nearest prototype it is; sum n
    std::vector<double> weightTotals;   ///< [k] those rows' total weight (weights without any)
    std::vector<double> radii;          ///< [k] largest distance to one of those rows
    std::vector<std::int64_t> labels;   ///< [n] each row's nearest prototype, 0..k-1
    std::vector<double> prototypes;     ///< [k x d] the prototypes' standardised values
    double cost = 0.0;                  ///< mean over the rows (weighted) of their radius
    std::vector<double> dmax;           ///< [k] largest cluster radius, per iteration
    std::vector<double> dav;            ///< [k] mean cluster radius, per iteration
    std::vector<double> costs;          ///< [k] cost, per iteration
    std::vector<double> mean;           ///< [d] the mean of each used column (as given, if given)
    std::vector<double> deviation;      ///< [d] its population deviation (0: constant column)
    int rows = 0;                       ///< n
    int cols = 0;                       ///< d
    StopReason stoppedBy = StopReason::granularity;  ///< why the traversal ended
};

/// The reason's name: "granularity", "prototypes", "capacity", "rows", "density", "model" or
/// "coincide".
[[nodiscard]] const char* StopReasonName(StopReason reason);

/// A run refused or failed; what() is the one-line reason.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A run stopped through SampleOptions::cancel.
class Cancelled : public Error {
  public:
    Cancelled() : Error("the run was cancelled") {}
};

/// Samples the row-major matrix `values` of rows x cols doubles, borrowed for the call. Throws
/// Error for data that cannot be sampled (no rows, no columns, a value that is not finite,
/// values too large to standardise), weights or statistics that do not fit, or settings out of
/// range. Runs share nothing: any number
/// may go on at once in different threads.
[[nodiscard]] SampleResult sample(std::span<const double> values,
                                  std::size_t rows,
                                  std::size_t cols,
                                  const SampleOptions& options = {});
[[nodiscard]] SampleResult sample(const double* values,
                                  std::size_t rows,
                                  std::size_t cols,
                                  const SampleOptions& options = {});

}  // namespace sampling
