"""python -m sampling plot DATAFILE [--prefix P] [--method NAME] -o FILE.png

Draws the result of a command-line run that was made with `-w 1` (and `-s 1` for the
history): the data, standardised as the run saw it, with the prototypes of the index file on
top, and the history files beside it when they exist.
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

from . import METHODS

# What the command line reads of a data file: the first rows and columns.
_MAX_ROWS = 100000
_MAX_COLS = 10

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


def _standardised_data(path: str) -> np.ndarray:
    """The used rows and columns as the command line standardises them: (x - mean) / the
    population deviation per column, 0 in a constant column."""
    from ._plot import standardise

    data = _read(path, max_rows=_MAX_ROWS)[:, :_MAX_COLS]
    if data.size == 0:
        raise _Failure(f"cannot read {path}: no values")
    return standardise(data, data.mean(axis=0), data.std(axis=0))


def _history(prefix: str, stem: str):
    """dmax, dav and cost per iteration, or None when the run saved no history."""
    paths = [f"{prefix}{name}{stem}.txt" for name in ("dmax", "dav", "Cost")]
    if not all(os.path.isfile(path) for path in paths):
        return None
    return [_read(path).ravel() for path in paths]


def _plot(arguments) -> None:
    from ._plot import combined_figure

    data = _standardised_data(arguments.datafile)
    index_path = f"{arguments.prefix}index{arguments.method}.txt"
    table = _read(index_path)
    if table.shape[1] < 2:
        raise _Failure(f"cannot read {index_path}: expected lines of row, weight, radius")
    rows = table[:, 0].astype(np.int64)
    if len(rows) and (rows.min() < 0 or rows.max() >= len(data)):
        raise _Failure(f"{index_path} names rows outside the {len(data)} rows of the data")
    figure = combined_figure(
        data,
        data[rows],
        table[:, 1].astype(np.int64),
        _history(arguments.prefix, arguments.method),
        arguments.granularity,
    )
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
        description="Draws DATAFILE with the prototypes of PREFIX + index + METHOD + .txt and, "
        "when present, the history files PREFIX + dmax/dav/Cost + METHOD + .txt.",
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
