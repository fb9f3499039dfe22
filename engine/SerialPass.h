// The assignment pass on one thread: the clusters a new prototype can take members from, screened,
// measured together and moved cluster by cluster.
#pragma once

#include <span>
#include <vector>

#include "engine/MemberList.h"
#include "engine/PassWorkspace.h"
#include "util/Matrix.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// The clusters a pass visits, the newest first, with the gap from each one's prototype to the
/// newest (none for the newest itself): a frozen cluster loses no member.
void visitedClusters(const Internal& state,
                     int newest,
                     std::span<const double> gaps,
                     std::vector<int>& clusters,
                     std::vector<double>& clusterGaps);

/// The moves of a pass out of `clusters`, at `clusterGaps` from the newest prototype (row
/// `newestRow`), appended to `moved`. Every cluster's candidates that the bound leaves are
/// gathered first and measured together, so that the loads of their rows overlap across
/// clusters; the moves then follow cluster by cluster.
void moveClusters(const Matrix& data,
                  Internal& state,
                  const ParamFCNNrule& param,
                  std::span<const int> clusters,
                  std::span<const double> clusterGaps,
                  std::span<const double> newestRow,
                  PassScratch& scratch,
                  std::vector<Member>& moved);

/// A pass for k prototypes made by the calling thread alone, its moves in work.moved.
void moveAlone(const Matrix& data,
               Internal& state,
               const ParamFCNNrule& param,
               int k,
               std::span<const double> gaps,
               std::span<const double> newestRow);

}  // namespace sampling
