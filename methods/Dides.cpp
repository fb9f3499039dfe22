#include "methods/Dides.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "engine/CompactSlots.h"
#include "engine/Esclave3.h"
#include "engine/FinalCost.h"
#include "util/Stats.h"

namespace sampling {
namespace {

// A negative number would turn into a huge index, so a marker such as kNone has to be ruled out
// before the value comes here.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Share of the rows in the clusters of size above noiseSize and at most `upper`, over the rows
// counted minus the number of noise clusters (not the rows in them).
template <class Bound>
double bandShare(const Internal& state, const ParamFCNNrule& param, int k, Bound upper) {
    int noiseClusters = 0;
    double inBand = 0.0;
    for (int j = 0; j < k; ++j) {
        const double size = state.clusterSize[at(j)];
        if (size <= param.noiseSize) {
            ++noiseClusters;
        } else if (size <= upper) {
            inBand += size;
        }
    }
    // With noiseSize 5, an upper bound of 50 and sizes 3, 20, 40 and 100 over 163 rows, one
    // cluster is noise, 60 rows are in the band and the share is 60 / 162, about 0.37.
    return inBand / (RowsCounted(param) - noiseClusters);
}

// The rows of one component that its draws can take, entry by entry of its clusters' member
// lists, and which of them are chosen already: every entry but the last of a list (the only one
// of a list of one), the clusters' own prototypes counting as chosen from the start.
struct ComponentRows {
    std::vector<std::vector<char>> chosen;  ///< [cluster position][list entry]
    std::vector<int> open;                  ///< [cluster position] drawable entries not chosen
};

int drawable(std::size_t listSize) { return listSize >= 2 ? static_cast<int>(listSize) - 1 : 1; }

ComponentRows componentRows(std::span<const int> members,
                            const MemberLists& lists,
                            const Internal& state) {
    ComponentRows rows;
    for (const int cluster : members) {
        const std::vector<int>& list = lists[at(cluster)];
        std::vector<char> chosen(list.size(), 0);
        const int entries = drawable(list.size());
        int open = entries;
        for (std::size_t e = 0; e < list.size(); ++e) {
            if (list[e] != state.prototype[at(cluster)]) continue;
            chosen[e] = 1;
            if (static_cast<int>(e) < entries) --open;
        }
        rows.chosen.push_back(std::move(chosen));
        rows.open.push_back(open);
    }
    return rows;
}

// Draws again for a draw that landed on a chosen row: a cluster among those with a drawable row
// not yet chosen, by its size, then one of those rows, each as likely. Each redraw lands on a
// new row, so the loop of draws always ends. False, position and entry untouched, when none is
// left.
bool redraw(std::span<const int> members,
            const ComponentRows& rows,
            Internal& state,
            int& position,
            int& entry) {
    double total = 0.0;
    int last = kNone;
    for (std::size_t p = 0; p < members.size(); ++p) {
        if (rows.open[p] == 0) continue;
        total += state.clusterSize[at(members[p])];
        last = static_cast<int>(p);
    }
    if (last == kNone) return false;
    const int whole = toIntSaturated(total);
    double drawn = whole >= 2 ? state.random.next() % whole : 0;
    int chosenPosition = last;
    for (std::size_t p = 0; p < members.size(); ++p) {
        if (rows.open[p] == 0) continue;
        drawn -= state.clusterSize[at(members[p])];
        if (drawn < 0) {
            chosenPosition = static_cast<int>(p);
            break;
        }
    }
    const std::vector<char>& chosen = rows.chosen[at(chosenPosition)];
    int skip = state.random.next() % rows.open[at(chosenPosition)];
    const int entries = drawable(chosen.size());
    for (int e = 0; e < entries; ++e) {
        if (chosen[at(e)] != 0 || skip-- > 0) continue;
        position = chosenPosition;
        entry = e;
        return true;
    }
    return false;
}

}  // namespace

int RatioMassiqueAchieved(int k, Internal& state, ParamFCNNrule& param) {
    if ((param.samplingMode == 0 && param.radiusTracking == 0) || state.modelDone == 1) return 0;
    // The latches may be set in either order or in the same call. When one is already set, only
    // the other is tested.
    if (param.smallRatioReached == 0) {
        if (bandShare(state, param, k, param.smallClusterSize) >= param.massRatioTarget) {
            param.smallRatioReached = 1;
            state.snapshotCount = k;
            // The copy holds the radii of this moment for ModeliseFunction, which may run many
            // iterations later, when the other latch is set as well.
            for (int j = 0; j < k; ++j) state.snapshotRadius[at(j)] = state.radius[at(j)];
            if (param.massRatioReached == 1) return 1;
        } else if (param.massRatioReached == 1) {
            return 0;
        }
    } else if (param.massRatioReached == 1) {
        return 0;
    }
    if (bandShare(state, param, k, param.massSizeLimit) < param.massRatioTarget) return 0;
    param.massRatioReached = 1;
    return param.smallRatioReached == 1 ? 1 : 0;
}

int ModeliseFunction(Internal& state, const ParamFCNNrule& param, int k) {
    RegressionExponentielle(param.dmax, k, state.dmaxModelA, state.dmaxModelB);
    const double exponent = state.dmaxModelB;
    // The count from which each further prototype shrinks the modelled radius by at most the
    // tolerance; without a decreasing law or a count in the int range there is no stop distance.
    const double count = -1.0 / (1.0 - std::exp(std::log(1.0 - param.modelTolerance) / exponent));
    // Set before the validity check, so the fit is tried once per run even when it yields no stop
    // distance; the main loop and RatioMassiqueAchieved both test this flag.
    state.modelDone = 1;
    // The negated comparisons make a NaN exponent or count fail too, before it can be converted to
    // an int.
    if (!(exponent < 0.0) || !(count >= 1.0 && count < 2147483648.0)) return 0;
    // Under the law, going from count to count + 1 multiplies the radius by (1 + 1 /
    // count)^exponent; setting that to 1 - modelTolerance gives the formula above. With a
    // tolerance of 0.05 and an exponent of -0.5, 0.95^-2 is about 1.108, so count is about 9.26,
    // truncated to 9, and modelRadius is a third of dmaxModelA.
    const int estimated = toIntSaturated(count);
    state.modelRadius = state.dmaxModelA * std::pow(static_cast<double>(estimated), exponent);
    const double stop = FindFromDistributionDIDES(state.snapshotRadius,
                                                  state.clusterSize,
                                                  state.snapshotCount,
                                                  RowsCounted(param),
                                                  state.modelRadius);
    state.stopDistance = stop;
    // The traversal has not come below the stop distance yet, so it goes on and TestFinDIDES makes
    // the comparison in each later iteration.
    if (!(stop > param.dmax[at(k - 1)])) return 0;
    // Finds the first iteration that was already below the stop distance and returns it as a
    // count: with dmax 9, 6, 4, 3 and a stop of 5 the result is 3. The check above guarantees a
    // match at j = k - 1 at the latest.
    for (int j = 0; j < k; ++j) {
        if (param.dmax[at(j)] < stop) return j + 1;
    }
    return 0;
}

int TestFinDIDES(Internal& state, ParamFCNNrule& param, const int& k) {
    // The two count limits come first and return without touching connexDistance or noiseSize, so
    // a run ended by them has no linking distance.
    if (k >= param.maxPrototypes) return 1;
    if (k == param.nbPatterns - 1) return 1;
    if (param.samplingMode != 1) return 0;
    if (state.modelDone != 1) return 0;
    const double dmaxNow = param.dmax[at(k - 1)];
    if (!(state.stopDistance > dmaxNow)) return 0;
    state.connexDistance = FindThresholdDistance(k, dmaxNow, state);
    // Replaces the configured noiseSize, which ManageProbabiliteCluster reads later. The size
    // limit is truncated: 1000 rows at a granularity of 0.0625 give 62.
    param.noiseSize =
        FindThresholdNoise(k, toIntSaturated(RowsCounted(param) * param.granularity), state);
    return 1;
}

double FindThresholdDistance(int k, double dmaxNow, const Internal& state) {
    std::vector<double> splitRadii;
    for (int j = 0; j < k; ++j) {
        const double r = state.radius[at(j)];
        // Clusters are chosen by their present radius, but it is their radius at the split that is
        // averaged. With modelRadius 2 and dmaxNow 3, radii 1.5, 2.5, 4 and 6 leave the second and
        // third; if their split radii are 5 and 7 the linking distance is 6.
        if (r < 2 * dmaxNow && r > state.modelRadius) {
            splitRadii.push_back(state.radiusAtSplit[at(j)]);
        }
    }
    // Without this fallback the mean would be taken over no values.
    if (splitRadii.empty()) return state.modelRadius;
    double mean = 0.0;
    double deviation = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    CalculusStatVector(
        splitRadii, static_cast<int>(splitRadii.size()), mean, deviation, minimum, maximum);
    return mean;
}

int FindThresholdNoise(int k, int sizeLimit, const Internal& state) {
    if (k <= 0) return 1;
    double total = 0.0;
    int selected = 0;
    for (int j = 0; j < k; ++j) {
        const double size = state.clusterSize[at(j)];
        // With a limit of 50 and sizes 10, 25 and 80, all wider than modelRadius, the first two
        // count and the result is 35 / 2, truncated to 17.
        if (size < sizeLimit && state.radius[at(j)] > state.modelRadius) {
            total += size;
            ++selected;
        }
    }
    // Truncated, as the integer division of row counts would be.
    return selected == 0 ? 1 : toIntSaturated(total / selected);
}

// For n = 100, x = 2, radii 4, 3, 1 and sizes 50, 25, 25, the third radius is skipped, the weights
// are 0.5 and 0.75, and the result is (2 + 2.25) / 1.25 = 3.4.
double FindFromDistributionDIDES(
    std::span<const double> radii, std::span<const double> sizes, int count, double n, double x) {
    if (count <= 0) return x;
    double weightedSum = 0.0;
    double weights = 0.0;
    bool any = false;
    for (int j = 0; j < count; ++j) {
        if (!(radii[at(j)] >= x)) continue;  // a NaN radius is skipped too
        // A cluster holding a large part of the data counts less.
        const double weight = 1.0 - sizes[at(j)] / n;
        weightedSum += radii[at(j)] * weight;
        weights += weight;
        any = true;
    }
    return any ? weightedSum / weights : x;
}

int UpdateWeight_DIDES(Internal& state,
                       const ParamFCNNrule& param,
                       int count,
                       int builtCount,
                       const Matrix& data,
                       std::span<double> rowDistances) {
    if (count >= builtCount || param.nbPatterns <= 0) return 1;
    const auto keptRow = [&](int j) { return data.row(state.prototype[at(j)]); };
    std::vector<int> rows;
    for (int i = 0; i < param.nbPatterns; ++i) {
        if (state.assignment[at(i)] >= count) rows.push_back(i);
    }
    std::vector<Nearest> nearest(rows.size());
    WorkerTeam* const team = state.team.get();
    // A proven row's slot before it left for a given-up one is its nearest among the kept, as
    // the scan finds it (the first of the nearest); the bound of the scan is checked too.
    const bool recorded = param.distance == d_Eucl &&
                          state.slotsLeft.size() >= at(param.nbPatterns) &&
                          state.unproven.size() >= at(param.nbPatterns);
    std::vector<unsigned char> settled(rows.size(), 0);
    if (recorded) {
        const std::size_t parts = team != nullptr && rows.size() >= kParallelFrom
                                      ? at(team->size()) : 1;
        ForEachRange(parts > 1 ? team : nullptr,
                     rows.size(),
                     parts,
                     [&](std::size_t, std::size_t begin, std::size_t end) {
                         for (std::size_t m = begin; m < end; ++m) {
                             const auto i = at(rows[m]);
                             const int left = LastLeftBelow(state.slotsLeft[i], count);
                             if (left == kNone || state.unproven[i] != 0) continue;
                             const double d = d_Eucl(
                                 data.row(rows[m]), keptRow(left), param.dimension);
                             if (!(d < 1e8)) continue;
                             nearest[m] = {d, left};
                             settled[m] = 1;
                         }
                     });
    }
    // The others searched, from the nearest kept prototype of the given-up one they are in,
    // found only for the given-up prototypes whose rows are searched.
    std::vector<int> startOfSlot(at(max(builtCount, 0)), kNone);
    const auto startOf = [&](int g) {
        int& start = startOfSlot[at(g)];
        if (start != kNone) return start;
        start = 0;
        double best = 1e8;
        for (int j = 0; j < count; ++j) {
            const double d = param.distance(keptRow(g), keptRow(j), param.dimension);
            if (d < best) {
                best = d;
                start = j;
            }
        }
        return start;
    };
    std::vector<int> searched;
    std::vector<int> starts;
    for (std::size_t m = 0; m < rows.size(); ++m) {
        if (settled[m] != 0) continue;
        const int slot = state.assignment[at(rows[m])];
        searched.push_back(rows[m]);
        starts.push_back(slot < builtCount ? startOf(slot) : 0);
    }
    std::vector<Nearest> found(searched.size());
    // d_Eucl two prototypes at a time, over the run's threads: the same nearest, whatever the way.
    WithDistance(param.distance, [&](auto measure) {
        FindNearestPrototypes(data,
                              searched,
                              starts,
                              count,
                              keptRow,
                              param.dimension,
                              measure,
                              1e8,
                              std::span<Nearest>(found),
                              team);
    });
    for (std::size_t m = 0, f = 0; m < rows.size(); ++m) {
        if (settled[m] == 0) nearest[m] = found[f++];
    }
    // Carried from one row to the next: a row with no prototype within 1e8 joins the previous
    // row's choice.
    int chosen = 0;
    const bool noting = rowDistances.size() >= at(param.nbPatterns);
    for (std::size_t m = 0; m < rows.size(); ++m) {
        if (nearest[m].index >= 0) chosen = nearest[m].index;
        if (noting) rowDistances[at(rows[m])] = nearest[m].index >= 0 ? nearest[m].dist : -1.0;
        state.assignment[at(rows[m])] = chosen;
        state.clusterSize[at(chosen)] += WeightOf(param, rows[m]);
    }
    return 1;
}

void SortPrototypes_DIDES(
    Internal& state, const ParamFCNNrule& param, int& count, MemberLists& lists, int sizeLimit) {
    if (param.samplingMode == 0) return;
    // The main routine passes a limit of 0, so it is empty clusters and those marked 2 that go,
    // while a cluster of size 1 stays.
    CompactSlots(state.prototype, state.clusterSize, lists, count, [&](int i) {
        return state.clusterSize[at(i)] > sizeLimit && state.connex.isolated[at(i)] != 2;
    });
}

int ManageProbabiliteCluster(MemberLists& lists,
                             int count,
                             Internal& state,
                             const ParamFCNNrule& param) {
    // Marking has to precede FindConnex_Sampling_1, which leaves prototypes marked 1 out of the
    // components. With a linking distance of 3, a cluster at or under the noise size is marked if
    // its radius at the split was 6 or more.
    if (param.markIsolated == 1) {
        for (int i = 0; i < count; ++i) {
            if (state.radiusAtSplit[at(i)] >= 2 * state.connexDistance &&
                state.clusterSize[at(i)] <= param.noiseSize) {
                state.connex.isolated[at(i)] = 1;
            }
        }
    }
    FindConnex_Sampling_1(count, state);
    return ModifieContenance_Sampling_1(lists, count, state, param);
}

int FindConnex_Sampling_1(int count, Internal& state) {
    Tri& tri = state.connex;
    if (count <= 0) {
        state.nbComponents = 0;
        return 0;
    }
    std::vector<int> visited(at(count), 0);
    // The totals are cleared for every prototype slot because there can be as many components as
    // prototypes.
    for (int i = 0; i < count; ++i) {
        tri.component[at(i)] = kNone;
        tri.componentMass[at(i)] = 0;
        tri.componentCount[at(i)] = 0;
        if (tri.isolated[at(i)] == 1) visited[at(i)] = 1;  // joins no component
    }
    int components = 0;
    for (int i = 0; i < count; ++i) {
        if (visited[at(i)] != 0) continue;
        // Must be 0 for each new start: SearchNextSampling_1 opens a component only then.
        int reached = 0;
        SearchNextSampling_1(state.protoDistance,
                             count,
                             state.connexDistance,
                             i,
                             visited,
                             tri.component,
                             components,
                             reached);
        // The start was unvisited, so the call has given it this number; the numbers therefore
        // have no gaps and each component has at least one prototype.
        ++components;
    }
    state.nbComponents = components;
    for (int i = 0; i < count; ++i) {
        const int c = tri.component[at(i)];
        // An isolated prototype has no component number and must not be used as an index into the
        // totals.
        if (c == kNone) continue;
        tri.componentMass[at(c)] += state.clusterSize[at(i)];
        ++tri.componentCount[at(c)];
    }
    return components;
}

int SearchNextSampling_1(const SymmetricMatrix& distances,
                         int count,
                         double linkDistance,
                         int start,
                         std::span<int> visited,
                         std::span<int> component,
                         int id,
                         int& reached) {
    // Linking is transitive: with a linking distance of 2 and prototypes at 0, 1.5, 3 and 9 on a
    // line, the first three form one component although 0 and 3 are further apart than 2.
    if (visited[at(start)] == 0 && reached == 0) {
        reached = 1;
        visited[at(start)] = 1;
        component[at(start)] = id;
    } else if (component[at(start)] < id) {
        return 0;
    }
    // An explicit stack instead of recursion: a component may hold every prototype. Membership
    // does not depend on the order in which its prototypes are reached.
    std::vector<int> pending{start};
    while (!pending.empty()) {
        const int row = pending.back();
        pending.pop_back();
        for (int j = 0; j < count; ++j) {
            // A NaN distance fails the negated test and links nothing. Marking a prototype as it
            // is pushed, not as it is popped, keeps it from entering the stack twice.
            if (visited[at(j)] != 0 || !(distances.at(row, j) <= linkDistance)) continue;
            visited[at(j)] = 1;
            ++reached;
            component[at(j)] = id;
            pending.push_back(j);
        }
    }
    return 1;
}

int ModifieContenance_Sampling_1(MemberLists& lists,
                                 int count,
                                 Internal& state,
                                 const ParamFCNNrule& param) {
    const Tri& tri = state.connex;
    const int components = state.nbComponents;
    const int massLimit = toIntSaturated(param.granularity * RowsCounted(param));
    std::vector<double> loads(at(max(components, 0)), 0.0);
    std::vector<int> large(loads.size(), 0);
    for (int c = 0; c < components; ++c) {
        large[at(c)] = tri.componentMass[at(c)] > massLimit ? 1 : 0;
        // The load is the mass per prototype, so a high one means few prototypes for many rows.
        // The count cannot be 0, as each component contains its start.
        loads[at(c)] = tri.componentMass[at(c)] / tri.componentCount[at(c)];
    }
    double meanLoad = 0.0;
    double deviation = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    CalculusStatVectorBool(loads, components, large, meanLoad, deviation, minimum, maximum);
    // Grows as prototypes are added, while count stays fixed so that each component's members are
    // looked up among the slots that were analysed.
    int running = count;
    // With connexAnalysis alone the components are worked out but no prototype is added.
    if (param.postProcessing != 1) return running;
    for (int c = 0; c < components; ++c) {
        if (large[at(c)] != 1 || !(loads[at(c)] > meanLoad)) continue;
        const double mass = tri.componentMass[at(c)];
        // The target is the smaller of two counts. For a mass of 400, a mean load of 50, 1000 rows
        // and a granularity of 0.1 they are 8 and 4, so the target is 4.
        const int target =
            toIntSaturated(fmin(mass / meanLoad, mass / (RowsCounted(param) * param.granularity)));
        TraiteClusterLess(lists, count, running, c, target, state, param);
    }
    return running;
}

int TraiteClusterLess(MemberLists& lists,
                      int count,
                      int& running,
                      int c,
                      int target,
                      Internal& state,
                      const ParamFCNNrule& param) {
    // Each enriched component draws from a generator seeded afresh: from the clock, or from the
    // run's seed so that a seeded run never depends on it.
    state.random.seed(param.control.seed.value_or(static_cast<unsigned>(std::time(nullptr))));
    const Tri& tri = state.connex;
    const int prototypes = tri.componentCount[at(c)];
    const int wanted = target - prototypes;
    if (wanted <= 0) return 1;
    const double mass = tri.componentMass[at(c)];
    // Truncated, as the integer division of row counts would be.
    const int share = toIntSaturated(mass / target);
    if (share == 0) return 1;
    // No prototype beyond the run's capacity.
    const int add = min(wanted, max(param.maxPrototypes - running, 0));
    std::vector<int> members;
    for (int j = 0; j < count; ++j) {
        if (tri.component[at(j)] == c) members.push_back(j);
    }
    const int m = static_cast<int>(members.size());
    // An added prototype's list repeats its row once per row of its share; weighted rows may
    // make a share of more rows than the component holds, where the list stops.
    std::size_t rows = 0;
    for (const int j : members) rows += lists[at(j)].size();
    const std::size_t listed = std::min(at(share), rows);
    // Without distinct draws a draw may take a prototype's row or one drawn before.
    const bool distinct = param.control.distinctDraws;
    ComponentRows seen = distinct ? componentRows(members, lists, state) : ComponentRows{};
    int added = 0;
    for (; added < add; ++added) {
        int position = prototypes >= 2 ? AleatoireWeight(members, m, state) : 0;
        // Drawn among the cluster's rows, whatever they weigh; the last entry is never drawn.
        const int size = static_cast<int>(lists[at(members[at(position)])].size());
        int member = size >= 2 ? state.random.next() % (size - 1) : 0;
        if (distinct) {
            // Every row the draws can take is chosen: the component gets fewer prototypes.
            if (seen.chosen[at(position)][at(member)] != 0 &&
                !redraw(members, seen, state, position, member)) {
                break;
            }
            seen.chosen[at(position)][at(member)] = 1;
            --seen.open[at(position)];
        }
        const int row = lists[at(members[at(position)])][at(member)];
        const int r = running;
        state.prototype[at(r)] = row;
        lists[at(r)].assign(listed, row);
        state.clusterSize[at(r)] = share;
        running = r + 1;
    }
    // The component keeps its total: the added prototypes' shares come out of its clusters.
    const double taken = static_cast<double>(added) * share;
    const double factor = (mass - taken) / mass;
    double accounted = taken;
    for (int p = 0; p + 1 < m; ++p) {
        double& size = state.clusterSize[at(members[at(p)])];
        size = max(1, toIntSaturated(size * factor));
        accounted += size;
    }
    if (m > 0) state.clusterSize[at(members[at(m - 1)])] = std::fmax(1.0, mass - accounted);
    return 1;
}

int AleatoireWeight(std::span<const int> positions, int m, Internal& state) {
    double total = 0.0;
    for (int j = 0; j < m; ++j) total += state.clusterSize[at(positions[at(j)])];
    // Walk the sequence in which position j occurs clusterSize times instead of building it;
    // a total that is not a whole number of rows is drawn over its whole part.
    const int whole = toIntSaturated(total);
    // Sizes 3, 1 and 2 total 6, so the draw is 0 to 4: 0 to 2 select position 0, 3 selects
    // position 1 and 4 selects position 2.
    double drawn = whole >= 2 ? state.random.next() % (whole - 1) : 0;
    for (int j = 0; j < m; ++j) {
        drawn -= state.clusterSize[at(positions[at(j)])];
        if (drawn < 0) return j;
    }
    return m - 1;
}

namespace {

// The post-processing added prototypes attributed..k-1 and moved no row: a row proven nearest to
// its prototype among the others is nearest among all to the first added one strictly nearer
// than that and nearest among the added, when there is one, else to its own, as the final
// cost's scan in index order finds it. The row then names that prototype in `rowClusters`, with
// its distance. Past a few added prototypes the final cost's search costs less than the check;
// without room for the rows' prototypes, a row an added one is nearer to is searched again.
void keepProvenAgainstAdded(const Matrix& data,
                            const Internal& state,
                            const ParamFCNNrule& param,
                            int attributed,
                            int k,
                            std::span<double> rowDistances,
                            std::span<int> rowClusters) {
    constexpr int kMostChecked = 64;
    if (k - attributed > kMostChecked) {
        std::fill(rowDistances.begin(), rowDistances.end(), -1.0);
        return;
    }
    const bool naming = rowClusters.size() >= rowDistances.size();
    WorkerTeam* const team = rowDistances.size() >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    WithDistance(param.distance, [&](auto measure) {
        const auto check = [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                double& known = rowDistances[i];
                if (!(known >= 0.0)) continue;
                double best = known;
                int chosen = kNone;
                for (int p = attributed; p < k; ++p) {
                    const double d = measure(data.row(static_cast<int>(i)),
                                             data.row(state.prototype[at(p)]),
                                             param.dimension);
                    if (d < best) {
                        best = d;
                        chosen = p;
                    }
                }
                if (chosen == kNone) continue;
                if (naming) {
                    known = best;
                    rowClusters[i] = chosen;
                } else {
                    known = -1.0;
                }
            }
        };
        ForEachRange(team, rowDistances.size(), parts, check);
    });
}

}  // namespace

int SamplingApproach_DIDES(const Matrix& data,
                           std::span<int> prototypeRows,
                           int& prototypeCount,
                           std::span<double> clusterSizes,
                           MemberLists& lists,
                           ParamFCNNrule& param,
                           std::span<int> rowClusters,
                           std::span<double> rowDistances) {
    Internal state;
    int pending = InitProgramme(data, state, param);
    // The model may step back: the slots the rows leave spare most of their search then.
    if (param.distance == d_Eucl) {
        SlotsLeft none;
        none.fill(kNone);
        AssignLarge(state.slotsLeft, at(max(param.nbPatterns, 0)), none, state.team.get());
    }
    int k = 0;
    int ratioReached = 0;
    int builtCount = 0;
    for (;;) {
        StartIteration(param, k);
        ++k;
        prototypeCount = k;
        InitBoucle(state, k - 1, pending);
        pending = FindNewInstance_DIDES(data, state, param, k);
        if (pending == kNone) {
            NoteStop(param, Stop::coincide);
            break;
        }
        // DIDES records the cost, never stops on it.
        static_cast<void>(CalculCost(state, param, k));
        ProcessCriteria(k, state, param);
        UpdateAlgorithm(state, k, pending);
        if (TestFinDIDES(state, param, k) == 1) {
            const bool sized = k >= param.maxPrototypes || k == param.nbPatterns - 1;
            NoteStop(param, sized ? SizeStop(param, k) : Stop::model);
            break;
        }
        Update1knnPrototype(data, state, param, k);
        if (ratioReached == 0) ratioReached = RatioMassiqueAchieved(k, state, param);
        if (ratioReached == 1 && state.modelDone == 0) {
            const int end = ModeliseFunction(state, param, k);
            if (end != 0) {
                // The largest radius fell below the stop distance earlier: step back there.
                NoteStop(param, Stop::model);
                builtCount = k;
                k = end;
                prototypeCount = k;
                static_cast<void>(TestFinDIDES(state, param, k));
                break;
            }
        }
    }
    SettleRows(state);
    // A row of a kept cluster that the traversal proves nearest to its prototype among all it
    // built is so among the first k too, the lowest of them on a tie, as the final cost's scan
    // finds it; the rows of the clusters given up are proven by their search.
    CopyNearestDistances(state, param, rowDistances);
    UpdateWeight_DIDES(state, param, k, builtCount, data, rowDistances);
    AttributionPattern(k, lists, state, param);
    // The components need the linking distance, which only a stop by the model provides.
    const bool linked = state.connexDistance >= 0.0;
    const int attributed = k;
    const bool enriched = (param.postProcessing == 1 || param.connexAnalysis == 1) &&
                          param.samplingMode != 0 && linked;
    if (enriched) {
        k = ManageProbabiliteCluster(lists, k, state, param);
        prototypeCount = k;
    }
    const int enrichedCount = k;
    SortPrototypes_DIDES(state, param, prototypeCount, lists, 0);
    k = prototypeCount;
    if (k != enrichedCount) {
        // Slots renumbered: no row's nearest is proven any more.
        std::fill(rowDistances.begin(), rowDistances.end(), -1.0);
    }
    CopyResults(state, param, k, prototypeRows, clusterSizes, rowClusters);
    if (k == enrichedCount && k > attributed) {
        keepProvenAgainstAdded(data, state, param, attributed, k, rowDistances, rowClusters);
    }
    LibereMemoireAlgorithme(state, param);
    return k;
}

ParamFCNNrule ConfigureParam_DIDES(
    int N, int dim, double granularity, int capacity, const Options& options, double counted) {
    ParamFCNNrule param = InitParamFCNNrule(N, HistoryLength(N, capacity));
    InitSingleParamFCNNrule(param);
    param.maxPrototypes = capacity;
    param.granularity = granularity;
    param.dimension = dim;
    param.nbPatterns = N;
    param.noiseSize = max(1, toIntSaturated((granularity * 0.1) * counted));
    param.randomInit = options[1];
    param.gravityUpdate = 0;
    param.postProcessing = options[0];
    param.samplingMode = 1;
    param.attributePatterns = 1;
    param.smallClusterSize = granularity * counted;
    param.massSizeLimit = toIntSaturated(counted * 0.01);
    param.massRatioTarget = 0.2;
    param.densityPhase = 0;
    return param;
}

int SamplingApproachP_DIDES(const Matrix& data,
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
    std::vector<int> prototypeRows(at(max(capacity, 1)), 0);
    MemberLists lists(prototypeRows.size());

    const double counted = CountedRows(control.weights, N);
    ParamFCNNrule param = ConfigureParam_DIDES(N, dim, granularity, capacity, options, counted);
    param.control = control;
    param.totalWeight = counted;

    const int m = SamplingApproach_DIDES(data,
                                         prototypeRows,
                                         prototypeCount,
                                         clusterSizes,
                                         lists,
                                         param,
                                         outputs.rowClusters,
                                         outputs.rowDistances);
    const int n = SelectinstanceWithListe(data, dim, prototypeRows, m, prototypeMatrix);
    CopyPrototypeRows(prototypeRows, n, outputs.prototypeRows);
    CopyHistories(param, n, outputs.histories);
    if (options[2] == 1) SaveHistories(savePrefix, "DIDES", param, n, unwritten);
    LibereParamFCNNrule(param);
    prototypeCount = n;
    return n;
}

}  // namespace sampling
