// The join of a pass's moves into the newest cluster's list, and the accessors to the lists that
// wait for a join in flight: no reader of a list can forget to.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/MemberList.h"
#include "util/Matrix.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// Merges the members that move to the newest cluster in this pass, `moved` in order, into its
/// list, and quantises every entry's offset from the newest prototype. The scale comes from the
/// cluster's radius after the pass, which later passes only shrink. A member that cannot be
/// quantised turns the cluster's bound off.
void joinNewest(const Matrix& data,
                Internal& state,
                const ParamFCNNrule& param,
                int newest,
                const std::vector<Member>& moved);

/// joinNewest for a pass over threads with unit weights, whose moves are the sorted moves of the
/// first `used` parts, and the join-up of the lists it cut. The round is left to the workers and
/// the calling thread goes on: every size, radius and farthest member is already what the round
/// makes it, and the accessors below wait for the lists.
void joinPartsToNewest(const Matrix& data,
                       Internal& state,
                       const ParamFCNNrule& param,
                       int newest,
                       std::size_t used);

/// Waits for the join that AssignPatterns left to the workers, if any, and completes the lists.
void FinishJoin(Internal& state);

/// Slot `slot`'s list, once the join in flight that makes it, if any, has ended.
[[nodiscard]] const MemberList& listOf(Internal& state, int slot);

/// Slot `slot`'s list to be changed, once the join in flight that makes it, if any, has ended.
[[nodiscard]] MemberList& changeList(Internal& state, int slot);

/// Every slot's list, to be read or changed, once the join in flight, if any, has ended.
[[nodiscard]] std::vector<MemberList>& listsToChange(Internal& state);

}  // namespace sampling
