// Owns the distance between patterns: d_Eucl, its forms that take two or four rows side by side,
// and the prefetch hints of the loops over rows scattered across the data.
#pragma once

#include <cmath>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sampling {

/// Distance between the first `dimension` components of two rows.
using DistanceFunction = double (*)(std::span<const double> a,
                                    std::span<const double> b,
                                    int dimension);

/// Asks for the memory at `address` ahead of its use; only a hint.
inline void prefetch(const double* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    static_cast<void>(address);
#endif
}

/// Asks for a row ahead of its use: its first and its last value, since a row of more than one
/// value may straddle two cache lines, and a wide row's lines between them.
inline void prefetchRow(std::span<const double> row) {
    if (row.empty()) return;
    prefetch(row.data());
    constexpr std::size_t kLine = 8;  // values to a cache line
    for (std::size_t at = kLine; at + kLine < row.size(); at += kLine) prefetch(row.data() + at);
    prefetch(row.data() + (row.size() - 1));
}

/// How many rows ahead a loop over rows scattered across the data asks for them.
inline constexpr int kPrefetchAhead = 16;

/// Euclidean distance over the first `dimension` components; 0 when dimension <= 0. Defined here
/// so that the engine's inner loop can have it inlined.
[[nodiscard]] inline double d_Eucl(std::span<const double> a,
                                   std::span<const double> b,
                                   int dimension) {
    if (dimension <= 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const double difference = a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

/// d_Eucl from two rows, a0 and a1, to the same row b, computed side by side: each sum is the one
/// d_Eucl makes, term by term in index order, so both results are bit for bit d_Eucl's.
inline void d_Eucl2(
    const double* a0, const double* a1, const double* b, int dimension, double& d0, double& d1) {
#if defined(__SSE2__)
    __m128d sum = _mm_setzero_pd();
    for (int i = 0; i < dimension; ++i) {
        const __m128d difference = _mm_sub_pd(_mm_set_pd(a1[i], a0[i]), _mm_set1_pd(b[i]));
        sum = _mm_add_pd(sum, _mm_mul_pd(difference, difference));
    }
    const __m128d root = _mm_sqrt_pd(sum);
    d0 = _mm_cvtsd_f64(root);
    d1 = _mm_cvtsd_f64(_mm_unpackhi_pd(root, root));
#else
    double sum0 = 0.0;
    double sum1 = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const double difference0 = a0[i] - b[i];
        const double difference1 = a1[i] - b[i];
        sum0 += difference0 * difference0;
        sum1 += difference1 * difference1;
    }
    d0 = std::sqrt(sum0);
    d1 = std::sqrt(sum1);
#endif
}

/// d_Eucl from four rows, a[0] to a[3], to the same row b, computed side by side into d[0] to
/// d[3]: as with d_Eucl2, each sum is term by term the one d_Eucl makes.
inline void d_Eucl4(const double* const (&a)[4], const double* b, int dimension, double (&d)[4]) {
#if defined(__SSE2__)
    __m128d low = _mm_setzero_pd();
    __m128d high = _mm_setzero_pd();
    for (int i = 0; i < dimension; ++i) {
        const __m128d value = _mm_set1_pd(b[i]);
        const __m128d first = _mm_sub_pd(_mm_set_pd(a[1][i], a[0][i]), value);
        const __m128d second = _mm_sub_pd(_mm_set_pd(a[3][i], a[2][i]), value);
        low = _mm_add_pd(low, _mm_mul_pd(first, first));
        high = _mm_add_pd(high, _mm_mul_pd(second, second));
    }
    _mm_storeu_pd(&d[0], _mm_sqrt_pd(low));
    _mm_storeu_pd(&d[2], _mm_sqrt_pd(high));
#else
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < dimension; ++i) {
        for (int r = 0; r < 4; ++r) {
            const double difference = a[r][i] - b[i];
            sums[r] += difference * difference;
        }
    }
    for (int r = 0; r < 4; ++r) d[r] = std::sqrt(sums[r]);
#endif
}

/// d_Eucl as a callable type, so that code given it can take the distances two at a time and
/// bound a distance by the difference of the first values.
struct EuclideanDistance {
    long long* computed = nullptr;  ///< when set, counts the distances taken (for measurements)

    double operator()(std::span<const double> a, std::span<const double> b, int dimension) const {
        if (computed != nullptr) ++*computed;
        return d_Eucl(a, b, dimension);
    }
    /// d_Eucl2.
    void pair(const double* a0,
              const double* a1,
              const double* b,
              int dimension,
              double& d0,
              double& d1) const {
        if (computed != nullptr) *computed += 2;
        d_Eucl2(a0, a1, b, dimension, d0, d1);
    }
};

/// Calls use(EuclideanDistance{}) when `distance` is d_Eucl, so that the search it makes inlines
/// the usual distance and takes it two at a time, and use(distance) otherwise.
template <class Use>
decltype(auto) WithDistance(DistanceFunction distance, Use&& use) {
    if (distance == d_Eucl) return use(EuclideanDistance{});
    return use(distance);
}

}  // namespace sampling
