import os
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
    """The panels by the first word of their y label ("cost (log)" is "cost")."""
    return {axes.get_ylabel().split(" (")[0]: axes for axes in figure.axes}


@pytest.mark.parametrize("cols", [1, 2, 5])
@pytest.mark.parametrize("method", ["protras", "dides"])
def test_prototypes_picture_renders(tmp_path, cols, method):
    X = integer_data(150, cols, seed=cols, high=100)
    s = sampling.sample(X, 0.1, method=method, seed=3)
    figure = sampling.plot_prototypes(X, s)
    rows, prototypes = figure.axes[0].collections
    assert len(rows.get_offsets()) == 150 and len(prototypes.get_offsets()) == len(s.indices)
    title = figure.axes[0].get_title()
    assert title.startswith(f"{method.upper()}, granularity 0.1: {len(s.indices)} prototypes")
    assert f"150 rows x {cols} columns, cost {s.cost:.3g}" in title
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


def draw(figure):
    """Lays the figure out as saving it would, so that tick labels exist."""
    figure.canvas.draw()
    return figure


def tick_labels(axis):
    return [label.get_text() for label in axis.get_ticklabels()]


def test_prototypes_of_64_columns_are_principal_components_and_stay_readable(tmp_path):
    X = integer_data(1800, 64, seed=4, high=17)
    s = sampling.sample(X, n_prototypes=1000, method="protras", seed=1)
    figure = draw(sampling.plot_prototypes(X, s))
    axes = figure.axes[0]
    assert axes.get_title() == (
        f"PROTRAS: 1000 prototypes for 1800 rows x 64 columns, cost {s.cost:.3g}"
    )
    # The share of the variance each axis holds, as numpy's decomposition gives it.
    Z = (X - s.mean) / s.std
    shares = np.linalg.svd(Z - Z.mean(axis=0), compute_uv=False) ** 2
    shares = 100 * shares / shares.sum()
    assert axes.get_xlabel() == f"principal component 1 ({shares[0]:.0f}% of the variance)"
    assert axes.get_ylabel() == f"principal component 2 ({shares[1]:.0f}% of the variance)"
    rows, prototypes = axes.collections
    # Many prototypes: small translucent markers without edges, so the rows show between them.
    assert prototypes.get_alpha() < 0.5
    assert prototypes.get_sizes().max() < 100  # against 300 for a few prototypes
    assert len(prototypes.get_offsets()) == 1000
    figure.savefig(tmp_path / "p.png", dpi=40)


def test_many_rows_are_drawn_as_a_density():
    X = np.random.default_rng(2).normal(size=(20000, 2))
    s = sampling.sample(X, n_prototypes=2000, seed=1)
    figure = draw(sampling.plot_prototypes(X, s))
    axes = figure.axes[0]
    from matplotlib.collections import PolyCollection

    density, prototypes = axes.collections
    assert isinstance(density, PolyCollection)  # hexagons, not 20000 points
    assert density.get_array().sum() == 20000
    assert len(prototypes.get_offsets()) == 2000
    assert [t.get_text() for t in axes.get_legend().get_texts()] == [
        "rows (density, log scale)", "prototypes (area: weight)"
    ]


def test_two_columns_of_the_data_in_its_own_units():
    X = integer_data(300, 5, seed=9, high=1000) * [1, 10, 100, 1, 1]
    s = sampling.sample(X, 0.3, seed=2)
    axes = draw(sampling.plot_prototypes(X, s, columns=(2, 1))).axes[0]
    assert (axes.get_xlabel(), axes.get_ylabel()) == ("column 2", "column 1")
    rows, prototypes = axes.collections
    np.testing.assert_array_equal(rows.get_offsets(), X[:, [2, 1]])
    np.testing.assert_array_equal(prototypes.get_offsets(), X[s.indices][:, [2, 1]])
    for bad in [(0,), (0, 5), (-1, 2), (0.5, 1)]:
        with pytest.raises(ValueError, match="two column numbers in 0..4"):
            sampling.plot_prototypes(X, s, columns=bad)


@pytest.mark.parametrize(
    "method, settings, line",
    [
        ("protras", {"granularity": 0.05}, 0.05),
        ("protras", {"n_prototypes": 300}, None),  # no granularity to draw
        ("dides", {"granularity": 0.002}, None),  # a size fraction: named, not drawn
    ],
)
def test_history_has_whole_iterations_labelled_log_axes_and_a_titled_method(method, settings,
                                                                             line):
    generator = np.random.default_rng(5)
    # Tight groups far apart: the radii fall over decades.
    X = generator.normal(size=(2000, 3)) + 40.0 * generator.integers(0, 6, size=(2000, 3))
    s = sampling.sample(X, method=method, seed=1, **settings)
    figure = draw(sampling.plot_history(s))
    panels = axes_of(figure)
    title = figure.axes[0].get_title()
    assert title.startswith(f"History of the run, {method.upper()}")
    assert f"{len(s.costs)} iterations" in title
    if s.granularity is not None:
        assert f"granularity {s.granularity:g}" in title
    cost = panels["cost"]
    assert cost.get_xlabel() == "iteration (prototypes so far)"
    assert all(float(t).is_integer() for t in cost.get_xticks())
    for axes in figure.axes:
        if axes.get_yscale() == "log":
            assert axes.get_ylabel().endswith(" (log)")
            labels = tick_labels(axes.yaxis)
            # Labelled from the bottom of the axis to its top.
            assert labels[0] and labels[-1] and all(labels)
            np.testing.assert_allclose(axes.get_ylim(), axes.get_yticks()[[0, -1]])
            low, high = axes.get_ylim()
            values = axes.get_lines()[0].get_ydata()
            assert low <= values.min() and values.max() <= high
    assert any(axes.get_yscale() == "log" for axes in figure.axes)
    levels = [ln.get_ydata()[0] for ln in cost.get_lines() if ln.get_linestyle() == "--"]
    assert levels == ([] if line is None else [line])


def run_binary(directory, words):
    binary = os.environ.get("SAMPLING_BINARY")
    if not binary:
        pytest.skip("SAMPLING_BINARY (the path of the built sampling program) is not set")
    done = subprocess.run([binary, *words], cwd=directory, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout
    (directory / "run.txt").write_text(done.stdout)


@pytest.mark.parametrize("log", [True, False])
def test_plot_command_draws_every_column_the_run_used(tmp_path, log):
    from sampling.__main__ import _figure, _parser

    np.savetxt(tmp_path / "data.txt", integer_data(400, 14, seed=3, high=100), fmt="%d")
    run_binary(tmp_path, ["data.txt", "6", "0", "-c", "0", "-w", "1", "-s", "1", "-r", "4"])
    words = ["plot", str(tmp_path / "data.txt"), "--prefix", f"{tmp_path}/", "-o", "x.png"]
    arguments = _parser().parse_args(words + (["--log", str(tmp_path / "run.txt")] if log else []))
    figure = draw(_figure(arguments))
    summary = (tmp_path / "run.txt").read_text().split("Sampling done PROTAS(")[1]
    count, cost = summary.splitlines()[0].split(";")[1].split(",")
    title = figure.axes[0].get_title()
    assert f"prototypes for 400 rows x 14 columns, cost {float(cost):.3g}" in title
    assert title.startswith(("PROTRAS, granularity 6: " if log else "PROTRAS: ") + count)
    assert figure.axes[0].get_xlabel().startswith("principal component 1 (")
    cost_panel = axes_of(figure)["cost"]
    levels = [ln.get_ydata()[0] for ln in cost_panel.get_lines() if ln.get_linestyle() == "--"]
    assert levels == ([6.0] if log else [])


@pytest.mark.parametrize("iterations", [1, 2, 3])
def test_a_short_history_has_whole_iteration_ticks(iterations):
    from sampling import _plot

    values = [4.0, 1.0, 0.5][:iterations]
    figure = draw(_plot.history_figure(values, values, values))
    for axes in figure.axes:
        low, high = axes.get_xlim()
        shown = [t for t in axes.get_xticks() if low <= t <= high]
        assert shown and all(float(t).is_integer() for t in shown)


def plot_in_process(directory, monkeypatch, words):
    """The status of python -m sampling plot WORDS, run in this process in directory."""
    from sampling.__main__ import main

    monkeypatch.chdir(directory)
    return main(["plot", *words])


FOLDER = object()  # a folder where the file would be


@pytest.mark.parametrize(
    "files, words, message",
    [
        ({}, ["--dpi", "0"], "--dpi must be a whole number from 10 to 1000, not 0"),
        ({}, ["--dpi", "100000"], "--dpi must be a whole number from 10 to 1000, not 100000"),
        ({}, ["--dpi", "4"], "--dpi must be a whole number from 10 to 1000, not 4"),
        ({}, ["--granularity", "nan"], "--granularity must be a finite number, 0 or more, not nan"),
        ({}, ["--granularity", "-1"], "--granularity must be a finite number, 0 or more, not -1"),
        ({}, ["-o", "x.foo"], "cannot write x.foo: no picture format is named .foo (known: "),
        ({}, ["-o", "x.pgf"], "cannot write x.pgf: no picture format is named .pgf (known: "),
        ({}, ["-o", ""], "-o needs a file name"),
        ({"out": FOLDER}, ["-o", "out/"], "cannot write out/: it names a folder, not a file"),
        ({"out": FOLDER}, ["-o", "out"], "cannot write out: it names a folder, not a file"),
        ({}, ["-o", "absent/x.png"], "cannot write absent/x.png: No such file or directory"),
        ({"indexPROTRAS.txt": b"3\t-2\t0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the weight -2 is not a whole number from 0 to 30"),
        ({"indexPROTRAS.txt": b"3\t2.5\t0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the weight 2.5 is not a whole number from 0 to 30"),
        ({"indexPROTRAS.txt": b"3\t31\t0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the weight 31 is not a whole number from 0 to 30"),
        ({"indexPROTRAS.txt": b"30\t2\t0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the row 30 is not one of the 30 rows of the data (0 to 29)"),
        ({"indexPROTRAS.txt": b"-1\t2\t0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the row -1 is not one of the 30 rows of the data (0 to 29)"),
        ({"indexPROTRAS.txt": b"3\t2\t0.5\n\nnan\t1\t0\n"}, [],
         "indexPROTRAS.txt, line 3: the row nan is not one of the 30 rows of the data (0 to 29)"),
        ({"indexPROTRAS.txt": b"3\t2\tinf\n"}, [],
         "indexPROTRAS.txt, line 1: the radius inf is not a finite number, 0 or more"),
        ({"indexPROTRAS.txt": b"3\t2\t-0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the radius -0.5 is not a finite number, 0 or more"),
        ({"indexPROTRAS.txt": b"3\tabc\t0.5\n"}, [],
         "indexPROTRAS.txt, line 1: the weight 'abc' is not a number"),
        ({"indexPROTRAS.txt": b"3\t2\n"}, [],
         "indexPROTRAS.txt, line 1: expected a row, a weight and a radius, not '3\\t2'"),
        ({"indexPROTRAS.txt": b"\n"}, [],
         "indexPROTRAS.txt holds no prototypes: expected lines of row, weight, radius"),
        ({"indexPROTRAS.txt": b"\xff\xfe3\t2\t0.5\n"}, [],
         "cannot read indexPROTRAS.txt: not a text file (byte 0)"),
        ({"indexPROTRAS.txt": FOLDER}, [], "cannot read indexPROTRAS.txt: Is a directory"),
        ({"data.txt": b"1 2\nnan 4\n5 6\n"}, [],
         "cannot read data.txt: a value is not finite (row 1, column 0)"),
        ({"data.txt": b"1 2\n1e308 4\n-1e308 6\n"}, [],
         "cannot read data.txt: values too large to standardise"),
        ({"data.txt": b"1 2\n3 x\n"}, [],
         "cannot read data.txt: a value is not a number: 'x' (row 1, column 1)"),
        ({"data.txt": b"1 2\n\n3 4\n5\n"}, [],
         "cannot read data.txt: row 2 has 1 value, not 2 as the rows before it"),
        ({"data.txt": b""}, [], "cannot read data.txt: no values"),
        ({"normdata.txt": b"0 1\n1 inf\n"}, [],
         "cannot read normdata.txt: a value is not finite (row 1, column 1)"),
        ({"dmaxPROTRAS.txt": b"\n"}, [], "cannot read dmaxPROTRAS.txt: no values"),
        ({"davPROTRAS.txt": b"0.5\nx\n"}, [],
         "cannot read davPROTRAS.txt: a value is not a number: 'x' (row 1, column 0)"),
        ({"CostPROTRAS.txt": b"0.5 0.4\n0.3 0.2\n"}, [],
         "cannot read CostPROTRAS.txt: expected one value per line, not 2"),
        ({}, ["--log", "absent.txt"], "cannot read absent.txt: no such file"),
        ({"run.txt": b"\xff\n"}, ["--log", "run.txt"],
         "cannot read run.txt: not a text file (byte 0)"),
        ({"run.txt": b"Sampling done PROTAS(x):(30,2);5,0.25\n"}, ["--log", "run.txt"],
         "run.txt: the summary line's granularity 'x' is not a number"),
        ({"run.txt": b"Sampling done PROTAS(0.1):(30,2);5,x\n"}, ["--log", "run.txt"],
         "run.txt: the summary line's cost 'x' is not a number"),
        ({"run.txt": b"Sampling done DIDES(0.1):(30,2);5,0.25\n"}, ["--log", "run.txt"],
         "run.txt holds no summary line of a PROTRAS run"),
    ],
)
def test_plot_command_refuses_bad_input_on_one_line(tmp_path, monkeypatch, capsys, files, words,
                                                     message):
    write_run(tmp_path, "", integer_data(30, 2), "protras", history=True)
    for name, content in files.items():
        path = tmp_path / name
        if content is FOLDER:
            if path.exists():
                path.unlink()
            path.mkdir()
        else:
            path.write_bytes(content)
    output = [] if "-o" in words else ["-o", "x.png"]
    status = plot_in_process(tmp_path, monkeypatch, ["data.txt", *words, *output])
    captured = capsys.readouterr()
    assert (status, captured.out) == (1, "")
    assert captured.err.startswith(f"sampling plot: {message}")
    assert captured.err.count("\n") == 1 and captured.err.endswith("\n")
    assert not [p.name for p in tmp_path.rglob("*.png")]


@pytest.mark.parametrize(
    "words, index, message",
    [
        (["--dpi", "0"], None, "--dpi must be a whole number from 10 to 1000, not 0"),
        (["--dpi", "100000"], None, "--dpi must be a whole number from 10 to 1000, not 100000"),
        ([], "3\t-2\t0.5\n", "indexPROTRAS.txt, line 1: the weight -2 is not a whole number "
         "from 0 to 30"),
    ],
)
def test_plot_command_ends_with_a_reason_not_a_traceback(tmp_path, words, index, message):
    write_run(tmp_path, "", integer_data(30, 2), "protras", history=True)
    if index is not None:
        (tmp_path / "indexPROTRAS.txt").write_text(index)
    done = run_command("plot", "data.txt", *words, "-o", "x.png", cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", f"sampling plot: {message}\n")
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("cols", [1, 2, 3])
def test_a_single_row_is_drawn(tmp_path, monkeypatch, capsys, cols):
    X = integer_data(1, cols)
    s = write_run(tmp_path, "", X, "protras", history=False)
    rows, prototypes = sampling.plot_prototypes(X, s).axes[0].collections
    assert len(rows.get_offsets()) == len(prototypes.get_offsets()) == 1
    assert plot_in_process(tmp_path, monkeypatch, ["data.txt", "-o", "x.png"]) == 0
    assert capsys.readouterr().err == ""
    assert png_size(tmp_path / "x.png") == (640, 640)
