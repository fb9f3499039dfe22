// The engine's entry points: the working state of one farthest-first traversal and the iteration
// steps every method builds on (registering a prototype, the assignment pass, the per-iteration
// statistics and cost, the prototype distances, the attribution of patterns, and each method's
// selection and capacity stop). The machinery behind them lives in the other engine files.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "engine/Esclave2.h"
#include "engine/IntegerBound.h"
#include "engine/MemberList.h"
#include "engine/PassWorkspace.h"
#include "util/Matrix.h"
#include "util/Parallel.h"
#include "util/Random.h"

namespace sampling {

/// Member lists: per prototype slot, the rows of its cluster in increasing order; empty = absent.
using MemberLists = std::vector<std::vector<int>>;

/// Component workspace: per prototype slot or per component, as the post-processing uses it.
struct Tri {
    std::vector<int> component;       ///< by slot: its connected component, -1 for none
    std::vector<double> componentMass;  ///< by component: rows counted in its clusters
    std::vector<int> componentCount;  ///< by component: prototypes in it
    std::vector<int> isolated;        ///< by slot: 1 when the cluster is set apart as isolated
};

/// Sizes every array of the workspace to `count` entries, all 0.
void InitTri(Tri& tri, int count);
/// Releases the workspace's arrays.
void LibereTri(Tri& tri);

/// Values by pattern: room made for them is left unset until they are written, so that the
/// threads that fill a large array first take its pages, not the one that sized it.
template <class T>
using PerPattern = std::vector<T, BlockAllocator<T>>;

/// The slots a row left at its last three moves, the last first: on blobs of uneven spread, where
/// DIDES steps back past two thirds of its prototypes, they spare the search of 92% of the rows
/// given up, against 76% with two and 97% with four.
using SlotsLeft = std::array<int, 3>;

/// Notes that a row in `slots` left slot `from`.
inline void NoteLeft(SlotsLeft& slots, int from) {
    for (std::size_t i = slots.size() - 1; i > 0; --i) slots[i] = slots[i - 1];
    slots[0] = from;
}

/// The last slot below `count` that a row in `slots` left, kNone when not noted.
[[nodiscard]] inline int LastLeftBelow(const SlotsLeft& slots, int count) {
    for (const int slot : slots) {
        if (slot < 0) break;
        if (slot < count) return slot;
    }
    return kNone;
}

/// Working state of one traversal. N = nbPatterns, M = maxPrototypes, L = max(N, M + 1).
struct Internal {
    double modelRadius = 0.0;     ///< radius given by the stopping model
    std::vector<int> frozen;      ///< [M + 1] by slot: 1 when the newest prototype is out of reach
    PerPattern<int> assignment;   ///< [L] by pattern: slot of its prototype
    std::vector<int> farthest;    ///< [M + 1] by slot: member farthest from its prototype, or -1
    std::vector<int> prototype;   ///< [M + 1] by slot: row of the prototype
    PerPattern<int> candidate;    ///< [L] by pattern: 1 when it is not a prototype
    double costNorm = 1.0;        ///< divisor factor of the cost
    /// Linking distance of the components; -1.0 until the stopping model ends the run.
    double connexDistance = -1.0;
    SymmetricMatrix protoDistance;    ///< distances between the prototypes' rows
    PerPattern<double> nearestDist;  ///< [L] by pattern: distance to its prototype
    std::vector<double> radius;  ///< [M + 1] by slot: largest nearestDist among candidate members
    /// [M + 1] by slot: the rows the cluster counts (its patterns' weights), prototype included.
    std::vector<double> clusterSize;
    int splitCluster = 0;             ///< cluster chosen to give the next prototype, -1 for none
    std::vector<double> radiusAtSplit;   ///< [M + 1] by slot: radius at the cluster's last split
    std::vector<double> snapshotRadius;  ///< [M + 1] by slot: radii when the mass ratio was reached
    double dmaxModelA = 0.0;             ///< coefficient of the power law fitted to dmax
    double dmaxModelB = 0.0;             ///< exponent of the power law fitted to dmax
    Tri connex;                          ///< component workspace of M + 1 entries
    int snapshotCount = 0;               ///< clusters in the snapshot
    int modelDone = 0;                   ///< 1 once the stopping model has been fitted
    int nbComponents = 0;                ///< connected components found
    double stopDistance = -1.0;          ///< the run ends once dmax falls below it; -1.0 for none
    int densityPhase = 0;                ///< 1 while the density-driven selection is on
    /// [M + 1] by slot: the cluster's candidate patterns in increasing (distance, row) order, so
    /// that a pass visits only the members a new prototype can take, and the farthest is last.
    std::vector<MemberList> members;
    /// [M + 1] by slot: the largest distance among its members and the member at it (the last in
    /// the order), 0.0 and kNone for none; kept beside the lists, so that restoring every radius
    /// at each pass reads no list.
    std::vector<double> listRadius;
    std::vector<int> listFarthest;
    /// [M + 1] by slot: what its members' offsets prove, the scale they are quantised at.
    std::vector<OffsetBound> offsetBounds;
    /// [N] by pattern, for rows of more than kOffsetLanes columns: its offset from its cluster's
    /// prototype over all its columns, valid while that cluster's bound is on.
    WideOffsets wide;
    /// [N] by pattern: 1 once a triangle test passed it over without proof that the new
    /// prototype is no nearer in floating point (too narrowly, at a distance never measured, or
    /// among distances small enough for their squares to underflow), so that its slot is not
    /// proven to be its nearest prototype.
    std::vector<unsigned char> unproven;
    /// [N] by pattern, when a method that may step back sizes it: the slots it left at its last
    /// moves, the last first (kNone before any, or when not known). A row's slot is at every
    /// step the first of its nearest prototypes, so the slot it left for one numbered past a step
    /// back is its nearest among those kept, unless it is unproven.
    PerPattern<SlotsLeft> slotsLeft;
    /// The run's generator: seeded from ParamFCNNrule::seed, the unseeded sequence without one.
    Random random;
    /// The run's worker threads, none for a single-threaded run. They measure and move the
    /// members of a pass; every decision and sum stays in the order a lone thread makes it.
    std::shared_ptr<WorkerTeam> team;
    PassWorkspace work;  ///< the room the passes, their join and the prototype distances work in
    /// The slots whose lists the join in flight makes, and the join itself: last, so that it
    /// ends before anything it works on goes.
    std::vector<int> joiningLists;
    DetachedJob join;
};

/// Sizes and initialises the state and chooses the first prototype; returns its row.
int InitProgramme(const Matrix& data, Internal& state, const ParamFCNNrule& param);
/// Sizes every array of the state once; returns 1.
int InitMemory(Internal& state, const ParamFCNNrule& param);
/// Initial values of the state and the first prototype (random, or nearest to the vector of
/// column minima); returns its row.
int InitParametres(const Matrix& data, Internal& state, const ParamFCNNrule& param);
/// Releases the state's arrays.
void LibereMemoireAlgorithme(Internal& state, const ParamFCNNrule& param);

/// Registers `pattern` as prototype slot k, freezes the clusters it cannot reach and clears the
/// radii of slots 0..k.
void InitBoucle(Internal& state, int k, int pattern);

/// The shared assignment pass for k prototypes: every candidate pattern moves to the newest
/// prototype when strictly nearer; radii and farthest members are rebuilt. The moves are made in
/// the member lists: the rows' `assignment` and `nearestDist` wait for SettleRows. The workers
/// may still be joining the moves into the newest list when it returns: every size, radius and
/// farthest member is set, and the lists wait for the join: read them through listOf or
/// listsToChange (engine/NewestJoin.h), which wait for it.
void AssignPatterns(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k);

/// Gives every candidate pattern the slot and the distance that the member lists hold for it, in
/// `assignment` and `nearestDist`. Nothing reads them while the traversal runs: each method
/// settles them once, when its loop ends, which spares every move two writes to rows that lie
/// anywhere. Over the run's threads when it has them.
void SettleRows(Internal& state);

/// Records dmax and dav entry k-1 (when samplingMode is on).
void ProcessCriteria(int k, Internal& state, ParamFCNNrule& param);

/// Reserves `pattern` as prototype slot k (nothing for -1); returns the pattern.
int UpdateAlgorithm(Internal& state, int k, int pattern);

/// Records cost entry k-1; returns 1 when that cost is strictly below the granularity, else 0.
[[nodiscard]] int CalculCost(const Internal& state, ParamFCNNrule& param, int k);

/// Distances from the new slot k to the older prototypes, and the split radii.
void Update1knnPrototype(const Matrix& data, Internal& state, const ParamFCNNrule& param, int k);

/// Rebuilds the member lists of slots 0..k-1 from the assignment (when attributePatterns is 1).
void AttributionPattern(int k,
                        MemberLists& lists,
                        const Internal& state,
                        const ParamFCNNrule& param);

/// PROTRAS selection: the farthest member of the cluster with the largest product of relative
/// radius and relative size; -1 when every cluster has radius 0.
[[nodiscard]] int FindNewInstance_PROBA(const Matrix& data,
                                        Internal& state,
                                        const ParamFCNNrule& param,
                                        int k);

/// Hands a finished run's first k slots out: their prototypes' rows and cluster sizes and, when
/// rowClusters has room for every row, the slot each row ended in.
void CopyResults(const Internal& state,
                 const ParamFCNNrule& param,
                 int k,
                 std::span<int> prototypeRows,
                 std::span<double> clusterSizes,
                 std::span<int> rowClusters);

/// By pattern, when rowDistances has room for every row: its distance to the prototype of its
/// slot when the traversal proves that prototype its nearest, exactly as a scan of slots 0..k-1
/// in order with d_Eucl finds it (lowest slot on ties); -1.0 when not proven: for prototypes,
/// rows skipped on a triangle test too close to call, and any run with another distance.
void CopyNearestDistances(const Internal& state,
                          const ParamFCNNrule& param,
                          std::span<double> rowDistances);

/// 1 when k has reached the capacity or N - 1, else 0.
[[nodiscard]] int TestFin(const Internal& state, const ParamFCNNrule& param, const int& k);

/// The previous iteration's mean radius dav[k-2]; 0.0 when there is none (k = 1).
[[nodiscard]] double previousMeanRadius(const ParamFCNNrule& param, int k);

/// DENDIS selection. Density phase: the farthest member of the largest cluster that is still
/// dense enough; when none is larger than massSizeLimit the phase ends (stopDistance is set) and
/// the accepted cluster's farthest member is still returned, or kChooseAgain when none was
/// accepted. Distance phase: the farthest member of the widest cluster, -1 when all radii are 0.
[[nodiscard]] int FindNewInstanceMassique(const Matrix& data,
                                          Internal& state,
                                          const ParamFCNNrule& param,
                                          int k);

/// Distances from the row just chosen (new slot k) to the older prototypes; dav[k-1] becomes the
/// mean radius of the clusters larger than 0.1 * granularity * totalWeight.
void Update1knnPrototypeMasse(const Matrix& data, Internal& state, ParamFCNNrule& param, int k);

/// DENDIS stop after iteration k: N - 1 prototypes, the capacity, the end of the density phase,
/// or dmax below the stop distance.
[[nodiscard]] int TestFin_DENDIS(const Internal& state, const ParamFCNNrule& param, int k);

/// DIDES selection: the farthest pattern overall, the cluster of the first row in row order at the
/// largest distance, read off the ordered members after the pass; -1 when every candidate lies at
/// distance 0 or none is left.
[[nodiscard]] int FindNewInstance_DIDES(const Matrix& data,
                                        Internal& state,
                                        const ParamFCNNrule& param,
                                        int k);

}  // namespace sampling
