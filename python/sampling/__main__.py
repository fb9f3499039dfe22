"""python -m sampling plot DATAFILE [--prefix P] [--method NAME] [--log RUN.txt] -o FILE.png

Draws the result of a command-line run that was made with `-w 1` (and `-s 1` for the
history): the data, standardised as the run saw it, with the prototypes of the index file on
top, and the history files beside it when they exist.
"""

from __future__ import annotations

import argparse
import os
import re
import sys

import numpy as np

from . import METHODS

# What the command line reads of a data file by default: the first rows and columns. Only
# for a run whose standardised file is gone; that file holds the rows and columns it used.
_MAX_ROWS = 100000
_MAX_COLS = 10

# The run's summary line on the console: method, granularity, rows, columns, prototypes, cost.
_SUMMARY = re.compile(r"^Sampling done (\w+)\(([^)]*)\):\((\d+),(\d+)\);(\d+),(\S+)$", re.M)

_FILE_STEMS = {"protras": "PROTRAS", "dendis": "DENDIS", "dides": "DIDES"}


class _Failure(Exception):
    """A problem to report on one line, ending the command with status 1."""


def _method_stem(text: str) -> str:
    name = text.lower()
    if name.isdigit() and int(name) < len(METHODS):
        name = METHODS[int(name)]
    if name not in _FILE_STEMS:
        raise argparse.ArgumentTypeError(
            f"unknown method {text!r}: use protras, dendis, dides or 0, 1, 2"
        )
    return _FILE_STEMS[name]


def _read(path: str, **options) -> np.ndarray:
    if not os.path.isfile(path):
        raise _Failure(f"cannot read {path}: no such file")
    try:
        return np.loadtxt(path, ndmin=2, **options)
    except ValueError as error:
        raise _Failure(f"cannot read {path}: {error}") from error


def _run_file_name(datafile: str, prefix: str) -> str:
    """The data file's name as the run was given it: behind its -d prefix."""
    return datafile[len(prefix):] if prefix and datafile.startswith(prefix) else datafile


def _standardised_data(datafile: str, prefix: str) -> np.ndarray:
    """The used rows and columns as the run standardised them: its "norm" file when present,
    else the data file standardised as the command line does by default ((x - mean) / the
    population deviation per column, 0 in a constant column, first 100000 rows and 10
    columns)."""
    from ._plot import standardise

    # The command line writes it under the name it was given, "norm" before it.
    norm = f"{prefix}norm{_run_file_name(datafile, prefix)}"
    if os.path.isfile(norm):
        data = _read(norm)
    else:
        data = _read(datafile, max_rows=_MAX_ROWS)[:, :_MAX_COLS]
        data = standardise(data, data.mean(axis=0), data.std(axis=0))
    if data.size == 0:
        raise _Failure(f"cannot read {datafile}: no values")
    return data


def _history(prefix: str, stem: str):
    """dmax, dav and cost per iteration, or None when the run saved no history."""
    paths = [f"{prefix}{name}{stem}.txt" for name in ("dmax", "dav", "Cost")]
    if not all(os.path.isfile(path) for path in paths):
        return None
    return [_read(path).ravel() for path in paths]


def _summary(path: str, stem: str):
    """The granularity and cost of the run's summary line in its saved console output."""
    try:
        with open(path) as stream:
            text = stream.read()
    except OSError as error:
        raise _Failure(f"cannot read {path}: {error.strerror or error}") from error
    names = {"PROTAS": "PROTRAS", "DENDIS": "DENDIS", "DIDES": "DIDES"}
    for found in _SUMMARY.finditer(text):
        if names.get(found.group(1)) == stem:
            return float(found.group(2)), float(found.group(6))
    raise _Failure(f"{path} holds no summary line of a {stem} run")


def _figure(arguments):
    """The picture of the run the arguments name."""
    from ._plot import Caption, combined_figure

    data = _standardised_data(arguments.datafile, arguments.prefix)
    index_path = f"{arguments.prefix}index{arguments.method}.txt"
    table = _read(index_path)
    if table.shape[1] < 3:
        raise _Failure(f"cannot read {index_path}: expected lines of row, weight, radius")
    rows = table[:, 0].astype(np.int64)
    if len(rows) and (rows.min() < 0 or rows.max() >= len(data)):
        raise _Failure(f"{index_path} names rows outside the {len(data)} rows of the data")
    weights = table[:, 1].astype(np.int64)
    granularity = arguments.granularity
    # Each row's distance to its prototype is at most the radius: the mean of the radii over
    # the rows, the run's final cost, to the file's six decimals.
    cost = float(weights @ table[:, 2] / weights.sum()) if weights.sum() > 0 else None
    if arguments.log is not None:
        logged, cost = _summary(arguments.log, arguments.method)
        granularity = logged if granularity is None else granularity
    method = arguments.method.lower()
    caption = Caption(method=method, granularity=granularity, cost=cost, rows=len(data),
                      cols=data.shape[1])
    # Only PROTRAS's granularity is a cost level, to be drawn on the cost panel.
    line = granularity if method == "protras" or arguments.granularity is not None else None
    return combined_figure(data, data[rows], weights, _history(arguments.prefix,
                           arguments.method), line, caption)


def _plot(arguments) -> None:
    figure = _figure(arguments)
    try:
        figure.savefig(arguments.output, dpi=arguments.dpi)
    except OSError as error:
        raise _Failure(f"cannot write {arguments.output}: {error.strerror or error}") from error


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m sampling", description=__doc__.split("\n")[2])
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser(
        "plot",
        help="draw the prototypes (and the history) of a command-line run as a PNG",
        description="Draws the run's standardised data (PREFIX + norm + DATAFILE: every column "
        "the run used) with the prototypes of PREFIX + index + METHOD + .txt and, when present, "
        "the history files PREFIX + dmax/dav/Cost + METHOD + .txt.",
    )
    plot.add_argument("datafile", help="the data file the run read (its path as given)")
    plot.add_argument(
        "--prefix", default="", help="the run's -d prefix, e.g. out/ (default: none)"
    )
    plot.add_argument(
        "--method",
        type=_method_stem,
        default="PROTRAS",
        help="protras, dendis or dides, or 0, 1, 2 (default: protras)",
    )
    plot.add_argument(
        "--granularity", type=float, default=None, help="draw this cost level on the cost panel"
    )
    plot.add_argument(
        "--log",
        default=None,
        help="the run's console output saved to a file: its summary line gives the "
        "granularity and the cost",
    )
    plot.add_argument("--dpi", type=int, default=100, help="pixels per inch (default: 100)")
    plot.add_argument("-o", "--output", required=True, help="the PNG file to write")
    return parser


def main(argv=None) -> int:
    arguments = _parser().parse_args(argv)
    try:
        _plot(arguments)
    except (_Failure, ImportError) as error:
        print(f"sampling plot: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
