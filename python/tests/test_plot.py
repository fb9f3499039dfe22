import struct
import subprocess
import sys

import numpy as np
import pytest

import sampling
from conftest import child_environment, integer_data

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    """(width, height) from the PNG header: the IHDR chunk comes first."""
    with open(path, "rb") as stream:
        header = stream.read(24)
    assert header[:8] == PNG_SIGNATURE and header[12:16] == b"IHDR"
    return struct.unpack(">II", header[16:24])


def axes_of(figure):
    return {axes.get_ylabel(): axes for axes in figure.axes}


@pytest.mark.parametrize("cols", [1, 2, 5])
@pytest.mark.parametrize("method", ["protras", "dides"])
def test_prototypes_picture_renders(tmp_path, cols, method):
    X = integer_data(150, cols, seed=cols, high=100)
    s = sampling.sample(X, 0.1, method=method, seed=3)
    figure = sampling.plot_prototypes(X, s)
    rows, prototypes = figure.axes[0].collections
    assert len(rows.get_offsets()) == 150 and len(prototypes.get_offsets()) == len(s.indices)
    # Marker area grows with the weight.
    assert np.argmax(prototypes.get_sizes()) == np.argmax(s.weights)
    if cols <= 2:
        np.testing.assert_allclose(prototypes.get_offsets()[:, 0], s.prototypes[:, 0])
    figure.savefig(tmp_path / "p.png", dpi=50)
    width, height = figure.get_size_inches() * 50
    assert png_size(tmp_path / "p.png") == (round(width), round(height))


@pytest.mark.parametrize(
    "method, given, drawn",
    [
        ("protras", None, 0.2),  # the run's own cost threshold
        ("protras", 0.5, 0.5),
        ("dendis", None, None),  # a size fraction, not a cost level
        ("dendis", 0.3, 0.3),
    ],
)
def test_history_picture_draws_the_granularity_on_the_cost_panel(tmp_path, method, given, drawn):
    X = integer_data(300, 2, seed=8, high=1000)
    s = sampling.sample(X, 0.2, method=method, seed=1)
    figure = sampling.plot_history(s, granularity=given)
    cost = axes_of(figure)["cost"]
    levels = [line.get_ydata()[0] for line in cost.get_lines() if len(line.get_xdata()) == 2
              and line.get_linestyle() == "--"]
    assert levels == ([] if drawn is None else [drawn])
    np.testing.assert_array_equal(cost.get_lines()[0].get_ydata(), s.costs)
    figure.savefig(tmp_path / "h.png", dpi=40)
    assert png_size(tmp_path / "h.png") == tuple(round(v) for v in figure.get_size_inches() * 40)


@pytest.mark.parametrize(
    "values, scale",
    [
        ([1000.0, 10.0, 1.0], "log"),  # three decades
        ([2.0, 1.5, 1.0], "linear"),
        ([5.0, 1.0, 0.0], "linear"),  # a zero has no place on a log axis
    ],
)
def test_history_panels_go_logarithmic_over_decades(values, scale):
    from sampling import _plot

    figure = _plot.history_figure(values, values, values)
    assert {axes.get_yscale() for axes in figure.axes} == {scale}


def test_pictures_without_matplotlib_say_how_to_get_it(monkeypatch):
    s = sampling.sample(integer_data(20, 2), 0.2)
    for name in ["matplotlib", "matplotlib.figure", "matplotlib.backends.backend_agg"]:
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match=r'pip install "sampling\[plot\]"'):
        sampling.plot_history(s)


def write_run(directory, prefix, X, method, history):
    """The files a command-line run with -w 1 (and -s 1) leaves, from a Python run of X."""
    s = sampling.sample(X[:, :10], 0.1, method=method, seed=2)  # the command line's columns
    stem = {"protras": "PROTRAS", "dendis": "DENDIS", "dides": "DIDES"}[method]
    np.savetxt(directory / "data.txt", X, fmt="%g")
    with open(directory / f"{prefix}index{stem}.txt", "w") as index:
        for row, weight, radius in zip(s.indices, s.weights, s.radii):
            index.write("%d\t%d\t%lf\n" % (row, weight, radius))
    if history:
        for name, values in (("dmax", s.dmax), ("dav", s.dav), ("Cost", s.costs)):
            with open(directory / f"{prefix}{name}{stem}.txt", "w") as stream:
                stream.write("".join("%lf\n" % v for v in values) + "\n")
    return s


def run_command(*words, cwd):
    return subprocess.run(
        [sys.executable, "-m", "sampling", *words],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=child_environment(),
    )


@pytest.mark.parametrize(
    "method, history, cols, size",
    [
        ("protras", True, 2, (1280, 720)),  # prototypes beside the history
        ("dides", False, 3, (640, 640)),  # the prototypes alone
        ("dendis", True, 12, (1280, 720)),  # only the first 10 columns count
    ],
)
def test_plot_command_draws_a_command_line_run(tmp_path, method, history, cols, size):
    (tmp_path / "out").mkdir()
    X = integer_data(80, cols, seed=cols, high=100)
    write_run(tmp_path, "out/", X, method, history)
    done = run_command(
        "plot", "data.txt", "--prefix", "out/", "--method", method.upper(), "-o", "run.png",
        cwd=tmp_path,
    )
    assert (done.returncode, done.stderr) == (0, "")
    assert png_size(tmp_path / "run.png") == size


@pytest.mark.parametrize(
    "words, missing",
    [
        (["plot", "absent.txt", "-o", "x.png"], "absent.txt"),
        (["plot", "data.txt", "--method", "dides", "-o", "x.png"], "indexDIDES.txt"),
        (["plot", "data.txt", "--prefix", "nowhere/", "-o", "x.png"], "nowhere/indexPROTRAS.txt"),
    ],
)
def test_plot_command_names_a_missing_file(tmp_path, words, missing):
    write_run(tmp_path, "", integer_data(30, 2), "protras", history=False)
    done = run_command(*words, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and missing in done.stderr
    assert not (tmp_path / "x.png").exists()
