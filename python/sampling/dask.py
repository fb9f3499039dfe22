"""Sample a Dask array or DataFrame in two levels, each partition where it lives.

    >>> from dask.distributed import Client
    >>> import dask.array as da, sampling.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> X = da.from_zarr("rows.zarr")          # rows x columns, chunked by rows only
    >>> s = sampling.dask.sample(X, 0.1, seed=1, client=client)

One pass computes the global column means and population deviations. Every partition is then
standardised with them and sampled on its worker; the union of the partitions' prototypes, each
weighted by the rows it stands for, is sampled once more on the caller's machine. The result has
the fields of sampling.sample's, but it is not the one-machine result:

- indices are global 0-based rows; weights (int64) add up to the number of rows;
- radii, cost and the histories are the second level's: distances from the final prototypes to
  the first-level prototypes, each of these standing for its rows. The radii and the cost are
  lower bounds of the same quantities measured on the rows grouped by ``labels``;
- labels is a lazy Dask array: each row's final prototype through its first-level prototype, so
  that ``bincount(labels) == weights``. Computing it samples every partition again, with the
  call's seeds (drawn once when none is given, and recorded as the result's seed), so it agrees
  with weights whenever it is computed.

The same data, partitioning, settings and seed give the same result on any number of workers
and in any order of task completion.
"""

from __future__ import annotations

import sys
import uuid
from dataclasses import dataclass
from typing import Any, Optional, Union

import numpy as np

import dask
import dask.array as da

import sampling
from sampling import Sample

__all__ = ["sample"]


def sample(
    data: Any,
    granularity: float,
    method: Union[str, int] = "protras",
    partition_granularity: Optional[float] = None,
    seed: Optional[int] = None,
    client: Any = None,
    *,
    random_start: bool = True,
    post_processing: bool = True,
    distinct_draws: bool = True,
    capacity: int = 1999,
    threads: Optional[int] = 1,
) -> Sample:
    """Choose prototypes among the rows of a Dask array or DataFrame, in two levels.

    data: a 2-D Dask array chunked by rows only, or a Dask DataFrame of real-number columns.
        Every row and column takes part.
    granularity: the second level's granularity, read as sampling.sample reads it (a cost
        threshold for PROTRAS, a fraction of the total weight for DENDIS and DIDES).
    partition_granularity: each partition's granularity (a fraction of its own rows for DENDIS
        and DIDES); None = granularity. A finer one gives the second level more to choose from.
    seed: None draws a fresh seed from the operating system (the result's seed records it).
        The second level runs with seed, and partition p with a seed that depends on seed and
        p only:
        ``numpy.random.SeedSequence(seed).spawn(p + 1)[p].generate_state(1, numpy.uint32)[0]``.
    client: a dask.distributed Client; None starts a LocalCluster of worker processes for the
        call and closes it afterwards.
    random_start, post_processing, distinct_draws, capacity: as in sampling.sample, for both
        levels.
    threads: the threads of each partition's task and of the second level, 1 by default: the
        workers already run one task per core. None = one per core.

    Raises what sampling.sample raises for the same data (TypeError for columns that are not
    real numbers, ValueError for a bad shape or a value that is not finite), the message naming
    the partition at fault (the first in partition order when several are), and ValueError for
    chunks split across columns.
    """
    settings = _Settings(
        granularity=_granularity(granularity, "granularity"),
        partition_granularity=_granularity(
            granularity if partition_granularity is None else partition_granularity,
            "partition_granularity",
        ),
        method=sampling.METHODS[sampling._method_number(method)],
        seed=sampling._run_seed(seed, None),
        random_start=bool(random_start),
        post_processing=bool(post_processing),
        distinct_draws=bool(distinct_draws),
        capacity=sampling._count(capacity, "capacity", 1),
        threads=0 if threads is None else sampling._count(threads, "threads", 0),
    )
    parts, cols = _partitions(data)
    if client is not None:
        return _run(client, parts, cols, settings)
    from dask.distributed import Client, LocalCluster

    with LocalCluster(processes=True, dashboard_address=":0") as cluster:
        with Client(cluster, set_as_default=False) as own:
            return _run(own, parts, cols, settings)


@dataclass(frozen=True)
class _Settings:
    """The validated settings of one call, as they travel to the tasks."""

    granularity: float
    partition_granularity: float
    method: str
    seed: Optional[int]
    random_start: bool
    post_processing: bool
    distinct_draws: bool
    capacity: int
    threads: int

    def first_level(self, mean, std, seed):
        """The keywords of a partition's sampling.sample call."""
        return dict(
            granularity=self.partition_granularity,
            method=self.method,
            random_start=self.random_start,
            post_processing=self.post_processing,
            distinct_draws=self.distinct_draws,
            seed=seed,
            max_rows=0,
            max_cols=0,
            capacity=self.capacity,
            threads=self.threads,
            mean=mean,
            std=std,
        )


def _granularity(value, name: str) -> float:
    if value is None:
        raise TypeError(f"{name} must be a real number, not None")
    try:
        return sampling._granularity(value)
    except (TypeError, ValueError) as error:
        raise type(error)(str(error).replace("granularity", name, 1)) from None


def _partitions(data):
    """The partitions as delayed blocks, and the column count; checks what needs no pass."""
    if isinstance(data, da.Array):
        if data.dtype.kind not in "fiu":
            raise TypeError(f"the data must hold real numbers, not {data.dtype}")
        if data.ndim != 2:
            raise ValueError(
                f"the data must be a 2-D array (rows x columns), not {data.ndim}-D"
            )
        if len(data.chunks[1]) != 1:
            raise ValueError(
                f"the data must be chunked by rows only, not into {len(data.chunks[1])} column "
                "blocks: rechunk it with data.rechunk({1: -1})"
            )
        cols = data.shape[1]
        parts = list(data.to_delayed().ravel())
    elif _is_dataframe(data):
        for name, dtype in data.dtypes.items():
            if getattr(dtype, "kind", "O") not in "fiu":
                raise TypeError(f"the data must hold real numbers, not {dtype} (column {name!r})")
        cols = len(data.columns)
        parts = list(data.to_delayed())
    else:
        raise TypeError(
            "the data must be a Dask array or DataFrame, not "
            f"{type(data).__name__}: sampling.sample takes data in memory"
        )
    if cols == 0:
        raise ValueError(f"the data has no values: shape ({data.shape[0]}, 0)")
    return parts, cols


def _is_dataframe(data) -> bool:
    # A caller holding a Dask DataFrame has imported dask.dataframe (it needs pandas and
    # pyarrow, which dask[distributed] does not bring): no import here.
    frames = sys.modules.get("dask.dataframe")
    return frames is not None and isinstance(data, frames.DataFrame)


def _matrix(part) -> np.ndarray:
    """A partition as a C-contiguous float64 matrix; a missing DataFrame value becomes NaN."""
    if hasattr(part, "to_numpy"):
        return np.ascontiguousarray(part.to_numpy(dtype=np.float64, na_value=np.nan))
    return np.ascontiguousarray(np.asarray(part), dtype=np.float64)


def _run(client, parts, cols, settings) -> Sample:
    token = uuid.uuid4().hex  # fresh keys: a call never reuses another call's results
    counts, mean, std = _statistics(client, parts, token)
    seeds = _partition_seeds(settings.seed, len(parts))
    found = _first_levels(client, parts, counts, mean, std, settings, seeds, token)
    rows = np.concatenate([f[0] for f in found])
    weights = np.concatenate([f[2] for f in found])
    second = _second_level(np.concatenate([f[1] for f in found]), weights, cols, settings)
    final_weights = np.zeros(len(second.indices), dtype=np.int64)
    np.add.at(final_weights, second.labels, weights)  # integer sums: they add up exactly
    starts = np.concatenate([[0], np.cumsum([len(f[0]) for f in found])])
    labels = _labels(parts, counts, mean, std, settings, seeds, second.labels, starts, token)
    return Sample(
        indices=_frozen(rows[second.indices]),
        weights=_frozen(final_weights),
        radii=second.radii,
        labels=labels,
        prototypes=second.prototypes,
        cost=second.cost,
        dmax=second.dmax,
        dav=second.dav,
        costs=second.costs,
        mean=_frozen(mean),
        std=_frozen(std),
        method=settings.method,
        granularity=settings.granularity,
        stopped_by=second.stopped_by,
        seed=settings.seed,
    )


def _first_levels(client, parts, counts, mean, std, settings, seeds, token):
    """Every partition's share of the union, sampled on the workers, in partition order."""
    offsets = np.concatenate([[0], np.cumsum(counts)[:-1]])
    first = [
        dask.delayed(_first_level, pure=False)(
            part, number, int(offsets[number]), mean, std, settings, seeds[number],
            dask_key_name=f"sampling-first-level-{token}-{number}",
        )
        for number, part in enumerate(parts)
    ]
    return _in_partition_order(client, first)


def _in_partition_order(client, tasks):
    """The results of one task per partition, in partition order.

    When several partitions fail, the error raised is that of the first in order, whichever
    failed first on the cluster: the same data gives the same message in every run.
    """
    futures = client.compute(tasks)
    try:
        return client.gather(futures)
    except Exception:
        if not any(future.status == "error" for future in futures):
            raise  # the cluster, not a partition, failed
        # Wait only for the partitions before the first failure in order.
        first = next(
            error for error in (future.exception() for future in futures) if error is not None
        )
        raise first.with_traceback(first.__traceback__) from None
    finally:
        running = [future for future in futures if not future.done()]
        if running:
            client.cancel(running)


def _second_level(values, weights, cols, settings) -> Sample:
    """The union sampled once more; its values are standardised already and stay as they are."""
    return sampling.sample(
        values,
        settings.granularity,
        method=settings.method,
        random_start=settings.random_start,
        post_processing=settings.post_processing,
        distinct_draws=settings.distinct_draws,
        seed=settings.seed,
        max_rows=0,
        max_cols=0,
        capacity=settings.capacity,
        threads=settings.threads,
        weights=weights.astype(np.float64),
        mean=np.zeros(cols),
        std=np.ones(cols),
    )


def _frozen(array: np.ndarray) -> np.ndarray:
    array.setflags(write=False)
    return array


def _statistics(client, parts, token):
    """Row counts by partition, and the global column means and population deviations."""
    moments = [
        dask.delayed(_moments, pure=False)(
            part, number, dask_key_name=f"sampling-moments-{token}-{number}"
        )
        for number, part in enumerate(parts)
    ]
    found = _in_partition_order(client, moments)
    counts = np.array([m[0] for m in found], dtype=np.int64)
    if counts.sum() == 0:
        raise ValueError(f"the data has no values: shape (0, {found[0][1].shape[0]})")
    mean, std = _combine(found)
    return counts, mean, std


def _moments(part, number: int):
    """A partition's row count, column sums, centred sums of squares, minima and maxima."""
    X = _matrix(part)
    if not np.isfinite(X).all():
        _raise_as_sampling_does(X, number)
    if X.shape[0] == 0:
        zeros = np.zeros(X.shape[1])
        return 0, zeros, zeros, np.full(X.shape[1], np.inf), np.full(X.shape[1], -np.inf)
    total = X.sum(axis=0)
    centred = X - total / X.shape[0]
    return X.shape[0], total, (centred * centred).sum(axis=0), X.min(axis=0), X.max(axis=0)


def _raise_as_sampling_does(X: np.ndarray, number: int):
    """Raises sampling.sample's own error for bad values, naming the partition."""
    try:
        sampling.sample(X, 0.0, max_rows=0, max_cols=0, capacity=1)
    except (TypeError, ValueError) as error:
        raise type(error)(f"partition {number}: {error}") from None
    raise ValueError(f"partition {number}: a value is not finite")


def _combine(moments):
    """Means and population deviations from the partitions' moments, in partition order.

    The pairwise update (Chan, Golub and LeVeque) keeps the centred sums accurate; the fixed
    order makes the result independent of the workers and the completion order.
    """
    count = 0
    mean = np.zeros_like(moments[0][1])
    squares = np.zeros_like(mean)
    low = np.full_like(mean, np.inf)
    high = np.full_like(mean, -np.inf)
    with np.errstate(over="ignore", invalid="ignore"):
        for n, total, centred, lowest, highest in moments:
            if n == 0:
                continue
            delta = total / n - mean
            joined = count + n
            mean = mean + delta * (n / joined)
            squares = squares + centred + delta * delta * (count * n / joined)
            count = joined
            low, high = np.minimum(low, lowest), np.maximum(high, highest)
        std = np.sqrt(squares / count)
    if not (np.isfinite(mean).all() and np.isfinite(std).all()):
        raise ValueError("values too large to standardise")
    # A constant column gets its value and deviation 0 exactly, not a rounding residue.
    constant = low == high
    mean[constant] = low[constant]
    std[constant] = 0.0
    return mean, std


def _partition_seeds(seed: int, count: int):
    """Partition p's seed depends on seed and p only, not on the partition count."""
    children = np.random.SeedSequence(seed).spawn(count)
    return [int(child.generate_state(1, np.uint32)[0]) for child in children]


def _sample_partition(part, number: int, mean, std, settings, seed):
    try:
        return sampling.sample(_matrix(part), **settings.first_level(mean, std, seed))
    except (TypeError, ValueError) as error:
        raise type(error)(f"partition {number}: {error}") from None


def _union_order(found) -> np.ndarray:
    """A partition's first-level prototypes as they enter the union: in row order, and only
    those standing for rows (a DIDES prototype can end with none)."""
    slots = np.flatnonzero(found.weights > 0)
    return slots[np.argsort(found.indices[slots], kind="stable")]


def _first_level(part, number: int, offset: int, mean, std, settings, seed):
    """A partition's share of the union: global rows, standardised values, weights."""
    if len(part) == 0:
        return np.zeros(0, np.int64), np.zeros((0, len(mean))), np.zeros(0, np.int64)
    found = _sample_partition(part, number, mean, std, settings, seed)
    order = _union_order(found)
    return found.indices[order] + offset, found.prototypes[order], found.weights[order]


def _partition_labels(part, number: int, mean, std, settings, seed, final):
    """Each row's final prototype: the one its first-level prototype joined."""
    if len(part) == 0:
        return np.zeros(0, np.int64)
    found = _sample_partition(part, number, mean, std, settings, seed)
    order = _union_order(found)
    position = np.full(len(found.indices), -1, dtype=np.int64)
    position[order] = np.arange(len(order))
    return final[position[found.labels]]


def _labels(parts, counts, mean, std, settings, seeds, final, starts, token):
    blocks = [
        da.from_delayed(
            dask.delayed(_partition_labels, pure=False)(
                part, number, mean, std, settings, seeds[number],
                final[starts[number]:starts[number + 1]],
                dask_key_name=f"sampling-labels-{token}-{number}",
            ),
            shape=(int(counts[number]),),
            dtype=np.int64,
        )
        for number, part in enumerate(parts)
    ]
    return da.concatenate(blocks)
