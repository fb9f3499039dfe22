// What the whole-run fuzz targets print before aborting on a run that broke a rule.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace sampling::fuzz {

/// Prints the broken rule, the run's clock and its output, then aborts so that libFuzzer keeps the
/// input. The DIDES post-processing reseeds from the clock: the second replays it, under
/// faketime -f '@<date of that second>'.
[[noreturn]] inline void reportFinding(const std::string& problem,
                                       std::time_t clock,
                                       const std::string& out) {
    std::fprintf(stderr,
                 "finding: %s\nclock at the run: %lld s since the epoch\n--- output ---\n%s\n",
                 problem.c_str(),
                 static_cast<long long>(clock),
                 out.c_str());
    std::abort();
}

}  // namespace sampling::fuzz
