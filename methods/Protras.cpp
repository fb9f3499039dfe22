/*
 * Runs a farthest-first traversal that adds one prototype per pass until no further row is found,
 * the cost test succeeds or a size limit is reached. The outer entry point configures a parameter
 * record, runs the traversal on it, then gathers the prototypes' values and histories from what
 * the run left in that record. The traversal keeps its working data in a local state that is
 * released before it returns, so its results are copied out first.
 */
#include "methods/Protras.h"

#include "engine/Esclave1.h"
#include "engine/Esclave3.h"

namespace sampling {

int SamplingApproach_PROBA(const Matrix& data,
                           std::span<int> prototypeIndices,
                           int& prototypeCount,
                           std::span<double> clusterSizes,
                           ParamFCNNrule& param,
                           std::span<int> rowClusters,
                           std::span<double> rowDistances) {
    Internal state;
    // The row found in one pass becomes a prototype only at the start of the next, so pending
    // always runs one step ahead of k.
    int pending = InitProgramme(data, state, param);
    int k = 0;
    for (;;) {
        StartIteration(param, k);
        ++k;
        prototypeCount = k;
        InitBoucle(state, k - 1, pending);
        pending = FindNewInstance_PROBA(data, state, param, k);
        // The prototype installed in this pass still counts: if the very first search finds
        // nothing, the result is k = 1.
        if (pending == kNone) {
            NoteStop(param, Stop::coincide);
            break;
        }
        ProcessCriteria(k, state, param);
        UpdateAlgorithm(state, k, pending);
        // Tested before the size limits, so when both hold in the same pass the recorded reason is
        // granularity. Either way the pending row is left out of the k prototypes returned.
        if (CalculCost(state, param, k) == 1) {
            NoteStop(param, Stop::granularity);
            break;
        }
        if (TestFin(state, param, k) == 1) {
            NoteStop(param, SizeStop(param, k));
            break;
        }
        Update1knnPrototype(data, state, param, k);
    }
    SettleRows(state);
    CopyResults(state, param, k, prototypeIndices, clusterSizes, rowClusters);
    CopyNearestDistances(state, param, rowDistances);
    LibereMemoireAlgorithme(state, param);
    return k;
}

ParamFCNNrule ConfigureParam_PROBA(
    int N, int dim, double granularity, int capacity, const Options& options) {
    ParamFCNNrule param = InitParamFCNNrule(N, HistoryLength(N, capacity));
    InitSingleParamFCNNrule(param);
    param.nbPatterns = N;
    param.samplingMode = 1;
    param.maxPrototypes = capacity;
    param.gravityUpdate = 0;
    param.dimension = dim;
    param.granularity = granularity;
    param.randomInit = options[1];
    return param;
}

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
                            const RunControl& control,
                            const MethodOutputs& outputs) {
    // The capacity has to be read from prototypeCount here, because the traversal overwrites it
    // with its running count.
    ParamFCNNrule param = ConfigureParam_PROBA(N, dim, granularity, prototypeCount, options);
    param.control = control;
    param.totalWeight = CountedRows(control.weights, N);
    const int m = SamplingApproach_PROBA(data,
                                         prototypeIndices,
                                         prototypeCount,
                                         clusterSizes,
                                         param,
                                         outputs.rowClusters,
                                         outputs.rowDistances);
    const int n = SelectinstanceWithListe(data, dim, prototypeIndices, m, prototypeMatrix);
    // The histories are read from param, so both uses come before its release.
    CopyHistories(param, n, outputs.histories);
    if (options[2] == 1) SaveHistories(savePrefix, "PROTRAS", param, n, unwritten);
    LibereParamFCNNrule(param);
    prototypeCount = n;
    return n;
}

}  // namespace sampling
