// The assignment pass on one thread: the clusters a new prototype can take members from, screened,
// measured together and moved cluster by cluster.
#include "engine/SerialPass.h"

#include "engine/Esclave1.h"
#include "engine/Measure.h"
#include "engine/Pruning.h"
#include "engine/Screen.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// The clusters a pass visits, the newest first, with the gap from each one's prototype to the
// newest (none for the newest itself): a frozen cluster loses no member.
void visitedClusters(const Internal& state,
                     int newest,
                     std::span<const double> gaps,
                     std::vector<int>& clusters,
                     std::vector<double>& clusterGaps) {
    // Each cluster is written and kept only when not frozen, without a branch on it. The room
    // for every cluster grows by doubling: cut back to the visited ones after each pass, the
    // lists would otherwise be moved to fresh memory at every pass.
    const std::size_t room = at(newest) + 1;
    if (clusters.capacity() < room) clusters.reserve(2 * room);
    if (clusterGaps.capacity() < room) clusterGaps.reserve(2 * room);
    clusters.resize(room);
    clusterGaps.resize(room);
    clusters[0] = newest;
    clusterGaps[0] = 0.0;
    std::size_t count = 1;
    for (int b = 0; b < newest; ++b) {
        clusters[count] = b;
        clusterGaps[count] = gaps[at(b)];
        count += state.frozen[at(b)] == 0 ? 1 : 0;
    }
    clusters.resize(count);
    clusterGaps.resize(count);
}

// The moves of a pass out of `clusters`, at `clusterGaps` from the newest prototype (row
// `newestRow`), appended to `moved`. Every cluster's candidates that the bound leaves are gathered
// first and measured together, so that the loads of their rows overlap across clusters; the moves
// then follow cluster by cluster.
void moveClusters(const Matrix& data,
                  Internal& state,
                  const ParamFCNNrule& param,
                  std::span<const int> clusters,
                  std::span<const double> clusterGaps,
                  std::span<const double> newestRow,
                  PassScratch& scratch,
                  std::vector<Member>& moved) {
    std::vector<std::size_t>& firsts = scratch.firsts;
    Positions& positions = scratch.positions;
    std::vector<int>& rows = scratch.rows;
    firsts.clear();
    positions.clear();
    rows.clear();
    // Each cluster's list lies elsewhere: the ones a few visits ahead are asked for.
    constexpr std::size_t kAhead = 4;
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        if (v + kAhead < clusters.size()) prefetchTail(state.members[at(clusters[v + kAhead])]);
        const int b = clusters[v];
        const double protoGap = clusterGaps[v];
        const MemberList& list = state.members[at(b)];
        firsts.push_back(positions.size());
        const std::size_t first =
            screenCandidates(data, state, param, b, 0, list.size(), protoGap, newestRow, positions);
        markUnproven(state.unproven, list, first, protoGap);
        for (std::size_t p = firsts.back(); p < positions.size(); ++p) {
            rows.push_back(list[positions[p]].row);
        }
    }
    firsts.push_back(positions.size());
    measureCandidates(data, param, rows, newestRow, scratch.distances);
    // No more members move than are measured.
    moved.reserve(moved.size() + positions.size());
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        const std::size_t from = firsts[v];
        const std::size_t count = firsts[v + 1] - from;
        moveMembers(state,
                    param,
                    clusters[v],
                    std::span<const std::uint32_t>(positions).subspan(from, count),
                    std::span<const double>(scratch.distances).subspan(from, count),
                    moved);
    }
}

// A pass made by the calling thread alone.
void moveAlone(const Matrix& data,
               Internal& state,
               const ParamFCNNrule& param,
               int k,
               std::span<const double> gaps,
               std::span<const double> newestRow) {
    const int newest = k - 1;
    std::vector<int>& clusters = state.work.visited;
    visitedClusters(state, newest, gaps, clusters, state.work.gaps);
    PassScratch& scratch = state.work.pass;
    moveClusters(data,
                 state,
                 param,
                 clusters,
                 state.work.gaps,
                 newestRow,
                 scratch,
                 state.work.moved);
    releaseIfLarge(scratch.positions);
    releaseIfLarge(scratch.rows);
    releaseIfLarge(scratch.distances);
}

}  // namespace sampling
