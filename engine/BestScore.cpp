// The PROTRAS score: the choice of the cluster to split, by the run's kernels.
#include "engine/BestScore.h"

#include "engine/Kernels.h"

namespace sampling {

int BestScore(std::span<const double> radius,
              std::span<const double> size,
              std::vector<double>& scores) {
    scores.resize(radius.size());
    return Kernels().bestScore(radius, size, scores);
}

}  // namespace sampling
