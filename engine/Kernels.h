// The instruction-set kernels of the traversal behind one table, chosen once at start: the screen
// of a cluster's entries by the integer bound, the distances to blocks of prototype copies, and
// the PROTRAS score. Each table gives the same outcome, bit for bit; the callers use Kernels().
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>

#include "engine/IntegerBound.h"
#include "engine/MemberList.h"

namespace sampling {

/// What a screen of a cluster's entries found: where its candidates for the new prototype begin,
/// and how many of them the bound leaves to be measured.
struct Screened {
    std::size_t first;
    std::size_t kept;
};

/// A new prototype's wide offset from a cluster's, as a screen of the cluster's wide offsets reads
/// it: quantised at each finer scale the first time a member asks for it, by `prepare`.
struct WideQuery {
    std::array<double, kWideLanes> offset;  ///< at the cluster's base scale, the used lanes
    std::size_t used = 0;                   ///< lanes used
    std::size_t stride = 0;                 ///< bytes of a member's wide offset
    OffsetBound base;                       ///< the cluster's bound
    int dimension = 0;
    std::array<std::array<std::int16_t, kWideLanes>, kWideFiner> lanes;
    std::array<OffsetBound, kWideFiner> bounds;
    std::array<bool, kWideFiner> ready{};
    void (*prepare)(WideQuery& query, int finer) = nullptr;
};

/// One instruction set's kernels.
struct KernelTable {
    /// Screens a cluster's entries `list`, whose offsets `bound` covers, for a new prototype at
    /// `protoGap` from the cluster's own, whose offset from it is `query`: the candidates are the
    /// members from `first` on, those for which InegalTriangular holds, and their positions that
    /// the bound cannot prove no nearer to the new prototype are written to `out`, in increasing
    /// order. `out` has room for every entry.
    Screened (*screenEntries)(const OffsetBound& bound,
                              const QuantisedOffset& query,
                              std::span<const MemberEntry> list,
                              double protoGap,
                              std::uint32_t* out);
    /// Screens entries first.. of a cluster's `list`, whose wide offsets `wide` holds, for the
    /// new prototype `query`: the positions, plus `lo`, of those the offsets cannot prove no
    /// nearer to it are written to `out` in increasing order, and counted. `out` has room for
    /// every entry screened.
    std::size_t (*screenWideOffsets)(WideQuery& query,
                                     std::span<const MemberEntry> list,
                                     std::size_t first,
                                     std::size_t lo,
                                     const WideOffsets& wide,
                                     std::uint32_t* out);
    /// d_Eucl from `target` to each slot of `blocks` blocks of `width` columns (kBlockSlots slots
    /// to a block, column by column), into `out`: each lane sums its terms in index order, as
    /// d_Eucl does.
    void (*measureBlocks)(std::span<const double> slots,
                          std::size_t blocks,
                          std::size_t width,
                          const double* target,
                          int dimension,
                          double* out);
    /// PROTRAS's choice among the slots of `radius` and `size` (see BestScore); `scores` is room
    /// for a score per slot.
    int (*bestScore)(std::span<const double> radius,
                     std::span<const double> size,
                     std::span<double> scores);
    /// QuantiseWideMember: the same lanes, finer scale and outcome.
    bool (*quantiseWideMember)(std::span<const double> row,
                               std::span<const double> origin,
                               int dimension,
                               double scale,
                               std::int8_t* out,
                               std::size_t stride);
    /// The first `used` lanes of a query's wide offset at a finer scale: offset[j] * factor,
    /// clamped to +-kWideQueryReach (a NaN to -kWideQueryReach) and truncated toward zero.
    void (*wideQueryLanes)(const double* offset,
                           std::size_t used,
                           double factor,
                           std::int16_t* out);
};

/// The 128-bit table's quantiseWideMember, which the 256-bit one leaves rows of more than
/// kWideLanes - 1 columns to: defined apart from the 256-bit unit, so that its code never
/// needs those registers.
bool QuantiseWideMemberNarrow(std::span<const double> row,
                              std::span<const double> origin,
                              int dimension,
                              double scale,
                              std::int8_t* out,
                              std::size_t stride);

/// The 128-bit table's wideQueryLanes, which the 256-bit one leaves the last lanes to.
void WideQueryLanesNarrow(const double* offset, std::size_t used, double factor, std::int16_t* out);

/// The 128-bit kernels, which every build and processor has.
[[nodiscard]] const KernelTable& NarrowKernels();

/// The 256-bit kernels; nullptr when the build leaves them out or the processor lacks them.
[[nodiscard]] const KernelTable* WideKernels();

/// The kernels of the run: the widest this build and processor have, chosen once.
[[nodiscard]] inline const KernelTable& Kernels() {
    static const KernelTable& chosen = WideKernels() != nullptr ? *WideKernels() : NarrowKernels();
    return chosen;
}

}  // namespace sampling
