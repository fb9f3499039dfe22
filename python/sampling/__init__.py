"""Reduce a numeric data set to a few representative rows, the prototypes.

    >>> import numpy as np, sampling
    >>> X = np.random.default_rng(0).normal(size=(1000, 3))
    >>> s = sampling.sample(X, 0.2, method="protras", seed=1)
    >>> s.indices          # the rows chosen as prototypes, 0-based
    >>> s.weights          # how many rows each prototype stands for (they add up to 1000)
    >>> s.labels           # each row's prototype, 0..k-1
    >>> s.stopped_by       # why the run ended: "granularity" here
    >>> sampling.sample(X, n_prototypes=50)   # or ask for a size

The command line, the C++ library and this module run one code path: the same data and
settings give the same prototypes.
"""

from __future__ import annotations

import numbers
import secrets
import warnings
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Optional, Tuple, Union

import numpy as np

from . import _core

if TYPE_CHECKING:  # matplotlib is optional: only the pictures import it
    from matplotlib.figure import Figure

__all__ = ["Sample", "sample", "plot_history", "plot_prototypes", "METHODS"]
__version__ = _core.__version__

#: The method names in the order of their numbers on the command line.
METHODS = ("protras", "dendis", "dides")

_INT_MAX = 2**31 - 1
_SEED_MAX = 2**32 - 1
_DEFAULT_CAPACITY = 1999

#: Why a run ended, as Sample.stopped_by names it, for each reason of the compiled core.
_STOPS = {
    "granularity": "granularity",
    "prototypes": "n_prototypes",
    "capacity": "capacity",
    "rows": "rows",
    "density": "density",
    "model": "model",
    "coincide": "coincide",
}


@dataclass(frozen=True, eq=False)
class Sample:
    """What one run found; k prototypes, n rows and d columns took part.

    Attributes (the arrays are read-only numpy arrays):
        indices:    [k] int64, each prototype's 0-based row in X.
        weights:    [k] int64, how many rows have it as their prototype; they add up to n, and
                    ``numpy.bincount(labels) == weights``. With row weights: [k] float64, those
                    rows' total weight.
        radii:      [k] float64, the largest distance from a prototype to one of its rows.
        labels:     [n] int64, each row's prototype, 0..k-1 (a position in ``indices``).
        prototypes: [k, d] float64, the prototypes' standardised values:
                    ``(X[indices, :d] - mean) / std``, 0 in a constant column.
        cost:       float, the mean over the rows (weighted) of their prototype's radius, in
                    standard deviations.
        dmax:       [iterations] float64, the largest cluster radius after each iteration.
        dav:        [iterations] float64, the mean cluster radius after each iteration.
        costs:      [iterations] float64, the cost after each iteration: where PROTRAS's
                    granularity is read off (see ``sampling.sample``).
        mean:       [d] float64, the mean of each column taking part (as given, when given).
        std:        [d] float64, its population deviation (0 for a constant column).
        method:     str, "protras", "dendis" or "dides".
        granularity: float or None, the granularity asked for (None: a size alone).
        n_prototypes: int or None, the number of prototypes asked for.
        stopped_by: str, why the run ended: "granularity" (PROTRAS's cost fell below it),
                    "n_prototypes" (the number asked for was reached), "capacity" (the
                    ``capacity`` was reached), "rows" (n - 1 prototypes), "density" (DENDIS
                    found no cluster dense enough to split), "model" (DIDES's stopping model
                    ended it) or "coincide" (every row left lies on its prototype).
        seed:       int, the seed the run used; ``seed=s.seed`` repeats the run exactly.

    ``n_rows`` and ``n_cols`` give n and d.
    """

    indices: np.ndarray
    weights: np.ndarray
    radii: np.ndarray
    labels: np.ndarray
    prototypes: np.ndarray
    cost: float
    dmax: np.ndarray
    dav: np.ndarray
    costs: np.ndarray
    mean: np.ndarray
    std: np.ndarray
    method: str
    granularity: Optional[float]
    n_prototypes: Optional[int] = None
    stopped_by: str = "granularity"
    seed: Optional[int] = None

    @property
    def n_rows(self) -> int:
        """The number of rows that took part."""
        return int(self.labels.shape[0])

    @property
    def n_cols(self) -> int:
        """The number of columns that took part."""
        return int(self.prototypes.shape[1])

    def __repr__(self) -> str:
        asked = f"granularity={self.granularity!r}"
        if self.n_prototypes is not None:
            asked += f", n_prototypes={self.n_prototypes!r}"
        return (
            f"Sample(method={self.method!r}, {asked}, "
            f"prototypes={len(self.indices)}, rows={self.n_rows}, cols={self.n_cols}, "
            f"cost={self.cost!r}, stopped_by={self.stopped_by!r}, seed={self.seed!r})"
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


def _refuse_sparse_and_frames(X) -> None:
    """The inputs numpy would turn into an object array, refused with what to do instead."""
    kind = type(X)
    if kind.__module__.startswith("scipy.sparse"):
        raise TypeError(
            f"a scipy sparse matrix ({kind.__name__}) is not taken: the methods measure dense "
            "distances; pass X.toarray()"
        )
    dtypes = getattr(X, "dtypes", None)
    if dtypes is not None and hasattr(X, "columns") and hasattr(dtypes, "items"):
        others = [
            f"{name!r} ({dtype})"
            for name, dtype in dtypes.items()
            if getattr(dtype, "kind", "O") not in "fiu"
        ]
        if others:
            raise TypeError(
                "the data must hold real numbers; these columns do not: " + ", ".join(others)
                + ". Drop or encode them first"
            )


def _as_matrix(X) -> np.ndarray:
    """X as a C-contiguous float64 matrix, copied only when it is not one already."""
    _refuse_sparse_and_frames(X)
    if hasattr(X, "to_numpy") and hasattr(X, "columns"):
        # A pandas missing value becomes NaN, which the run then refuses by row and column.
        array = X.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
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


def _limit(value, name: str) -> int:
    """A row or column limit: None (or 0) for all, else at least 1."""
    return 0 if value is None else _count(value, name, 0)


def _seed(seed) -> Optional[int]:
    if seed is None:
        return None
    if isinstance(seed, (bool, np.bool_)) or not isinstance(seed, (int, np.integer)):
        raise TypeError(f"seed must be an integer or None, not {type(seed).__name__}")
    if not 0 <= seed <= _SEED_MAX:
        raise ValueError(f"seed must lie in 0..{_SEED_MAX}, not {seed}")
    return int(seed)


def _fresh_seed() -> int:
    """A seed from the operating system's entropy."""
    return secrets.randbits(32)


def _run_seed(seed, random_state) -> int:
    """The seed a run uses: the one given (seed or random_state, an int or a numpy random
    generator, which gives one draw), else a fresh one."""
    if seed is not None and random_state is not None:
        raise TypeError("give seed or random_state (the same setting), not both")
    given = seed if random_state is None else random_state
    if isinstance(given, np.random.Generator):
        return int(given.integers(0, _SEED_MAX, endpoint=True))
    if isinstance(given, np.random.RandomState):
        return int(given.randint(0, _SEED_MAX + 1, dtype=np.int64))
    checked = _seed(given)
    return _fresh_seed() if checked is None else checked


def _granularity(value) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"granularity must be a real number or None, not {type(value).__name__}")
    number = float(value)
    if not (np.isfinite(number) and number >= 0.0):
        raise ValueError(f"granularity must be a finite number, 0 or more, not {value!r}")
    return number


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
            f"only the first {max_rows} of {rows} rows take part (max_rows={max_rows}; "
            "None = all)",
            UserWarning,
            stacklevel=3,
        )
    if 0 < max_cols < cols:
        warnings.warn(
            f"only the first {max_cols} of {cols} columns take part "
            f"(max_cols={max_cols}; None = all)",
            UserWarning,
            stacklevel=3,
        )


def _warn_target_missed(found: Sample, capacity: int) -> None:
    """Says when the capacity ended a run before its granularity could."""
    if found.stopped_by != "capacity" or not found.granularity:
        return
    if found.method == "protras":
        missed = (
            f"its cost {found.cost:.6g} is still above the granularity {found.granularity:g}"
        )
        larger = f"a granularity of at least {found.cost:.3g}"
    else:
        ender = "density phase" if found.method == "dendis" else "stopping model"
        missed = (
            f"before the {found.method.upper()} {ender} ended it at granularity "
            f"{found.granularity:g} (cost {found.cost:.6g})"
        )
        larger = "a larger granularity"
    warnings.warn(
        f"the run stopped at the capacity of {capacity} prototypes: {missed}. To go on, raise "
        f"capacity (the run is the same up to there), or choose {larger}; s.costs and "
        "sampling.plot_history(s) show the cost at each prototype count",
        UserWarning,
        stacklevel=3,
    )


def _frozen(array: np.ndarray) -> np.ndarray:
    array.setflags(write=False)
    return array


def sample(
    X: Any,
    granularity: Optional[float] = None,
    *,
    n_prototypes: Optional[int] = None,
    method: Union[str, int] = "protras",
    random_start: bool = True,
    post_processing: bool = True,
    distinct_draws: bool = True,
    seed: Optional[int] = None,
    random_state: Any = None,
    max_rows: Optional[int] = None,
    max_cols: Optional[int] = None,
    capacity: Optional[int] = None,
    threads: Optional[int] = None,
    weights: Any = None,
    mean: Any = None,
    std: Any = None,
) -> Sample:
    """Choose prototypes among the rows of X: a granularity, a number of prototypes, or both.

    Every column is standardised (mean 0, deviation 1) and the method adds prototypes one at
    a time, each the farthest row of a chosen cluster, until its granularity, the number of
    prototypes asked for or the capacity stops it, whichever comes first (``s.stopped_by``
    says which).

    X: a 2-D array-like of real numbers (rows x columns): a numpy array of any float or
        integer dtype, nested lists, or a pandas DataFrame of numeric columns. Every row and
        column takes part unless max_rows or max_cols says otherwise.

    granularity: what it measures depends on the method; 0 or more, finite.
        - PROTRAS: a cost threshold. The cost is the mean over the rows of their cluster's
          radius, in standard deviations of the standardised columns; the run stops when it
          falls below the granularity. It grows with the number of columns (about as their
          square root): 0.2 is coarse on 2 columns and very fine on 64. Sensible values lie
          between the cost of one prototype (``s.costs[0]``) and a tenth of it.
        - DENDIS: a fraction of the rows. Clusters of more than granularity * n rows (and at
          least 5) are split while they are dense enough; the run stops when none is.
          0.001 to 0.2; smaller gives more prototypes.
        - DIDES: a fraction of the rows. Once the clusters of at most granularity * n rows
          hold a fifth of them, a model of the largest radius decides where to stop. 0.001 to
          0.1; 0 never starts the model (a plain farthest-first traversal).
        To find one: run to a size, e.g. ``s = sample(X, n_prototypes=500)``, then read
        ``s.costs`` (the cost after each prototype, PROTRAS's threshold) or look at
        ``plot_history(s)``, and take the cost where the curve flattens.
        None: the number of prototypes alone decides.
    n_prototypes: stop at this many prototypes (or n - 1). Alone it makes PROTRAS and DIDES
        select exactly that many (fewer only when the rows left coincide with their
        prototypes); DENDIS stops at its density end or at n_prototypes. With a granularity,
        whichever comes first. Give a granularity, n_prototypes or both.
    method: "protras", "dendis", "dides" (any case) or 0, 1, 2.
    random_start: the first prototype drawn at random; False takes the row nearest to the
        column minima (and the seed then matters only to the DIDES post-processing).
    post_processing: the DIDES post-processing (read by DIDES only).
    distinct_draws: the DIDES post-processing draws again when a draw lands on a row already
        chosen, so that no row is a prototype twice; a component with no row left to draw gets
        fewer prototypes. False keeps the command line's draws (``-u 0``, its default), which
        can repeat a row.
    seed: the seed of the run's own generator, 0..4294967295; None draws a fresh one from the
        operating system. ``s.seed`` records it: ``seed=s.seed`` repeats the run exactly. With
        a seed the rows chosen are those of the command line with ``-r SEED``.
    random_state: the scikit-learn name of seed: an int, None, or a numpy.random.Generator
        (or RandomState), from which one seed is drawn. Give seed or random_state, not both.
    max_rows, max_cols: only the first rows and columns take part; None = all. A UserWarning
        says when data is left out. (The command line takes 100000 rows and 10 columns.)
    capacity: the most prototypes the run may select; None = 1999 as on the command line,
        or n_prototypes when larger. A UserWarning says when it ends a run before its
        granularity does.
    threads: worker threads; None = one per core. The result is the same for every count.
    weights: one positive finite weight per row of X: a row of weight w counts as w rows in
        the methods' sizes, shares and costs, and in the standardisation. ``Sample.weights``
        then holds each prototype's total weight (float64).
    mean, std: the used columns' means and population deviations, both or neither: the data
        are standardised with them, (x - mean) / std and 0 where std is 0, so that separate
        runs share one scale.

    Returns a Sample (see ``help(sampling.Sample)`` for every field).

    Raises TypeError for data that is not real numbers (naming a DataFrame's non-numeric
    columns, or asking for ``X.toarray()`` for a scipy sparse matrix), ValueError for a bad
    shape, a value that is not finite (with its row and column), values too large to
    standardise, a granularity that is NaN, infinite or negative, neither a granularity nor
    n_prototypes, or settings out of range. The run releases the GIL and stops promptly on
    Ctrl-C (KeyboardInterrupt).
    """
    number = _method_number(method)
    granularity = _granularity(granularity)
    if n_prototypes is not None:
        n_prototypes = _count(n_prototypes, "n_prototypes", 1)
    if granularity is None and n_prototypes is None:
        raise ValueError(
            "nothing ends the run: give a granularity, n_prototypes or both, e.g. "
            "sample(X, n_prototypes=200)"
        )
    max_rows = _limit(max_rows, "max_rows")
    max_cols = _limit(max_cols, "max_cols")
    if capacity is None:
        # The command line's 1999, unless more prototypes are asked for.
        capacity = max(_DEFAULT_CAPACITY, n_prototypes or 0)
    capacity = _count(capacity, "capacity", 1)
    threads = 0 if threads is None else _count(threads, "threads", 0)
    run_seed = _run_seed(seed, random_state)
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
        granularity,
        0 if n_prototypes is None else n_prototypes,
        number,
        bool(random_start),
        bool(post_processing),
        bool(distinct_draws),
        run_seed,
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
    result = Sample(
        cost=float(found["cost"]),
        method=METHODS[number],
        granularity=granularity,
        n_prototypes=n_prototypes,
        stopped_by=_STOPS[found["stopped_by"]],
        seed=run_seed,
        **arrays,
    )
    _warn_target_missed(result, capacity)
    return result


def _caption(sample: Sample):
    from . import _plot

    return _plot.Caption(method=sample.method, granularity=sample.granularity,
                         cost=sample.cost, rows=sample.n_rows, cols=sample.n_cols)


def plot_history(sample: Sample, granularity: Optional[float] = None) -> "Figure":
    """A matplotlib Figure of dmax, dav and the cost per iteration (the caller saves it).

    The granularity is drawn as a line on the cost panel: the one given, else the run's own
    when it is a cost threshold (PROTRAS). A run to a size (``n_prototypes``) shows where to
    choose a granularity: the cost at each prototype count. Panels spanning a decade or more
    use log scales, labelled at 1, 2 and 5 of each decade.
    """
    from . import _plot

    if granularity is None and sample.method == "protras":
        granularity = sample.granularity
    return _plot.history_figure(sample.dmax, sample.dav, sample.costs, granularity,
                                _caption(sample))


def plot_prototypes(
    X: Any, sample: Sample, *, columns: Optional[Tuple[int, int]] = None
) -> "Figure":
    """A matplotlib Figure of the rows with the prototypes on top (the caller saves it).

    Without ``columns``: the standardised data as the run saw it, its two columns or, with
    more, its first two principal components (each axis says its share of the variance).
    ``columns=(i, j)`` draws the data's own columns i and j in the data's own units instead.
    The rows are grey points, or a grey density from a few thousand rows on; a prototype is a
    translucent red marker whose area grows with its weight. The title names the method, the
    rows, columns and prototypes and the cost.
    """
    from . import _plot

    data = _as_matrix(X)
    if data.shape[0] < sample.n_rows or data.shape[1] < sample.n_cols:
        raise ValueError(
            f"the data ({data.shape[0]} x {data.shape[1]}) is smaller than the sample's "
            f"({sample.n_rows} x {sample.n_cols})"
        )
    caption = _caption(sample)
    data = data[: sample.n_rows]
    if columns is not None:
        pair = tuple(columns)
        if len(pair) != 2 or not all(
            isinstance(c, (int, np.integer)) and not isinstance(c, (bool, np.bool_))
            and 0 <= c < data.shape[1] for c in pair
        ):
            raise ValueError(
                f"columns must be two column numbers in 0..{data.shape[1] - 1}, not {columns!r}"
            )
        points = data[:, list(pair)]
        return _plot.prototypes_figure(
            points, points[sample.indices], sample.weights,
            (f"column {pair[0]}", f"column {pair[1]}"), caption, equal_scales=False,
        )
    standardised = _plot.standardise(data[:, : sample.n_cols], sample.mean, sample.std)
    points, chosen, names = _plot.projected(standardised, sample.prototypes)
    return _plot.prototypes_figure(points, chosen, sample.weights, names, caption)
