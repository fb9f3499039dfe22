// Owns the result files: matrices written with "%6.4lf\t" per value, series with "%lf\n" per
// value, each file written completely to a temporary file and renamed into place, or not at all.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/Matrix.h"
#include "util/Parallel.h"

namespace sampling {

/// Appends `value` as printf's "%<width>.<precision>f" would print it.
void AppendFixed(std::string& out, double value, int precision, int width);
/// Appends `value` as printf's "%d" would print it.
void AppendInt(std::string& out, int value);

/// Replaces the file at `path` by `content` through a temporary file in the same directory.
/// Returns 1, or 0 when any step failed (the file at `path` is then as it was).
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::string_view content);
/// The same with the content given in pieces, written one after the other.
[[nodiscard]] int WriteFileAtomically(const std::string& path,
                                      std::span<const std::string_view> pieces);
template <class Piece>
[[nodiscard]] int WriteFileAtomically(const std::string& path, const std::vector<Piece>& pieces) {
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    return WriteFileAtomically(path, std::span<const std::string_view>(views));
}

/// Writes the first `rows` rows and `cols` columns of `matrix`, one line per row, formatted over
/// the team when there is one. 1 or 0.
[[nodiscard]] int EcritFichier2D(const std::string& path,
                                 int rows,
                                 int cols,
                                 const Matrix& matrix,
                                 WorkerTeam* team = nullptr);

/// Writes the first `count` values, one per line, then one more line feed. Mode 1 replaces the
/// file, any other mode appends to it. 1 or 0.
[[nodiscard]] int EcritFile(const std::string& path,
                            int mode,
                            std::span<const double> values,
                            int count);

}  // namespace sampling
