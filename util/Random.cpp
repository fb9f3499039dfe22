#include "util/Random.h"

namespace sampling {

void Random::seed(unsigned value) {
    if (value == 0) value = 1;
    // The seed is taken as a signed 32-bit word, as the C library takes it.
    auto word = static_cast<std::int32_t>(value);
    state_[0] = word;
    for (int i = 1; i < kDegree; ++i) {
        // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
        const std::int64_t hi = word / 127773;
        const std::int64_t lo = word % 127773;
        std::int64_t next = 16807 * lo - 2836 * hi;
        if (next < 0) next += 2147483647;
        word = static_cast<std::int32_t>(next);
        state_[static_cast<std::size_t>(i)] = word;
    }
    front_ = kSeparation;
    rear_ = 0;
    // The first 310 outputs are discarded, as the C library does.
    for (int i = 0; i < kDegree * 10; ++i) static_cast<void>(next());
}

int Random::next() {
    auto& front = state_[static_cast<std::size_t>(front_)];
    const std::uint32_t sum =
        static_cast<std::uint32_t>(front) + static_cast<std::uint32_t>(state_[static_cast<std::size_t>(rear_)]);
    front = static_cast<std::int32_t>(sum);
    front_ = front_ + 1 == kDegree ? 0 : front_ + 1;
    rear_ = rear_ + 1 == kDegree ? 0 : rear_ + 1;
    // The least random bit is dropped.
    return static_cast<int>(sum >> 1);
}

}  // namespace sampling
