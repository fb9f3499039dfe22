// Owns what the command line does on SIGINT, SIGTERM and SIGHUP: the run's temporary files are
// removed and the program ends with status 128 + the signal's number. A signal its parent had
// set to be ignored (nohup) stays ignored. The library installs nothing of the kind.
#pragma once

namespace sampling {

/// Blocks the three signals in this thread and every thread started after it, and starts the
/// thread that waits for them. Call it first in main, before any other thread starts. Should
/// that thread not start, the signals keep their usual effect.
void HandleTerminationSignals();

}  // namespace sampling
