#include "methods/Dendis.h"

#include "engine/Esclave3.h"
#include "util/Steps.h"

namespace sampling {

int SamplingApproach_DENDIS(const Matrix& data,
                            std::span<int> prototypeRows,
                            int& prototypeCount,
                            std::span<double> clusterSizes,
                            MemberLists& lists,
                            ParamFCNNrule& param,
                            std::span<int> rowClusters) {
    Internal state;
    int selected = InitProgramme(data, state, param);
    int k = 0;
    for (;;) {
        StartIteration(param, k);
        // After kChooseAgain the same iteration selects again, now in the distance phase.
        if (selected != kChooseAgain) {
            ++k;
            prototypeCount = k;
            InitBoucle(state, k - 1, selected);
        }
        selected = FindNewInstanceMassique(data, state, param, k);
        if (selected == kChooseAgain) continue;
        if (selected == kNone) {
            NoteStop(param, Stop::coincide);
            break;
        }
        // DENDIS records the cost, never stops on it.
        static_cast<void>(CalculCost(state, param, k));
        ProcessCriteria(k, state, param);
        UpdateAlgorithm(state, k, selected);
        if (TestFin_DENDIS(state, param, k) == 1) {
            const bool sized = k >= param.maxPrototypes || k == param.nbPatterns - 1;
            NoteStop(param, sized ? SizeStop(param, k) : Stop::density);
            break;
        }
        Update1knnPrototypeMasse(data, state, param, k);
    }
    SettleRows(state);
    AttributionPattern(k, lists, state, param);
    SortPrototypes_DENDIS(state, param, prototypeCount, lists);
    k = prototypeCount;
    if (param.gravityUpdate == 1) UpdateWithGravity_DENDIS(data, state, param, k);
    CopyResults(state, param, k, prototypeRows, clusterSizes, rowClusters);
    LibereMemoireAlgorithme(state, param);
    return k;
}

ParamFCNNrule ConfigureParam_DENDIS(
    int N, int dim, double granularity, int capacity, const Options& options, double counted) {
    ParamFCNNrule param = InitParamFCNNrule(N, HistoryLength(N, capacity));
    InitSingleParamFCNNrule(param);
    param.nbPatterns = N;
    param.dimension = dim;
    param.maxPrototypes = capacity;
    param.granularity = granularity;
    param.randomInit = options[1];
    param.samplingMode = 1;
    param.stopAfterDensity = 1;
    param.attributePatterns = 1;
    param.gravityUpdate = 1;
    param.postProcessing = 0;
    param.connexAnalysis = 0;
    param.radiusTracking = 0;
    param.densityFactor = 1.0;
    param.thresholdFactor = 1.0;
    param.radiusFactor = 1.0;
    // Truncated, as the integer division of a row count would be.
    param.massSizeLimit = max(5, toIntSaturated(granularity * counted));
    param.noiseSize = max(1, toIntSaturated(counted / 1000));
    param.smallClusterSize = toIntSaturated(counted * granularity);
    return param;
}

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
                             const RunControl& control,
                             const MethodOutputs& outputs) {
    const int capacity = prototypeCount;
    std::vector<int> prototypeRows(static_cast<std::size_t>(max(capacity, 1)), 0);
    MemberLists lists(prototypeRows.size());

    const double counted = CountedRows(control.weights, N);
    ParamFCNNrule param = ConfigureParam_DENDIS(N, dim, granularity, capacity, options, counted);
    param.control = control;
    param.totalWeight = counted;

    prototypeCount = 0;
    const int m = SamplingApproach_DENDIS(
        data, prototypeRows, prototypeCount, clusterSizes, lists, param, outputs.rowClusters);
    const int n = SelectinstanceWithListe(data, dim, prototypeRows, m, prototypeMatrix);
    CopyPrototypeRows(prototypeRows, n, outputs.prototypeRows);
    CopyHistories(param, n, outputs.histories);
    if (options[2] == 1) SaveHistories(savePrefix, "DENDIS", param, n, unwritten);
    LibereParamFCNNrule(param);
    prototypeCount = n;
    return n;
}

}  // namespace sampling
