// The candidate lists: how a pass takes members out of a list, how a list's radius and farthest
// member are noted, how the lists are built from the rows, and the sort of a pass's moves.
#include "engine/MemberList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <utility>

#include "engine/Esclave1.h"
#include "engine/PassWorkspace.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Notes slot s's radius and farthest member as the last of its ordered candidates, `last`, has
// them; none, 0.0 and kNone.
void noteLast(Internal& state, int s, const MemberEntry* last) {
    state.listRadius[at(s)] = last == nullptr ? 0.0 : last->dist;
    state.listFarthest[at(s)] = last == nullptr ? kNone : last->row;
}

// Notes the radius and farthest member of slot s's ordered candidates, once its list changed.
void noteList(Internal& state, int s) {
    const MemberList& list = state.members[at(s)];
    noteLast(state, s, list.empty() ? nullptr : &list.back());
}

void refreshRadii(Internal& state, int newest) {
    // Radius and farthest member of slot s, from its ordered candidates.
    const auto refreshRadius = [&](int s) {
        state.radius[at(s)] = state.listRadius[at(s)];
        state.farthest[at(s)] = state.listFarthest[at(s)];
    };
    for (int b = 0; b <= newest; ++b) refreshRadius(b);
}

// A cluster holds its prototype, so it counts at least that row's weight; the running sum of
// weights it loses, rounded, could fall below that when the weights lie far apart.
void keepPrototypeWeight(Internal& state, const ParamFCNNrule& param, int s) {
    if (param.control.weights.empty()) return;
    double& size = state.clusterSize[at(s)];
    size = std::max(size, WeightOf(param, state.prototype[at(s)]));
}

// The moves of the members of a cluster's `list` at `positions`, in increasing order, whose
// distances to the newest prototype are `distances`: those strictly nearer are appended to
// `moved` and marked gone, their weights taken from `size` in that order.
Taken takeMoves(const ParamFCNNrule& param,
                MemberList& list,
                std::span<const std::uint32_t> positions,
                std::span<const double> distances,
                double size,
                std::size_t none,
                std::vector<Member>& moved) {
    std::size_t firstGone = none;
    // The moves are written through plain pointers into room made for every measured member,
    // and the size is counted down in a local: nothing in the loop can then reach elsewhere.
    const std::span<const double> weights = param.control.weights;
    const std::size_t before = moved.size();
    moved.resize(before + positions.size());
    Member* const out = moved.data() + before;
    std::size_t count = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        MemberEntry& member = list[positions[i]];
        const double d = distances[i];
        if (!(d < member.dist)) continue;  // strict: a pattern as far from both stays where it is
        size -= weights.empty() ? 1.0 : weights[at(member.row)];
        out[count++] = {d, member.row};
        member.row = kGone;
        firstGone = std::min<std::size_t>(firstGone, positions[i]);
    }
    moved.resize(before + count);
    return {firstGone, size};
}

// Closes up entries from..to-1 of `list` in order, dropping those marked gone; returns where the
// kept ones end. Each is copied, and kept unless gone, without a branch on it: the moves lie
// among the candidates at no place a predictor could learn.
std::size_t closeUp(MemberList& list, std::size_t from, std::size_t to) {
    std::size_t kept = from;
    for (std::size_t m = from; m < to; ++m) {
        list[kept] = list[m];
        kept += list[m].row == kGone ? 0 : 1;
    }
    return kept;
}

void noteSlotLeft(Internal& state, int b, std::span<const Member> moved) {
    if (state.slotsLeft.empty()) return;
    for (const Member& member : moved) NoteLeft(state.slotsLeft[at(member.row)], b);
}

// Cluster b once its list has lost members.
void listShrunk(Internal& state, const ParamFCNNrule& param, int b) {
    MemberList& list = state.members[at(b)];
    keepPrototypeWeight(state, param, b);
    if (givesRoomBack(list.capacity(), list.size())) list.shrink_to_fit();
    noteList(state, b);
}

// The moves of cluster b's members at `positions`, in increasing order, whose distances to the
// newest prototype are `distances`: those strictly nearer are appended to `moved`, the others
// keep their order.
void moveMembers(Internal& state,
                 const ParamFCNNrule& param,
                 int b,
                 std::span<const std::uint32_t> positions,
                 std::span<const double> distances,
                 std::vector<Member>& moved) {
    if (positions.empty()) return;
    // The newest cluster's size grows by the moves, counted once they are all made.
    MemberList& list = state.members[at(b)];
    const std::size_t before = moved.size();
    const Taken taken = takeMoves(
        param, list, positions, distances, state.clusterSize[at(b)], list.size(), moved);
    noteSlotLeft(state, b, std::span<const Member>(moved).subspan(before));
    state.clusterSize[at(b)] = taken.size;
    if (taken.firstGone == list.size()) return;  // nothing moved
    list.resize(closeUp(list, taken.firstGone, list.size()));
    listShrunk(state, param, b);
}

void IndexMembers(Internal& state, int nbPatterns) {
    const auto n = at(max(nbPatterns, 0));
    const std::size_t slots = state.members.size();
    WorkerTeam* const team = n >= kParallelFrom ? state.team.get() : nullptr;
    const std::size_t parts = team != nullptr ? at(team->size()) : 1;
    // Per range of rows, its members of each slot; then where they go in the slot's list.
    std::vector<std::size_t> counts(parts * slots, 0);
    const auto countsOf = [&](std::size_t part) {
        return std::span<std::size_t>(counts).subspan(part * slots, slots);
    };
    const auto ranges = [&](auto&& range) { return ForEachRange(team, n, parts, range); };
    const std::size_t used = ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        const std::span<std::size_t> count = countsOf(part);
        for (std::size_t i = begin; i < end; ++i) {
            if (state.candidate[i] == 1) ++count[at(state.assignment[i])];
        }
    });
    for (std::size_t s = 0; s < slots; ++s) {
        // Each range's count becomes where its members start.
        std::size_t total = 0;
        for (std::size_t part = 0; part < used; ++part) {
            total += std::exchange(countsOf(part)[s], total);
        }
        // Each list takes the room it needs at once: the first holds every row. Its pages are
        // taken by the threads that fill it.
        MemberList& list = state.members[s];
        list.clear();
        list.resize(total);
    }
    // Members listed here have no offsets yet: no cluster has a bound until it gains members.
    state.offsetBounds.assign(slots, OffsetBound{});
    state.wide.used = 0;
    ranges([&](std::size_t part, std::size_t begin, std::size_t end) {
        const std::span<std::size_t> next = countsOf(part);
        for (std::size_t i = begin; i < end; ++i) {
            if (state.candidate[i] != 1) continue;
            const auto s = at(state.assignment[i]);
            state.members[s][next[s]++] = {state.nearestDist[i], static_cast<int>(i), {}};
        }
    });
    // A fresh state lists every row at the same distance, already in order.
    for (MemberList& list : state.members) {
        if (!std::is_sorted(list.begin(), list.end(), nearer)) {
            std::sort(list.begin(), list.end(), nearer);
        }
    }
    state.listRadius.assign(slots, 0.0);
    state.listFarthest.assign(slots, kNone);
    for (std::size_t s = 0; s < slots; ++s) noteList(state, static_cast<int>(s));
}

void sortMembers(std::vector<Member>& members, std::vector<Member>& buffer) {
    // Below this size a comparison sort is as fast.
    constexpr std::size_t kRadixFrom = 64;
    const std::size_t n = members.size();
    if (n < kRadixFrom) {
        std::sort(members.begin(), members.end(), nearer);
        return;
    }
    // The bits of a double at or above +0 order as its value does: an LSD radix sort by its high
    // 32 bits, in digits of 8 bits, is a stable sort by distance to about six digits. Digits that
    // every member shares, as most share their exponent, take no pass. -0, negative distances and
    // NaN are left to the comparison sort.
    constexpr std::uint64_t kPositiveInfinity = 0x7ff0000000000000U;
    constexpr int kShifts[] = {32, 40, 48, 56};
    constexpr std::size_t kDigits = std::size(kShifts);
    constexpr std::uint64_t kMask = 0xffU;
    const auto digitOf = [&](const Member& member, std::size_t digit) {
        return (std::bit_cast<std::uint64_t>(member.dist) >> kShifts[digit]) & kMask;
    };
    std::array<std::array<std::uint32_t, kMask + 1>, kDigits> counts{};
    for (const Member& member : members) {
        const auto bits = std::bit_cast<std::uint64_t>(member.dist);
        if (bits > kPositiveInfinity) {
            std::sort(members.begin(), members.end(), nearer);
            return;
        }
        for (std::size_t digit = 0; digit < kDigits; ++digit) {
            ++counts[digit][(bits >> kShifts[digit]) & kMask];
        }
    }
    buffer.resize(n);
    for (std::size_t digit = 0; digit < kDigits; ++digit) {
        std::array<std::uint32_t, kMask + 1>& count = counts[digit];
        if (count[digitOf(members.front(), digit)] == n) continue;  // every member shares it
        std::uint32_t offset = 0;
        for (std::uint32_t& c : count) offset += std::exchange(c, offset);
        for (const Member& member : members) buffer[count[digitOf(member, digit)]++] = member;
        members.swap(buffer);
    }
    // Members that share the high bits are still in their first order: each such run is sorted
    // in full, by distance and row.
    const auto high = [](const Member& member) {
        return std::bit_cast<std::uint64_t>(member.dist) >> 32;
    };
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && high(members[end]) == high(members[begin])) ++end;
        if (end - begin > 1) {
            std::sort(members.begin() + static_cast<std::ptrdiff_t>(begin),
                      members.begin() + static_cast<std::ptrdiff_t>(end),
                      nearer);
        }
        begin = end;
    }
}

}  // namespace sampling
