// Owns the progress line of a long run: on a terminal, standard error shows the stage and, while
// sampling, the iteration and the cost, rewritten in place and cleared at the end. Standard
// output and the files never see it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sampling {

class ProgressLine {
  public:
    /// Shown only when `enabled` (standard error is a terminal) and the run lasts about a second.
    ProgressLine(bool enabled, int capacity, double granularity);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    /// The stage now under way: a name that lives as long as the line.
    void stage(const char* name);
    /// While sampling: the prototypes made so far and the last cost recorded.
    void iteration(int k, double cost);
    /// Takes the line off the terminal before standard output writes there; it comes back at
    /// the next redraw.
    void clear();

  private:
    void draw();
    /// Takes a drawn line off; the caller holds the lock or has joined the painter.
    void erase();

    const int capacity_;
    const double granularity_;
    std::atomic<const char*> stage_{"reading"};
    std::atomic<int> iteration_{0};
    std::atomic<double> cost_{1e10};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread painter_;
};

}  // namespace sampling
