// The room the traversal's passes work in: sized once, kept from pass to pass, so that nothing is
// allocated per iteration; per thread on cache lines of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/MemberList.h"

namespace sampling {

/// Below this many candidates in a pass, or rows in a sweep, the threads would cost more than they
/// save.
inline constexpr std::size_t kParallelFrom = 16384;

/// Room in bytes a pass's scratch vector keeps for the next pass; beyond it, it is given back once
/// used: the first passes measure and move nearly every row, the later ones few.
inline constexpr std::size_t kKeptScratchBytes = 256 * 1024;

/// Gives a scratch vector's room back when it holds more than kKeptScratchBytes.
template <class T, class Allocator>
void releaseIfLarge(std::vector<T, Allocator>& scratch) {
    if (scratch.capacity() * sizeof(T) > kKeptScratchBytes) {
        std::vector<T, Allocator>().swap(scratch);
    }
}

/// A piece of a list cut for a pass over threads: entries lo..hi-1 of the list of the pass's
/// v-th cluster, `visited` unless they all lie before its candidates.
struct PassPiece {
    std::size_t v;
    std::size_t lo;
    std::size_t hi;
    bool visited;
};

/// Room for a pass over some clusters: per cluster, where its positions begin; the positions of
/// its members to measure, their rows and their distances. Each thread has its own, on cache
/// lines of its own: side by side, two threads would share the line their vectors' growing ends
/// are written to.
struct alignas(64) PassScratch {
    std::vector<std::size_t> firsts;
    Positions positions;
    std::vector<int> rows;
    std::vector<double> distances;
};

/// Members that one thread gathers in a pass or a join, on a cache line of its own, as
/// PassScratch is.
struct alignas(64) MemberRoom {
    std::vector<Member> members;
};

/// The visited clusters a member of the team owns in a pass, with their gaps to the newest
/// prototype, handed out a few at a time from `next`: first to their owner, then to any member.
struct alignas(64) OwnedVisits {
    std::vector<int> clusters;
    std::vector<double> gaps;
    std::atomic<std::size_t> next{0};

    OwnedVisits() = default;
    // Room for one pass: a copy has none of its visits handed out.
    OwnedVisits(const OwnedVisits& other) : clusters(other.clusters), gaps(other.gaps) {}
    OwnedVisits& operator=(const OwnedVisits& other) {
        clusters = other.clusters;
        gaps = other.gaps;
        next.store(0, std::memory_order_relaxed);
        return *this;
    }
    ~OwnedVisits() = default;
};

/// Everything a pass, its join and the prototype distances work in.
struct PassWorkspace {
    std::vector<Member> moved;        ///< the members a pass moves to the newest cluster
    std::vector<Member> sortRoom;     ///< room for sorting them
    std::vector<double> prototypeValues;     ///< by slot, a copy of its prototype's row
    std::vector<int> prototypeValuesRow;     ///< by slot, the row copied, kNone for none yet
    /// The same copies four slots to a block and, within a block, column by column.
    std::vector<double> prototypeSlots;
    std::vector<double> blockDistances;  ///< distances to every slot of those blocks
    std::vector<MemberRoom> movedParts;  ///< per part of a pass, its moves
    std::vector<MemberRoom> sortParts;   ///< per part, room for sorting them
    std::vector<MemberRoom> joinParts;   ///< per share of a join, its members
    PassScratch pass;                    ///< room for a pass made by one thread
    std::vector<PassScratch> passParts;  ///< per part, room for its share of a pass
    std::vector<OwnedVisits> owned;      ///< per member of the team, the clusters it owns
    std::vector<int> visited;            ///< the clusters a pass visits, the newest first
    std::vector<double> gaps;            ///< per visited cluster, its gap to the newest
    std::vector<PassPiece> pieces;       ///< the pieces of the cut lists
    /// Per visited cluster long enough to be cut, its place among them and where its candidates
    /// begin, when that was sought.
    std::vector<std::pair<std::size_t, std::size_t>> longLists;
    std::vector<std::size_t> keptEnds;   ///< per piece of a cut list, where its kept end
    std::vector<double> losses;          ///< per piece of a cut list, the weight it lost
    /// Per list cut into pieces in a pass over threads, the first of its pieces and the end;
    /// once the moves are made, those still to be joined up.
    std::vector<std::pair<std::size_t, std::size_t>> cutLists;
    MemberList merged;                   ///< room for merging the moves into the newest
    std::vector<double> scores;          ///< per slot, its PROTRAS score
};

}  // namespace sampling
