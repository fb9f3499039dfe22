import operator
import os
import signal
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import dask
import dask.array as da
import dask.dataframe as dd
import dask.distributed as distributed
import pandas as pd

import sampling
import sampling.dask
from conftest import child_environment, standardised

WORKERS = 3
FIELDS = ("indices", "weights", "radii", "prototypes", "dmax", "dav", "costs", "mean", "std")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(
        n_workers=WORKERS,
        threads_per_worker=1,
        processes=True,
        dashboard_address=":0",
        env={"PYTHONPATH": child_environment()["PYTHONPATH"]},
    ) as running:
        yield running


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster, set_as_default=False) as connected:
        yield connected


def blobs(rows, cols, seed):
    """Gaussian blobs around five centres: distinct rows, clusters of unequal sizes."""
    generator = np.random.default_rng(seed)
    centres = generator.uniform(-5, 5, size=(5, cols))
    return centres[generator.integers(0, 5, size=rows)] + generator.normal(size=(rows, cols))


X = blobs(600, 3, seed=1)


def same_sample(a, b, labels=True):
    for name in FIELDS:
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    if labels:
        np.testing.assert_array_equal(np.asarray(a.labels), np.asarray(b.labels), err_msg="labels")
    assert a.cost == b.cost


def scale(client, cluster, workers):
    cluster.scale(workers)
    deadline = time.monotonic() + 60
    while len(client.scheduler_info()["workers"]) != workers:
        assert time.monotonic() < deadline, f"the cluster did not reach {workers} workers"
        time.sleep(0.1)


def partition_seed(seed, number):
    # The documented derivation: SeedSequence(seed).spawn(...)[number], one 32-bit word.
    child = np.random.SeedSequence(seed).spawn(number + 1)[number]
    return int(child.generate_state(1, np.uint32)[0])


def two_levels_by_hand(X, chunks, granularity, method, partition_granularity, mean, std):
    """The two-level sample spelled out with one-machine runs given the global statistics."""
    rows, weights, start = [], [], 0
    for number, size in enumerate(chunks):
        first = sampling.sample(
            X[start:start + size], partition_granularity, method=method, seed=partition_seed(7, number),
            max_rows=0, max_cols=0, capacity=700, mean=mean, std=std,
        )
        # A first-level prototype standing for no rows stays out of the union.
        kept = np.flatnonzero(first.weights > 0)
        order = kept[np.argsort(first.indices[kept])]
        rows.append(first.indices[order] + start)
        weights.append(first.weights[order])
        start += size
    rows, weights = np.concatenate(rows), np.concatenate(weights)
    second = sampling.sample(
        X[rows], granularity, method=method, seed=7, max_rows=0, max_cols=0, capacity=700,
        weights=weights.astype(np.float64), mean=mean, std=std,
    )
    return rows, second


@pytest.mark.parametrize(
    "method, granularity, partition_granularity, chunks",
    [
        ("protras", 0.5, 0.2, (600,)),
        ("protras", 0.5, 0.2, (150, 250, 200)),
        ("protras", 0.3, 0.0, (600,)),  # nearly every row a first-level prototype
        ("dendis", 0.05, 0.1, (150, 250, 200)),
        ("dides", 0.05, 0.01, (300, 300)),  # a first-level prototype of no rows
    ],
)
def test_second_level_is_a_weighted_run_on_the_first_levels_rows(
    client, method, granularity, partition_granularity, chunks
):
    s = sampling.dask.sample(
        da.from_array(X, chunks=(chunks, 3)), granularity, method,
        partition_granularity=partition_granularity, seed=7, client=client, capacity=700,
    )
    np.testing.assert_allclose(s.mean, X.mean(axis=0), rtol=1e-13, atol=1e-15)
    np.testing.assert_allclose(s.std, X.std(axis=0), rtol=1e-13)
    rows, second = two_levels_by_hand(
        X, chunks, granularity, method, partition_granularity, s.mean, s.std
    )
    np.testing.assert_array_equal(s.indices, rows[second.indices])
    np.testing.assert_array_equal(s.weights, second.weights)
    for name in ("radii", "prototypes", "dmax", "dav", "costs"):
        np.testing.assert_array_equal(getattr(s, name), getattr(second, name), err_msg=name)
    assert s.cost == second.cost


@pytest.mark.parametrize(
    "method, granularity", [("protras", 0.4), ("dendis", 0.05), ("dides", 0.05)]
)
@pytest.mark.parametrize(
    "name, data, chunks",
    [
        ("uneven chunks", X, (150, 250, 200)),
        ("an empty chunk", X, (200, 0, 400)),
        ("constant column", np.column_stack([X[:, :2], np.full(600, 0.1)]), (100,) * 6),
    ],
)
def test_two_level_sample_is_consistent(client, name, data, chunks, method, granularity):
    s = sampling.dask.sample(
        da.from_array(data, chunks=(chunks, -1)), granularity, method,
        partition_granularity=granularity / 2, seed=3, client=client,
    )
    k, n = len(s.indices), len(data)
    assert (s.n_rows, s.n_cols) == data.shape
    assert s.indices.dtype == s.weights.dtype == s.labels.dtype == np.int64
    assert len(set(s.indices.tolist())) == k and 0 <= s.indices.min() and s.indices.max() < n
    assert s.weights.sum() == n
    Z = standardised(data, s)
    np.testing.assert_array_equal(s.prototypes, Z[s.indices])
    if name == "constant column":
        assert s.std[2] == 0 and (s.prototypes[:, 2] == 0).all()
    labels = client.compute(s.labels).result()
    np.testing.assert_array_equal(np.bincount(labels, minlength=k), s.weights)
    # The radii are measured on the first-level prototypes: no larger than on the rows.
    own = np.linalg.norm(Z - s.prototypes[labels], axis=1)
    farthest = np.zeros(k)
    np.maximum.at(farthest, labels, own)
    assert (farthest >= s.radii - 1e-12).all()
    np.testing.assert_allclose(s.cost, (s.weights * s.radii).sum() / n, rtol=1e-12)


@pytest.mark.parametrize("workers", [1, 2, WORKERS])
def test_result_does_not_depend_on_the_worker_count(client, cluster, workers):
    data = da.from_array(X, chunks=(100, 3))
    expected = sampling.dask.sample(data, 0.4, partition_granularity=0.2, seed=5, client=client)
    scale(client, cluster, workers)
    try:
        found = sampling.dask.sample(data, 0.4, partition_granularity=0.2, seed=5, client=client)
    finally:
        scale(client, cluster, WORKERS)
    same_sample(found, expected)


@pytest.mark.parametrize(
    "route",
    [
        lambda: da.from_array(X, chunks=(50, 3)).rechunk((200, 3)),
        lambda: dd.from_pandas(pd.DataFrame(X), npartitions=3, sort=False),
        lambda: dd.from_dask_array(da.from_array(X, chunks=(200, 3))),
        lambda: dd.from_pandas(pd.DataFrame(X, columns=list("abc")), npartitions=3).to_dask_array(
            lengths=True
        ),
    ],
    ids=["rechunked array", "pandas frame", "frame from an array", "array from a frame"],
)
def test_the_same_partitions_give_the_same_result_by_any_route(client, route):
    expected = sampling.dask.sample(
        da.from_array(X, chunks=(200, 3)), 0.4, partition_granularity=0.2, seed=5, client=client
    )
    same_sample(
        sampling.dask.sample(route(), 0.4, partition_granularity=0.2, seed=5, client=client),
        expected,
    )


def test_without_a_client_a_local_cluster_runs_the_call(client):
    data = da.from_array(X, chunks=(200, 3))
    expected = sampling.dask.sample(data, 0.4, seed=5, client=client)
    same_sample(sampling.dask.sample(data, 0.4, seed=5), expected)


def busy_worker(client, prefix, timeout=60):
    """The address of a worker running a task whose key starts with prefix."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for address, keys in client.processing().items():
            if any(str(key).startswith(prefix) for key in keys):
                return address
        time.sleep(0.005)
    pytest.fail(f"no {prefix} task ran within {timeout} s")


def test_a_worker_killed_mid_partition_stage_changes_nothing(client):
    # Six partitions of about half a second each on three workers: the kill lands in a run.
    data = da.random.default_rng(9).normal(size=(6 * 120000, 8), chunks=(120000, 8))
    expected = sampling.dask.sample(data, 0.0, seed=2, client=client)
    pids = client.run(os.getpid)
    with ThreadPoolExecutor(1) as pool:
        running = pool.submit(sampling.dask.sample, data, 0.0, seed=2, client=client)
        victim = busy_worker(client, "sampling-first-level")
        os.kill(pids[victim], signal.SIGKILL)
        found = running.result(timeout=300)
    client.wait_for_workers(WORKERS, timeout=60)
    assert pids[victim] not in client.run(os.getpid).values()
    # The labels are computed after the run, on the whole cluster again: not compared here.
    same_sample(found, expected, labels=False)


def with_value(row, col, value):
    bad = X.copy()
    bad[row, col] = value
    return bad


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: da.from_array(with_value(405, 1, np.nan), chunks=(200, 3)), ValueError,
         "partition 2: a value is not finite (row 5, column 1)"),
        (lambda: dd.from_pandas(pd.DataFrame(with_value(250, 0, -np.inf)), npartitions=3,
                                sort=False), ValueError,
         "partition 1: a value is not finite (row 50, column 0)"),
        (lambda: dd.from_pandas(pd.DataFrame({"a": X[:, 0], "b": ["x"] * 600}), npartitions=2),
         TypeError, "the data must hold real numbers"),
        (lambda: da.from_array(np.array([["1", "2"], ["3", "4"]]), chunks=1), TypeError,
         "the data must hold real numbers"),
        (lambda: da.from_array(X, chunks=(200, 2)), ValueError,
         "the data must be chunked by rows only"),
        (lambda: da.from_array(X[:, 0], chunks=200), ValueError, "the data must be a 2-D array"),
        (lambda: da.zeros((0, 3), chunks=(10, 3)), ValueError,
         "the data has no values: shape (0, 3)"),
        (lambda: da.from_array(np.array([[1e308], [-1e308]] * 4), chunks=(2, 1)), ValueError,
         "values too large to standardise"),
        (lambda: X, TypeError, "the data must be a Dask array or DataFrame"),
    ],
    ids=["nan", "-inf in a frame", "text column", "strings", "column chunks", "1-D", "no rows",
         "too large", "numpy array"],
)
def test_bad_data_is_refused_as_sampling_sample_refuses_it(client, make, error, message):
    with pytest.raises(error) as caught:
        sampling.dask.sample(make(), 0.1, client=client)
    assert str(caught.value).startswith(message)


def partitions_with_bad_values(bad, late, frame):
    """X in partitions of 200 rows, partition p of `bad` holding NaN at its row 5 + p, column p;
    partition `late` is computed half a second after the others (by importable functions only:
    the workers cannot import the tests)."""
    blocks = []
    for number in range(3):
        block = X[200 * number:200 * (number + 1)].copy()
        if number in bad:
            block[5 + number, number] = np.nan
        block = pd.DataFrame(block) if frame else block
        if number == late:
            blocks.append(dask.delayed(operator.getitem)((dask.delayed(time.sleep)(0.5), block), 1))
        else:
            blocks.append(dask.delayed(block))
    if frame:
        return dd.from_delayed(blocks, meta=pd.DataFrame(X[:0]))
    return da.concatenate([da.from_delayed(b, shape=(200, 3), dtype=X.dtype) for b in blocks])


@pytest.mark.parametrize("frame", [False, True], ids=["array", "frame"])
@pytest.mark.parametrize(
    "bad, late, named",
    [
        ((0, 2), 0, 0),  # the first in order fails last
        ((1, 2), 1, 1),
        ((0, 1, 2), 0, 0),
        ((0, 2), 2, 0),
    ],
)
def test_bad_values_in_several_partitions_name_the_first_in_order(client, bad, late, named,
                                                                   frame):
    data = partitions_with_bad_values(bad, late, frame)
    with pytest.raises(ValueError) as caught:
        sampling.dask.sample(data, 0.1, client=client)
    assert str(caught.value).startswith(
        f"partition {named}: a value is not finite (row {5 + named}, column {named})"
    )


def enriched_partitions(data, chunk, granularity, s):
    """The partitions whose DIDES sample the post-processing changes, with the seeds of s."""
    found = []
    for number, start in enumerate(range(0, len(data), chunk)):
        part = [
            sampling.sample(
                data[start:start + chunk], granularity, method="dides", post_processing=on,
                seed=partition_seed(s.seed, number), max_rows=0, max_cols=0, mean=s.mean,
                std=s.std,
            )
            for on in (True, False)
        ]
        if len(part[0].indices) != len(part[1].indices):
            found.append(number)
    return found


@pytest.mark.parametrize(
    "method, granularity, partition_granularity",
    [
        ("protras", 0.4, 0.2),
        ("dendis", 0.05, 0.1),
        # The post-processing, on by default, adds prototypes in most of these partitions: its
        # draws must come from the call's seeds, not from the clock.
        ("dides", 0.05, 0.01),
    ],
)
def test_no_seed_draws_one_for_every_level_and_records_it(
    client, method, granularity, partition_granularity
):
    data = da.from_array(X, chunks=(200, 3))
    runs = [
        sampling.dask.sample(
            data, granularity, method, partition_granularity=partition_granularity,
            client=client,
        )
        for _ in range(3)
    ]
    assert len({s.seed for s in runs}) == len(runs)
    # The labels are computed a second later, as a caller would: the clock has moved on.
    time.sleep(1.1)
    for s in runs:
        # The partitions sampled again for the labels drew with the same seeds.
        labels = s.labels.compute()
        np.testing.assert_array_equal(np.bincount(labels, minlength=len(s.indices)), s.weights)
    if method == "dides":
        assert any(enriched_partitions(X, 200, partition_granularity, s) for s in runs)
    again = sampling.dask.sample(
        data, granularity, method, partition_granularity=partition_granularity,
        seed=runs[0].seed, client=client,
    )
    same_sample(again, runs[0])


@pytest.mark.parametrize("distinct, repeats", [(True, False), (False, True)])
def test_distinct_draws_hold_no_row_twice_at_either_level(client, distinct, repeats):
    collide = np.random.default_rng(0).normal(size=(1000, 2))
    s = sampling.dask.sample(da.from_array(collide, chunks=(250, 2)), 0.01, method="dides",
                             partition_granularity=0.01, seed=12, distinct_draws=distinct,
                             client=client)
    assert (len(set(s.indices.tolist())) < len(s.indices)) == repeats
