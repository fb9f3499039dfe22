// The engine's entry points: sizing and starting the working state, and the iteration steps the
// methods call, each a short sequence of the machinery in the other engine files.
#include "engine/Esclave1.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <utility>

#include "engine/BestScore.h"
#include "engine/NewestJoin.h"
#include "engine/PrototypeDistances.h"
#include "engine/Pruning.h"
#include "engine/SerialPass.h"
#include "engine/ThreadedPass.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Row nearest to the vector of column minima; ties and "nothing within 100000" give the lowest
// row, 0 in the latter case. Over the team in ranges of rows, each range's outcome then taken in
// range order by the same strict tests, so that the first row to pass them still wins.
int nearestToMinima(const Matrix& data, const ParamFCNNrule& param, WorkerTeam* team) {
    const auto n = at(max(param.nbPatterns, 0));
    const int dimension = param.dimension;
    const auto columns = at(max(dimension, 0));
    const std::size_t parts = team != nullptr && n >= kRowsPerPart ? at(team->size()) : 1;
    std::vector<double> partMinima(parts * columns, 1e10);
    const auto minimaOf = [&](std::size_t part) {
        return std::span<double>(partMinima).subspan(part * columns, columns);
    };
    const auto ranges = [&](auto&& range) { return ForEachRange(team, n, parts, range); };
    const std::size_t used = ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        const std::span<double> minima = minimaOf(part);
        for (std::size_t i = begin; i < end; ++i) {
            const auto row = data.row(static_cast<int>(i));
            for (std::size_t j = 0; j < columns; ++j) {
                if (row[j] < minima[j]) minima[j] = row[j];
            }
        }
    });
    std::vector<double> minima(columns, 1e10);
    for (std::size_t part = 0; part < used; ++part) {
        const std::span<const double> found = minimaOf(part);
        for (std::size_t j = 0; j < columns; ++j) {
            if (found[j] < minima[j]) minima[j] = found[j];
        }
    }
    std::vector<std::pair<double, int>> partBest(parts, {100000.0, 0});
    ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        auto& [best, first] = partBest[part];
        for (std::size_t i = begin; i < end; ++i) {
            const double d = param.distance(data.row(static_cast<int>(i)), minima, dimension);
            if (d < best) {  // strict: the lowest row keeps a tie
                best = d;
                first = static_cast<int>(i);
            }
        }
    });
    double best = 100000.0;
    int first = 0;
    for (std::size_t part = 0; part < used; ++part) {
        if (partBest[part].first < best) {
            best = partBest[part].first;
            first = partBest[part].second;
        }
    }
    return first;
}

}  // namespace

void InitTri(Tri& tri, int count) {
    const auto entries = static_cast<std::size_t>(max(count, 0));
    tri.component.assign(entries, 0);
    tri.componentMass.assign(entries, 0.0);
    tri.componentCount.assign(entries, 0);
    tri.isolated.assign(entries, 0);
}

void LibereTri(Tri& tri) { tri = Tri{}; }

int InitMemory(Internal& state, const ParamFCNNrule& param) {
    // A join in flight works on the lists sized here.
    FinishJoin(state);
    const int n = max(param.nbPatterns, 0);
    // Slot M + 1 must stay within int.
    const int m = min(max(param.maxPrototypes, 0), INT_MAX - 1);
    const auto perPattern = at(max(n, m + 1));
    const auto perSlot = at(m + 1);
    const std::shared_ptr<WorkerTeam>& team = param.control.team;
    state.team = team != nullptr && team->size() > 1 ? team : nullptr;
    state.frozen.assign(perSlot, 0);
    AssignLarge(state.assignment, perPattern, 0, state.team.get());
    AssignLarge(state.candidate, perPattern, 0, state.team.get());
    AssignLarge(state.nearestDist, perPattern, 0.0, state.team.get());
    // By slot: no slot lies past M, however many rows there are.
    AssignLarge(state.farthest, perSlot, 0);
    AssignLarge(state.prototype, perSlot, 0);
    AssignLarge(state.radius, perSlot, 0.0);
    AssignLarge(state.clusterSize, perSlot, 0.0);
    state.radiusAtSplit.assign(perSlot, 0.0);
    state.snapshotRadius.assign(perSlot, 0.0);
    listsToChange(state).assign(perSlot, {});
    state.offsetBounds.assign(perSlot, {});
    // The wide offsets serve d_Eucl alone; their room is taken by the threads that write it.
    // Places for every row and a quarter more: the lists are compacted into the first ones when
    // a join finds no block left.
    state.wide.size(at(n) + at(n) / 4 + 64,
                    param.distance == d_Eucl ? WideStrideFor(param.dimension) : 0);
    state.listRadius.assign(perSlot, 0.0);
    state.listFarthest.assign(perSlot, kNone);
    // Copies of prototypes' rows are taken afresh: a state may be sized again for other data.
    state.work.prototypeValues.clear();
    state.work.prototypeSlots.clear();
    state.work.prototypeValuesRow.clear();
    state.unproven.assign(at(n), 0);
    // Prototype slots hold distinct rows, so no run uses more than min(M, N) + 1 of them; only
    // the rows of the slots actually made take memory.
    // Only the component analysis looks back at older prototypes' distances; without it the
    // newest row alone is kept.
    const bool components = param.postProcessing == 1 || param.connexAnalysis == 1;
    state.protoDistance = SymmetricMatrix(min(m, n) + 1, !components);
    state.densityPhase = param.densityPhase;
    InitTri(state.connex, m + 1);
    state.work.movedParts.assign(state.team != nullptr ? at(state.team->size()) * 4 : 0, {});
    state.work.sortParts.assign(state.work.movedParts.size(), {});
    state.work.joinParts.assign(state.work.movedParts.size(), {});
    state.work.passParts.assign(state.team != nullptr ? at(state.team->size()) : 0, {});
    state.work.owned.assign(state.team != nullptr ? at(state.team->size()) : 0, {});
    return 1;
}

int InitParametres(const Matrix& data, Internal& state, const ParamFCNNrule& param) {
    const int n = param.nbPatterns;
    WorkerTeam* const team = at(max(n, 0)) >= kRowsPerPart ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    // frozen starts at 0: InitMemory has just allocated it zeroed.
    ForEachRange(team, at(max(n, 0)), parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::fill(state.candidate.begin() + static_cast<std::ptrdiff_t>(begin),
                  state.candidate.begin() + static_cast<std::ptrdiff_t>(end),
                  1);
        std::fill(state.nearestDist.begin() + static_cast<std::ptrdiff_t>(begin),
                  state.nearestDist.begin() + static_cast<std::ptrdiff_t>(end),
                  kUnmeasured);
        std::fill(state.assignment.begin() + static_cast<std::ptrdiff_t>(begin),
                  state.assignment.begin() + static_cast<std::ptrdiff_t>(end),
                  0);
    });
    // The radii of the first N slots, as many as there are.
    std::fill_n(state.radius.begin(), min(max(n, 0), static_cast<int>(state.radius.size())), -1e10);
    int first = 0;
    state.random.seed(param.control.seed.value_or(1));
    if (param.randomInit != 0) {
        // One row has nothing to draw from: it is the first prototype.
        if (n >= 2) first = state.random.next() % (n - 1);
    } else {
        first = nearestToMinima(data, param, team);
    }
    state.nearestDist[at(first)] = 0.0;
    state.clusterSize[0] = RowsCounted(param);
    state.farthest[0] = first;
    state.candidate[at(first)] = 0;
    state.prototype[0] = first;
    IndexMembers(state, n);
    state.modelDone = 0;
    state.stopDistance = -1.0;
    return first;
}

namespace {

}  // namespace

int InitProgramme(const Matrix& data, Internal& state, const ParamFCNNrule& param) {
    InitMemory(state, param);
    state.costNorm = 1.0;
    const int first = InitParametres(data, state, param);
    state.stopDistance = -1.0;
    return first;
}

void LibereMemoireAlgorithme(Internal& state, const ParamFCNNrule& /*param*/) {
    FinishJoin(state);
    state = Internal{};
}

void InitBoucle(Internal& state, int k, int pattern) {
    state.prototype[at(k)] = pattern;
    if (k > 0) {
        const auto gaps = state.protoDistance.row(k);
        DisablePrototype(state.radius, gaps, k + 1, state.frozen);
        // A frozen cluster is passed over whole: its members lie within the last radius, which
        // is at hand, so that only a cluster frozen too narrowly has its list read. Such a slot
        // is rare: it is sought in a loop without a branch, which takes several slots at once.
        const int* const frozen = state.frozen.data();
        const double* const radius = state.radius.data();
        const auto frozenUnproven = [&](std::size_t s) {
            return static_cast<int>(frozen[s] == 1) &
                   static_cast<int>(!provenFarther(gaps[s], radius[s]));
        };
        int any = 0;
        for (std::size_t s = 0; s < at(k); ++s) any |= frozenUnproven(s);
        for (std::size_t s = 0; any != 0 && s < at(k); ++s) {
            if (frozenUnproven(s)) {
                const MemberList& list = listOf(state, static_cast<int>(s));
                markUnproven(state.unproven, list, list.size(), gaps[s]);
            }
        }
    }
    std::fill_n(state.radius.begin(), k + 1, 0.0);
    std::fill_n(state.farthest.begin(), k + 1, kNone);
}

void AssignPatterns(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    FinishJoin(state);
    const int newest = k - 1;
    const int q = state.prototype[at(newest)];
    state.assignment[at(q)] = newest;
    if (k > 1 && state.splitCluster != kNone) {
        // The new prototype leaves the cluster it was taken from and founds its own.
        state.clusterSize[at(newest)] = WeightOf(param, q);
        state.clusterSize[at(state.splitCluster)] -= WeightOf(param, q);
        keepPrototypeWeight(state, param, state.splitCluster);
    }
    const int split = state.splitCluster;
    state.splitCluster = kNone;
    const auto gaps = state.protoDistance.row(newest);
    // The newest cluster's own members first (the first pass, or a repeated one); the rows that
    // move to it from the other clusters are then not visited again. A frozen cluster loses no
    // member.
    std::vector<Member>& moved = state.work.moved;
    moved.clear();
    if (!worthSharing(state, newest)) {
        moveAlone(data, state, param, k, gaps, data.row(q));
        sortMembers(moved, state.work.sortRoom);
    } else {
        const std::size_t used = moveInParallel(data, state, param, k, split, gaps, data.row(q));
        if (param.control.weights.empty()) {
            // Unit weights: the moves join the newest cluster in one round over the team, and
            // their count is added; none are left for the join below.
            joinPartsToNewest(data, state, param, newest, used);
        } else {
            // Weights are never cut, so no list waits to be joined up.
            mergeSortedParts(*state.team, state, used);
        }
    }
    // Added in the order of the moves, whatever thread made them.
    for (const Member& member : moved) {
        state.clusterSize[at(newest)] += WeightOf(param, member.row);
    }
    releaseIfLarge(state.work.sortRoom);
    joinNewest(data, state, param, newest, moved);
    releaseIfLarge(moved);
    // A join left to the workers has noted the newest list as it makes it.
    if (!state.join.pending()) noteList(state, newest);
    // Every radius and farthest member as the lists now have them.
    refreshRadii(state, newest);
}

void ProcessCriteria(int k, Internal& state, ParamFCNNrule& param) {
    if (param.samplingMode == 0) return;
    double largest = 0.0;
    double sum = 0.0;
    for (int s = 0; s < k; ++s) {
        const double r = state.radius[at(s)];
        if (r > largest) largest = r;
        sum += r;
    }
    param.dmax[at(k - 1)] = largest;
    param.dav[at(k - 1)] = sum / k;
}

int UpdateAlgorithm(Internal& state, int k, int pattern) {
    if (pattern != kNone) {
        // The pattern is the farthest member of the cluster that gives it, the last of its
        // candidates; its row's slot is settled here, as it leaves the lists.
        const int split = state.splitCluster;
        const bool last = split != kNone && !listOf(state, split).empty() &&
                          listOf(state, split).back().row == pattern;
        const int slot = last ? split : state.assignment[at(pattern)];
        MemberList& list = changeList(state, slot);
        state.assignment[at(pattern)] = slot;
        state.nearestDist[at(pattern)] = 0.0;
        state.candidate[at(pattern)] = 0;
        state.prototype[at(k)] = pattern;
        const auto found = std::find_if(
            list.rbegin(), list.rend(), [&](const MemberEntry& m) { return m.row == pattern; });
        if (!state.slotsLeft.empty()) {
            SlotsLeft& left = state.slotsLeft[at(pattern)];
            if (found != list.rend()) {
                NoteLeft(left, slot);
            } else {
                left.fill(kNone);
            }
        }
        if (found != list.rend()) list.erase(std::next(found).base());
        noteList(state, slot);
    }
    return pattern;
}

void SettleRows(Internal& state) {
    const std::span<const MemberList> lists(listsToChange(state));
    WorkerTeam* const team = state.assignment.size() >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) * 4 : 1;
    int* const assignment = state.assignment.data();
    double* const nearestDist = state.nearestDist.data();
    ForEachRange(team, lists.size(), parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            for (const MemberEntry& member : lists[s]) {
                assignment[at(member.row)] = static_cast<int>(s);
                nearestDist[at(member.row)] = member.dist;
            }
        }
    });
}

int CalculCost(const Internal& state, ParamFCNNrule& param, int k) {
    double weighted = 0.0;
    for (int s = 0; s < k; ++s) weighted += state.clusterSize[at(s)] * state.radius[at(s)];
    const double cost = weighted / (RowsCounted(param) * state.costNorm);
    param.cost[at(k - 1)] = cost;
    return cost < param.granularity ? 1 : 0;
}

void Update1knnPrototype(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    const int split = state.splitCluster;
    measurePrototypeDistances(data, state, param, k);
    if (param.samplingMode == 1 || param.radiusTracking == 1) {
        // Both halves of the split cluster start with the radius it had just before the split.
        state.radiusAtSplit[at(split)] = state.radius[at(split)];
        state.radiusAtSplit[at(k)] = state.radius[at(split)];
    }
}

void AttributionPattern(int k,
                        MemberLists& lists,
                        const Internal& state,
                        const ParamFCNNrule& param) {
    if (param.attributePatterns == 0) return;
    const int n = param.nbPatterns;
    std::vector<int> counts(at(max(n, k)), 0);
    for (int j = 0; j < n; ++j) ++counts[at(state.assignment[at(j)])];
    for (int s = 0; s < k; ++s) {
        lists[at(s)].clear();
        lists[at(s)].shrink_to_fit();
        lists[at(s)].reserve(at(counts[at(s)]));
    }
    for (int j = 0; j < n; ++j) lists[at(state.assignment[at(j)])].push_back(j);
}

int FindNewInstance_PROBA(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    AssignPatterns(data, state, param, k);
    const std::span<const double> radius(state.radius.data(), at(k));
    const std::span<const double> size(state.clusterSize.data(), at(k));
    state.splitCluster = BestScore(radius, size, state.work.scores);
    return state.splitCluster == kNone ? kNone : state.farthest[at(state.splitCluster)];
}

void CopyResults(const Internal& state,
                 const ParamFCNNrule& param,
                 int k,
                 std::span<int> prototypeRows,
                 std::span<double> clusterSizes,
                 std::span<int> rowClusters) {
    for (int i = 0; i < k; ++i) {
        prototypeRows[at(i)] = state.prototype[at(i)];
        clusterSizes[at(i)] = state.clusterSize[at(i)];
    }
    if (rowClusters.size() >= at(max(param.nbPatterns, 0))) {
        std::copy_n(state.assignment.begin(), max(param.nbPatterns, 0), rowClusters.begin());
    }
}

void CopyNearestDistances(const Internal& state,
                          const ParamFCNNrule& param,
                          std::span<double> rowDistances) {
    const auto n = at(max(param.nbPatterns, 0));
    if (rowDistances.size() < n) return;
    // The proof rests on the triangle inequality with d_Eucl's rounding.
    const bool euclidean = param.distance == d_Eucl;
    WorkerTeam* const team = n >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    ForEachRange(team, n, parts, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double d = state.nearestDist[i];
            const bool proven = euclidean && state.candidate[i] == 1 && state.unproven[i] == 0 &&
                                d >= 0.0 && d < kUnmeasured;
            rowDistances[i] = proven ? d : -1.0;
        }
    });
}

int TestFin(const Internal& /*state*/, const ParamFCNNrule& param, const int& k) {
    return (k >= param.maxPrototypes || k == param.nbPatterns - 1) ? 1 : 0;
}

double previousMeanRadius(const ParamFCNNrule& param, int k) {
    // With a single prototype there is no earlier iteration: its mean radius counts as 0.0.
    return k >= 2 ? param.dav[at(k - 2)] : 0.0;
}

int FindNewInstanceMassique(const Matrix& data,
                            Internal& state,
                            const ParamFCNNrule& param,
                            int k) {
    AssignPatterns(data, state, param, k);
    if (state.densityPhase == 1) {
        const double reference = previousMeanRadius(param, k);
        double bestSize = 0.0;
        int best = kNone;
        for (int s = 0; s < k; ++s) {
            const double size = state.clusterSize[at(s)];
            if (size <= bestSize) continue;  // strict: the lowest slot keeps a tie
            // Big clusters pass with a smaller radius than small ones; a NaN rejects.
            const bool dense = k == 1 || (size * param.densityFactor / param.massSizeLimit + 1) *
                                                 state.radius[at(s)] >=
                                             reference;
            if (dense) {
                bestSize = size;
                best = s;
            }
        }
        if (best != kNone && bestSize > param.massSizeLimit) {
            state.splitCluster = best;
            return state.farthest[at(best)];
        }
        state.densityPhase = 0;
        state.stopDistance = param.thresholdFactor * reference;
        if (best == kNone) return kChooseAgain;
        state.splitCluster = best;
        return state.farthest[at(best)];
    }
    double largest = 0.0;
    for (int s = 0; s < k; ++s) {
        if (state.radius[at(s)] > largest) {  // strict: the first widest cluster wins, 0 never does
            largest = state.radius[at(s)];
            state.splitCluster = s;
        }
    }
    return state.splitCluster == kNone ? kNone : state.farthest[at(state.splitCluster)];
}

void Update1knnPrototypeMasse(const Matrix& data, Internal& state, ParamFCNNrule& param, int k) {
    param.dav[at(k - 1)] = 0.0;
    // The mean radius of the large clusters, 0 when there is none: the reference of the next
    // density test.
    const double largeSize = 0.1 * param.granularity * RowsCounted(param);
    double sum = 0.0;
    int large = 0;
    for (int s = 0; s < k; ++s) {
        if (state.clusterSize[at(s)] > largeSize) {
            sum += state.radius[at(s)];
            ++large;
        }
    }
    const double mean = large > 0 ? sum / large : 0.0;
    measurePrototypeDistances(data, state, param, k);
    param.dav[at(k - 1)] = mean;
}

int TestFin_DENDIS(const Internal& state, const ParamFCNNrule& param, int k) {
    if (k == param.nbPatterns - 1) return 1;
    if (k >= param.maxPrototypes) return 1;
    if (param.samplingMode != 1) return 0;
    if (state.densityPhase == 0 && param.stopAfterDensity == 1) return 1;
    return state.stopDistance > param.dmax[at(k - 1)] ? 1 : 0;
}

int FindNewInstance_DIDES(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k) {
    AssignPatterns(data, state, param, k);
    // The farthest pattern overall: the cluster of the first row, in row order, at the largest
    // distance; a distance of 0 is never taken.
    double best = 0.0;
    int split = kNone;
    int firstRow = 0;
    for (int s = 0; s < k; ++s) {
        const double r = state.radius[at(s)];
        if (r < best || r <= 0.0) continue;
        // The lowest row of the cluster at its largest distance, once its join has ended.
        const MemberList& list = listOf(state, s);
        std::size_t m = list.size() - 1;
        while (m > 0 && list[m - 1].dist == r) --m;
        if (r > best || list[m].row < firstRow) {
            best = r;
            split = s;
            firstRow = list[m].row;
        }
    }
    state.splitCluster = split;
    return split == kNone ? kNone : state.farthest[at(split)];
}

}  // namespace sampling
