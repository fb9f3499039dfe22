#!/usr/bin/env python3
"""The two-level Dask sample against the one-machine run: quality, then speed.

    python bench/dask_bench.py [--make-data build/bench/make_data] [--rounds 1]
        [--quality-workers 8] [--speed-workers 4 8] [--speed-rows 10000000]
        [--skip-quality] [--skip-speed]

Quality: on 100000 x 10 and 1000000 x 10 Gaussian blobs with 1% uniform noise (written by
`make_data blobs N 10 1` when --make-data names it, else made the same way in numpy with other
values), every method is run by sampling.dask.sample in 4 and 16 partitions (PROTRAS also with
half the granularity in the partitions), and by sampling.sample on the whole data with capacity
= the two-level prototype count (granularity 0 for PROTRAS and DIDES, which then run to that
count; DENDIS keeps its granularity, so its count may be lower). Both samples are scored alike
on all rows, with sampling.sample's cost: each row joins its nearest prototype, a prototype's
radius is its farthest row's distance, and the cost is the mean over the rows of their
prototype's radius (standardised with the global statistics).

Speed: 10 million x 10 blobs, made on the workers in 16 partitions and held in their memory,
sampled by sampling.dask.sample on a LocalCluster of 4 and of 8 worker processes (one thread
each), against sampling.sample with one thread per core on the same data gathered in this
process. Wall times with time.perf_counter; the ratio is one-machine time / two-level time.

Needs dask[distributed], pandas and the built package on PYTHONPATH; the timings are as noisy
as the machine is busy. The columns: "first" the partitions' granularity, "reported" the
two-level sample's own cost, "on rows" its cost on all rows, "one" the one-machine run's cost
on all rows, "ratio" on rows / one, and the wall seconds of both runs.
"""

from __future__ import annotations

import argparse
import os
import platform
import subprocess
import time

import numpy as np

import dask.array as da
from dask.distributed import Client, LocalCluster

import sampling
import sampling.dask

# Per method: the granularity of both levels, chosen for a few hundred prototypes on the blobs.
RUNS = {"protras": 1.0, "dendis": 0.01, "dides": 0.005}
# The quality runs: method, granularity, partition granularity (None = the same); PROTRAS also
# with a finer first level, which brings the cost on the rows nearer the granularity.
QUALITY_RUNS = [("protras", 1.0, None), ("protras", 1.0, 0.5), ("dendis", 0.01, None),
                ("dides", 0.005, None)]
CENTRES = 20
SCORE_ROWS = 65536


def blobs(rows: int, cols: int, seed: int) -> np.ndarray:
    """make_data's blobs in numpy: 20 centres in [-10, 10), unit Gaussians, 1% uniform noise."""
    generator = np.random.default_rng(seed)
    centres = generator.uniform(-10, 10, size=(CENTRES, cols))
    X = centres[generator.integers(0, CENTRES, size=rows)] + generator.normal(size=(rows, cols))
    noise = generator.random(rows) < 0.01
    X[noise] = generator.uniform(-10, 10, size=(int(noise.sum()), cols))
    return X


def read_blobs(make_data: str | None, rows: int) -> tuple[np.ndarray, str]:
    if make_data is None:
        return blobs(rows, 10, 1), "numpy blobs"
    import pandas as pd

    text = subprocess.run(
        [make_data, "blobs", str(rows), "10", "1"], check=True, capture_output=True
    ).stdout
    from io import BytesIO

    X = pd.read_csv(BytesIO(text), sep=" ", header=None, dtype=np.float64).to_numpy()
    return np.ascontiguousarray(X), "make_data blobs"


def score(X: np.ndarray, mean: np.ndarray, std: np.ndarray, prototypes: np.ndarray) -> float:
    """sampling.sample's cost of the prototypes on all rows, each row at its nearest one."""
    k = len(prototypes)
    radius, size = np.zeros(k), np.zeros(k, dtype=np.int64)
    squares = (prototypes * prototypes).sum(axis=1)
    for start in range(0, len(X), SCORE_ROWS):
        Z = X[start:start + SCORE_ROWS] - mean
        Z = np.divide(Z, std, out=np.zeros_like(Z), where=std != 0)
        # The expansion picks the nearest; the distance itself is taken directly.
        label = np.argmin(squares[None, :] - 2.0 * Z @ prototypes.T, axis=1)
        distance = np.sqrt(((Z - prototypes[label]) ** 2).sum(axis=1))
        np.maximum.at(radius, label, distance)
        size += np.bincount(label, minlength=k)
    return float((size * radius).sum() / len(X))


def quality(client: Client, X: np.ndarray, name: str) -> None:
    print(f"\nquality: {name}, {X.shape[0]} x {X.shape[1]}")
    print(f"{'method':8} {'first':>5} {'parts':>5} {'k':>5} {'reported':>9} {'on rows':>9} "
          f"{'k one':>6} {'one':>9} {'ratio':>6} {'two s':>6} {'one s':>6}")
    for method, granularity, partition_granularity in QUALITY_RUNS:
        first = granularity if partition_granularity is None else partition_granularity
        for parts in (4, 16):
            data = client.persist(da.from_array(X, chunks=(-(-len(X) // parts), -1)))
            started = time.perf_counter()
            two = sampling.dask.sample(data, granularity, method, partition_granularity=first,
                                       seed=1, client=client)
            two_seconds = time.perf_counter() - started
            k = len(two.indices)
            started = time.perf_counter()
            one = sampling.sample(
                X, 0.0 if method in ("protras", "dides") else granularity, method=method, seed=1,
                max_rows=0, max_cols=0, capacity=k, threads=0, mean=two.mean, std=two.std,
            )
            one_seconds = time.perf_counter() - started
            two_cost = score(X, two.mean, two.std, two.prototypes)
            one_cost = score(X, two.mean, two.std, one.prototypes)
            print(f"{method:8} {first:5g} {parts:5d} {k:5d} {two.cost:9.4f} {two_cost:9.4f} "
                  f"{len(one.indices):6d} {one_cost:9.4f} {two_cost / one_cost:6.3f} "
                  f"{two_seconds:6.2f} {one_seconds:6.2f}")
            del data


def block_of_blobs(block: np.ndarray, block_id=None, seed: int = 1) -> np.ndarray:
    # The same centres in every block; each block its own rows, from its own stream.
    centres = np.random.default_rng(seed).uniform(-10, 10, size=(CENTRES, block.shape[1]))
    generator = np.random.default_rng([seed, block_id[0]])
    rows, cols = block.shape
    X = centres[generator.integers(0, CENTRES, size=rows)] + generator.normal(size=(rows, cols))
    noise = generator.random(rows) < 0.01
    X[noise] = generator.uniform(-10, 10, size=(int(noise.sum()), cols))
    return X


def speed(rows: int, worker_counts, rounds: int) -> None:
    parts = 16
    shape, chunks = (rows, 10), (-(-rows // parts), 10)
    print(f"\nspeed: {rows} x 10 blobs in {parts} partitions, best of {rounds}")
    print(f"{'method':8} {'workers':>7} {'k':>5} {'two s':>7} {'one s':>7} {'one/two':>8}")
    one_seconds, X = {}, None
    for workers in worker_counts:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            data = da.empty(shape, chunks=chunks).map_blocks(block_of_blobs, dtype=np.float64)
            data = client.persist(data)
            client.wait_for_workers(workers)
            if X is None:
                X = data.compute()
            for method, granularity in RUNS.items():
                best, found = np.inf, None
                for _ in range(rounds):
                    started = time.perf_counter()
                    found = sampling.dask.sample(data, granularity, method, seed=1, client=client)
                    best = min(best, time.perf_counter() - started)
                k = len(found.indices)
                if method not in one_seconds:
                    one_seconds[method] = one_machine(X, method, granularity, k, rounds)
                print(f"{method:8} {workers:7d} {k:5d} {best:7.2f} {one_seconds[method]:7.2f} "
                      f"{one_seconds[method] / best:8.2f}")
            del data


def one_machine(X, method, granularity, k, rounds) -> float:
    best = np.inf
    for _ in range(rounds):
        started = time.perf_counter()
        sampling.sample(
            X, 0.0 if method in ("protras", "dides") else granularity, method=method, seed=1,
            max_rows=0, max_cols=0, capacity=k, threads=0,
        )
        best = min(best, time.perf_counter() - started)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--make-data", help="the make_data program (else numpy blobs)")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--quality-workers", type=int, default=8)
    parser.add_argument("--speed-workers", type=int, nargs="+", default=[4, 8])
    parser.add_argument("--speed-rows", type=int, default=10_000_000)
    parser.add_argument("--skip-quality", action="store_true")
    parser.add_argument("--skip-speed", action="store_true")
    arguments = parser.parse_args()
    print(f"{platform.platform()}, {os.cpu_count()} cores, sampling {sampling.__version__}")
    print("granularities: " + ", ".join(f"{m} {g}" for m, g in RUNS.items()))
    if not arguments.skip_quality:
        with LocalCluster(n_workers=arguments.quality_workers, threads_per_worker=1,
                          processes=True, dashboard_address=":0") as cluster:
            client = Client(cluster)
            for rows in (100_000, 1_000_000):
                X, name = read_blobs(arguments.make_data, rows)
                quality(client, X, name)
            client.close()
    if not arguments.skip_speed:
        speed(arguments.speed_rows, arguments.speed_workers, arguments.rounds)


if __name__ == "__main__":
    main()
