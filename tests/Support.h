// Small builders the unit tests share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "util/Matrix.h"

namespace sampling::support {

inline std::size_t at(int i) { return static_cast<std::size_t>(i); }

/// The first n entries: arrays may be longer than the patterns or slots in use.
template <class T>
std::vector<T> head(const std::vector<T>& values, int n) {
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

}  // namespace sampling::support
