"""Reduce a numeric data set to a few representative rows, the prototypes.

    >>> import numpy as np, sampling
    >>> X = np.random.default_rng(0).normal(size=(1000, 3))
    >>> s = sampling.sample(X, 0.2, method="protras", seed=1)
    >>> s.indices          # the rows chosen as prototypes, 0-based
    >>> s.weights          # how many rows each prototype stands for (they add up to 1000)
    >>> s.labels           # each row's prototype, 0..k-1

The command line, the C++ library and this module run one code path: the same data and
settings give the same prototypes.
"""

from __future__ import annotations

import numbers
import warnings
from dataclasses import dataclass
from typing import Optional, Union

import numpy as np

from . import _core

__all__ = ["Sample", "sample", "plot_history", "plot_prototypes", "METHODS"]
__version__ = _core.__version__

#: The method names in the order of their numbers on the command line.
METHODS = ("protras", "dendis", "dides")

_INT_MAX = 2**31 - 1
_SEED_MAX = 2**32 - 1


@dataclass(frozen=True, eq=False)
class Sample:
    """What one run found; k prototypes, n rows and d columns took part.

    The arrays are read-only. ``prototypes`` holds the standardised values of the rows at
    ``indices``: ``(X[indices, :d] - mean) / std``, 0 in a constant column.
    """

    indices: np.ndarray  #: [k] int64, each prototype's row in the data
    #: [k] int64, rows whose nearest prototype it is; they add up to n. With row weights:
    #: float64, those rows' total weight
    weights: np.ndarray
    radii: np.ndarray  #: [k] float64, largest distance from a prototype to one of its rows
    labels: np.ndarray  #: [n] int64, each row's prototype, 0..k-1
    prototypes: np.ndarray  #: [k, d] float64, the prototypes' standardised values
    cost: float  #: mean over the rows (weighted) of their prototype's radius
    dmax: np.ndarray  #: [iterations] largest cluster radius per iteration
    dav: np.ndarray  #: [iterations] mean cluster radius per iteration
    costs: np.ndarray  #: [iterations] cost per iteration
    mean: np.ndarray  #: [d] the mean of each used column (as given, when given)
    std: np.ndarray  #: [d] its population deviation (0 for a constant column)
    method: str  #: "protras", "dendis" or "dides"
    granularity: float  #: the granularity of the run

    @property
    def n_rows(self) -> int:
        """The number of rows that took part."""
        return int(self.labels.shape[0])

    @property
    def n_cols(self) -> int:
        """The number of columns that took part."""
        return int(self.prototypes.shape[1])

    def __repr__(self) -> str:
        return (
            f"Sample(method={self.method!r}, granularity={self.granularity!r}, "
            f"prototypes={len(self.indices)}, rows={self.n_rows}, cols={self.n_cols}, "
            f"cost={self.cost!r})"
        )


def _method_number(method: Union[str, int]) -> int:
    if isinstance(method, str):
        name = method.lower()
        if name in METHODS:
            return METHODS.index(name)
    elif isinstance(method, (int, np.integer)) and not isinstance(method, (bool, np.bool_)):
        if 0 <= int(method) < len(METHODS):
            return int(method)
    raise ValueError(f"unknown method {method!r}: use 'protras', 'dendis', 'dides' or 0, 1, 2")


def _as_matrix(X) -> np.ndarray:
    """X as a C-contiguous float64 matrix, copied only when it is not one already."""
    array = np.asarray(X)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"the data must hold real numbers, not {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"the data must be a 2-D array (rows x columns), not {array.ndim}-D")
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"the data has no values: shape {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float64)


def _count(value, name: str, lowest: int) -> int:
    """An integer setting, saturated at the range of a C int above (0 means all for limits)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if value < lowest:
        raise ValueError(f"{name} must be at least {lowest}, not {value}")
    return min(int(value), _INT_MAX)


def _seed(seed) -> Optional[int]:
    if seed is None:
        return None
    if isinstance(seed, (bool, np.bool_)) or not isinstance(seed, (int, np.integer)):
        raise TypeError(f"seed must be an integer or None, not {type(seed).__name__}")
    if not 0 <= seed <= _SEED_MAX:
        raise ValueError(f"seed must lie in 0..{_SEED_MAX}, not {seed}")
    return int(seed)


def _vector(values, name: str, length: int, what: str) -> Optional[np.ndarray]:
    """An optional 1-D float64 array of `length` entries, one per row or column."""
    if values is None:
        return None
    array = np.asarray(values)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim != 1 or array.shape[0] != length:
        raise ValueError(f"{name} must be a 1-D array of {length} values, one per {what}, "
                         f"not of shape {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float64)


def _taking_part(available: int, limit: int) -> int:
    return available if limit == 0 else min(available, limit)


def _warn_left_out(shape, max_rows: int, max_cols: int) -> None:
    rows, cols = shape
    if 0 < max_rows < rows:
        warnings.warn(
            f"only the first {max_rows} of {rows} rows take part (max_rows={max_rows}; 0 = all)",
            UserWarning,
            stacklevel=3,
        )
    if 0 < max_cols < cols:
        warnings.warn(
            f"only the first {max_cols} of {cols} columns take part "
            f"(max_cols={max_cols}; 0 = all)",
            UserWarning,
            stacklevel=3,
        )


def _frozen(array: np.ndarray) -> np.ndarray:
    array.setflags(write=False)
    return array


def sample(
    X,
    granularity: float,
    method: Union[str, int] = "protras",
    random_start: bool = True,
    post_processing: bool = True,
    seed: Optional[int] = None,
    max_rows: int = 100000,
    max_cols: int = 10,
    capacity: int = 1999,
    threads: int = 1,
    *,
    weights=None,
    mean=None,
    std=None,
) -> Sample:
    """Choose prototypes among the rows of X; the defaults are the command line's.

    X: a 2-D array-like of real numbers (rows x columns), any float or integer dtype.
    granularity: the cost threshold (PROTRAS) or the size fraction (DENDIS, DIDES).
    method: "protras", "dendis", "dides" (any case) or 0, 1, 2.
    random_start: the first prototype drawn at random; False takes the row nearest to the
        column minima.
    post_processing: the DIDES post-processing (read by DIDES only).
    seed: the seed of the run's own generator; None gives the sequence of an unseeded run.
    max_rows, max_cols: only the first rows and columns take part; 0 = all. A UserWarning
        says when data is left out.
    capacity: the most prototypes the run may select.
    threads: worker threads; 0 = one per core. The result is the same for every count.
    weights: one positive finite weight per row of X: a row of weight w counts as w rows in
        the methods' sizes, shares and costs, and in the standardisation. ``Sample.weights``
        then holds each prototype's total weight (float64).
    mean, std: the used columns' means and population deviations, both or neither: the data
        are standardised with them, (x - mean) / std and 0 where std is 0, so that separate
        runs share one scale.

    Raises TypeError for data that is not real numbers, ValueError for a bad shape, a value
    that is not finite, values too large to standardise or settings out of range. The run
    releases the GIL and stops promptly on Ctrl-C (KeyboardInterrupt).
    """
    number = _method_number(method)
    if isinstance(granularity, (bool, np.bool_)) or not isinstance(granularity, numbers.Real):
        raise TypeError(f"granularity must be a real number, not {type(granularity).__name__}")
    max_rows = _count(max_rows, "max_rows", 0)
    max_cols = _count(max_cols, "max_cols", 0)
    capacity = _count(capacity, "capacity", 1)
    threads = _count(threads, "threads", 0)
    seed = _seed(seed)
    matrix = _as_matrix(X)
    _warn_left_out(matrix.shape, max_rows, max_cols)
    weights = _vector(weights, "weights", matrix.shape[0], "row")
    if (mean is None) != (std is None):
        raise ValueError("mean and std are given together or not at all")
    used = _taking_part(matrix.shape[1], max_cols)
    mean = _vector(mean, "mean", used, "column taking part")
    std = _vector(std, "std", used, "column taking part")
    found = _core.sample(
        matrix,
        float(granularity),
        number,
        bool(random_start),
        bool(post_processing),
        seed,
        max_rows,
        max_cols,
        capacity,
        threads,
        weights,
        mean,
        std,
    )
    arrays = {
        name: _frozen(found[name])
        for name in (
            "indices", "weights", "radii", "labels", "prototypes", "dmax", "dav", "costs",
            "mean", "std",
        )
    }
    return Sample(
        cost=float(found["cost"]),
        method=METHODS[number],
        granularity=float(granularity),
        **arrays,
    )


def plot_history(sample: Sample, granularity: Optional[float] = None):
    """A matplotlib Figure of dmax, dav and the cost per iteration.

    The granularity is drawn on the cost panel: the one given, else the sample's own when it
    is a cost threshold (PROTRAS).
    """
    from . import _plot

    if granularity is None and sample.method == "protras":
        granularity = sample.granularity
    return _plot.history_figure(sample.dmax, sample.dav, sample.costs, granularity)


def plot_prototypes(X, sample: Sample):
    """A matplotlib Figure of the data (small grey points) with the prototypes on top.

    The first two used columns are drawn, or the first two principal components when more
    columns took part; a prototype's marker area grows with its weight.
    """
    from . import _plot

    data = _as_matrix(X)
    if data.shape[0] < sample.n_rows or data.shape[1] < sample.n_cols:
        raise ValueError(
            f"the data ({data.shape[0]} x {data.shape[1]}) is smaller than the sample's "
            f"({sample.n_rows} x {sample.n_cols})"
        )
    data = data[: sample.n_rows, : sample.n_cols]
    return _plot.prototypes_figure(
        _plot.standardise(data, sample.mean, sample.std), sample.prototypes, sample.weights
    )
