// The candidate lists of the traversal: per prototype slot, its candidate members in increasing
// (distance, row) order, each with its quantised offset; how a pass takes members out of a list,
// how a list's radius and farthest member are noted, and the sort that orders a pass's moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/IntegerBound.h"
#include "util/Distance.h"
#include "util/Matrix.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// A candidate pattern of a cluster: its row and its distance to the cluster's prototype.
struct Member {
    double dist;
    int row;
};

/// A candidate as its cluster's list keeps it, in 32 bytes: the member and its offset from the
/// cluster's prototype at the cluster's scale, valid while the cluster's bound is on.
struct MemberEntry {
    double dist;
    int row;
    QuantisedOffset offset;
};
static_assert(sizeof(MemberEntry) == 32, "a pass reads the entries in sequence: keep them compact");

/// Where a list's entry of rows wider than kOffsetLanes has its wide offset: such an entry keeps,
/// instead of ten lanes, its place among the WideOffsets.
[[nodiscard]] inline std::uint32_t WidePlaceOf(const MemberEntry& entry) {
    std::uint32_t place = 0;
    std::memcpy(&place, entry.offset.data(), sizeof place);
    return place;
}
inline void SetWidePlace(MemberEntry& entry, std::uint32_t place) {
    std::memcpy(entry.offset.data(), &place, sizeof place);
}

/// Lanes of a wide offset that its entry keeps too, after the place, with the offset's finer scale
/// in its last byte: a screen reads them in sequence with the entry, and only the members their
/// gap leaves unproven send it to the places. The gap over some lanes is at most the gap over all,
/// so what it proves the whole offset proves.
inline constexpr std::size_t kInlineWideLanes = 15;
static_assert(offsetof(MemberEntry, offset) + sizeof(std::uint32_t) + kInlineWideLanes + 1 ==
                  sizeof(MemberEntry),
              "the inline lanes and the finer scale fill the entry after its place");

/// Copies the first kInlineWideLanes of the wide offset `lanes` and its finer scale into `entry`.
inline void SetWideInline(MemberEntry& entry, const std::int8_t* lanes, int finer) {
    auto* const bytes =
        reinterpret_cast<unsigned char*>(entry.offset.data()) + sizeof(std::uint32_t);
    std::memcpy(bytes, lanes, kInlineWideLanes);
    bytes[kInlineWideLanes] = static_cast<unsigned char>(finer);
}

/// A cluster's entries. Room made for them is left unset until they are written, so that the
/// threads that write a large list first take its pages, not the one that sized it.
using MemberList = std::vector<MemberEntry, BlockAllocator<MemberEntry>>;

/// Positions in a member list; room made for them is left unset until they are written.
using Positions = std::vector<std::uint32_t, BlockAllocator<std::uint32_t>>;

/// Members are kept in increasing (distance, row) order: the farthest member is the last one, the
/// highest row among those at the largest distance.
inline constexpr auto nearer = [](const auto& a, const auto& b) {
    return a.dist < b.dist || (a.dist == b.dist && a.row < b.row);
};

/// Sorts members into increasing (distance, row) order; `buffer` is room it may use and swap in.
void sortMembers(std::vector<Member>& members, std::vector<Member>& buffer);

/// Asks for the farthest members of a cluster a pass visits soon: its list is read from the end.
inline void prefetchTail(const MemberList& list) {
    constexpr std::size_t kEntries = 8;  // four cache lines
    for (std::size_t back = 1; back <= kEntries && back <= list.size(); back += 2) {
        prefetch(&list[list.size() - back].dist);
    }
}

/// A member that moves is marked by the row it leaves behind in its list.
inline constexpr int kGone = -1;

/// What takeMoves did: the first position it marked gone (`none` given when none), and the
/// cluster's size once the moves' weights are taken from it.
struct Taken {
    std::size_t firstGone;
    double size;
};

/// The moves of the members of a cluster's `list` at `positions`, in increasing order, whose
/// distances to the newest prototype are `distances`: those strictly nearer are appended to
/// `moved` and marked gone, their weights taken from `size` in that order.
Taken takeMoves(const ParamFCNNrule& param,
                MemberList& list,
                std::span<const std::uint32_t> positions,
                std::span<const double> distances,
                double size,
                std::size_t none,
                std::vector<Member>& moved);

/// Notes slot b as the one the `moved` rows left, when the state keeps slotsLeft. Each row is in
/// one list, so threads moving different lists write different rows.
void noteSlotLeft(Internal& state, int b, std::span<const Member> moved);

/// Closes up entries from..to-1 of `list` in order, dropping those marked gone; returns where the
/// kept ones end.
std::size_t closeUp(MemberList& list, std::size_t from, std::size_t to);

/// Whether a list of `size` entries in room for `capacity` gives its room back: early clusters
/// start large and end small.
inline bool givesRoomBack(std::size_t capacity, std::size_t size) {
    return capacity > 2 * size + 64;
}

/// Notes slot s's radius and farthest member as the last of its ordered candidates, `last`, has
/// them; none, 0.0 and kNone.
void noteLast(Internal& state, int s, const MemberEntry* last);

/// Notes the radius and farthest member of slot s's ordered candidates, once its list changed.
void noteList(Internal& state, int s);

/// Radius and farthest member of slots 0..newest, from their ordered candidates.
void refreshRadii(Internal& state, int newest);

/// A cluster holds its prototype, so it counts at least that row's weight; the running sum of
/// weights it loses, rounded, could fall below that when the weights lie far apart.
void keepPrototypeWeight(Internal& state, const ParamFCNNrule& param, int s);

/// Cluster b once its list has lost members: its prototype's weight kept, its room given back
/// when much too large, its radius and farthest member noted.
void listShrunk(Internal& state, const ParamFCNNrule& param, int b);

/// The moves of cluster b's members at `positions`, in increasing order, whose distances to the
/// newest prototype are `distances`: those strictly nearer are appended to `moved`, the others
/// keep their order.
void moveMembers(Internal& state,
                 const ParamFCNNrule& param,
                 int b,
                 std::span<const std::uint32_t> positions,
                 std::span<const double> distances,
                 std::vector<Member>& moved);

/// Rebuilds every cluster's ordered candidates from the patterns' assignment, candidate flag and
/// distance: for a state whose clusters were set by hand.
void IndexMembers(Internal& state, int nbPatterns);

}  // namespace sampling
