// Owns the one code path from a standardised matrix to a run's result: the chosen method, the
// prototypes' rows and values, the final cost with each row's nearest prototype, and the
// histories. The command line and the library both run through it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Esclave2.h"
#include "engine/FinalCost.h"
#include "util/Distance.h"
#include "util/Matrix.h"

namespace sampling {

/// The settings of one run over standardised data.
struct RunSettings {
    int method = 0;                      ///< 0 PROTRAS, 1 DENDIS, 2 DIDES
    double granularity = 0.01;           ///< handed to the method
    Options options = {1, 1, 0};         ///< -p, -i, -s
    int capacity = kPrototypeCapacity;   ///< most prototypes the method may select
    std::optional<std::string> savePrefix;  ///< where the histories go when options[2] is 1
    bool keepHistories = false;          ///< hand the histories out in the outcome
    /// Told of the stage under way ("sampling", then "final cost"), when set; the iterations
    /// go to control.progress.
    std::function<void(const char*)> stage;
    /// The seed, cancellation, threads, progress and row weights (for `rows` rows), handed to
    /// the method as they are.
    RunControl control;
};

/// What one run found.
struct RunOutcome {
    int prototypeCount = 0;          ///< k
    std::vector<int> prototypeRows;  ///< [k] each prototype's row
    Matrix prototypes;               ///< rows 0..k-1: the prototypes' standardised values
    FinalCost final;                 ///< the final cost, each row's prototype, counts and radii
    Histories histories;             ///< the first k entries, when asked for
    Stop stoppedBy = Stop::none;     ///< why the traversal ended
    std::vector<std::string> unwritten;  ///< history files that could not be written
};

/// Runs the method on the first `rows` rows and `cols` columns of the standardised `data`
/// (rows >= 1, cols >= 1) and scores the prototypes it returns. Throws Cancelled when stopped.
[[nodiscard]] RunOutcome RunSampling(const Matrix& data,
                                     int rows,
                                     int cols,
                                     const RunSettings& settings);

}  // namespace sampling
