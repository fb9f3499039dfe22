/*
 * Runs the DENDIS sampling: picks prototypes one at a time until a stop test holds, then settles
 * which rows each one stands for. SamplingApproachP_DENDIS is the outer call: it builds the
 * parameters, runs the loop in SamplingApproach_DENDIS and copies rows, values and histories out
 * before releasing them. Both phases work on one Internal state, whose slot i holds the prototype,
 * size and radius of cluster i. After the loop the order matters: rows are attributed first, empty
 * slots are then squeezed out, and only then are prototypes moved towards their clusters' centres,
 * since that step divides by the sizes.
 */
#include "methods/Dendis.h"

#include "engine/CompactSlots.h"
#include "engine/Esclave3.h"

namespace sampling {

// Each pass opens the slot of the row chosen by the pass before, then looks for the next one. A
// row selected in the pass that ends the loop is therefore not counted in k. The value returned is
// the number of slots left after compaction, which can be smaller than the number of prototypes
// opened.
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
            // Counts start at 1 and slots at 0: the first prototype makes k 1 and goes into slot
            // 0.
            ++k;
            prototypeCount = k;
            InitBoucle(state, k - 1, selected);
        }
        selected = FindNewInstanceMassique(data, state, param, k);
        // Nothing is recorded on this path and k stays as it is, so the retry opens no slot.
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
            // The size reasons take precedence over density. With 10 rows and a capacity of 1999,
            // a run ended here at k = 9 is put down to its size, at k = 6 to density.
            const bool sized = k >= param.maxPrototypes || k == param.nbPatterns - 1;
            NoteStop(param, sized ? SizeStop(param, k) : Stop::density);
            break;
        }
        Update1knnPrototypeMasse(data, state, param, k);
    }
    SettleRows(state);
    AttributionPattern(k, lists, state, param);
    SortPrototypes_DENDIS(state, param, prototypeCount, lists);
    // Compaction may have lowered the count, so the steps below must use the new one.
    k = prototypeCount;
    if (param.gravityUpdate == 1) UpdateWithGravity_DENDIS(data, state, param, k);
    CopyResults(state, param, k, prototypeRows, clusterSizes, rowClusters);
    LibereMemoireAlgorithme(state, param);
    return k;
}

// Sets the thresholds from the counted rows, which can be fractional or differ from N when rows
// are weighted. For a granularity of 0.01 and 350 counted rows the product 3.5 gives a
// smallClusterSize of 3, while massSizeLimit is raised to its floor of 5 and noiseSize to its
// floor of 1.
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

// On entry prototypeCount carries the capacity, on return the number of prototypes selected. It is
// saved before being reset, because the loop writes its running count into the same variable.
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
    // At least one element, even for a capacity of 0 or less, which would otherwise wrap to a huge
    // size in the cast.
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
    // The copies and the saved histories all read from param or prototypeRows, so they come before
    // param is released.
    CopyPrototypeRows(prototypeRows, n, outputs.prototypeRows);
    CopyHistories(param, n, outputs.histories);
    if (options[2] == 1) SaveHistories(savePrefix, "DENDIS", param, n, unwritten);
    LibereParamFCNNrule(param);
    prototypeCount = n;
    return n;
}

// Nothing is ordered by size here: slots whose cluster has a positive size are kept, and
// prototype, size and member list move together so that they still describe the same cluster. The
// count is updated for the caller.
void SortPrototypes_DENDIS(Internal& state,
                           const ParamFCNNrule& param,
                           int& count,
                           std::vector<std::vector<int>>& lists) {
    if (param.samplingMode == 0) return;
    CompactSlots(state.prototype, state.clusterSize, lists, count, [&](int i) {
        return state.clusterSize[static_cast<std::size_t>(i)] > 0;
    });
}

// Moves the prototype of each wide cluster, one whose radius exceeds the scaled mean radius, to
// the member nearest its weighted centre, then zeroes the sizes of clusters judged too small.
// Slots are not removed and k does not change. The caller ignores the result, which is 1 in every
// case.
int UpdateWithGravity_DENDIS(const Matrix& data, Internal& state, ParamFCNNrule& param, int k) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int n = param.nbPatterns;
    const int dimension = param.dimension;
    const double reference = param.radiusFactor * previousMeanRadius(param, k);
    // Room for every cluster's centre in the run's dimension.
    if (param.gravityCentre.rows() < k || param.gravityCentre.cols() < dimension) {
        param.gravityCentre = Reservmemdouble(k, dimension);
    }
    std::vector<int> wide(at(k), 0);
    std::vector<std::vector<int>> members(at(k));
    for (int i = 0; i < k; ++i) {
        if (state.radius[at(i)] > reference) wide[at(i)] = 1;
        // The matrix may be kept from an earlier use and be wider than this run, so only the first
        // `dimension` values are cleared and used.
        for (double& x : param.gravityCentre.row(i).first(at(dimension))) x = 0.0;
    }
    for (int r = 0; r < n; ++r) {
        const int c = state.assignment[at(r)];
        if (wide[at(c)] == 0) continue;
        members[at(c)].push_back(r);
        const auto row = data.row(r);
        auto centre = param.gravityCentre.row(c);
        // A weight of 1 changes no bit of a value.
        const double w = WeightOf(param, r);
        for (int j = 0; j < dimension; ++j) centre[at(j)] += w * row[at(j)];
    }
    for (int i = 0; i < k; ++i) {
        if (wide[at(i)] == 0) continue;
        const auto centre = param.gravityCentre.row(i).first(at(dimension));
        // The size is the divisor of a weighted sum, so this must run before the loop below sets
        // sizes to 0.
        for (double& x : centre) x /= state.clusterSize[at(i)];
        // Also a cut-off: if no member lies closer than 1000 to the centre, the prototype stays
        // where it was.
        double best = 1000.0;
        for (const int r : members[at(i)]) {
            const double d = param.distance(data.row(r), centre, dimension);
            if (d < best) {  // strict: the first nearest member wins
                best = d;
                state.prototype[at(i)] = r;
            }
        }
    }
    // Two limits: up to the lower one the size alone decides, up to the higher one the radius must
    // also reach the reference. With a granularity of 0.01 and 10000 counted rows they are about
    // 10 and 50: a cluster of 8 is zeroed whatever its radius, one of 30 only if it is wide, one
    // of 60 not at all.
    const double noiseLimit = 0.1 * param.granularity * RowsCounted(param);
    const double smallLimit = 0.5 * param.granularity * RowsCounted(param);
    for (int i = 0; i < k; ++i) {
        double& size = state.clusterSize[at(i)];
        if (size <= noiseLimit) size = 0.0;
        if (size <= smallLimit && state.radius[at(i)] >= reference) size = 0.0;
    }
    return 1;
}

}  // namespace sampling
