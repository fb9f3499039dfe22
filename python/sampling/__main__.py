"""python -m sampling plot DATAFILE [--prefix P] [--method NAME] [--log RUN.txt] -o FILE.png

Draws the result of a command-line run that was made with `-w 1` (and `-s 1` for the
history): the data, standardised as the run saw it, with the prototypes of the index file on
top, and the history files beside it when they exist.
"""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
import warnings

import numpy as np

from . import METHODS

# What the command line reads of a data file by default: the first rows and columns. Only
# for a run whose standardised file is gone; that file holds the rows and columns it used.
_MAX_ROWS = 100000
_MAX_COLS = 10

# The run's summary line on the console: method, granularity, rows, columns, prototypes, cost.
_SUMMARY = re.compile(r"^Sampling done (\w+)\(([^)]*)\):\((\d+),(\d+)\);(\d+),(\S+)$", re.M)

_FILE_STEMS = {"protras": "PROTRAS", "dendis": "DENDIS", "dides": "DIDES"}

# Pixels per inch: below 10 the smallest labels get no size that a font can be drawn at; at
# 1000 the prototypes beside the history (12.8 x 7.2 inches) already take 92 million pixels.
_DPI = (10, 1000)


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


def _unreadable(path: str, error: Exception) -> _Failure:
    """The one-line reason a file cannot be read."""
    if isinstance(error, UnicodeDecodeError):
        return _Failure(f"cannot read {path}: not a text file (byte {error.start})")
    if isinstance(error, OSError):
        return _Failure(f"cannot read {path}: {error.strerror or error}")
    return _Failure(f"cannot read {path}: {_table_reason(str(error))}")


# loadtxt's reasons, which count the rows from 0 in one and from 1 in the other, its columns
# from 1, and advise on its own keywords.
_NOT_A_NUMBER = re.compile(r"could not convert string (.+) to float64 at row (\d+), column (\d+)\.")
_RAGGED = re.compile(r"the number of columns changed from (\d+) to (\d+) at row (\d+)")


def _table_reason(reason: str) -> str:
    """loadtxt's reason with the rows and columns counted from 0, as in the other messages."""
    found = _NOT_A_NUMBER.match(reason)
    if found:
        text, row, col = found.groups()
        return f"a value is not a number: {text} (row {row}, column {int(col) - 1})"
    found = _RAGGED.match(reason)
    if found:
        before, now, row = found.groups()
        values = "value" if now == "1" else "values"
        return f"row {int(row) - 1} has {now} {values}, not {before} as the rows before it"
    return reason


def _exists(path: str) -> None:
    if not os.path.exists(path):
        raise _Failure(f"cannot read {path}: no such file")


def _read(path: str, **options) -> np.ndarray:
    """A file of numbers, one row a line; at least one value."""
    _exists(path)
    try:
        with warnings.catch_warnings():
            # An empty file is refused below, not warned about.
            warnings.simplefilter("ignore")
            table = np.loadtxt(path, ndmin=2, **options)
    except (OSError, ValueError) as error:
        raise _unreadable(path, error) from error
    if table.size == 0:
        raise _Failure(f"cannot read {path}: no values")
    return table


def _text(path: str) -> str:
    _exists(path)
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read()
    except (OSError, ValueError) as error:
        raise _unreadable(path, error) from error


def _finite(table: np.ndarray, path: str) -> np.ndarray:
    """The table, refused as the command line refuses data with a value that is not finite."""
    bad = np.argwhere(~np.isfinite(table))
    if len(bad):
        row, col = bad[0]
        raise _Failure(f"cannot read {path}: a value is not finite (row {row}, column {col})")
    return table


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
        return _finite(_read(norm), norm)
    data = _finite(_read(datafile, max_rows=_MAX_ROWS)[:, :_MAX_COLS], datafile)
    with np.errstate(over="ignore", invalid="ignore"):
        mean, std = data.mean(axis=0), data.std(axis=0)
        data = standardise(data, mean, std)
    if not (np.isfinite(mean).all() and np.isfinite(std).all() and np.isfinite(data).all()):
        raise _Failure(f"cannot read {datafile}: values too large to standardise")
    return data


def _index(path: str, rows: int):
    """The rows, weights and radii of the index file's prototypes: "row weight radius" lines,
    each row one of the data's, each weight a whole number of its rows."""
    found = []
    for number, line in enumerate(_text(path).splitlines(), 1):
        fields = line.split()
        if not fields:
            continue
        where = f"{path}, line {number}"
        if len(fields) != 3:
            raise _Failure(f"{where}: expected a row, a weight and a radius, not {line.strip()!r}")
        values = []
        for name, field in zip(("row", "weight", "radius"), fields):
            try:
                values.append(float(field))
            except ValueError:
                raise _Failure(f"{where}: the {name} {field!r} is not a number") from None
        row, weight, radius = values
        if not (row.is_integer() and 0 <= row < rows):
            raise _Failure(f"{where}: the row {fields[0]} is not one of the {rows} rows of the "
                           f"data (0 to {rows - 1})")
        if not (weight.is_integer() and 0 <= weight <= rows):
            raise _Failure(f"{where}: the weight {fields[1]} is not a whole number from 0 to "
                           f"{rows}")
        if not (math.isfinite(radius) and radius >= 0):
            raise _Failure(f"{where}: the radius {fields[2]} is not a finite number, 0 or more")
        found.append(values)
    if not found:
        raise _Failure(f"{path} holds no prototypes: expected lines of row, weight, radius")
    table = np.array(found)
    return table[:, 0].astype(np.int64), table[:, 1].astype(np.int64), table[:, 2]


def _history(prefix: str, stem: str):
    """dmax, dav and cost per iteration, or None when the run saved no history."""
    paths = [f"{prefix}{name}{stem}.txt" for name in ("dmax", "dav", "Cost")]
    if not all(os.path.isfile(path) for path in paths):
        return None
    history = []
    for path in paths:
        values = _read(path)
        if values.shape[1] != 1:
            raise _Failure(
                f"cannot read {path}: expected one value per line, not {values.shape[1]}"
            )
        history.append(values.ravel())
    return history


def _summary(path: str, stem: str):
    """The granularity and cost of the run's summary line in its saved console output."""
    names = {"PROTAS": "PROTRAS", "DENDIS": "DENDIS", "DIDES": "DIDES"}
    for found in _SUMMARY.finditer(_text(path)):
        if names.get(found.group(1)) == stem:
            numbers = []
            for name, text in (("granularity", found.group(2)), ("cost", found.group(6))):
                try:
                    numbers.append(float(text))
                except ValueError:
                    raise _Failure(f"{path}: the summary line's {name} {text!r} is not a "
                                   "number") from None
            return tuple(numbers)
    raise _Failure(f"{path} holds no summary line of a {stem} run")


def _figure(arguments):
    """The picture of the run the arguments name."""
    from ._plot import Caption, combined_figure

    data = _standardised_data(arguments.datafile, arguments.prefix)
    rows, weights, radii = _index(f"{arguments.prefix}index{arguments.method}.txt", len(data))
    granularity = arguments.granularity
    # Each row's distance to its prototype is at most the radius: the mean of the radii over
    # the rows, the run's final cost, to the file's six decimals.
    cost = float(weights @ radii / weights.sum()) if weights.sum() > 0 else None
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


def _check_settings(arguments) -> None:
    """Refuses settings that cannot give a picture, before any file is read."""
    low, high = _DPI
    if not low <= arguments.dpi <= high:
        raise _Failure(f"--dpi must be a whole number from {low} to {high}, not {arguments.dpi}")
    granularity = arguments.granularity
    if granularity is not None and not (math.isfinite(granularity) and granularity >= 0):
        raise _Failure(f"--granularity must be a finite number, 0 or more, not {granularity:g}")
    output = arguments.output
    if not output:
        raise _Failure("-o needs a file name")
    if not os.path.basename(output) or os.path.isdir(output):
        # matplotlib would write ".png" inside it.
        raise _Failure(f"cannot write {output}: it names a folder, not a file")
    from ._plot import picture_formats

    # As the picture is saved: the format is the name's extension, PNG without one.
    extension = os.path.splitext(output)[1][1:].lower()
    if extension and extension not in picture_formats():
        raise _Failure(f"cannot write {output}: no picture format is named "
                       f".{extension} (known: {', '.join(sorted(picture_formats()))})")


def _plot(arguments) -> None:
    _check_settings(arguments)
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
    plot.add_argument(
        "--dpi", type=int, default=100,
        help=f"pixels per inch, {_DPI[0]} to {_DPI[1]} (default: 100)",
    )
    plot.add_argument(
        "-o", "--output", required=True,
        help="the PNG file to write (another extension, such as .pdf or .svg, names its format)",
    )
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
