// Owns the PROTRAS method: a farthest-first traversal that splits the cluster with the largest
// product of relative radius and relative size, and stops once the cost falls below the
// granularity.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Esclave2.h"
#include "util/Matrix.h"

namespace sampling {

/// A parameter record configured for a PROTRAS run over N rows of `dim` columns with the given
/// granularity, capacity and command-line options.
[[nodiscard]] ParamFCNNrule ConfigureParam_PROBA(
    int N, int dim, double granularity, int capacity, const Options& options);

/// Samples the N standardised rows of `data` with PROTRAS. On entry prototypeCount is the
/// capacity; on return it holds n, the number of prototypes, which is also the result. Rows
/// 0..n-1 of prototypeMatrix receive the prototypes, prototypeIndices their rows and clusterSizes
/// their cluster sizes. With options[2] == 1 the history files are written; any that could not
/// be is added to `unwritten`. `control` is kept in the run's record; `outputs` receives, when
/// asked, where each row ended, its proven distance there (the final cost need not search for it
/// again) and the histories.
int SamplingApproachP_PROBA(const Matrix& data,
                            int N,
                            int dim,
                            double granularity,
                            Matrix& prototypeMatrix,
                            int& prototypeCount,
                            std::span<int> prototypeIndices,
                            std::span<double> clusterSizes,
                            const std::optional<std::string>& savePrefix,
                            const Options& options,
                            std::vector<std::string>& unwritten,
                            const RunControl& control = {},
                            const MethodOutputs& outputs = {});

/// The PROTRAS traversal over a configured record; returns the number of prototypes, also left
/// in prototypeCount.
int SamplingApproach_PROBA(const Matrix& data,
                           std::span<int> prototypeIndices,
                           int& prototypeCount,
                           std::span<double> clusterSizes,
                           ParamFCNNrule& param,
                           std::span<int> rowClusters = {},
                           std::span<double> rowDistances = {});

}  // namespace sampling
