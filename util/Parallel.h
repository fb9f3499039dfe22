// Owns the worker threads of a run: a fixed team that the caller joins for each job. Jobs hand out
// their tasks in any order; the callers make the outcome independent of it (each task writes its
// own part, the parts are combined in a fixed order afterwards).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/Matrix.h"
#include "util/MemoryHints.h"

namespace sampling {

class WorkerTeam;

/// The team of `setting` threads (0: one per core; at most 256), or none when that is one.
[[nodiscard]] std::shared_ptr<WorkerTeam> TeamFor(int setting);

class WorkerTeam {
  public:
    /// A team of `threads` in all, the caller included: threads - 1 workers.
    explicit WorkerTeam(int threads);
    ~WorkerTeam();
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    [[nodiscard]] int size() const { return static_cast<int>(workers_.size()) + 1; }

    /// Calls task(i) for every i in 0..count-1, spread over the team, and returns once all have
    /// run. The first exception a task throws is thrown here once the others have ended.
    template <class Task>
    void forEach(int count, Task&& task) {
        if (count <= 0) return;
        if (workers_.empty() || count == 1) {
            waitDetached();
            for (int i = 0; i < count; ++i) task(i);
            return;
        }
        run(count, &task, [](void* context, int i) { (*static_cast<Task*>(context))(i); });
    }

    /// Calls task(m) once for each member m of the team, 0 being the caller, each on that member:
    /// what a member's task changes in one job stays in its caches for its task in the next.
    /// Returns once all have run; exceptions as forEach.
    template <class Task>
    void forEachMember(Task&& task) {
        if (workers_.empty()) {
            waitDetached();
            task(0);
            return;
        }
        run(size(), &task, [](void* context, int m) { (*static_cast<Task*>(context))(m); }, true);
    }

    /// Starts task(i) for every i in 0..count-1 on the workers and returns at once, the caller
    /// going on meanwhile: `task` must outlive the job. waitDetached() ends it, and so does every
    /// later job before it starts. Without workers, the tasks all wait for waitDetached().
    template <class Task>
    void startDetached(int count, Task& task) {
        if (count <= 0) return;
        run(count, &task, [](void* context, int i) { (*static_cast<Task*>(context))(i); }, false,
            true);
    }

    /// Makes the detached job's tasks that no worker has taken yet, if any, and returns once the
    /// job has ended; the first exception one of its tasks threw is thrown here.
    void waitDetached();

  private:
    using Call = void (*)(void*, int);
    void run(int count, void* context, Call call, bool byMember = false, bool detached = false);
    void awaitWorkers();
    void work(int member);
    void take(int member);
    void stop();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The job in hand, set under the mutex before its generation is published.
    void* context_ = nullptr;
    Call call_ = nullptr;
    int count_ = 0;
    bool byMember_ = false;  // each member calls its own task, task m
    bool detached_ = false;  // the job in hand is not waited for by its caller yet
    std::atomic<int> next_{0};
    std::atomic<std::size_t> generation_{0};
    std::atomic<int> busy_{0};  // workers still on the current job
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;
};

/// A job that a team's workers make while its caller goes on, and what the caller then does with
/// its outcome. It is waited for at finish(), and when it goes: its task never outlives what it
/// works on.
class DetachedJob {
  public:
    DetachedJob() = default;
    // A copy has no job: what a job works on is copied only once it has ended.
    DetachedJob(const DetachedJob& /*other*/) noexcept {}
    DetachedJob& operator=(const DetachedJob& other) noexcept {
        if (this != &other) finishQuietly();
        return *this;
    }
    // A job in flight is never moved: it is waited for first.
    DetachedJob(DetachedJob&& other) noexcept { other.finishQuietly(); }
    DetachedJob& operator=(DetachedJob&& other) noexcept {
        finishQuietly();
        other.finishQuietly();
        return *this;
    }
    ~DetachedJob() { finishQuietly(); }

    /// Starts task(i) for every i in 0..count-1 on `team`'s workers, once the last job has
    /// ended; `then` runs at finish().
    void start(WorkerTeam& team,
               int count,
               std::function<void(int)> task,
               std::function<void()> then) {
        finish();
        task_ = std::move(task);
        then_ = std::move(then);
        team_ = &team;
        team.startDetached(count, task_);
    }

    [[nodiscard]] bool pending() const { return team_ != nullptr; }

    /// Waits for the job, if any, and calls its `then`; a task's exception is thrown here.
    void finish() {
        if (team_ == nullptr) return;
        std::exchange(team_, nullptr)->waitDetached();
        task_ = nullptr;
        if (const std::function<void()> then = std::exchange(then_, nullptr)) then();
    }

  private:
    // Waits for the job alone: what it made goes with its owner.
    void finishQuietly() noexcept {
        try {
            if (team_ != nullptr) std::exchange(team_, nullptr)->waitDetached();
        } catch (...) {
            // Only the job's end matters here: its failure goes with it.
        }
        task_ = nullptr;
        then_ = nullptr;
    }

    WorkerTeam* team_ = nullptr;
    std::function<void(int)> task_;
    std::function<void()> then_;
};

/// Rows enough to be worth a thread's while, for the passes that share rows out in parts.
inline constexpr std::size_t kRowsPerPart = 16384;

/// The length of the ranges ForEachRange cuts 0..count-1 into for `parts` (at least 1).
[[nodiscard]] inline std::size_t RangeLength(std::size_t count, std::size_t parts) {
    return parts <= 1 ? count : (count + parts - 1) / parts;
}

/// Splits 0..count-1 into at most `parts` contiguous ranges of RangeLength (the last one
/// shorter) and calls range(part, begin, end) for each, over the team when there is one. Returns
/// the number of ranges.
template <class Range>
std::size_t ForEachRange(WorkerTeam* team, std::size_t count, std::size_t parts, Range&& range) {
    if (count == 0) return 0;
    if (team == nullptr || team->size() == 1 || parts <= 1) {
        range(std::size_t{0}, std::size_t{0}, count);
        return 1;
    }
    const std::size_t step = RangeLength(count, parts);
    const std::size_t tasks = (count + step - 1) / step;
    team->forEach(static_cast<int>(tasks), [&](int t) {
        const std::size_t begin = static_cast<std::size_t>(t) * step;
        range(static_cast<std::size_t>(t), begin, begin + step < count ? begin + step : count);
    });
    return tasks;
}

/// Arrays from this size on start on huge pages: a page fault for every 4 KiB of them costs more
/// than filling them.
inline constexpr std::size_t kHugeFrom = std::size_t{4} << 20;

/// `values` made `count` copies of `value`. Many of them are written over `team` when there is
/// one, so that its threads take the fresh pages at once: for vectors whose allocator leaves
/// the elements it makes unset (BlockAllocator), which are then written once.
template <class Values>
void AssignLarge(Values& values,
                 std::size_t count,
                 const typename Values::value_type& value,
                 WorkerTeam* team = nullptr) {
    using T = typename Values::value_type;
    if (count * sizeof(T) >= kHugeFrom && values.capacity() < count) {
        Values fresh;
        fresh.reserve(count);
        AdviseHugePages(fresh.data(), count * sizeof(T));
        values.swap(fresh);
    }
    WorkerTeam* const filling = count >= kRowsPerPart ? team : nullptr;
    if (filling == nullptr) {
        values.assign(count, value);
        return;
    }
    values.resize(count);
    const auto fill = [&](std::size_t, std::size_t begin, std::size_t end) {
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(begin),
                  values.begin() + static_cast<std::ptrdiff_t>(end),
                  value);
    };
    ForEachRange(filling, count, static_cast<std::size_t>(filling->size()), fill);
}

}  // namespace sampling
