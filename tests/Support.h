// Small builders the unit tests share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "util/Distance.h"
#include "util/Matrix.h"

namespace sampling::support {

inline std::size_t at(int i) { return static_cast<std::size_t>(i); }

/// The first n entries: arrays may be longer than the patterns or slots in use.
template <class T, class Allocator>
std::vector<T> head(const std::vector<T, Allocator>& values, int n) {
    return std::vector<T>(values.begin(),
                          values.begin() + std::min<std::ptrdiff_t>(n, std::ssize(values)));
}

/// A matrix of the given rows, all of the first row's length.
inline Matrix makeMatrix(const std::vector<std::vector<double>>& rows) {
    const int cols = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    Matrix m(static_cast<int>(rows.size()), cols);
    for (int i = 0; i < m.rows(); ++i) {
        for (int j = 0; j < cols; ++j) m.at(i, j) = rows[at(i)][at(j)];
    }
    return m;
}

/// A one-column matrix of the values.
inline Matrix column(const std::vector<double>& values) {
    Matrix m(static_cast<int>(values.size()), 1);
    for (int i = 0; i < m.rows(); ++i) m.at(i, 0) = values[at(i)];
    return m;
}

/// The final cost as a plain scan finds it: each row joins the first of the prototypes at its
/// smallest distance below 1e10 (prototype 0 when there is none), and the cost is the mean over
/// the rows of the radius of the cluster they join.
inline double plainCost(const Matrix& data, const Matrix& prototypes) {
    std::vector<double> radius(at(prototypes.rows()), 0.0);
    std::vector<int> members(radius.size(), 0);
    for (int i = 0; i < data.rows(); ++i) {
        double best = 1e10;
        int index = 0;
        for (int j = 0; j < prototypes.rows(); ++j) {
            const double d = d_Eucl(data.row(i), prototypes.row(j), data.cols());
            if (d < best) {
                best = d;
                index = j;
            }
        }
        ++members[at(index)];
        radius[at(index)] = std::max(radius[at(index)], best);
    }
    double cost = 0.0;
    for (std::size_t j = 0; j < radius.size(); ++j) cost += members[j] * radius[j];
    return cost / data.rows();
}

}  // namespace sampling::support
