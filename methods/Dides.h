// Owns the DIDES method: a plain farthest-first traversal that stops on a power-law model of its
// largest radius, re-attaches the rows of the prototypes it gives up, and can add prototypes to
// the under-sampled connected groups of clusters.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/Esclave2.h"
#include "util/Matrix.h"

namespace sampling {

/// A parameter record configured for a DIDES run over N rows of `dim` columns with the given
/// granularity, capacity and command-line options; its size limits count `counted` rows (N, or
/// the total weight of weighted rows).
[[nodiscard]] ParamFCNNrule ConfigureParam_DIDES(
    int N, int dim, double granularity, int capacity, const Options& options, double counted);
/// The same for rows that count 1 each.
[[nodiscard]] inline ParamFCNNrule ConfigureParam_DIDES(
    int N, int dim, double granularity, int capacity, const Options& options) {
    return ConfigureParam_DIDES(N, dim, granularity, capacity, options, N);
}

/// Samples the N standardised rows of `data` with DIDES. On entry prototypeCount is the capacity;
/// on return it holds n, the number of prototypes, which is also the result. Rows 0..n-1 of
/// prototypeMatrix receive the prototypes and clusterSizes their sizes. options[0] == 1 turns the
/// post-processing on; with options[2] == 1 the history files are written, and any that could not
/// be is added to `unwritten`. `control` is kept in the run's record; `outputs` receives, when
/// asked, each prototype's row, where each row ended and the histories.
int SamplingApproachP_DIDES(const Matrix& data,
                            int N,
                            int dim,
                            double granularity,
                            Matrix& prototypeMatrix,
                            int& prototypeCount,
                            std::span<double> clusterSizes,
                            const std::optional<std::string>& savePrefix,
                            const Options& options,
                            std::vector<std::string>& unwritten,
                            const RunControl& control = {},
                            const MethodOutputs& outputs = {});

/// The DIDES traversal and final steps over a configured record; the prototypes' rows go to
/// prototypeRows. Returns the number of prototypes, also left in prototypeCount.
int SamplingApproach_DIDES(const Matrix& data,
                           std::span<int> prototypeRows,
                           int& prototypeCount,
                           std::span<double> clusterSizes,
                           MemberLists& lists,
                           ParamFCNNrule& param,
                           std::span<int> rowClusters = {},
                           std::span<double> rowDistances = {});

// Stopping model.

/// The two mass-ratio latches: 1 in the call that sets the second of them, else 0. The radii are
/// kept when the small-cluster share first reaches its target.
int RatioMassiqueAchieved(int k, Internal& state, ParamFCNNrule& param);

/// Fits the largest-radius history and sets the stop distance; returns the count 1..k at which
/// the run is to end when the traversal has already passed it, else 0.
int ModeliseFunction(Internal& state, const ParamFCNNrule& param, int k);

/// 1 to stop after iteration k: the capacity, N - 1 prototypes, or dmax below the model's stop
/// distance, which also sets the linking distance and the noise size.
[[nodiscard]] int TestFinDIDES(Internal& state, ParamFCNNrule& param, const int& k);

/// Linking distance: the mean split radius of the clusters whose radius lies between the model
/// radius and 2 * dmaxNow (both strict); the model radius when there is none.
[[nodiscard]] double FindThresholdDistance(int k, double dmaxNow, const Internal& state);

/// Noise size: the truncated mean size of the clusters smaller than sizeLimit and wider than the
/// model radius; 1 when there is none.
[[nodiscard]] int FindThresholdNoise(int k, int sizeLimit, const Internal& state);

/// Weighted mean of the radii at least x, each weighted 1 - size / n; x when none qualifies.
[[nodiscard]] double FindFromDistributionDIDES(
    std::span<const double> radii, std::span<const double> sizes, int count, double n, double x);

// Final assignment.

/// After a step-back from builtCount to count prototypes, every row of the given-up prototypes
/// joins the nearest of the first count; when `rowDistances` has room for every row, each such
/// row's entry receives its distance to that nearest, which its search proves, or -1.0 when none
/// lay within the search's bound. Returns 1.
int UpdateWeight_DIDES(Internal& state,
                       const ParamFCNNrule& param,
                       int count,
                       int builtCount,
                       const Matrix& data,
                       std::span<double> rowDistances = {});

/// Drops the slots whose size is not above sizeLimit (or that are marked 2); the others move down
/// in order with their member lists. Nothing when samplingMode is 0.
void SortPrototypes_DIDES(
    Internal& state, const ParamFCNNrule& param, int& count, MemberLists& lists, int sizeLimit);

// Post-processing.

/// Sets isolated noise clusters apart, groups the prototypes into connected components and
/// enriches the under-sampled ones; returns the new prototype count.
int ManageProbabiliteCluster(MemberLists& lists,
                             int count,
                             Internal& state,
                             const ParamFCNNrule& param);

/// Numbers the connected components of the non-isolated prototypes (linked within
/// connexDistance) by their lowest prototype, with their masses and counts; returns their number.
int FindConnex_Sampling_1(int count, Internal& state);

/// Gives component number `id` to every unvisited prototype reachable from `start`; returns 0
/// when `start` belongs to an earlier component or is isolated, else 1.
int SearchNextSampling_1(const SymmetricMatrix& distances,
                         int count,
                         double linkDistance,
                         int start,
                         std::span<int> visited,
                         std::span<int> component,
                         int id,
                         int& reached);

/// Enriches every large component whose load exceeds the mean load (when postProcessing is 1);
/// returns the new prototype count.
int ModifieContenance_Sampling_1(MemberLists& lists,
                                 int count,
                                 Internal& state,
                                 const ParamFCNNrule& param);

/// Brings component c towards `target` prototypes with rows of its clusters drawn by size, added
/// at `running` (up to the capacity), and rescales its existing clusters. With distinct draws
/// (RunControl::distinctDraws) a draw landing on a row already chosen is drawn again among the
/// rows still free, and the component stops short of its target when none is left. Returns 1.
int TraiteClusterLess(MemberLists& lists,
                      int count,
                      int& running,
                      int c,
                      int target,
                      Internal& state,
                      const ParamFCNNrule& param);

/// A position in `positions` drawn with a weight proportional to its cluster's size (the very
/// last unit of weight is never drawn).
[[nodiscard]] int AleatoireWeight(std::span<const int> positions, int m, Internal& state);

}  // namespace sampling
