// The lists cut into pieces for a pass over threads: how a pass cuts them, and how they are joined
// up once the moves are made.
#include "engine/CutLists.h"

#include <algorithm>

#include "engine/Esclave1.h"
#include "engine/Pruning.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// A list is cut into pieces for a pass over threads when its candidates are at least two pieces
// long, so that no member is left with one heavy visit alone; the cut ones are joined up again
// once the moves are made. The pieces of a pass share its candidates out kPiecesPerPart to a
// member, and are no shorter than kShortestPiece: a shorter one costs less to visit than to join
// up.
constexpr std::size_t kShortestPiece = 1024;
constexpr std::size_t kPiecesPerPart = 4;

// The lists of the visited clusters that a pass over `members` threads cuts into pieces, with
// unit weights only (the sizes then lose their pieces' weights exactly in any grouping). A cut
// list's members before its candidates, which the pass passes over, make one piece that is not
// visited; its candidates are cut into pieces of about equal length, each visited on its own.
// `cutLists` takes the first of each cut list's pieces and their end. The members a cut list
// passes over without proof are marked here, once for the list.
void cutPieces(Internal& state,
               const ParamFCNNrule& param,
               std::span<const int> clusters,
               std::span<const double> clusterGaps,
               std::size_t members,
               std::vector<PassPiece>& pieces,
               std::vector<std::pair<std::size_t, std::size_t>>& cutLists) {
    pieces.clear();
    cutLists.clear();
    state.work.keptEnds.clear();
    state.work.losses.clear();
    if (!param.control.weights.empty()) return;
    const auto listOf = [&](std::size_t v) -> const MemberList& {
        return state.members[at(clusters[v])];
    };
    constexpr auto kNotSought = static_cast<std::size_t>(-1);
    // The candidates of the pass: counted in the lists that may be cut, taken as the whole of
    // the others.
    std::vector<std::pair<std::size_t, std::size_t>>& longLists = state.work.longLists;
    longLists.clear();
    const std::size_t shortest = 2 * kShortestPiece;
    std::size_t total = 0;
    for (std::size_t v = 0; v < clusters.size(); ++v) {
        const MemberList& list = listOf(v);
        // A list with fewer candidates than `shortest` is never cut, and counts as that many:
        // telling so reads one entry. A longer one counts as `shortest` for now.
        if (list.size() < shortest ||
            InegalTriangular(clusterGaps[v], list[list.size() - shortest].dist) == 0) {
            total += std::min(list.size(), shortest);
            continue;
        }
        longLists.emplace_back(v, kNotSought);
        total += shortest;
    }
    const auto lengthFor = [&](std::size_t candidates) {
        const std::size_t share = (candidates + members - 1) / max(members, 1);
        return std::max(kShortestPiece, (share + kPiecesPerPart - 1) / kPiecesPerPart);
    };
    // The search for where a list's candidates begin waits on each step it reads, in the caches
    // of the thread that changed the list last: it is made only in the lists with members
    // enough to be cut into pieces of the shortest length the pass can have. The others keep
    // their count.
    const std::size_t least = lengthFor(total);
    for (auto& [v, first] : longLists) {
        const MemberList& list = listOf(v);
        if (list.size() < 2 * least) continue;
        first = candidatesBegin(list, clusterGaps[v]);
        total += list.size() - first - shortest;
    }
    const std::size_t length = lengthFor(total);
    for (const auto& [v, first] : longLists) {
        if (first == kNotSought) continue;
        const MemberList& list = listOf(v);
        const std::size_t candidates = list.size() - first;
        if (candidates < 2 * length) continue;
        markUnproven(state.unproven, list, first, clusterGaps[v]);
        const std::size_t from = pieces.size();
        if (first > 0) pieces.push_back({v, 0, first, false});
        const std::size_t count = (candidates + length - 1) / length;
        const std::size_t step = (candidates + count - 1) / count;
        for (std::size_t lo = first; lo < list.size(); lo += step) {
            pieces.push_back({v, lo, std::min(list.size(), lo + step), true});
        }
        cutLists.emplace_back(from, pieces.size());
    }
    // A piece not visited keeps all its members.
    for (const PassPiece& piece : pieces) {
        state.work.keptEnds.push_back(piece.hi);
        state.work.losses.push_back(0.0);
    }
}

// The slot whose list was cut into the pieces from piece `from` on of the last pass over threads.
int cutSlot(const Internal& state, std::size_t from) {
    return state.work.visited[state.work.pieces[from].v];
}

// The members that piece j of the last pass over threads keeps, closed up within it.
std::span<const MemberEntry> keptOfPiece(const Internal& state, std::size_t j) {
    const PassPiece& piece = state.work.pieces[j];
    return std::span<const MemberEntry>(state.members[at(cutSlot(state, j))])
        .subspan(piece.lo, state.work.keptEnds[j] - piece.lo);
}

// Cut list b, its pieces from..to-1 about to be joined up: its size loses the pieces' weights in
// the order of the pieces, and its radius and farthest member are those of its last kept member.
// Returns how many members it keeps.
std::size_t cutListLoses(Internal& state,
                         const ParamFCNNrule& param,
                         std::size_t from,
                         std::size_t to) {
    const int b = cutSlot(state, from);
    std::size_t kept = 0;
    const MemberEntry* last = nullptr;
    for (std::size_t j = from; j < to; ++j) {
        const std::span<const MemberEntry> piece = keptOfPiece(state, j);
        kept += piece.size();
        if (!piece.empty()) last = &piece.back();
        state.clusterSize[at(b)] += state.work.losses[j];
    }
    if (kept != state.members[at(b)].size()) {
        keepPrototypeWeight(state, param, b);
        noteLast(state, b, last);
    }
    return kept;
}

// Closes up the list cut into pieces from..to-1 of the last pass over threads in place, piece
// after piece; returns whether it lost members.
bool closeUpCutList(Internal& state, std::size_t from, std::size_t to) {
    MemberList& list = state.members[at(cutSlot(state, from))];
    std::size_t kept = 0;
    for (std::size_t j = from; j < to; ++j) {
        const std::span<const MemberEntry> piece = keptOfPiece(state, j);
        if (kept != state.work.pieces[j].lo) {
            std::copy(piece.begin(), piece.end(), list.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        kept += piece.size();
    }
    const bool shrunk = kept != list.size();
    list.resize(kept);
    return shrunk;
}

// Joins up the list cut into pieces from..to-1 of the last pass over threads in place.
void joinUpCutList(Internal& state, const ParamFCNNrule& param, std::size_t from, std::size_t to) {
    static_cast<void>(cutListLoses(state, param, from, to));
    MemberList& list = state.members[at(cutSlot(state, from))];
    if (closeUpCutList(state, from, to) && givesRoomBack(list.capacity(), list.size())) {
        list.shrink_to_fit();
    }
}

}  // namespace sampling
