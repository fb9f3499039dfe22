import numpy as np
import pytest

import sampling
from conftest import integer_data

FIELDS = ("indices", "radii", "labels", "prototypes", "dmax", "dav", "costs", "mean", "std")

RUNS = [
    ("protras", 0.05, True, True),
    ("protras", 0.05, False, True),
    ("dendis", 0.05, True, True),
    ("dendis", 0.05, False, True),
    ("dides", 0.05, False, False),
    ("dides", 0.05, True, True),
]


@pytest.mark.parametrize("method, granularity, random_start, post_processing", RUNS)
def test_weights_of_one_change_nothing(method, granularity, random_start, post_processing):
    X = integer_data(300, 3, seed=4, high=12)
    settings = dict(method=method, random_start=random_start, post_processing=post_processing,
                    seed=3)
    plain = sampling.sample(X, granularity, **settings)
    weighted = sampling.sample(X, granularity, weights=np.ones(len(X)), **settings)
    for name in FIELDS:
        np.testing.assert_array_equal(getattr(weighted, name), getattr(plain, name), err_msg=name)
    assert weighted.cost == plain.cost
    assert weighted.weights.dtype == np.float64
    np.testing.assert_array_equal(weighted.weights, plain.weights.astype(np.float64))


@pytest.mark.parametrize("method, granularity", [("protras", 0.02), ("dendis", 0.05),
                                                 ("dides", 0.02)])
def test_a_row_of_weight_w_acts_as_w_copies(method, granularity):
    # Eighths: every sum is exact, and the same given statistics scale both runs alike. A
    # random start or the DIDES post-processing draw among the rows, so neither can agree.
    rng = np.random.default_rng(8)
    X = np.round(rng.normal(size=(150, 2)) * 8) / 8 + 8.0 * (np.arange(150) % 5)[:, None]
    w = 1 + (np.arange(150) * 7) % 4
    copies = np.repeat(X, w, axis=0)
    original = np.repeat(np.arange(150), w)
    settings = dict(method=method, random_start=False, post_processing=False,
                    mean=[12.0, 10.0], std=[4.0, 8.0])
    repeated = sampling.sample(copies, granularity, max_rows=0, **settings)
    weighted = sampling.sample(X, granularity, weights=w, **settings)
    assert 3 < len(weighted.indices) < len(X) - 1
    np.testing.assert_array_equal(weighted.indices, original[repeated.indices])
    np.testing.assert_array_equal(weighted.weights, repeated.weights)
    np.testing.assert_array_equal(weighted.labels[original], repeated.labels)
    for name in ("radii", "prototypes", "dmax", "dav", "costs"):
        np.testing.assert_array_equal(getattr(weighted, name), getattr(repeated, name),
                                      err_msg=name)
    assert weighted.cost == repeated.cost


def test_weighted_statistics_are_those_of_the_rows_repeated():
    X = np.array([[1.0, 10.0], [2.0, 10.0], [4.0, 10.0]])
    s = sampling.sample(X, 0.1, weights=[2, 1, 1])
    np.testing.assert_array_equal(s.mean, [2.0, 10.0])
    np.testing.assert_array_equal(s.std, [np.sqrt(1.5), 0.0])


@pytest.mark.parametrize(
    "settings, error, reason",
    [
        ({"weights": [1.0, 1.0]}, ValueError, "one per row"),
        ({"weights": [[1.0, 1.0, 1.0]]}, ValueError, "1-D"),
        ({"weights": ["a", "b", "c"]}, TypeError, "real numbers"),
        ({"weights": [1.0, 0.0, 1.0]}, ValueError, "not a positive finite number (row 1)"),
        ({"weights": [1.0, np.nan, 1.0]}, ValueError, "not a positive finite number (row 1)"),
        ({"weights": [-2.0, 1.0, 1.0]}, ValueError, "not a positive finite number (row 0)"),
        ({"weights": [1e308, 1e308, 1.0]}, ValueError, "add up to more than 2^53 rows"),
        ({"weights": [1.0, 1e14, 1.0]}, ValueError, "from the mean (row 0, column 0)"),
        ({"mean": [0.0, 0.0], "std": [1e-7, 1.0]}, ValueError, "from the mean (row 1, column 0)"),
        ({"mean": [0.0, 0.0]}, ValueError, "together"),
        ({"mean": [0.0], "std": [1.0]}, ValueError, "one per column taking part"),
        ({"mean": [0.0, 0.0], "std": [1.0, -1.0]}, ValueError, "(column 1)"),
        ({"mean": [np.inf, 0.0], "std": [1.0, 1.0]}, ValueError, "(column 0)"),
    ],
    ids=["count", "2-D", "strings", "zero", "nan", "negative", "overflow", "stretched by weights",
         "stretched by statistics", "mean alone",
         "statistics count", "negative std", "infinite mean"],
)
def test_unusable_weights_or_statistics_are_refused(settings, error, reason):
    with pytest.raises(error, match=None) as caught:
        sampling.sample(np.arange(6.0).reshape(3, 2), 0.1, **settings)
    assert reason in str(caught.value)
    assert "\n" not in str(caught.value)
