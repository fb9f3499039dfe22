#!/usr/bin/env python3
"""Times sampling.sample against what a Python user would otherwise reach for.

    python bench/python_peers.py [--rows 100000] [--rounds 5] [--data FILE] [--binary PATH]

On 100000 x 10 Gaussian blobs with 1% uniform noise (made like bench/MakeData.cpp's "blobs", or
read from FILE, e.g. one written by `make_data blobs 100000 10 1`), it times in interleaved
rounds, with time.perf_counter, and prints the medians of:

- sampling.sample with PROTRAS to the capacity (1999 prototypes), one thread and one per core,
  and with DIDES at granularity 0, which is the plain farthest-first traversal;
- the command line on the same data as a text file, the whole process, and its run with nothing
  to sample (granularity 1e300: reading, standardising and writing only);
- sklearn.cluster.kmeans_plusplus, fpsample's farthest-point sampling (exact variants) and a
  plain numpy farthest-first traversal, all on the standardised data.

The quality column is the mean distance of the rows to their nearest chosen row, on the
standardised data, the same measure for every method. A check then compares DIDES's traversal
with fpsample and with the numpy traversal row by row.

The peers are only for this benchmark; they are not dependencies of the package:
    python3 -m venv /tmp/peers
    /tmp/peers/bin/pip install numpy scikit-learn fpsample matplotlib pybind11
    /tmp/peers/bin/pip install .
"""

from __future__ import annotations

import argparse
import itertools
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import sampling

CAPACITY = 1999
# The bucket variants of fpsample refuse more than 8 columns; their tree height for a large
# workload, as the package's documentation advises.
BUCKET_MAX_COLS = 8
BUCKET_HEIGHT = 9
# Seconds between two timed runs.
PAUSE = 0.3


def optional(name):
    try:
        return __import__(name)
    except ImportError:
        return None


fpsample = optional("fpsample")
sklearn_cluster = None
if optional("sklearn") is not None:
    from sklearn import cluster as sklearn_cluster


# --- data -------------------------------------------------------------------------------------


def blobs(rows: int, cols: int, seed: int) -> np.ndarray:
    """20 Gaussian blobs (unit deviation, centres uniform in [-10, 10]) and 1% uniform noise,
    the shape of make_data's "blobs" (not its exact values: that uses C++'s generators)."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10.0, 10.0, size=(20, cols))
    noise = rng.uniform(size=rows) < 0.01
    data = centres[rng.integers(0, 20, size=rows)] + rng.normal(size=(rows, cols))
    data[noise] = rng.uniform(-10.0, 10.0, size=(int(noise.sum()), cols))
    return data


def prepare_data(args, work: Path):
    """The text file the command line reads and the same values as a float64 matrix."""
    path = work / "data.txt"
    if args.data:
        # The first rows copied verbatim, so the command line reads exactly what numpy reads.
        with open(args.data) as source, open(path, "w") as target:
            target.writelines(itertools.islice(source, args.rows))
    else:
        np.savetxt(path, blobs(args.rows, args.cols, args.seed), fmt="%.6f")
    # Read back from the text, not kept from memory: both sides then see the same doubles.
    data = np.loadtxt(path, ndmin=2)
    return path, data


def standardised(data: np.ndarray, mean: np.ndarray, std: np.ndarray) -> np.ndarray:
    """(x - mean) / std per value, 0 in a constant column: the run's own arithmetic."""
    centred = data - mean
    return np.divide(centred, std, out=np.zeros_like(centred), where=std != 0)


# --- quality ----------------------------------------------------------------------------------


def mean_nearest_distance(z: np.ndarray, chosen: np.ndarray) -> float:
    """The mean over the rows of the distance to their nearest chosen row."""
    points = z[np.asarray(chosen, dtype=np.int64)]
    try:
        from scipy.spatial import cKDTree

        distances, _ = cKDTree(points).query(z, k=1)
        return float(distances.mean())
    except ImportError:
        squares = (points * points).sum(axis=1)
        total = 0.0
        for begin in range(0, len(z), 4096):
            block = z[begin : begin + 4096]
            d2 = (block * block).sum(axis=1)[:, None] + squares[None, :] - 2.0 * block @ points.T
            total += np.sqrt(np.maximum(d2.min(axis=1), 0.0)).sum()
        return total / len(z)


# --- the exact referee --------------------------------------------------------------------------


def row_distances(columns: np.ndarray, row: int) -> np.ndarray:
    """Euclidean distances of every row to one row, the squares added column by column in
    index order like the tool, so equal distances come out bit-equal."""
    total = np.zeros(columns.shape[1])
    for column in columns:
        difference = column - column[row]
        total += difference * difference
    return np.sqrt(total)


def first_row_near_minima(z: np.ndarray) -> int:
    """The tool's deterministic start: the row nearest to the vector of column minima, the lowest
    row among equals."""
    columns = np.ascontiguousarray(z.T)
    total = np.zeros(len(z))
    for column in columns:
        difference = column - column.min()
        total += difference * difference
    return int(np.argmin(np.sqrt(total)))


def farthest_first(z: np.ndarray, count: int, start: int, tool_ties: bool = True) -> np.ndarray:
    """Plain farthest-first traversal, O(N x count): the next row is the one farthest from its
    nearest chosen row; it stops early when every row coincides with a chosen one.

    Among rows at the largest distance the tool takes the cluster (rows sharing a nearest chosen
    row, a row staying with the earlier one on equal distances) of the lowest such row, and in it
    the highest such row; tool_ties=False takes the lowest row instead (np.argmax's first)."""
    columns = np.ascontiguousarray(z.T)
    chosen = [start]
    nearest = row_distances(columns, start)
    owner = np.zeros(len(z), dtype=np.int64)
    while len(chosen) < count:
        best = int(np.argmax(nearest))
        if nearest[best] <= 0.0:
            break
        if tool_ties:
            tied = np.flatnonzero((nearest == nearest[best]) & (owner == owner[best]))
            best = int(tied[-1])
        chosen.append(best)
        distances = row_distances(columns, best)
        if tool_ties:
            closer = distances < nearest
            nearest[closer] = distances[closer]
            owner[closer] = len(chosen) - 1
        else:
            np.minimum(nearest, distances, out=nearest)
    return np.asarray(chosen, dtype=np.int64)


# --- timed runs -------------------------------------------------------------------------------


class Binary:
    """The command line, run in a directory of its own on a link to the data file, on all its
    columns as sampling.sample takes them."""

    def __init__(self, path: Path, data: Path, work: Path):
        self.path = str(path)
        self.directory = work / "binary"
        self.directory.mkdir()
        (self.directory / data.name).symlink_to(data)
        self.name = data.name

    def run(self, granularity: str) -> str:
        done = subprocess.run(
            [self.path, self.name, granularity, "0", "-i", "0", "-c", "0"],
            cwd=self.directory,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        if done.returncode != 0:
            raise RuntimeError(f"{self.path} failed:\n{done.stdout}")
        return done.stdout

    def prototypes(self) -> np.ndarray:
        return np.loadtxt(self.directory / "outPROTRAS.txt", ndmin=2)


def summary_count(output: str) -> int:
    """The prototype count of the line `Sampling done PROTAS(g):(rows,cols);k,cost`."""
    line = next(text for text in output.splitlines() if text.startswith("Sampling done"))
    return int(line.rsplit(";", 1)[1].split(",")[0])


def build_runs(args, data, z, binary):
    """name -> a call returning the rows it chose, or for the command line its output."""
    start = first_row_near_minima(z)
    runs = {
        "sampling.sample protras": lambda: sampling.sample(
            data, 0.0, method="protras", random_start=False, threads=1
        ).indices,
        "sampling.sample protras threads=0": lambda: sampling.sample(
            data, 0.0, method="protras", random_start=False, threads=0
        ).indices,
        "sampling.sample dides g=0 (plain FFT)": lambda: sampling.sample(
            data, 0.0, method="dides", random_start=False, post_processing=False, threads=1
        ).indices,
    }
    if binary is not None:
        runs["binary PROTRAS (whole process)"] = lambda: binary.run("0")
        runs["binary rest (I/O only, 1e300)"] = lambda: binary.run("1e300")
    if sklearn_cluster is not None:
        runs["sklearn kmeans_plusplus"] = lambda: sklearn_cluster.kmeans_plusplus(
            z, CAPACITY, random_state=0
        )[1]
    if fpsample is not None:
        runs["fpsample.fps_sampling"] = lambda: fpsample.fps_sampling(z, CAPACITY, start_idx=start)
        bucket_cols = min(z.shape[1], BUCKET_MAX_COLS)
        runs[f"fpsample.bucket_fps_kdline (first {bucket_cols} cols)"] = (
            lambda: fpsample.bucket_fps_kdline_sampling(
                z[:, :bucket_cols], CAPACITY, h=BUCKET_HEIGHT, start_idx=start
            )
        )
    if not args.no_numpy:
        runs["numpy farthest-first"] = lambda: farthest_first(z, CAPACITY, start, tool_ties=False)
    return runs


def time_rounds(runs, rounds):
    """Every run once per round; the starting run moves by one each round so that no run always
    follows the same neighbour."""
    names = list(runs)
    seconds = {name: [] for name in names}
    results = {}
    for round_number in range(rounds):
        order = names[round_number % len(names) :] + names[: round_number % len(names)]
        for name in order:
            # BLAS and OpenMP workers spin for a while after a call: let them settle first.
            time.sleep(PAUSE)
            begin = time.perf_counter()
            result = runs[name]()
            seconds[name].append(time.perf_counter() - begin)
            results[name] = result
        print(f"  round {round_number + 1}/{rounds} done", file=sys.stderr, flush=True)
    return seconds, results


# --- the check --------------------------------------------------------------------------------


def compare(name: str, found, reference, z: np.ndarray) -> str:
    found = np.asarray(found, dtype=np.int64)
    reference = np.asarray(reference, dtype=np.int64)
    length = min(len(found), len(reference))
    same = found[:length] == reference[:length]
    if same.all() and len(found) == len(reference):
        return f"{name}: identical, all {length} rows in the same order"
    first = int(np.argmin(same)) if not same.all() else length
    overlap = len(set(found.tolist()) & set(reference.tolist()))
    # Repeated rows: another row holding the same values is the same point.
    points = bool(np.array_equal(z[found[:length]], z[reference[:length]]))
    return (
        f"{name}: {len(found)} vs {len(reference)} rows, same order up to position {first}, "
        f"{int(same.sum())} positions equal, {overlap} rows in common; "
        f"same points in the same order: {'yes' if points else 'no'}"
    )


def divergence(z: np.ndarray, found, reference) -> str:
    """At the first position where found leaves the referee, how far below the referee's largest
    distance the row found stands: a unit or so in the last place is a tie of exact arithmetic
    that rounding decided, about 1e-7 relative the resolution of float32."""
    found = np.asarray(found, dtype=np.int64)
    length = min(len(found), len(reference))
    differ = np.flatnonzero(found[:length] != reference[:length])
    if len(differ) == 0:
        return ""
    position = int(differ[0])
    columns = np.ascontiguousarray(z.T)
    nearest = row_distances(columns, int(reference[0]))
    for row in reference[1:position]:
        np.minimum(nearest, row_distances(columns, int(row)), out=nearest)
    largest = float(nearest.max())
    reached = float(nearest[found[position]])
    gap = (largest - reached) / np.spacing(largest)
    return (
        f"    at position {position}: row {int(found[position])} at {reached!r}, the referee's "
        f"row {int(reference[position])} at {largest!r} ({gap:.0f} float64 ulps, relative "
        f"{(largest - reached) / largest:.1e})"
    )


def check_traversal(data: np.ndarray, count: int) -> list[str]:
    lines = []
    run = sampling.sample(
        data, 0.0, method="dides", random_start=False, post_processing=False, capacity=count
    )
    z = standardised(data, run.mean, run.std)
    start = first_row_near_minima(z)
    lines.append(
        f"DIDES granularity 0, capacity {count}: {len(run.indices)} prototypes, first row "
        f"{int(run.indices[0])} (row nearest the column minima: {start})"
    )
    reference = farthest_first(z, count, start)
    lines.append(compare("  DIDES vs numpy referee", run.indices, reference, z))
    lines.append(divergence(z, run.indices, reference))
    model = sampling.sample(
        data, 0.0001, method="dides", random_start=False, post_processing=False, capacity=count
    )
    lines.append(
        compare(f"  DIDES granularity 0.0001 ({len(model.indices)} prototypes) vs referee",
                model.indices, reference[: len(model.indices)], z)
    )
    if fpsample is not None:
        found = fpsample.fps_sampling(z, count, start_idx=start)
        lines.append(compare("  fpsample.fps_sampling (float32) vs referee", found, reference, z))
        lines.append(divergence(z, found, reference))
        cols = min(z.shape[1], BUCKET_MAX_COLS)
        bucket = fpsample.bucket_fps_kdline_sampling(
            z[:, :cols], count, h=BUCKET_HEIGHT, start_idx=start
        )
        own = farthest_first(z[:, :cols], count, int(bucket[0]))
        lines.append(
            f"  fpsample.bucket_fps_kdline on the first {cols} columns, asked to start at row "
            f"{start}: starts at row {int(bucket[0])}"
        )
        lines.append(
            compare(f"    vs the referee on {cols} columns from that row", bucket, own, z[:, :cols])
        )
    return lines


def check_ties(seed: int) -> list[str]:
    """Integer data with many repeated rows: equal distances everywhere, so the tie rule shows."""
    rng = np.random.default_rng(seed)
    data = rng.integers(0, 5, size=(3000, 3)).astype(np.float64)
    distinct = len(np.unique(data, axis=0))
    run = sampling.sample(
        data, 0.0, method="dides", random_start=False, post_processing=False, capacity=CAPACITY
    )
    z = standardised(data, run.mean, run.std)
    reference = farthest_first(z, CAPACITY, first_row_near_minima(z))
    lowest = farthest_first(z, CAPACITY, int(reference[0]), tool_ties=False)
    lines = [f"Tie check: 3000 x 3 integers in 0..4 ({distinct} distinct rows)"]
    lines.append(compare("  DIDES vs numpy referee, the tool's rule", run.indices, reference, z))
    lines.append(divergence(z, run.indices, reference))
    lines.append(compare("  DIDES vs numpy, lowest row among equals", run.indices, lowest, z))
    if fpsample is not None:
        found = fpsample.fps_sampling(z, len(reference), start_idx=int(reference[0]))
        lines.append(compare("  fpsample.fps_sampling vs numpy, lowest row", found, lowest, z))
        lines.append(compare("  fpsample.fps_sampling vs tool's tie rule", found, reference, z))
    return lines


# --- report -----------------------------------------------------------------------------------


def versions() -> str:
    parts = [f"Python {platform.python_version()}", f"numpy {np.__version__}",
             f"sampling {sampling.__version__}"]
    for module in ("sklearn", "scipy", "fpsample"):
        found = optional(module)
        if found is not None:
            parts.append(f"{'scikit-learn' if module == 'sklearn' else module} "
                         f"{getattr(found, '__version__', '?')}")
    threads = optional("threadpoolctl")
    if threads is not None:
        pools = {f"{pool['internal_api']} {pool['num_threads']}"
                 for pool in threads.threadpool_info()}
        parts.append("thread pools: " + ", ".join(sorted(pools)))
    parts.append(f"{os.cpu_count()} cores")
    return "; ".join(parts)


def ratio_range(values) -> str:
    ordered = sorted(values)
    return f"{statistics.median(ordered):.3f} ({ordered[0]:.3f}-{ordered[-1]:.3f})"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--cols", type=int, default=10, help="columns of generated data")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1, help="seed of generated data")
    parser.add_argument("--data", help="a text data file instead of generated data")
    parser.add_argument("--binary", default=str(Path(__file__).resolve().parents[1] / "build" /
                                                "sampling"), help="the command line")
    parser.add_argument("--check-count", type=int, default=CAPACITY,
                        help="prototypes of the traversal check")
    parser.add_argument("--no-numpy", action="store_true",
                        help="leave the numpy traversal out of the timed runs")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="python_peers-") as scratch:
        work = Path(scratch)
        path, data = prepare_data(args, work)
        base = sampling.sample(data, 0.0, method="protras", random_start=False)
        z = standardised(data, base.mean, base.std)
        binary = None
        if Path(args.binary).is_file():
            binary = Binary(Path(args.binary), path, work)
        else:
            print(f"no command line at {args.binary}: its runs are left out", file=sys.stderr)

        runs = build_runs(args, data, z, binary)
        seconds, results = time_rounds(runs, args.rounds)

        source = args.data or f"generated blobs, seed {args.seed}"
        print(f"{data.shape[0]} x {data.shape[1]} ({source}), {args.rounds} interleaved rounds, "
              f"medians")
        print(versions())
        reference = statistics.median(seconds["sampling.sample protras"])
        quality_of = {}
        print(f"{'method':<44} {'median_s':>9} {'ratio':>8} {'protos':>7} {'mean_dist':>10}")
        for name, times in seconds.items():
            result = results[name]
            if name.startswith("binary"):
                count = summary_count(result)
                quality = quality_of["sampling.sample protras"] if count == CAPACITY else None
            else:
                count = len(result)
                quality = mean_nearest_distance(z, result)
            quality_of[name] = quality
            median = statistics.median(times)
            shown = "-" if quality is None else f"{quality:.4f}"
            print(f"{name:<44} {median:9.4f} {median / reference:8.2f} {count:7d} {shown:>10}")

        if binary is not None:
            # A run of its own: the timed rounds may have ended on the run with nothing to sample.
            printed = binary.run("0")
            prototypes = binary.prototypes()
            agree = prototypes.shape == base.prototypes.shape and bool(
                np.all(np.abs(prototypes - base.prototypes) <= 0.5e-4 + 1e-9))
            cost = float(next(text for text in printed.splitlines()
                              if text.startswith("Sampling done")).rsplit(",", 1)[1])
            agree = agree and abs(cost - base.cost) <= 0.5e-6 * max(1.0, abs(base.cost))
            print(f"\nThe command line's prototypes and cost equal sampling.sample's (to the "
                  f"decimals it prints): {'yes' if agree else 'NO'}")
            whole = seconds["binary PROTRAS (whole process)"]
            rest = seconds["binary rest (I/O only, 1e300)"]
            python = seconds["sampling.sample protras"]
            per_round = [p / (w - r) for p, w, r in zip(python, whole, rest) if w > r]
            print("Python call / (binary run - its I/O), per round, median (min-max): "
                  f"{ratio_range(per_round)}")
            print("Python call / binary whole run, per round: "
                  f"{ratio_range([p / w for p, w in zip(python, whole)])}")

        print()
        for line in check_traversal(data, args.check_count) + check_ties(args.seed):
            if line:
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
