import threading
import warnings
from pathlib import Path

import numpy as np
import pytest

import sampling
from conftest import integer_data, standardised

METHOD_RUNS = [
    ("protras", 0.2, True),
    ("protras", 0.2, False),
    ("dendis", 0.1, True),
    ("dendis", 0.1, False),
    ("dides", 0.1, True),
    ("dides", 0.1, False),
]


def same_sample(a, b):
    for name in ("indices", "weights", "radii", "labels", "prototypes", "dmax", "dav", "costs",
                 "mean", "std"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    assert a.cost == b.cost


@pytest.mark.parametrize(
    "X, error",
    [
        (np.arange(6.0), ValueError),  # 1-D
        (np.zeros((2, 2, 2)), ValueError),
        (np.zeros((0, 3)), ValueError),
        (np.zeros((3, 0)), ValueError),
        ([], ValueError),
        (np.array([[True, False], [False, True]]), TypeError),
        (np.array([[1 + 2j, 0], [0, 1]]), TypeError),
        (np.array([[1.0, None], [2.0, 3.0]], dtype=object), TypeError),
        ([["1", "2"], ["3", "4"]], TypeError),
        (np.array([[0.0], [np.nan], [1.0]]), ValueError),
        (np.array([[0.0, 1.0], [2.0, np.inf], [1.0, 0.0]]), ValueError),
        (np.array([[0.0], [-np.inf], [1.0]]), ValueError),
        (np.array([[1e308], [-1e308]]), ValueError),  # deviation overflows
    ],
    ids=["1-D", "3-D", "no rows", "no columns", "empty list", "bool", "complex", "object",
         "strings", "nan", "inf", "-inf", "too large"],
)
def test_bad_data_is_refused_with_a_one_line_reason(X, error):
    with pytest.raises(error) as caught:
        sampling.sample(X, 0.1)
    reason = str(caught.value)
    assert reason and "\n" not in reason


@pytest.mark.parametrize(
    "settings, error",
    [
        ({"method": "kmeans"}, ValueError),
        ({"method": 3}, ValueError),
        ({"method": -1}, ValueError),
        ({"method": True}, ValueError),
        ({"method": 1.0}, ValueError),
        ({"granularity": "0.1"}, TypeError),
        ({"seed": -1}, ValueError),
        ({"seed": 2**32}, ValueError),
        ({"seed": 1.5}, TypeError),
        ({"capacity": 0}, ValueError),
        ({"max_rows": -1}, ValueError),
        ({"max_cols": -5}, ValueError),
        ({"max_rows": 2.0}, TypeError),
        ({"threads": -2}, ValueError),
    ],
    ids=lambda value: repr(value) if isinstance(value, dict) else value.__name__,
)
def test_bad_settings_are_refused(data, settings, error):
    arguments = {"granularity": 0.1, **settings}
    with pytest.raises(error):
        sampling.sample(data, **arguments)


@pytest.mark.parametrize(
    "method, number",
    [("protras", 0), ("PROTRAS", 0), ("Dendis", 1), ("dides", 2), (np.int64(2), 2), (1, 1)],
)
def test_method_is_a_name_in_any_case_or_a_number(data, method, number):
    by_name = sampling.sample(data, 0.1, method=method, seed=4)
    by_number = sampling.sample(data, 0.1, method=number, seed=4)
    assert by_name.method == sampling.METHODS[number]
    same_sample(by_name, by_number)


@pytest.mark.parametrize(
    "convert",
    [
        lambda X: X.astype(np.float32),
        lambda X: X.astype(np.int64),
        lambda X: X.astype(np.int32),
        lambda X: X.astype(np.uint8),
        np.asfortranarray,
        lambda X: np.repeat(X, 2, axis=0)[::2],  # rows with a stride
        lambda X: np.hstack([X, X])[:, :3],  # columns out of a wider array
        lambda X: X.tolist(),
    ],
    ids=["float32", "int64", "int32", "uint8", "fortran", "row-strided view",
         "column view", "nested lists"],
)
@pytest.mark.parametrize("method", ["protras", "dendis", "dides"])
def test_any_real_layout_gives_the_same_sample(data, convert, method):
    same_sample(
        sampling.sample(convert(data), 0.1, method=method, seed=2),
        sampling.sample(data, 0.1, method=method, seed=2),
    )


def test_c_contiguous_float64_data_is_not_copied(data, monkeypatch):
    seen = []
    real = sampling._core.sample

    def spy(X, *arguments):
        seen.append(X)
        return real(X, *arguments)

    monkeypatch.setattr(sampling._core, "sample", spy)
    sampling.sample(data, 0.1)
    assert seen[0] is data


@pytest.mark.parametrize(
    "first, second, equal",
    [
        ({"seed": 7}, {"seed": 7}, True),
        ({"seed": 0}, {"seed": 1}, True),  # seed 0 counts as 1
        ({"seed": 3}, {"seed": 4}, False),
        ({"random_state": 7}, {"seed": 7}, True),  # the scikit-learn name of the same keyword
        ({"random_state": np.random.default_rng(5)},
         {"seed": int(np.random.default_rng(5).integers(2**32))}, True),
        ({"random_state": np.random.RandomState(5)},
         {"seed": int(np.random.RandomState(5).randint(2**32, dtype=np.int64))}, True),
    ],
    ids=["same", "zero-as-one", "different", "random_state-int", "Generator", "RandomState"],
)
def test_seed_fixes_the_random_start(first, second, equal):
    X = integer_data(200, 2, seed=5, high=1000)
    a = sampling.sample(X, 0.1, **first)
    b = sampling.sample(X, 0.1, **second)
    if equal:
        same_sample(a, b)
    else:
        assert a.indices[0] != b.indices[0]


@pytest.mark.parametrize("method", ["protras", "dendis", "dides"])
def test_no_seed_is_fresh_randomness_that_can_be_repeated(method):
    X = integer_data(400, 2, seed=5, high=100000)
    runs = [sampling.sample(X, 0.1, method=method) for _ in range(6)]
    assert len({s.seed for s in runs}) == 6
    assert all(0 <= s.seed <= 2**32 - 1 for s in runs)
    assert len({s.indices[0] for s in runs}) > 1
    for s in runs[:2]:
        same_sample(sampling.sample(X, 0.1, method=method, seed=s.seed), s)


@pytest.mark.filterwarnings("ignore:the run stopped at the capacity:UserWarning")
def test_runs_in_four_threads_equal_lone_runs():
    arrays = [integer_data(3000, 4, seed=s, high=1000) for s in range(4)]
    methods = ["protras", "dendis", "dides", "protras"]
    alone = [sampling.sample(X, 0.02, method=m, seed=9) for X, m in zip(arrays, methods)]
    together = [None] * 4
    start = threading.Barrier(4)

    def run(slot):
        start.wait()
        together[slot] = sampling.sample(arrays[slot], 0.02, method=methods[slot], seed=9)

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for a, b in zip(alone, together):
        same_sample(a, b)


# Large enough for the passes, the standardising and the final cost to be shared out.
@pytest.mark.parametrize("threads", [0, 2, 7])
@pytest.mark.parametrize(
    "method, granularity", [("protras", 0.0), ("dendis", 0.01), ("dides", 0.01)]
)
@pytest.mark.parametrize("ties", [True, False], ids=["ties", "clustered"])
def test_every_thread_count_gives_the_lone_thread_sample(threads, method, granularity, ties):
    X = integer_data(40000, 3, seed=5, high=12 if ties else 100000)
    alone = sampling.sample(X, granularity, method=method, seed=3, capacity=300)
    shared = sampling.sample(X, granularity, method=method, seed=3, capacity=300, threads=threads)
    same_sample(alone, shared)


INVARIANT_DATA = {
    "integers with ties": integer_data(120, 3, seed=1, high=6),
    "constant column": np.column_stack([integer_data(80, 2, seed=2), np.full(80, 4.0)]),
    "repeated rows": np.repeat(integer_data(10, 2, seed=3), 9, axis=0),
    "one column": integer_data(60, 1, seed=4, high=1000),
}


@pytest.mark.parametrize("method, granularity, random_start", METHOD_RUNS)
@pytest.mark.parametrize("name", list(INVARIANT_DATA))
def test_sample_is_consistent(name, method, granularity, random_start):
    X = INVARIANT_DATA[name]
    s = sampling.sample(X, granularity, method=method, random_start=random_start, seed=11)
    k, n = len(s.indices), len(X)
    assert (s.n_rows, s.n_cols) == X.shape
    assert s.prototypes.shape == (k, X.shape[1])
    assert s.indices.dtype == s.weights.dtype == s.labels.dtype == np.int64
    assert len(set(s.indices.tolist())) == k and 0 <= s.indices.min() and s.indices.max() < n
    assert s.weights.sum() == n
    np.testing.assert_array_equal(np.bincount(s.labels, minlength=k), s.weights)
    np.testing.assert_allclose(s.mean, X.mean(axis=0), rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(s.std, X.std(axis=0), rtol=1e-13, atol=1e-13)
    Z = standardised(X, s)
    np.testing.assert_allclose(s.prototypes, Z[s.indices], rtol=0, atol=1e-12)
    assert (s.radii >= 0).all()
    # Each row sits with a nearest prototype, and a radius is its farthest row's distance.
    distances = np.linalg.norm(Z[:, None, :] - s.prototypes[None, :, :], axis=2)
    own = distances[np.arange(n), s.labels]
    np.testing.assert_allclose(own, distances.min(axis=1), rtol=0, atol=1e-12)
    farthest = np.zeros(k)
    np.maximum.at(farthest, s.labels, own)
    np.testing.assert_allclose(s.radii, farthest, rtol=0, atol=1e-12)
    np.testing.assert_allclose(s.cost, s.radii[s.labels].mean(), rtol=1e-12)
    assert len(s.dmax) == len(s.dav) == len(s.costs) >= 1
    with pytest.raises(ValueError):
        s.weights[0] = 0  # the arrays are read-only


@pytest.mark.parametrize(
    "shape, max_rows, max_cols, left_out",
    [
        ((30, 12), 100000, 10, ["columns"]),
        ((30, 3), 20, 10, ["rows"]),
        ((30, 12), 20, 5, ["rows", "columns"]),
        ((30, 12), 0, 0, []),
        ((30, 3), 30, 3, []),
        ((30, 3), 2**40, 10, []),  # a limit beyond an int still means every row
    ],
)
def test_left_out_data_warns(shape, max_rows, max_cols, left_out):
    X = integer_data(*shape, seed=6)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        s = sampling.sample(X, 0.2, max_rows=max_rows, max_cols=max_cols)
    assert all(w.category is UserWarning for w in record)
    assert all(w.filename == __file__ for w in record)  # pointed at the caller's line
    messages = [str(w.message) for w in record]
    assert [("rows" in m, "columns" in m) for m in messages] == [
        (what == "rows", what == "columns") for what in left_out
    ]
    rows = shape[0] if max_rows == 0 else min(shape[0], max_rows)
    cols = shape[1] if max_cols == 0 else min(shape[1], max_cols)
    assert (s.n_rows, s.n_cols) == (rows, cols)
    assert s.weights.sum() == rows


def test_version_is_the_one_written_in_the_version_file():
    written = (Path(__file__).resolve().parents[2] / "VERSION").read_text().strip()
    assert sampling.__version__ == written


def blobs(rows, cols, seed=0, centres=5):
    generator = np.random.default_rng(seed)
    middles = generator.normal(scale=8.0, size=(centres, cols))
    return middles[generator.integers(0, centres, rows)] + generator.normal(size=(rows, cols))


BLOBS = blobs(600, 3)
SQUARES = np.arange(6.0)[:, None] ** 2  # 6 distinct rows: a run to the end stops at 5
REPEATED = np.repeat(np.array([[0.0], [1.0], [5.0]]), 15, axis=0)  # 3 values, 15 times each


@pytest.mark.parametrize(
    "method, X, settings, stopped_by, count",
    [
        ("protras", BLOBS, {"granularity": 0.2}, "granularity", None),
        ("protras", BLOBS, {"n_prototypes": 7}, "n_prototypes", 7),
        ("protras", BLOBS, {"granularity": 0.0, "capacity": 7}, "capacity", 7),
        ("protras", BLOBS, {"n_prototypes": 7, "capacity": 9}, "n_prototypes", 7),
        ("protras", BLOBS, {"n_prototypes": 9, "capacity": 7}, "capacity", 7),
        ("protras", SQUARES, {"granularity": 0.0}, "rows", 5),
        ("protras", SQUARES, {"n_prototypes": 100}, "rows", 5),
        ("protras", REPEATED, {"granularity": 0.0}, "coincide", 3),
        ("dendis", BLOBS, {"granularity": 0.05}, "density", None),
        ("dendis", BLOBS, {"n_prototypes": 3}, "n_prototypes", 3),
        ("dendis", BLOBS, {"granularity": 0.05, "capacity": 3}, "capacity", 3),
        ("dendis", np.array([[0.0], [1.0]]), {"granularity": 0.1}, "rows", 1),
        ("dendis", REPEATED, {"granularity": 0.0}, "coincide", 3),
        ("dides", BLOBS, {"granularity": 0.05}, "model", None),
        ("dides", BLOBS, {"n_prototypes": 9}, "n_prototypes", 9),
        ("dides", BLOBS, {"granularity": 0.05, "capacity": 9}, "capacity", 9),
        ("dides", BLOBS, {"granularity": 0.0}, "rows", 599),
        ("dides", SQUARES, {"n_prototypes": 100}, "rows", 5),
        ("dides", REPEATED, {"granularity": 0.0}, "coincide", 3),
    ],
)
def test_stopped_by_says_why_each_run_ended(method, X, settings, stopped_by, count):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = sampling.sample(X, method=method, seed=3, **settings)
    assert s.stopped_by == stopped_by
    if count is not None:
        assert len(s.indices) == count
    assert f"stopped_by={stopped_by!r}" in repr(s)


def test_n_prototypes_alone_is_a_run_at_granularity_zero_to_that_capacity():
    for method in ("protras", "dendis", "dides"):
        asked = sampling.sample(BLOBS, n_prototypes=40, method=method, seed=6)
        by_hand = sampling.sample(BLOBS, 0.0, capacity=40, method=method, seed=6)
        same_sample(asked, by_hand)
        assert (asked.granularity, asked.n_prototypes) == (None, 40)
    # With a granularity too, the first of the two to be reached ends the run.
    coarse = sampling.sample(BLOBS, 0.5, n_prototypes=200, seed=6)
    fine = sampling.sample(BLOBS, 0.01, n_prototypes=20, seed=6)
    assert (coarse.stopped_by, fine.stopped_by) == ("granularity", "n_prototypes")
    assert len(coarse.indices) < 200 and len(fine.indices) == 20


@pytest.mark.parametrize(
    "method, settings, warned",
    [
        ("protras", {"granularity": 0.05, "capacity": 20}, ["capacity of 20", "cost", "0.05",
                                                            "raise capacity"]),
        ("dendis", {"granularity": 0.01, "capacity": 5}, ["capacity of 5", "density phase"]),
        ("dides", {"granularity": 0.05, "capacity": 5}, ["capacity of 5", "stopping model"]),
        ("protras", {"granularity": 0.05, "n_prototypes": 20}, None),  # the size asked for
        ("protras", {"granularity": 0.0, "capacity": 20}, None),  # 0: as fine as it goes
        ("protras", {"granularity": 0.5}, None),  # reached
    ],
)
def test_a_granularity_missed_at_the_capacity_warns(method, settings, warned):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        s = sampling.sample(BLOBS, method=method, seed=2, **settings)
    if warned is None:
        assert record == []
        return
    assert [w.category for w in record] == [UserWarning]
    assert record[0].filename == __file__
    message = str(record[0].message)
    for words in warned:
        assert words in message, message
    if method == "protras":
        assert f"{s.cost:.6g}" in message


class NotNumbers:
    """Stands in for a pandas DataFrame where pandas is missing."""


def frame_with_words():
    pandas = pytest.importorskip("pandas")
    return pandas.DataFrame({"x": [1.0, 2.0, 3.0], "city": ["a", "b", "c"], "ok": [1, 2, 3],
                             "flag": [True, False, True]})


def sparse_matrix():
    scipy_sparse = pytest.importorskip("scipy.sparse")
    return scipy_sparse.csr_matrix(np.eye(4))


def nan_in_column_13():
    X = integer_data(50, 64, seed=8)
    X[17, 13] = np.nan
    return X


@pytest.mark.parametrize(
    "make_X, arguments, error, words",
    [
        (lambda: BLOBS, {"granularity": float("nan")}, ValueError, "granularity must be a finite"),
        (lambda: BLOBS, {"granularity": float("inf")}, ValueError, "granularity must be a finite"),
        (lambda: BLOBS, {"granularity": -1}, ValueError, "0 or more, not -1"),
        (lambda: BLOBS, {"granularity": "0.1"}, TypeError, "granularity must be a real number"),
        (lambda: BLOBS, {}, ValueError, "give a granularity, n_prototypes or both"),
        (lambda: BLOBS, {"n_prototypes": 0}, ValueError, "n_prototypes must be at least 1"),
        (lambda: BLOBS, {"n_prototypes": 2.5}, TypeError, "n_prototypes must be an integer"),
        (lambda: BLOBS, {"granularity": 0.1, "seed": 1, "random_state": 1}, TypeError,
         "not both"),
        (lambda: BLOBS, {"granularity": 0.1, "random_state": "x"}, TypeError,
         "seed must be an integer"),
        (sparse_matrix, {"granularity": 0.1}, TypeError, "pass X.toarray()"),
        (frame_with_words, {"granularity": 0.1}, TypeError, ["do not: 'city' (", "'flag' (bool)"]),
        (nan_in_column_13, {"granularity": 0.1}, ValueError,
         "a value is not finite (row 17, column 13)"),
    ],
    ids=["nan", "inf", "negative", "text", "neither", "zero prototypes", "fraction",
         "seed and random_state", "random_state text", "sparse", "DataFrame", "nan column 13"],
)
def test_what_cannot_mean_anything_is_refused(make_X, arguments, error, words):
    with pytest.raises(error) as caught:
        sampling.sample(make_X(), **arguments)
    for part in [words] if isinstance(words, str) else words:
        assert part in str(caught.value)
    assert "\n" not in str(caught.value)


def test_settings_after_the_granularity_are_keywords():
    with pytest.raises(TypeError):
        sampling.sample(BLOBS, 0.2, "dides")
    assert sampling.sample(BLOBS, 0.2, method="dides", seed=1).method == "dides"


def test_a_numeric_data_frame_is_its_values():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(BLOBS, columns=["a", "b", "c"]).astype({"a": "float32"})
    same_sample(sampling.sample(frame, 0.2, seed=4),
                sampling.sample(frame.to_numpy(np.float64), 0.2, seed=4))


def test_every_row_and_column_takes_part_by_default(monkeypatch):
    X = integer_data(100005, 12, seed=3, high=1000)
    seen = []
    real = sampling._core.sample

    def spy(*arguments):
        seen.append(arguments)
        return real(*arguments)

    monkeypatch.setattr(sampling._core, "sample", spy)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no data left out, so nothing to say
        s = sampling.sample(X, n_prototypes=5, seed=1)
    assert (s.n_rows, s.n_cols) == (100005, 12)
    assert s.weights.sum() == 100005
    threads = seen[0][11]
    assert threads == 0  # one per core


def test_help_documents_every_field_and_each_method_s_granularity():
    import dataclasses
    import inspect
    import typing

    import sampling.dask

    fields = [f.name for f in dataclasses.fields(sampling.Sample)]
    documented = sampling.Sample.__doc__
    for name in fields:
        assert f"\n        {name}:" in documented, name
    for shape in ("[k] int64", "[n] int64", "[k, d] float64", "[iterations] float64"):
        assert shape in documented
    guide = sampling.sample.__doc__
    for words in ("- PROTRAS: a cost threshold", "- DENDIS: a fraction", "- DIDES: a fraction",
                  "s.costs", "plot_history(s)", "n_prototypes"):
        assert words in guide, words
    for function in (sampling.sample, sampling.plot_history, sampling.plot_prototypes,
                     sampling.dask.sample):
        signature = inspect.signature(function)
        assert signature.return_annotation is not inspect.Signature.empty, function.__name__
        for parameter in signature.parameters.values():
            assert parameter.annotation is not inspect.Parameter.empty, parameter.name
    assert typing.get_type_hints(sampling.sample)["return"] is sampling.Sample
