// The lists cut into pieces for a pass over threads: a long list's candidates are shared out as
// pieces visited on their own, and joined up again once the moves are made.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "engine/Esclave1.h"
#include "engine/MemberList.h"
#include "engine/PassWorkspace.h"

namespace sampling {

/// The lists of the visited clusters that a pass over `members` threads cuts into pieces, with
/// unit weights only (the sizes then lose their pieces' weights exactly in any grouping). A cut
/// list's members before its candidates, which the pass passes over, make one piece that is not
/// visited; its candidates are cut into pieces of about equal length, each visited on its own.
/// `cutLists` takes the first of each cut list's pieces and their end. The members a cut list
/// passes over without proof are marked here, once for the list.
void cutPieces(Internal& state,
               const ParamFCNNrule& param,
               std::span<const int> clusters,
               std::span<const double> clusterGaps,
               std::size_t members,
               std::vector<PassPiece>& pieces,
               std::vector<std::pair<std::size_t, std::size_t>>& cutLists);

/// The slot whose list was cut into the pieces from piece `from` on of the last pass over threads.
[[nodiscard]] int cutSlot(const Internal& state, std::size_t from);

/// The members that piece j of the last pass over threads keeps, closed up within it.
[[nodiscard]] std::span<const MemberEntry> keptOfPiece(const Internal& state, std::size_t j);

/// Cut list b, its pieces from..to-1 about to be joined up: its size loses the pieces' weights in
/// the order of the pieces, and its radius and farthest member are those of its last kept member.
/// Returns how many members it keeps.
std::size_t cutListLoses(Internal& state,
                         const ParamFCNNrule& param,
                         std::size_t from,
                         std::size_t to);

/// Closes up the list cut into pieces from..to-1 of the last pass over threads in place, piece
/// after piece; returns whether it lost members.
bool closeUpCutList(Internal& state, std::size_t from, std::size_t to);

/// Joins up the list cut into pieces from..to-1 of the last pass over threads in place.
void joinUpCutList(Internal& state, const ParamFCNNrule& param, std::size_t from, std::size_t to);

/// The cut lists of the last pass over threads, other than the newest's, joined up as tasks
/// beside the merge into the newest. A list that keeps its room closes up in place, in one task.
/// One that gives it back is copied into room of its new size piece by piece, a task for each:
/// copied by one thread, a long list would hold up the round. Their sizes, radii and farthest
/// members are what their pieces make them from the start, so that the calling thread may go on
/// without them.
class CutListsJoin {
  public:
    CutListsJoin(Internal& state, const ParamFCNNrule& param) : state_(state) {
        for (const auto& [from, to] : state.work.cutLists) {
            const MemberList& list = state.members[static_cast<std::size_t>(cutSlot(state, from))];
            const std::size_t kept = cutListLoses(state, param, from, to);
            const bool copied = kept != list.size() && givesRoomBack(list.capacity(), kept);
            const std::size_t index = lists_.size();
            lists_.push_back({from, to, MemberList{}, copied});
            if (!copied) {
                tasks_.push_back({index, kWholeList, 0});
                continue;
            }
            lists_.back().room.resize(kept);
            std::size_t offset = 0;
            for (std::size_t j = from; j < to; ++j) {
                tasks_.push_back({index, j, offset});
                offset += keptOfPiece(state, j).size();
            }
        }
    }

    [[nodiscard]] std::size_t tasks() const { return tasks_.size(); }

    void run(std::size_t task) {
        const Task& todo = tasks_[task];
        CutList& list = lists_[todo.list];
        if (todo.piece == kWholeList) {
            static_cast<void>(closeUpCutList(state_, list.from, list.to));
            return;
        }
        const std::span<const MemberEntry> kept = keptOfPiece(state_, todo.piece);
        std::copy(
            kept.begin(), kept.end(), list.room.begin() + static_cast<std::ptrdiff_t>(todo.to));
    }

    // Once every task has run.
    void finish() {
        for (CutList& list : lists_) {
            if (!list.copied) continue;
            const auto slot = static_cast<std::size_t>(cutSlot(state_, list.from));
            state_.members[slot].swap(list.room);
        }
    }

  private:
    static constexpr std::size_t kWholeList = static_cast<std::size_t>(-1);
    struct CutList {
        std::size_t from;
        std::size_t to;
        MemberList room;  ///< the list at its new size, when copied
        bool copied;
    };
    struct Task {
        std::size_t list;
        std::size_t piece;  ///< the piece copied, or kWholeList
        std::size_t to;     ///< where in the list's new room the piece's kept members go
    };

    Internal& state_;
    std::vector<CutList> lists_;
    std::vector<Task> tasks_;
};

}  // namespace sampling
