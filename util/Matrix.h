// Owns the program's capacities, its dense row-major matrix type and the small integer and
// comparison helpers that every module shares (saturating conversions included).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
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

/// The allocator of the value blocks: an element made without a value is left uninitialised, so
/// that a block sized before it is filled is not written twice.
template <class T>
struct BlockAllocator : std::allocator<T> {
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>& /*other*/) noexcept {}  // NOLINT: as std::allocator

    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        std::uninitialized_default_construct_n(at, 1);
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        std::construct_at(at, std::forward<Args>(args)...);
    }
};

/// The storage of a matrix: its values row after row.
template <class T>
using MatrixValues = std::vector<T, BlockAllocator<T>>;

/// Bytes that growing leaves unset: room for text about to be read or formatted into.
using CharBuffer = std::vector<char, BlockAllocator<char>>;

/// Contiguous row-major matrix; row(i) views one row.
template <class T>
class BasicMatrix {
  public:
    BasicMatrix() = default;
    BasicMatrix(int rows, int cols)
        : rows_(rows > 0 ? rows : 0),
          cols_(cols > 0 ? cols : 0),
          values_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), T{}) {}
    /// Takes over `values`, row after row; they must number rows × cols.
    BasicMatrix(int rows, int cols, MatrixValues<T>&& values)
        : rows_(rows > 0 ? rows : 0), cols_(cols > 0 ? cols : 0), values_(std::move(values)) {
        values_.resize(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), T{});
    }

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
    MatrixValues<T> values_;
};

using Matrix = BasicMatrix<double>;

/// Symmetric matrix of doubles kept as its lower triangle, diagonal included. Only the rows
/// touched so far are filled, so the memory in use follows the rows actually needed; touching a
/// row beyond grows it, entries 0.0. Made to keep only its last row, it holds that one alone:
/// for readers that never look back, the memory then follows the rows' length, not its square.
class SymmetricMatrix {
  public:
    SymmetricMatrix() = default;
    /// Room reserved for `reservedRows` rows, or only the last row kept.
    explicit SymmetricMatrix(int reservedRows, bool lastRowOnly = false) : lastOnly_(lastRowOnly) {
        // A large reservation is left to growth: the rows in use may be far fewer.
        constexpr int kReservedAtMost = 4096;
        const int reserved = max0(reservedRows) < kReservedAtMost ? max0(reservedRows) : 0;
        values_.reserve(lastOnly_ ? static_cast<std::size_t>(reserved) : offset(reserved));
    }

    [[nodiscard]] int rows() const { return rows_; }
    /// Entry (i, j), 0.0 beyond the rows touched so far.
    [[nodiscard]] double at(int i, int j) const {
        if (i < j) std::swap(i, j);
        if (i >= rows_) return 0.0;
        return values_[start(i) + static_cast<std::size_t>(j)];
    }
    /// Entry (i, j), the same element as (j, i).
    [[nodiscard]] double& at(int i, int j) {
        if (i < j) std::swap(i, j);
        grow(i + 1);
        return values_[start(i) + static_cast<std::size_t>(j)];
    }
    /// Entries (i, 0) to (i, i), to be written.
    [[nodiscard]] std::span<double> rowToWrite(int i) {
        grow(i + 1);
        return std::span<double>(values_).subspan(start(i), static_cast<std::size_t>(i) + 1);
    }
    /// Entries (i, 0) to (i, i).
    [[nodiscard]] std::span<const double> row(int i) {
        grow(i + 1);
        return std::span<const double>(values_).subspan(start(i), static_cast<std::size_t>(i) + 1);
    }

  private:
    static int max0(int n) { return n > 0 ? n : 0; }
    static std::size_t offset(int i) {
        return static_cast<std::size_t>(i) * (static_cast<std::size_t>(i) + 1) / 2;
    }
    // Where row i starts; a matrix keeping its last row alone has no other.
    std::size_t start(int i) const {
        if (!lastOnly_) return offset(i);
        if (i + 1 != rows_) throw std::logic_error("a row no longer kept was asked for");
        return 0;
    }
    void grow(int rows) {
        if (rows <= rows_) return;
        if (lastOnly_) {
            values_.assign(static_cast<std::size_t>(rows), 0.0);
        } else {
            values_.resize(offset(rows), 0.0);
        }
        rows_ = rows;
    }

    bool lastOnly_ = false;
    int rows_ = 0;
    std::vector<double> values_;
};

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
