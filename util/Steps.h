// Owns the small steps the engine and the methods call: freezing clusters that a new prototype
// cannot reach, the triangle-inequality test, the component workspace of the post-processing, and
// the final compaction and centre-of-gravity move of DENDIS.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "util/Matrix.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// Component workspace: per prototype slot or per component, as the post-processing uses it.
struct Tri {
    std::vector<int> component;       ///< by slot: its connected component, -1 for none
    std::vector<double> componentMass;  ///< by component: rows counted in its clusters
    std::vector<int> componentCount;  ///< by component: prototypes in it
    std::vector<int> isolated;        ///< by slot: 1 when the cluster is set apart as isolated
};

/// Sizes every array of the workspace to `count` entries, all 0.
void InitTri(Tri& tri, int count);
/// Releases the workspace's arrays.
void LibereTri(Tri& tri);

/// Keeps the slots i < count for which keep(i) holds: they move down in order with their
/// prototype, size and member list (a list moves with its own length); the lists of the dropped
/// slots are released. count becomes the number kept.
template <class Keep>
void CompactSlots(std::span<int> prototype,
                  std::span<double> clusterSize,
                  std::vector<std::vector<int>>& lists,
                  int& count,
                  Keep keep) {
    std::size_t kept = 0;
    for (std::size_t from = 0; from < static_cast<std::size_t>(count > 0 ? count : 0); ++from) {
        if (!keep(static_cast<int>(from))) {
            lists[from] = {};
            continue;
        }
        const std::size_t to = kept++;
        if (to == from) continue;
        lists[to] = std::move(lists[from]);
        lists[from] = {};
        prototype[to] = prototype[from];
        clusterSize[to] = clusterSize[from];
    }
    count = static_cast<int>(kept);
}

/// Drops the clusters without members: their member lists, prototypes and sizes move down in
/// order; count becomes the number kept. Nothing when samplingMode is 0.
void SortPrototypes_DENDIS(Internal& state,
                           const ParamFCNNrule& param,
                           int& count,
                           std::vector<std::vector<int>>& lists);

/// Moves the prototype of every cluster wider than R = radiusFactor * dav[k-2] (0.0 when k = 1)
/// to the member nearest the cluster's centre of gravity (its rows weighted), then reports size 0
/// for the clusters too small to count. Returns 1.
int UpdateWithGravity_DENDIS(const Matrix& data, Internal& state, ParamFCNNrule& param, int k);

}  // namespace sampling
