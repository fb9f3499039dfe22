import os
import pathlib

import numpy as np
import pytest

import sampling

FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"


def pytest_report_header(config):
    # The suite runs against a build-tree copy or an installed one: say which.
    return f"sampling module: {sampling.__file__}"


def child_environment():
    """The environment for a child Python that must import this same sampling package."""
    environment = os.environ.copy()
    package_root = str(pathlib.Path(sampling.__file__).resolve().parents[1])
    environment["PYTHONPATH"] = os.pathsep.join(
        [package_root] + [p for p in [environment.get("PYTHONPATH")] if p]
    )
    return environment


def integer_data(rows, cols, seed=0, high=50):
    """Small integer values as float64: exact in every dtype the tests convert to, with ties."""
    return np.random.default_rng(seed).integers(0, high, size=(rows, cols)).astype(np.float64)


def standardised(data, sample):
    centred = data[: sample.n_rows, : sample.n_cols] - sample.mean
    return np.divide(centred, sample.std, out=np.zeros_like(centred), where=sample.std != 0)


@pytest.fixture
def data():
    return integer_data(120, 3)
