#include "util/Parallel.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace sampling {
namespace {

// Jobs come in quick succession (two in each iteration of a traversal): a thread that has just
// finished one watches for the next for a while before it sleeps, so that waking it does not
// cost more than the job.
constexpr auto kWatchFor = std::chrono::microseconds(300);

// Calls ready() until it holds or the watch is over; true when it held.
template <class Ready>
bool watch(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kWatchFor;
    for (int spins = 0;; ++spins) {
        if (ready()) return true;
        if (spins % 64 == 63) {
            if (std::chrono::steady_clock::now() > until) return false;
            // A machine busy with other work gets the core back.
            std::this_thread::yield();
        }
    }
}

// The threads a setting asks for, at least one.
int threadsFor(int setting) {
    // More threads than this only wait for one another; the results never depend on the count.
    constexpr int kMostThreads = 256;
    if (setting > 0) return setting < kMostThreads ? setting : kMostThreads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(std::min<unsigned>(cores, kMostThreads)) : 1;
}

}  // namespace

std::shared_ptr<WorkerTeam> TeamFor(int setting) {
    const int threads = threadsFor(setting);
    return threads > 1 ? std::make_shared<WorkerTeam>(threads) : nullptr;
}

WorkerTeam::WorkerTeam(int threads) {
    try {
        for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t] { work(t); });
    } catch (...) {
        // The workers already started must end before the team's members go.
        stop();
        throw;
    }
}

WorkerTeam::~WorkerTeam() { stop(); }

void WorkerTeam::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkerTeam::take(int member) {
    for (;;) {
        const int i = byMember_ ? member : next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        try {
            call_(context_, i);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            // The remaining tasks are given up.
            next_.store(count_, std::memory_order_relaxed);
        }
        if (byMember_) return;
    }
}

void WorkerTeam::run(int count, void* context, Call call, bool byMember, bool detached) {
    waitDetached();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        context_ = context;
        call_ = call;
        count_ = count;
        byMember_ = byMember;
        next_.store(0, std::memory_order_relaxed);
        busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
        failure_ = nullptr;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    if (detached) {
        detached_ = true;
        return;
    }
    take(0);
    awaitWorkers();
}

void WorkerTeam::waitDetached() {
    if (!detached_) return;
    detached_ = false;
    // The tasks no worker has taken yet are the caller's.
    take(0);
    awaitWorkers();
}

void WorkerTeam::awaitWorkers() {
    const auto finished = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    if (!watch(finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerTeam::work(int member) {
    std::size_t seen = 0;
    for (;;) {
        const auto called = [&] {
            return stopping_.load(std::memory_order_acquire) ||
                   generation_.load(std::memory_order_acquire) != seen;
        };
        if (!watch(called)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, called);
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        seen = generation_.load(std::memory_order_acquire);
        take(member);
        // The last one out tells the caller, who may be asleep.
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

}  // namespace sampling
