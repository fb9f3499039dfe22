"""The module and the command-line program run one code path: on the same data and settings
they must choose the same rows, with the same weights, radii, labels, histories and cost."""

import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import sampling
from conftest import FIXTURES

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


CASES = [
    pytest.param(fixture, granularity, method, start, seed, post,
                 id=f"{fixture}-{STEMS[method]}-{'random' if start else 'minima'}"
                 + ("" if seed is None else f"-seed{seed}") + ("-post" if post else ""))
    for fixture, granularity in FIXTURE_GRANULARITIES
    for method in range(3)
    for start in (True, False)
    for seed, post in ([(None, False), (5, False)] if start else [(None, False)])
    # The DIDES post-processing draws are fixed only by a seed.
] + [
    pytest.param("dides_post_processing", 0.05, 2, start, 5, True,
                 id=f"dides_post_processing-DIDES-{'random' if start else 'minima'}-seed5-post")
    for start in (True, False)
]


@pytest.mark.parametrize("fixture, granularity, method, random_start, seed, post", CASES)
def test_module_agrees_with_the_command_line(
    tmp_path, fixture, granularity, method, random_start, seed, post
):
    data_file = FIXTURES / fixture / "input" / "data.txt"
    shutil.copy(data_file, tmp_path / "data.txt")
    arguments = ["-i", str(int(random_start)), "-p", str(int(post))]
    if seed is not None:
        arguments += ["-r", str(seed)]
    stdout = run_binary(tmp_path, granularity, method, arguments)

    s = sampling.sample(
        np.loadtxt(data_file, ndmin=2),
        granularity,
        method=method,
        random_start=random_start,
        post_processing=post,
        seed=seed,
    )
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
