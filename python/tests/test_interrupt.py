import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import child_environment

# A run of minutes: 200000 rows of 100 columns (too many for the distance pruning to help), no
# cost low enough to stop, and a capacity kept to 5000 since the run holds capacity^2 distances.
# A signal that waited for the run's end would therefore overrun the guard below by far.
LONG_RUN = textwrap.dedent(
    """
    import numpy as np, sampling
    X = np.random.default_rng(1).normal(size=(200000, 100))
    print("ready", flush=True)
    sampling.sample(X, 0.0, max_rows=0, max_cols=0, capacity=5000)
    print("finished", flush=True)
    """
)


@pytest.mark.skipif(sys.platform == "win32", reason="SIGINT is a POSIX signal")
def test_ctrl_c_stops_a_run_with_keyboard_interrupt():
    child = subprocess.Popen(
        [sys.executable, "-c", LONG_RUN],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=child_environment(),
    )
    try:
        assert child.stdout.readline() == "ready\n"
        try:
            child.communicate(timeout=0.5)
            pytest.fail("the run ended before the signal")
        except subprocess.TimeoutExpired:
            pass
        child.send_signal(signal.SIGINT)
        # A hang guard, not a speed test: the whole run would take minutes.
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert "finished" not in out
    assert child.returncode != 0
    assert err.rstrip().splitlines()[-1] == "KeyboardInterrupt"
