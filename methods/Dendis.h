// Owns the DENDIS method: a density phase that splits the largest cluster still dense enough,
// a stop when that phase ends, and a final move of wide clusters' prototypes towards their
// centres of gravity.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/Esclave2.h"
#include "util/Matrix.h"

namespace sampling {

/// A parameter record configured for a DENDIS run over N rows of `dim` columns with the given
/// granularity, capacity and command-line options; its size limits count `counted` rows (N, or
/// the total weight of weighted rows).
[[nodiscard]] ParamFCNNrule ConfigureParam_DENDIS(
    int N, int dim, double granularity, int capacity, const Options& options, double counted);
/// The same for rows that count 1 each.
[[nodiscard]] inline ParamFCNNrule ConfigureParam_DENDIS(
    int N, int dim, double granularity, int capacity, const Options& options) {
    return ConfigureParam_DENDIS(N, dim, granularity, capacity, options, N);
}

/// Samples the N standardised rows of `data` with DENDIS. On entry prototypeCount is the
/// capacity; on return it holds n, the number of prototypes, which is also the result. Rows
/// 0..n-1 of prototypeMatrix receive the prototypes and clusterSizes their reported sizes (0 for
/// the clusters judged too small). With options[2] == 1 the history files are written; any that
/// could not be is added to `unwritten`. `control` is kept in the run's record; `outputs`
/// receives, when asked, each prototype's row, where each row ended and the histories.
int SamplingApproachP_DENDIS(const Matrix& data,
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

/// The DENDIS traversal and final steps over a configured record; the prototypes' rows go to
/// prototypeRows. Returns the number of prototypes, also left in prototypeCount.
int SamplingApproach_DENDIS(const Matrix& data,
                            std::span<int> prototypeRows,
                            int& prototypeCount,
                            std::span<double> clusterSizes,
                            MemberLists& lists,
                            ParamFCNNrule& param,
                            std::span<int> rowClusters = {});

/// Drops the clusters without members: their member lists, prototypes and sizes move down in
/// order; count becomes the number kept. Nothing when samplingMode is 0.
void SortPrototypes_DENDIS(Internal& state,
                           const ParamFCNNrule& param,
                           int& count,
                           std::vector<std::vector<int>>& lists);

/// Moves the prototype of every cluster wider than R = radiusFactor * dav[k-2] (0.0 when k = 1)
/// to the member nearest the cluster's centre of gravity (its rows weighted), then reports size 0
/// for the clusters too small to count. Returns 1.
int UpdateWithGravity_DENDIS(const Matrix& data, Internal& state, ParamFCNNrule& param, int k);

}  // namespace sampling
