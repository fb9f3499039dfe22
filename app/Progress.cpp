#include "app/Progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sampling {
namespace {

constexpr auto kQuietFor = std::chrono::milliseconds(1000);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// SAMPLING_PROGRESS_DELAY_MS, whole milliseconds of up to seven digits, moves the first showing;
// anything else keeps the second. The line then redraws as often, up to every 200 ms.
std::chrono::milliseconds quietPeriod() {
    const char* const text = std::getenv("SAMPLING_PROGRESS_DELAY_MS");
    if (text == nullptr) return kQuietFor;
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 7 || std::strspn(text, "0123456789") != length) return kQuietFor;
    return std::chrono::milliseconds(std::atol(text));
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, int capacity, double granularity)
    : capacity_(capacity), granularity_(granularity) {
    if (!enabled) return;
    const auto quiet = quietPeriod();
    const auto redraw = std::clamp(quiet, std::chrono::milliseconds(1), kRedrawEvery);
    painter_ = std::thread([this, quiet, redraw] {
        std::unique_lock<std::mutex> lock(mutex_);
        // A short run ends before anything is shown.
        if (stop_.wait_for(lock, quiet, [this] { return stopping_; })) return;
        do {
            draw();
        } while (!stop_.wait_for(lock, redraw, [this] { return stopping_; }));
    });
}

ProgressLine::~ProgressLine() {
    if (!painter_.joinable()) return;
    {
        // Setting the flag under the lock keeps the painter from missing the wake-up between its
        // test and its wait.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    painter_.join();
    // A redraw may have come after the last clear: the line leaves with the run.
    erase();
}

void ProgressLine::clear() {
    if (!painter_.joinable()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    erase();
}

void ProgressLine::erase() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void ProgressLine::stage(const char* name) {
    // The iterations belong to the sampling stage alone.
    iteration_.store(0, std::memory_order_relaxed);
    stage_.store(name, std::memory_order_relaxed);
}

void ProgressLine::iteration(int k, double cost) {
    // The two stores are separate, so a redraw may pair a new count with the previous cost; this
    // affects the display alone.
    iteration_.store(k, std::memory_order_relaxed);
    cost_.store(cost, std::memory_order_relaxed);
}

void ProgressLine::draw() {
    const char* stage = stage_.load(std::memory_order_relaxed);
    const int k = iteration_.load(std::memory_order_relaxed);
    const double cost = cost_.load(std::memory_order_relaxed);
    if (k > 0) {
        std::fprintf(stderr,
                     "\r%s: %d of %d prototypes, cost %f (granularity %f)\033[K",
                     stage,
                     k,
                     capacity_,
                     cost >= 1e10 ? 0.0 : cost,
                     granularity_);
    } else {
        std::fprintf(stderr, "\r%s...\033[K", stage);
    }
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace sampling
