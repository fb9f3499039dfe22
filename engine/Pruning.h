// What the triangle inequality proves in the traversal: which clusters a new prototype cannot
// reach, where in a cluster's ordered list the members it can take begin, and which members it
// passes over without proof in floating point.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/MemberList.h"
#include "util/Matrix.h"

namespace sampling {

/// Sets frozen[i] for slots 0..count-2: 1 when the new prototype lies more than twice the
/// cluster's radius away from prototype i (row[i] * 0.5 > radius[i]), else 0. Nothing when
/// count < 2.
void DisablePrototype(std::span<const double> radius,
                      std::span<const double> row,
                      int count,
                      std::span<int> frozen);

/// 1 when protoDistance[row][col] < 2 * v: only then can prototype col be strictly nearer than v
/// to a pattern of prototype row.
[[nodiscard]] int InegalTriangular(const SymmetricMatrix& protoDistance,
                                   double v,
                                   int row,
                                   int col);
/// The same test for the distance `gap` between the two prototypes.
[[nodiscard]] inline int InegalTriangular(double gap, double v) { return gap < 2 * v ? 1 : 0; }

/// The distance a pattern holds until it is first measured.
inline constexpr double kUnmeasured = 1e10;

/// Whether a pattern at `dist` from its prototype, which a triangle test passes over for a new
/// prototype at `gap` from that one, is proven at least as far from the new one in floating point:
/// the test then holds with room for the rounding of all three distances, and the gap is too large
/// for squares that underflow to matter. A pattern on its prototype is never nearer to another.
/// Every comparison is taken, without a branch on each.
inline bool provenFarther(double gap, double dist) {
    constexpr double kRoom = 1 + 1e-9;
    return (dist == 0.0) | ((dist < kUnmeasured) & (gap >= 1e-100) & (gap >= 2 * dist * kRoom));
}

/// Marks the members of `list` before `end` that a new prototype at `gap` passes over without
/// proof. They are the last ones before `end`, the farthest.
inline void markUnproven(std::vector<unsigned char>& unproven,
                         const MemberList& list,
                         std::size_t end,
                         double gap) {
    for (std::size_t m = end; m > 0 && !provenFarther(gap, list[m - 1].dist); --m) {
        unproven[static_cast<std::size_t>(list[m - 1].row)] = 1;
    }
}

/// Where the members a new prototype at `protoGap` from the cluster's own can take begin: only
/// those farther than half that distance can be strictly nearer to it, and they come last in the
/// order. InegalTriangular holds from there on, and only there, the list being in increasing
/// distance: sought from the end, in steps that double, then by bisection within the last step.
inline std::size_t candidatesBegin(std::span<const MemberEntry> list, double protoGap) {
    const auto outside = [&](const MemberEntry& m) {
        return InegalTriangular(protoGap, m.dist) == 0;
    };
    std::size_t high = list.size();  // from here on the test holds
    std::size_t step = 1;
    while (high >= step && !outside(list[high - step])) {
        high -= step;
        step *= 2;
    }
    const auto low = list.begin() + static_cast<std::ptrdiff_t>(high >= step ? high - step : 0);
    return static_cast<std::size_t>(
        std::partition_point(low, list.begin() + static_cast<std::ptrdiff_t>(high), outside) -
        list.begin());
}

}  // namespace sampling
