// The assignment pass over the run's threads: the pieces of long lists and the other clusters
// shared out by owner, each member's moves sorted apart, then merged in the one full order.
#include "engine/ThreadedPass.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "engine/CutLists.h"
#include "engine/Esclave1.h"
#include "engine/Measure.h"
#include "engine/Screen.h"
#include "engine/SerialPass.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// The visit of piece j of the last pass over threads: its candidates screened, measured and
// moved as a whole list's are, and the piece closed up within itself, noting where its kept
// members end and the weight it lost. Pieces of one list touch no entry of one another.
void visitPiece(const Matrix& data,
                Internal& state,
                const ParamFCNNrule& param,
                std::size_t j,
                std::span<const double> newestRow,
                PassScratch& scratch,
                std::vector<Member>& moved) {
    const PassPiece& piece = state.work.pieces[j];
    const int b = cutSlot(state, j);
    MemberList& list = state.members[at(b)];
    Positions& positions = scratch.positions;
    positions.clear();
    static_cast<void>(screenCandidates(data,
                                       state,
                                       param,
                                       b,
                                       piece.lo,
                                       piece.hi,
                                       state.work.gaps[piece.v],
                                       newestRow,
                                       positions));
    scratch.rows.clear();
    for (const std::uint32_t p : positions) scratch.rows.push_back(list[p].row);
    measureCandidates(data, param, scratch.rows, newestRow, scratch.distances);
    const std::size_t before = moved.size();
    const Taken taken =
        takeMoves(param, list, positions, scratch.distances, 0.0, piece.hi, moved);
    noteSlotLeft(state, b, std::span<const Member>(moved).subspan(before));
    state.work.losses[j] = taken.size;
    state.work.keptEnds[j] = closeUp(list, taken.firstGone, piece.hi);
}

}  // namespace

// The moves of the first `used` parts, each already sorted, merged into work.moved: merged in
// pairs, a level at a time over the team, so that only the last merge is made alone. Members
// are ordered by (distance, row), which no two share: the outcome is the one full sort.
void mergeSortedParts(WorkerTeam& team, Internal& state, std::size_t used) {
    std::vector<std::size_t> bounds = {0};
    for (std::size_t part = 0; part < used; ++part) {
        bounds.push_back(bounds.back() + state.work.movedParts[part].members.size());
    }
    std::vector<Member>& from = state.work.moved;
    std::vector<Member>& to = state.work.sortRoom;
    // Few moves are joined and sorted by the calling thread: waking the team for each level of
    // merges would cost more than the merges.
    if (bounds.back() < kParallelFrom) {
        from.clear();
        for (std::size_t part = 0; part < used; ++part) {
            from.insert(from.end(),
                        state.work.movedParts[part].members.begin(),
                        state.work.movedParts[part].members.end());
        }
        sortMembers(from, to);
        return;
    }
    from.resize(bounds.back());
    to.resize(bounds.back());
    team.forEach(static_cast<int>(used), [&](int t) {
        const auto part = static_cast<std::size_t>(t);
        std::ranges::copy(state.work.movedParts[part].members,
                          from.begin() + static_cast<std::ptrdiff_t>(bounds[part]));
    });
    while (bounds.size() > 2) {
        const std::size_t runs = bounds.size() - 1;
        team.forEach(static_cast<int>((runs + 1) / 2), [&](int t) {
            const std::size_t a = 2 * static_cast<std::size_t>(t);
            const auto at = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(bounds[i]); };
            if (a + 1 == runs) {
                std::copy(from.begin() + at(a), from.begin() + at(a + 1), to.begin() + at(a));
                return;
            }
            std::merge(from.begin() + at(a),
                       from.begin() + at(a + 1),
                       from.begin() + at(a + 1),
                       from.begin() + at(a + 2),
                       to.begin() + at(a),
                       nearer);
        });
        std::vector<std::size_t> merged = {0};
        for (std::size_t i = 2; i < bounds.size(); i += 2) merged.push_back(bounds[i]);
        if (merged.back() != bounds.back()) merged.push_back(bounds.back());
        bounds = std::move(merged);
        from.swap(to);
    }
}

// A pass shared out over the run's threads. The pieces of the cut lists are handed out first,
// one at a time, as the heaviest visits; the other clusters are shared out by owner: a slot's
// owner is the same member of the team at every pass, so that a list it changed is still in its
// caches when it screens it again. A member makes its own clusters' whole visits, as a lone
// thread would, and then helps the others with the ones they have not begun. Each distance and
// each move is the one a lone thread makes, and each member's moves are kept apart, sorted: the
// moves in full order are the same whatever thread made what. Returns the parts whose moves are
// in the workspace's movedParts.
std::size_t moveInParallel(const Matrix& data,
                           Internal& state,
                           const ParamFCNNrule& param,
                           int k,
                           int split,
                           std::span<const double> gaps,
                           std::span<const double> newestRow) {
    const int newest = k - 1;
    WorkerTeam& team = *state.team;
    std::vector<int>& clusters = state.work.visited;
    std::vector<double>& clusterGaps = state.work.gaps;
    visitedClusters(state, newest, gaps, clusters, clusterGaps);
    const std::span<OwnedVisits> owners(state.work.owned);
    std::vector<PassPiece>& pieces = state.work.pieces;
    std::vector<std::pair<std::size_t, std::size_t>>& cutLists = state.work.cutLists;
    cutPieces(state, param, clusters, clusterGaps, owners.size(), pieces, cutLists);
    std::atomic<std::size_t> nextPiece{0};
    // A few clusters at a time: a member left with heavy ones is soon helped.
    constexpr std::size_t kVisitsAtATime = 2;
    for (OwnedVisits& owned : owners) {
        owned.clusters.clear();
        owned.gaps.clear();
        owned.next.store(0, std::memory_order_relaxed);
    }
    const auto ownerOf = [&](int slot) -> OwnedVisits& { return owners[at(slot) % owners.size()]; };
    std::size_t cut = 0;  // the next cut list, in the order of the visited clusters
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        if (cut < cutLists.size() && pieces[cutLists[cut].first].v == v) {
            ++cut;
            continue;
        }
        OwnedVisits& owned = ownerOf(clusters[v]);
        owned.clusters.push_back(clusters[v]);
        owned.gaps.push_back(clusterGaps[v]);
    }
    // The cluster the newest prototype was taken from is the heaviest visit as a rule, half of
    // it or more being candidates: its owner makes it first, before a helper could take it late.
    if (split != kNone) {
        OwnedVisits& owned = ownerOf(split);
        const auto found = std::find(owned.clusters.begin(), owned.clusters.end(), split);
        if (found != owned.clusters.end()) {
            const auto gap = owned.gaps.begin() + (found - owned.clusters.begin());
            std::rotate(owned.clusters.begin(), found, found + 1);
            std::rotate(owned.gaps.begin(), gap, gap + 1);
        }
    }
    team.forEachMember([&](int member) {
        const auto m = static_cast<std::size_t>(member);
        std::vector<Member>& moved = state.work.movedParts[m].members;
        PassScratch& scratch = state.work.passParts[m];
        moved.clear();
        for (;;) {
            const std::size_t j = nextPiece.fetch_add(1, std::memory_order_relaxed);
            if (j >= pieces.size()) break;
            if (pieces[j].visited) visitPiece(data, state, param, j, newestRow, scratch, moved);
        }
        // Its own clusters first, then those the others have not taken yet.
        for (std::size_t step = 0; step < owners.size(); ++step) {
            OwnedVisits& owned = owners[(m + step) % owners.size()];
            const std::size_t count = owned.clusters.size();
            for (;;) {
                const std::size_t from =
                    owned.next.fetch_add(kVisitsAtATime, std::memory_order_relaxed);
                if (from >= count) break;
                const std::size_t length = std::min(count - from, kVisitsAtATime);
                moveClusters(data,
                             state,
                             param,
                             std::span<const int>(owned.clusters).subspan(from, length),
                             std::span<const double>(owned.gaps).subspan(from, length),
                             newestRow,
                             scratch,
                             moved);
            }
        }
        sortMembers(moved, state.work.sortParts[m].members);
    });
    // The cut lists are joined up once the moves are merged into the newest, beside that
    // merge; the newest's own list now, which the merge takes.
    std::erase_if(cutLists, [&](const std::pair<std::size_t, std::size_t>& cut) {
        if (clusters[pieces[cut.first].v] != newest) return false;
        joinUpCutList(state, param, cut.first, cut.second);
        return true;
    });
    return owners.size();
}

// Whether a pass over these clusters is worth the threads: their members bound its candidates.
bool worthSharing(const Internal& state, int newest) {
    if (state.team == nullptr) return false;
    std::size_t members = state.members[at(newest)].size();
    for (int b = 0; b < newest && members < kParallelFrom; ++b) {
        if (state.frozen[at(b)] == 0) members += state.members[at(b)].size();
    }
    return members >= kParallelFrom;
}

}  // namespace sampling
