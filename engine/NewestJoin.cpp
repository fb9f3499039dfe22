// The join of a pass's moves into the newest cluster's list: merged and quantised, by the calling
// thread or left to the workers as a round that the list accessors wait for.
#include "engine/NewestJoin.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include "engine/CutLists.h"
#include "engine/Esclave1.h"
#include "engine/Screen.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Quantising a member reads its row, which lies anywhere: worth the threads sooner.
constexpr std::size_t kQuantiseInParallelFrom = 4096;

// Moves enough to be worth a share of the join over threads: with one share to a thread, and
// with more once each holds kJoinShare, which lets a slow share be made up for.
constexpr std::size_t kShortestJoinShare = 256;

constexpr std::size_t kJoinShare = 1024;

// How many shares a join over `threads` threads cuts `moves` moves into, at most `most`.
std::size_t joinShares(std::size_t moves, std::size_t threads, std::size_t most) {
    const std::size_t shares = std::max(std::min(moves / kShortestJoinShare, threads),
                                        std::min(moves / kJoinShare, most));
    return std::clamp<std::size_t>(shares, 1, most);
}

// Keys that cut the members of `lists`, each in (distance, row) order, into about `shares` equal
// shares: every list is read at the same step, each from its own offset within the first step,
// the members read are sorted, and every share's worth of them gives a key. Lists alike read at
// the same places would give the same few keys over and over: the offsets, spread as the
// multiples of the golden ratio are, give each list's reads their own ranks. Fewer keys when the
// lists are too short to give them; the shares only lose their balance, never a member.
template <class Lists>
std::vector<Member> shareKeys(const Lists& lists, std::size_t total, std::size_t shares) {
    constexpr std::size_t kReadsPerShare = 8;
    constexpr std::uint64_t kGolden = 2654435769U;  // 2^32 over the golden ratio
    const std::size_t step = std::max<std::size_t>(1, total / (shares * kReadsPerShare));
    std::vector<Member> read;
    read.reserve(2 * shares * kReadsPerShare);
    std::uint64_t index = 0;
    lists([&](const auto& list) {
        const std::uint64_t spread = (index++ * kGolden) & 0xffffffffU;
        const auto first = static_cast<std::size_t>((spread * step) >> 32);
        for (std::size_t m = first; m < list.size(); m += step) {
            read.push_back({list[m].dist, list[m].row});
        }
    });
    std::sort(read.begin(), read.end(), nearer);
    std::vector<Member> keys;
    if (read.empty()) return keys;
    for (std::size_t t = 1; t < shares; ++t) keys.push_back(read[read.size() * t / shares]);
    return keys;
}

// The round of joinPartsToNewest, and what is left once it has run: its tasks are the cut
// lists' join-ups first (one that closes up a list in place is longer than a share), then the
// shares of the merge.
class NewestJoin {
  public:
    NewestJoin(const Matrix& data,
               Internal& state,
               const ParamFCNNrule& param,
               int newest,
               std::span<const MemberRoom> runs,
               std::size_t moves,
               const OffsetBound& bound,
               std::size_t firstPlace)
        : data_(data),
          state_(state),
          param_(param),
          newest_(newest),
          runs_(runs),
          bound_(bound),
          firstPlace_(firstPlace),
          origin_(data.row(state.prototype[at(newest)])),
          cutLists_(state, param) {
        const MemberList& fresh = state.members[at(newest)];
        state.work.merged.resize(fresh.size() + moves);
        // Share t takes what lies from key t - 1 on and before key t, in (distance, row) order.
        keys_ = shareKeys(
            [&](auto&& take) {
                take(fresh);
                for (const MemberRoom& run : runs) take(run.members);
            },
            fresh.size() + moves,
            joinShares(moves, at(state.team->size()), state.work.joinParts.size()));
        done_.assign(keys_.size() + 1, 1);
    }

    [[nodiscard]] int tasks() const { return static_cast<int>(cutLists_.tasks() + done_.size()); }

    void run(int task) {
        const std::size_t joinUps = cutLists_.tasks();
        if (at(task) < joinUps) {
            cutLists_.run(at(task));
            return;
        }
        const std::size_t t = at(task) - joinUps;
        const std::size_t shares = done_.size();
        const auto cut = [&](const auto& list, std::size_t key) {
            if (key == 0) return std::size_t{0};
            if (key == shares) return list.size();
            return static_cast<std::size_t>(
                std::lower_bound(list.begin(), list.end(), keys_[key - 1], nearer) -
                list.begin());
        };
        const MemberList& fresh = state_.members[at(newest_)];
        std::vector<Member>& share = state_.work.joinParts[t].members;
        share.clear();
        std::size_t offset = cut(fresh, t);
        for (std::size_t m = offset; m < cut(fresh, t + 1); ++m) {
            share.push_back({fresh[m].dist, fresh[m].row});
        }
        for (const MemberRoom& room : runs_) {
            const std::vector<Member>& run = room.members;
            const std::size_t from = cut(run, t);
            offset += from;
            share.insert(share.end(),
                         run.begin() + static_cast<std::ptrdiff_t>(from),
                         run.begin() + static_cast<std::ptrdiff_t>(cut(run, t + 1)));
        }
        sortMembers(share, state_.work.sortParts[t].members);
        const auto range =
            std::span<MemberEntry>(state_.work.merged).subspan(offset, share.size());
        for (std::size_t m = 0; m < share.size(); ++m) range[m] = {share[m].dist, share[m].row, {}};
        if (bound_.scale != 0.0) {
            done_[t] =
                quantiseEntries(data_, param_, origin_, bound_, range, state_.wide, firstPlace_ + offset)
                    ? 1
                    : 0;
        }
    }

    // Once every task has run.
    void finish() {
        cutLists_.finish();
        state_.work.cutLists.clear();
        const bool quantised =
            bound_.scale != 0.0 &&
            std::all_of(done_.begin(), done_.end(), [](char d) { return d == 1; });
        state_.members[at(newest_)].swap(state_.work.merged);
        state_.offsetBounds[at(newest_)] = quantised ? bound_ : OffsetBound{};
        state_.joiningLists.clear();
    }

  private:
    const Matrix& data_;
    Internal& state_;
    const ParamFCNNrule& param_;
    int newest_;
    std::span<const MemberRoom> runs_;
    OffsetBound bound_;
    std::size_t firstPlace_;  ///< the place of the merged list's first wide offset
    std::span<const double> origin_;
    CutListsJoin cutLists_;
    std::vector<Member> keys_;
    std::vector<char> done_;  ///< per share, 0 when one of its members could not be quantised
};

}  // namespace

// Merges the members that move to the newest cluster in this pass, `moved` in order, into its
// list, and quantises every entry's offset from the newest prototype. The scale comes from the
// cluster's radius after the pass, which later passes only shrink. A member that cannot be
// quantised turns the cluster's bound off.
void joinNewest(const Matrix& data,
                Internal& state,
                const ParamFCNNrule& param,
                int newest,
                const std::vector<Member>& moved) {
    MemberList& fresh = state.members[at(newest)];
    if (moved.empty()) return;
    double radius = moved.back().dist;
    if (!fresh.empty() && fresh.back().dist > radius) radius = fresh.back().dist;
    const OffsetBound bound =
        param.distance == d_Eucl ? OffsetBoundFor(radius, param.dimension) : OffsetBound{};
    // Rows wider than the lanes have their offsets in a block of places of their own.
    std::size_t firstPlace = 0;
    const bool placed = bound.scale == 0.0 || !state.wide.on() ||
                        takeWidePlaces(state, fresh.size() + moved.size(), firstPlace);
    const auto origin = data.row(state.prototype[at(newest)]);
    // Merged beside the list rather than in place, which would take room anew at every pass.
    MemberList& merged = state.work.merged;
    merged.resize(fresh.size() + moved.size());
    std::size_t f = 0;
    std::size_t out = 0;
    for (const Member& member : moved) {
        while (f < fresh.size() && nearer(fresh[f], member)) merged[out++] = fresh[f++];
        merged[out++] = {member.dist, member.row, {}};
    }
    std::copy(fresh.begin() + static_cast<std::ptrdiff_t>(f),
              fresh.end(),
              merged.begin() + static_cast<std::ptrdiff_t>(out));
    // Every entry is quantised afresh, over the team when they are many: an entry's offset
    // depends on its row, the prototype and the scale alone, so those it had come out the same.
    bool quantised = bound.scale != 0.0 && placed;
    if (quantised) {
        std::vector<char> done(max(static_cast<int>(state.work.movedParts.size()), 1), 1);
        const std::size_t parts = ForEachRange(
            merged.size() >= kQuantiseInParallelFrom ? state.team.get() : nullptr,
            merged.size(),
            done.size(),
            [&](std::size_t part, std::size_t begin, std::size_t end) {
                const auto range = std::span<MemberEntry>(merged).subspan(begin, end - begin);
                done[part] = quantiseEntries(
                                 data, param, origin, bound, range, state.wide, firstPlace + begin)
                                 ? 1
                                 : 0;
            });
        quantised = std::all_of(done.begin(),
                                done.begin() + static_cast<std::ptrdiff_t>(parts),
                                [](char d) { return d == 1; });
    }
    fresh.swap(merged);
    state.offsetBounds[at(newest)] = quantised ? bound : OffsetBound{};
}

// joinNewest for a pass over threads with unit weights, whose moves are the sorted moves of the
// first `used` parts: the newest cluster's size grows by their count, and its list is merged
// and quantised in one round. Each share takes the moves and members between two keys, drawn
// from all those sorted lists, sorts them and quantises them where they go: since no two share
// a distance and a row, the list is the one a full sort and merge give. The round is left to the
// workers and the calling thread goes on: every size, radius and farthest member is already what
// the round makes it, and the list accessors wait for the lists.
void joinPartsToNewest(const Matrix& data,
                       Internal& state,
                       const ParamFCNNrule& param,
                       int newest,
                       std::size_t used) {
    const MemberList& fresh = state.members[at(newest)];
    const auto runs = std::span<const MemberRoom>(state.work.movedParts).first(used);
    std::size_t moves = 0;
    const Member* farthest = nullptr;  // the last of the moves in full order
    for (const MemberRoom& room : runs) {
        const std::vector<Member>& run = room.members;
        moves += run.size();
        if (!run.empty() && (farthest == nullptr || nearer(*farthest, run.back()))) {
            farthest = &run.back();
        }
    }
    if (farthest == nullptr) {
        for (const auto& [from, to] : state.work.cutLists) joinUpCutList(state, param, from, to);
        state.work.cutLists.clear();
        return;
    }
    double radius = farthest->dist;
    // Unit weights, whose sum is exact in any order.
    state.clusterSize[at(newest)] += static_cast<double>(moves);
    if (!fresh.empty() && fresh.back().dist > radius) radius = fresh.back().dist;
    OffsetBound bound =
        param.distance == d_Eucl ? OffsetBoundFor(radius, param.dimension) : OffsetBound{};
    // Rows wider than the lanes have their offsets in a block of places of their own; should the
    // lists be compacted for it, the cut lists are joined up first.
    std::size_t firstPlace = 0;
    if (bound.scale != 0.0 && state.wide.on()) {
        const std::size_t count = fresh.size() + moves;
        if (state.wide.used + count > state.wide.places) {
            for (const auto& [from, to] : state.work.cutLists) {
                joinUpCutList(state, param, from, to);
            }
            state.work.cutLists.clear();
        }
        if (!takeWidePlaces(state, count, firstPlace)) bound = OffsetBound{};
    }
    // The last of the merged list, the farther of the two lasts.
    const MemberEntry last = !fresh.empty() && nearer(*farthest, fresh.back())
                                 ? fresh.back()
                                 : MemberEntry{farthest->dist, farthest->row, {}};
    noteLast(state, newest, &last);
    state.joiningLists = {newest};
    for (const auto& [from, to] : state.work.cutLists) {
        state.joiningLists.push_back(cutSlot(state, from));
    }
    const auto join =
        std::make_shared<NewestJoin>(data, state, param, newest, runs, moves, bound, firstPlace);
    state.join.start(
        *state.team,
        join->tasks(),
        [join](int task) { join->run(task); },
        [join] { join->finish(); });
}

void FinishJoin(Internal& state) { state.join.finish(); }

MemberList& changeList(Internal& state, int slot) {
    if (std::find(state.joiningLists.begin(), state.joiningLists.end(), slot) !=
        state.joiningLists.end()) {
        FinishJoin(state);
    }
    return state.members[at(slot)];
}

const MemberList& listOf(Internal& state, int slot) { return changeList(state, slot); }

std::vector<MemberList>& listsToChange(Internal& state) {
    FinishJoin(state);
    return state.members;
}

}  // namespace sampling
