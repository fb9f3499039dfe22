/*
 * Readies and frees per-slot scratch arrays, and carries out the closing adjustment of a
 * clustering. The gravity step re-centres wide clusters and marks undersized ones by setting their
 * size to 0 in the shared state. The compaction step drops exactly the slots with no positive
 * size, so it has to run afterwards to remove the marked ones.
 */
#include "util/Steps.h"

#include "engine/Esclave1.h"

namespace sampling {

void InitTri(Tri& tri, int count) {
    const auto entries = static_cast<std::size_t>(max(count, 0));
    tri.component.assign(entries, 0);
    tri.componentMass.assign(entries, 0.0);
    tri.componentCount.assign(entries, 0);
    tri.isolated.assign(entries, 0);
}

// Move-assigning a fresh value gives the storage back, where clearing the vectors would keep their
// capacity.
void LibereTri(Tri& tri) { tri = Tri{}; }

void SortPrototypes_DENDIS(Internal& state,
                           const ParamFCNNrule& param,
                           int& count,
                           std::vector<std::vector<int>>& lists) {
    if (param.samplingMode == 0) return;
    // Sizes shift down during the pass, but only into slots already tested, so the test still
    // reads each slot's own size.
    CompactSlots(state.prototype, state.clusterSize, lists, count, [&](int i) {
        return state.clusterSize[static_cast<std::size_t>(i)] > 0;
    });
}

int UpdateWithGravity_DENDIS(const Matrix& data, Internal& state, ParamFCNNrule& param, int k) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int n = param.nbPatterns;
    const int dimension = param.dimension;
    const double reference = param.radiusFactor * previousMeanRadius(param, k);
    // Room for every cluster's centre in the run's dimension.
    if (param.gravityCentre.rows() < k || param.gravityCentre.cols() < dimension) {
        // A larger matrix from an earlier call is kept, hence the zeroing below and the cut to the
        // first `dimension` columns.
        param.gravityCentre = Reservmemdouble(k, dimension);
    }
    std::vector<int> wide(at(k), 0);
    std::vector<std::vector<int>> members(at(k));
    for (int i = 0; i < k; ++i) {
        if (state.radius[at(i)] > reference) wide[at(i)] = 1;
        for (double& x : param.gravityCentre.row(i).first(at(dimension))) x = 0.0;
    }
    for (int r = 0; r < n; ++r) {
        // Indexes `wide` unchecked, so each row must be assigned to a cluster in 0..k-1.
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
        for (double& x : centre) x /= state.clusterSize[at(i)];
        // If no member lies nearer than this, the prototype stays as it was.
        double best = 1000.0;
        for (const int r : members[at(i)]) {
            const double d = param.distance(data.row(r), centre, dimension);
            if (d < best) {  // strict: the first nearest member wins
                best = d;
                state.prototype[at(i)] = r;
            }
        }
    }
    // Sizes are zeroed only now because the centres above divide by them. With granularity 0.1 and
    // 1000 rows counted, the limits are about 10 and 50: size 8 always goes, size 30 only if its
    // radius reaches the reference.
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
