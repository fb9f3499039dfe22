#include "methods/Run.h"

#include <algorithm>

#include "methods/Dendis.h"
#include "methods/Dides.h"
#include "methods/Protras.h"
#include "util/Parallel.h"

namespace sampling {

RunOutcome RunSampling(const Matrix& data, int rows, int cols, const RunSettings& settings) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    // No run holds more than 2N prototypes (the traversal stops at N - 1 and the DIDES
    // post-processing adds at most one per row), so a larger capacity changes nothing but the
    // memory set aside for it.
    const int capacity =
        static_cast<int>(std::min<long long>(max(settings.capacity, 1), 2LL * max(rows, 1)));
    RunOutcome outcome;
    // One row beyond the capacity, as the prototype matrix has always had.
    outcome.prototypes = Reservmemdouble(capacity + 1, cols);
    std::vector<double> clusterSizes(at(capacity) + 1, 0.0);
    std::vector<int> prototypeRows(at(capacity) + 1, 0);
    // Where each row ended: a close start for the final cost's nearest-prototype search.
    std::vector<int, BlockAllocator<int>> rowClusters;
    AssignLarge(rowClusters, at(rows), 0, settings.control.team.get());
    // Where the traversal proves a row's nearest prototype, its distance to it: the final cost
    // takes such rows as they are. -1.0 for the others, and for DENDIS, which moves prototypes
    // after the traversal.
    std::vector<double, BlockAllocator<double>> rowDistances;
    AssignLarge(rowDistances, at(rows), -1.0, settings.control.team.get());
    if (settings.stage) settings.stage("sampling");
    RunControl control = settings.control;
    control.stop = &outcome.stoppedBy;
    MethodOutputs outputs;
    outputs.prototypeRows = prototypeRows;
    outputs.rowClusters = rowClusters;
    outputs.histories = settings.keepHistories ? &outcome.histories : nullptr;
    int count = capacity;
    if (settings.method != 1) outputs.rowDistances = rowDistances;
    if (settings.method == 0) {
        SamplingApproachP_PROBA(data,
                                rows,
                                cols,
                                settings.granularity,
                                outcome.prototypes,
                                count,
                                prototypeRows,
                                clusterSizes,
                                settings.savePrefix,
                                settings.options,
                                outcome.unwritten,
                                control,
                                outputs);
    } else {
        // DENDIS and DIDES take the same arguments.
        const auto outer =
            settings.method == 1 ? SamplingApproachP_DENDIS : SamplingApproachP_DIDES;
        outer(data,
              rows,
              cols,
              settings.granularity,
              outcome.prototypes,
              count,
              clusterSizes,
              settings.savePrefix,
              settings.options,
              outcome.unwritten,
              control,
              outputs);
    }
    outcome.prototypeCount = count;
    prototypeRows.resize(at(count));
    outcome.prototypeRows = std::move(prototypeRows);
    if (settings.stage) settings.stage("final cost");
    outcome.final = CalculCostEndAssigned(data,
                                          rows,
                                          cols,
                                          outcome.prototypes,
                                          count,
                                          d_Eucl,
                                          rowClusters,
                                          rowDistances,
                                          settings.control.team.get(),
                                          settings.control.weights);
    return outcome;
}

}  // namespace sampling
