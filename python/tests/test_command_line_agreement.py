"""The module and the command-line program run one code path: on the same data and settings
they must choose the same rows, with the same weights, radii, labels, histories and cost."""

import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import sampling
from conftest import FIXTURES, integer_data

BINARY = os.environ.get("SAMPLING_BINARY")
pytestmark = pytest.mark.skipif(
    not BINARY, reason="SAMPLING_BINARY (the path of the built sampling program) is not set"
)

SUMMARY = re.compile(r"^Sampling done \w+\(([-0-9.]+)\):\((\d+),(\d+)\);(\d+),(\S+)$", re.M)
STEMS = ("PROTRAS", "DENDIS", "DIDES")

# Each fixture at a granularity that gives its data a few prototypes with every method.
FIXTURE_GRANULARITIES = [("clusters", 0.05), ("dendis_outlier", 0.2), ("dides_model_stop", 0.05)]


def run_binary(directory, granularity, method, arguments):
    done = subprocess.run(
        [BINARY, "data.txt", repr(granularity), str(method), "-w", "1", "-a", "1", "-s", "1",
         *arguments],
        cwd=directory,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def read_lines(path):
    with open(path) as stream:
        return stream.read().splitlines()


def history(path):
    """The values of a history file: "%lf" lines, then one empty line."""
    lines = read_lines(path)
    assert lines[-1] == ""
    return lines[:-1]


def agreement_case(fixture, granularity, method, cli, library, name):
    return pytest.param(fixture, granularity, method, cli, library,
                        id=f"{fixture}-{STEMS[method]}-{name}")


def start_settings(start, seed, post):
    """The command line's -i, -p and -r words and the module's keywords for one start."""
    cli = ["-i", str(int(start)), "-p", str(int(post))]
    # Unseeded, the command line draws as after seed 1.
    cli += [] if seed is None else ["-r", str(seed)]
    # The library redraws a draw that lands on a row already chosen, as -u 1 asks.
    cli += ["-u", "1"] if post else []
    library = dict(random_start=start, post_processing=post, seed=1 if seed is None else seed)
    name = ("random" if start else "minima") + ("-unseeded" if seed is None else f"-seed{seed}")
    return cli, library, name + ("-post" if post else "")


CASES = [
    agreement_case(fixture, granularity, method, *start_settings(start, seed, post))
    for fixture, granularity in FIXTURE_GRANULARITIES
    for method in range(3)
    for start in (True, False)
    for seed, post in ([(None, False), (5, False)] if start else [(None, False)])
    # The DIDES post-processing draws are fixed only by a seed.
] + [
    agreement_case("dides_post_processing", 0.05, 2, *start_settings(start, 5, True))
    for start in (True, False)
] + [
    # A number of prototypes is the command line's capacity (-k) at granularity 0.
    agreement_case(fixture, 0.0, method, ["-k", str(k), "-r", "3"],
                   dict(granularity=None, n_prototypes=k, seed=3), f"n_prototypes{k}")
    for fixture, k in [("clusters", 6), ("dides_model_stop", 25)]
    for method in range(3)
] + [
    # Both: the capacity or the granularity, whichever ends the run first.
    agreement_case("clusters", 0.05, method, ["-k", "4", "-r", "8"],
                   dict(n_prototypes=4, seed=8), "granularity-and-n_prototypes4")
    for method in range(3)
] + [
    # Every column by default: the command line's -c 0.
    agreement_case(fixture, granularity, method, ["-c", "0", "-r", "2"], dict(seed=2),
                   "all-columns")
    for fixture, granularity in [("twelve_columns", 0.05), ("hundred_columns", 0.2)]
    for method in range(3)
] + [
    agreement_case("wide", granularity, method, ["-c", "0", "-r", "2"], dict(seed=2),
                   "all-columns")
    for granularity in (0.3, 1.5)
    for method in range(3)
] + [
    # The largest seed the command line reads today, and random_state as the same keyword.
    agreement_case("clusters", 0.05, 0, ["-r", "2147483647"], dict(seed=2**31 - 1),
                   "seed-int-max"),
    agreement_case("clusters", 0.05, 2, ["-r", "12"], dict(random_state=12), "random_state"),
] + [
    # Draws that land on rows already chosen: redrawn by default, kept as they fall with
    # distinct_draws=False, as the command line keeps them by default.
    agreement_case("collide", 0.01, 2, ["-r", "1", "-u", "1"], dict(seed=1), "distinct-draws"),
    agreement_case("collide", 0.01, 2, ["-r", "1"], dict(seed=1, distinct_draws=False),
                   "repeated-draws"),
]

# Data made here where no fixture fits: integers, so that the text round trip is exact.
GENERATED = {
    "wide": integer_data(300, 14, seed=7, high=100),
    "collide": np.random.default_rng(0).normal(size=(500, 2)),
}


@pytest.mark.parametrize("fixture, granularity, method, cli, library", CASES)
def test_module_agrees_with_the_command_line(tmp_path, fixture, granularity, method, cli, library):
    data_file = tmp_path / "data.txt"
    if fixture in GENERATED:
        np.savetxt(data_file, GENERATED[fixture], fmt="%.17g")
    else:
        shutil.copy(FIXTURES / fixture / "input" / "data.txt", data_file)
    stdout = run_binary(tmp_path, granularity, method, cli)

    s = sampling.sample(np.loadtxt(data_file, ndmin=2), **{"granularity": granularity,
                                                              "method": method, **library})
    stem = STEMS[method]
    summary = SUMMARY.search(stdout)
    assert summary, stdout
    assert summary.group(2, 3, 4) == (str(s.n_rows), str(s.n_cols), str(len(s.indices)))
    assert summary.group(5) == "%lf" % s.cost

    index = [line.split("\t") for line in read_lines(tmp_path / f"index{stem}.txt")]
    assert [int(row) for row, _, _ in index] == s.indices.tolist()
    assert [int(weight) for _, weight, _ in index] == s.weights.tolist()
    assert [radius for _, _, radius in index] == ["%lf" % r for r in s.radii]
    assert [int(line) for line in read_lines(tmp_path / f"assign{stem}.txt")] == s.labels.tolist()
    assert read_lines(tmp_path / f"out{stem}.txt") == [
        "".join("%6.4lf\t" % v for v in row) for row in s.prototypes
    ]
    for name, values in (("dmax", s.dmax), ("dav", s.dav), ("Cost", s.costs)):
        assert history(tmp_path / f"{name}{stem}.txt") == ["%lf" % v for v in values], name


@pytest.mark.parametrize("distinct, repeats", [(True, False), (False, True)])
def test_distinct_draws_never_hold_a_row_twice(distinct, repeats):
    s = sampling.sample(GENERATED["collide"], 0.01, method="dides", seed=1,
                        distinct_draws=distinct)
    assert (len(set(s.indices.tolist())) < len(s.indices)) == repeats
    np.testing.assert_array_equal(np.bincount(s.labels, minlength=len(s.indices)), s.weights)
