// Owns the pseudo-random generator of a run: the C library's additive-feedback generator
// (random(3), TYPE_3), reproduced so that each run owns its sequence, and a run seeded like
// srand(seed) draws exactly what rand() would give after it.
#pragma once

#include <array>
#include <cstdint>

namespace sampling {

class Random {
  public:
    /// The sequence of the unseeded C library generator, that is after srand(1).
    Random() { seed(1); }
    explicit Random(unsigned value) { seed(value); }

    /// As srand(value): 0 counts as 1.
    void seed(unsigned value);
    /// As rand(): the next value in 0..2^31-1.
    [[nodiscard]] int next();

  private:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;
    std::array<std::int32_t, kDegree> state_{};
    int front_ = kSeparation;
    int rear_ = 0;
};

}  // namespace sampling
