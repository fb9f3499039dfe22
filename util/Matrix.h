// Owns the program's capacities, its dense row-major matrix type and the small integer and
// comparison helpers that every module shares (saturating conversions included).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sampling {

inline constexpr int kMaxRows = 100000;          ///< rows that take part in a run
inline constexpr int kMaxValuesPerRow = 100;     ///< values a row may hold
inline constexpr int kMaxUsedColumns = 10;       ///< columns that take part in the sampling
inline constexpr int kPrototypeRows = 2000;      ///< rows of the prototype matrix
inline constexpr int kPrototypeCapacity = 1999;  ///< prototypes a method may select
inline constexpr int kMaxFileName = 511;         ///< characters of a composed file name
inline constexpr int kMaxDirectoryPrefix = 199;  ///< characters of the directory prefix

inline constexpr int kNone = -1;         ///< no index, no pattern
inline constexpr int kChooseAgain = -2;  ///< selection to be repeated at the same count

/// Contiguous row-major matrix; row(i) views one row.
template <class T>
class BasicMatrix {
  public:
    BasicMatrix() = default;
    BasicMatrix(int rows, int cols)
        : rows_(rows > 0 ? rows : 0),
          cols_(cols > 0 ? cols : 0),
          values_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), T{}) {}

    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int cols() const { return cols_; }
    [[nodiscard]] std::span<T> row(int i) {
        return std::span<T>(values_).subspan(offset(i), static_cast<std::size_t>(cols_));
    }
    [[nodiscard]] std::span<const T> row(int i) const {
        return std::span<const T>(values_).subspan(offset(i), static_cast<std::size_t>(cols_));
    }
    [[nodiscard]] T& at(int i, int j) { return values_[offset(i) + static_cast<std::size_t>(j)]; }
    [[nodiscard]] T at(int i, int j) const {
        return values_[offset(i) + static_cast<std::size_t>(j)];
    }

  private:
    [[nodiscard]] std::size_t offset(int i) const {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_);
    }

    int rows_ = 0;
    int cols_ = 0;
    std::vector<T> values_;
};

using Matrix = BasicMatrix<double>;

/// A matrix of rows × cols doubles, all 0.0.
[[nodiscard]] Matrix Reservmemdouble(int rows, int cols);

/// b when a > b, otherwise a.
[[nodiscard]] int min(int a, int b);
/// b when a < b, otherwise a.
[[nodiscard]] int max(int a, int b);
/// a when b > a, otherwise b (so a NaN operand yields b).
[[nodiscard]] double fmin(double a, double b);

/// Truncation toward zero that saturates at the int range; NaN gives 0.
[[nodiscard]] int toIntSaturated(double x);
/// atoi that saturates at the int range instead of overflowing.
[[nodiscard]] int atoiSaturated(const char* text);

}  // namespace sampling
