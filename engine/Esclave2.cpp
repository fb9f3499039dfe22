/*
 * Sets up a run's parameter record, puts its settings back to their defaults and empties its
 * arrays, and serves the traversal at both ends of its work. Before an iteration, StartIteration
 * polls for cancellation and reports the last cost. After the run, CopyHistories and SaveHistories
 * take the same first n entries through one helper, so that the copies in memory and the files
 * agree. The value 1e10 stands for a cost not yet written throughout.
 */
#include "engine/Esclave2.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <span>

#include "sampling/sampling.h"
#include "util/Writer.h"

namespace sampling {

ParamFCNNrule InitParamFCNNrule(int nbPatterns) {
    return InitParamFCNNrule(nbPatterns, nbPatterns);
}

int HistoryLength(int nbPatterns, int capacity) {
    // The capacity is held to INT_MAX - 1 before 1 is added, so the sum cannot overflow, and
    // negative arguments count as 0. For 1000 patterns, a capacity of 50 gives 51 entries and a
    // capacity of 5000 gives 1000.
    return min(max(nbPatterns, 0), min(max(capacity, 0), INT_MAX - 1) + 1);
}

ParamFCNNrule InitParamFCNNrule(int nbPatterns, int historyLength) {
    ParamFCNNrule param;
    // A negative length becomes 0 here, since the cast to an unsigned type would turn it into a
    // huge size.
    const auto entries = static_cast<std::size_t>(max(historyLength, 0));
    param.distance = d_Eucl;
    param.nbPatterns = nbPatterns;
    param.cost.assign(entries, 1e10);
    param.dmax.assign(entries, 0.0);
    param.dav.assign(entries, 0.0);
    param.centreRows = nbPatterns;
    param.maxPrototypes = nbPatterns;
    return param;
}

void InitSingleParamFCNNrule(ParamFCNNrule& param) {
    // The values come from the member initialisers of the record, so a default is changed there
    // alone. A scalar setting added to the record needs its own line below to be reset; control
    // and totalWeight also keep their values.
    const ParamFCNNrule defaults;
    param.massRatioTarget = defaults.massRatioTarget;
    param.massSizeLimit = defaults.massSizeLimit;
    param.noiseSize = defaults.noiseSize;
    param.smallClusterSize = defaults.smallClusterSize;
    param.stopAfterDensity = defaults.stopAfterDensity;
    param.samplingMode = defaults.samplingMode;
    param.markIsolated = defaults.markIsolated;
    param.connexAnalysis = defaults.connexAnalysis;
    param.postProcessing = defaults.postProcessing;
    param.randomInit = defaults.randomInit;
    param.dimension = defaults.dimension;
    param.attributePatterns = defaults.attributePatterns;
    param.radiusTracking = defaults.radiusTracking;
    param.modelTolerance = defaults.modelTolerance;
    param.gravityUpdate = defaults.gravityUpdate;
    param.granularity = defaults.granularity;
    param.densityPhase = defaults.densityPhase;
    param.densityFactor = defaults.densityFactor;
    param.thresholdFactor = defaults.thresholdFactor;
    param.gravityMode = defaults.gravityMode;
    param.radiusFactor = defaults.radiusFactor;
    param.smallRatioReached = defaults.smallRatioReached;
    param.massRatioReached = defaults.massRatioReached;
}

void LibereParamFCNNrule(ParamFCNNrule& param) {
    param.cost = {};
    param.dmax = {};
    param.dav = {};
    param.gravityCentre = {};
}

void StartIteration(const ParamFCNNrule& param, int k) {
    const RunControl& control = param.control;
    // Cancellation is tested before the progress call, so a cancelled run reports no further step.
    // Relaxed order is enough because only the flag itself is read.
    if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed)) {
        throw Cancelled();
    }
    if (control.progress) {
        // With k = 0 this wraps to the largest size, which is harmless because k >= 1 is tested
        // before it is used as an index. With k = 3 the cost reported is entry 2.
        const auto last = static_cast<std::size_t>(k - 1);
        control.progress(k, k >= 1 && last < param.cost.size() ? param.cost[last] : 1e10);
    }
}

namespace {

// The first n entries of a history; those beyond its length (added prototypes can outnumber the
// rows) read as entries no iteration wrote.
std::vector<double> firstEntries(const std::vector<double>& values, int n, double unwritten) {
    // The copy ends at the shorter of n and the history, and the resize fills the rest: n = 5 over
    // 3 values copies 3 and adds 2 unwritten ones.
    std::vector<double> first(values.begin(),
                              values.begin() + std::min<std::ptrdiff_t>(
                                                   std::max(n, 0),
                                                   static_cast<std::ptrdiff_t>(values.size())));
    first.resize(static_cast<std::size_t>(std::max(n, 0)), unwritten);
    return first;
}

}  // namespace

void CopyHistories(const ParamFCNNrule& param, int n, Histories* histories) {
    if (histories == nullptr) return;
    histories->dmax = firstEntries(param.dmax, n, 0.0);
    histories->dav = firstEntries(param.dav, n, 0.0);
    histories->cost = firstEntries(param.cost, n, 1e10);
}

void SaveHistories(const std::optional<std::string>& savePrefix,
                   std::string_view method,
                   const ParamFCNNrule& param,
                   int n,
                   std::vector<std::string>& unwritten) {
    const std::string prefix = savePrefix.value_or("");
    // The entries refer to the record's vectors, so no whole history is copied; the order here is
    // the order of writing.
    const struct {
        std::string_view name;
        const std::vector<double>& values;
        double unwrittenValue;
    } series[] = {{"dmax", param.dmax, 0.0}, {"dav", param.dav, 0.0}, {"Cost", param.cost, 1e10}};
    for (const auto& [name, values, unwrittenValue] : series) {
        std::string path = prefix;
        path.append(name).append(method).append(".txt");
        // A failed file does not end the loop: its path is appended and the remaining series are
        // still tried.
        if (EcritFile(path, 1, firstEntries(values, n, unwrittenValue), n) != 1) {
            unwritten.push_back(path);
        }
    }
}

}  // namespace sampling
