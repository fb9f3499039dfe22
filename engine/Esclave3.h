// Owns the extraction of the selected prototype rows into the prototype matrix.
#pragma once

#include <span>

#include "util/Matrix.h"

namespace sampling {

/// Copies the first `dimension` values of row list[i] of `data` into row i of `prototypes`, for
/// i < count; returns the number of rows copied (0 when count <= 0).
int SelectinstanceWithListe(
    const Matrix& data, int dimension, std::span<const int> list, int count, Matrix& prototypes);

/// Copies the first n entries of `rows` into `out` when it has room for them.
void CopyPrototypeRows(std::span<const int> rows, int n, std::span<int> out);

}  // namespace sampling
