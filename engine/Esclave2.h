// Owns the parameter record of one sampling run: the settings that steer the traversal and the
// per-iteration histories it fills, with the writer of those histories.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/Distance.h"
#include "util/Matrix.h"
#include "util/Parallel.h"
#include "util/Stats.h"

namespace sampling {

/// Command-line switches: [0] post-processing, [1] random first prototype, [2] save histories.
using Options = std::array<int, 3>;

/// Why a traversal ended: the cost fell below the granularity, the capacity or N - 1 prototypes
/// were reached, the DENDIS density phase or the DIDES model ended it, or every row left lies on
/// its prototype.
enum class Stop { none, granularity, capacity, rows, density, model, coincide };

/// What a caller hands a run beyond its settings: held by the run's settings, taken by the
/// method's outer function and kept unchanged in its parameter record.
struct RunControl {
    /// Seed of the run's generator; none: the unseeded sequence for the start and the clock for
    /// the post-processing.
    std::optional<unsigned> seed;
    const std::atomic<bool>* cancel = nullptr;  ///< when set and true, the run stops (Cancelled)
    std::shared_ptr<WorkerTeam> team;  ///< the run's worker threads; none for a lone thread
    /// Told before each iteration the prototypes made so far and the last cost recorded.
    std::function<void(int, double)> progress;
    /// [N] by pattern: how many rows it counts as in every size, share and cost; empty: 1 each.
    std::span<const double> weights;
    Stop* stop = nullptr;  ///< when set, receives why the traversal ended
    /// The DIDES post-processing draws again a row already chosen, so that none is chosen twice.
    bool distinctDraws = false;
};

struct ParamFCNNrule {
    std::vector<double> cost;        ///< entry k-1: the cost after iteration k (1e10 until written)
    std::vector<double> dmax;        ///< entry k-1: the largest cluster radius after iteration k
    Matrix gravityCentre;            ///< row i: centre of gravity of cluster i; sized by its user
    std::vector<double> dav;         ///< entry k-1: the mean cluster radius after iteration k
    double massRatioTarget = 0.2;    ///< share of patterns in small clusters that starts the model
    int massSizeLimit = 1;           ///< second size limit of the mass ratio, density size unit
    int noiseSize = 0;               ///< clusters of at most this many members count as noise
    double smallClusterSize = 10.0;  ///< largest size of a small cluster
    int stopAfterDensity = 0;        ///< 1: the run ends when the density phase is over
    int samplingMode = 0;            ///< 1: statistics, split radii and method rules are active
    int markIsolated = 1;            ///< 1: the post-processing marks isolated noise clusters
    int connexAnalysis = 0;          ///< 1: component analysis even without post-processing
    int postProcessing = 0;          ///< 1: post-processing is on
    int randomInit = 1;              ///< non-zero: random first prototype; 0: deterministic
    int nbPatterns = 0;              ///< number of data rows, N
    int dimension = 1;               ///< columns seen by the distance and the centres
    int maxPrototypes = 0;           ///< capacity: the traversal stops at this many prototypes
    int attributePatterns = 1;       ///< 1: AttributionPattern builds the member lists
    int radiusTracking = 0;          ///< 1: split radii and mass ratio even without samplingMode
    double modelTolerance = 0.001;   ///< tolerance of the stopping model
    int gravityUpdate = 0;           ///< 1: the final centre-of-gravity step runs
    int centreRows = 0;              ///< rows of gravityCentre
    double granularity = 0.01;       ///< cost threshold and size fraction of the run
    int densityPhase = 1;            ///< initial density phase of the working state
    double densityFactor = 2.0;      ///< weight of cluster size in the density rule
    double thresholdFactor = 1.0;    ///< factor of the stop distance set when density ends
    int gravityMode = 0;             ///< variant of the final centre-of-gravity step
    double radiusFactor = 1.5;       ///< radius factor of the final centre-of-gravity step
    int smallRatioReached = 0;       ///< 1 once the small-cluster share reached its target
    int massRatioReached = 0;        ///< 1 once the mass share reached its target
    DistanceFunction distance = d_Eucl;  ///< distance between two rows over `dimension` columns
    RunControl control;        ///< the caller's seed, cancellation, threads, progress, weights
    double totalWeight = 0.0;  ///< with weights, their sum in row order (see RowsCounted)
};

/// The first n entries of a run's three histories, n its number of prototypes.
struct Histories {
    std::vector<double> dmax;
    std::vector<double> dav;
    std::vector<double> cost;
};

/// What a method's outer function gives beyond its prescribed outputs, each only when asked.
struct MethodOutputs {
    /// Receives, when it has room for the prototypes, each one's row (DENDIS, DIDES; PROTRAS
    /// gives them through prototypeIndices).
    std::span<int> prototypeRows = {};
    /// Receives, when it has room for every row, the prototype whose cluster each row ended in;
    /// for DIDES, a row proven nearer to a prototype its post-processing added names that one.
    std::span<int> rowClusters = {};
    /// PROTRAS and DIDES, when it has room for every row: each row's distance to that prototype
    /// when the traversal (or DIDES's final assignment) proves it the row's nearest, else -1.0
    /// (see CopyNearestDistances).
    std::span<double> rowDistances = {};
    Histories* histories = nullptr;  ///< receives the histories when set
};

/// A record for nbPatterns rows: histories of nbPatterns entries (cost 1e10, dmax and dav 0.0),
/// maxPrototypes and centreRows = nbPatterns, distance = d_Eucl.
[[nodiscard]] ParamFCNNrule InitParamFCNNrule(int nbPatterns);
/// The same with histories of `historyLength` entries: a run to `capacity` prototypes writes no
/// entry past HistoryLength(nbPatterns, capacity), and the entries it leaves unwritten read as
/// their first value either way.
[[nodiscard]] ParamFCNNrule InitParamFCNNrule(int nbPatterns, int historyLength);
/// The entries a run of nbPatterns rows to `capacity` prototypes can write in each history: one
/// per iteration, and no run makes more iterations than either.
[[nodiscard]] int HistoryLength(int nbPatterns, int capacity);

/// Writes the defaults of every scalar setting (dimension 1 included); leaves nbPatterns,
/// maxPrototypes, centreRows, distance and the arrays alone.
void InitSingleParamFCNNrule(ParamFCNNrule& param);

/// Releases the record's arrays.
void LibereParamFCNNrule(ParamFCNNrule& param);
/// Called before each iteration with the prototypes made so far: reports the progress, and
/// throws Cancelled when the run has been asked to stop.
void StartIteration(const ParamFCNNrule& param, int k);
/// Tells the caller, when it asked, why the traversal ended.
inline void NoteStop(const ParamFCNNrule& param, Stop why) {
    if (param.control.stop != nullptr) *param.control.stop = why;
}
/// The stop of a traversal that a size limit ended after iteration k: the capacity when reached
/// (it is what the caller set), else N - 1 prototypes.
[[nodiscard]] inline Stop SizeStop(const ParamFCNNrule& param, int k) {
    return k >= param.maxPrototypes ? Stop::capacity : Stop::rows;
}
/// The rows the run counts: nbPatterns, or the total weight of weighted rows.
[[nodiscard]] inline double RowsCounted(const ParamFCNNrule& param) {
    return param.control.weights.empty() ? param.nbPatterns : param.totalWeight;
}
/// How many rows pattern i counts as.
[[nodiscard]] inline double WeightOf(const ParamFCNNrule& param, int i) {
    const std::span<const double> weights = param.control.weights;
    return weights.empty() ? 1.0 : weights[static_cast<std::size_t>(i)];
}
/// Copies the first n entries of the histories into `histories`, when it is set.
void CopyHistories(const ParamFCNNrule& param, int n, Histories* histories);

/// Writes the first n entries of dmax, dav and cost, in that order, to "<prefix>dmax<method>.txt",
/// "<prefix>dav<method>.txt" and "<prefix>Cost<method>.txt". Every file that could not be written
/// is added to `unwritten`.
void SaveHistories(const std::optional<std::string>& savePrefix,
                   std::string_view method,
                   const ParamFCNNrule& param,
                   int n,
                   std::vector<std::string>& unwritten);

}  // namespace sampling
