"""The pictures of a run, drawn with matplotlib's Agg canvas.

matplotlib is imported only here and only when a picture is asked for: it is an optional
dependency. Figures get their own Agg canvas instead of going through pyplot, so drawing
neither needs a display nor switches the backend of a caller's session.
"""

from __future__ import annotations

import numpy as np

_INSTALL_HINT = 'the pictures need matplotlib: pip install "sampling[plot]"'

#: From this ratio of largest to smallest value on, a history panel uses a log scale.
_DECADES_FOR_LOG = 10.0


def _new_figure(width: float, height: float):
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError as error:
        raise ImportError(_INSTALL_HINT) from error
    figure = Figure(figsize=(width, height))
    FigureCanvasAgg(figure)
    return figure


def standardise(data: np.ndarray, mean: np.ndarray, std: np.ndarray) -> np.ndarray:
    """(data - mean) / std per column, 0 in a constant column (std 0), as the runs see it."""
    centred = data - mean
    return np.divide(centred, std, out=np.zeros_like(centred), where=std != 0)


def _plane(data: np.ndarray, prototypes: np.ndarray):
    """The data and the prototypes in two dimensions, with the axis names."""
    d = data.shape[1]
    if d == 1:
        return (
            np.column_stack([data[:, 0], np.zeros(len(data))]),
            np.column_stack([prototypes[:, 0], np.zeros(len(prototypes))]),
            ("column 0", ""),
        )
    if d == 2:
        return data, prototypes, ("column 0", "column 1")
    centre = data.mean(axis=0)
    _, _, directions = np.linalg.svd(data - centre, full_matrices=False)
    basis = directions[:2].T
    return (data - centre) @ basis, (prototypes - centre) @ basis, ("component 1", "component 2")


def draw_prototypes(axes, data: np.ndarray, prototypes: np.ndarray, weights: np.ndarray) -> None:
    """Grey points for the standardised rows, prototypes on top sized by their weight."""
    points, chosen, (xlabel, ylabel) = _plane(data, prototypes)
    axes.scatter(points[:, 0], points[:, 1], s=4, c="0.55", linewidths=0, label="rows")
    largest = max(int(np.max(weights)), 1) if len(weights) else 1
    axes.scatter(
        chosen[:, 0],
        chosen[:, 1],
        s=10 + 290 * np.asarray(weights, dtype=float) / largest,
        c="tab:red",
        alpha=0.6,
        edgecolors="black",
        linewidths=0.5,
        label="prototypes",
    )
    axes.set_xlabel(xlabel)
    axes.set_ylabel(ylabel)
    # Both axes are in standardised units: equal scales keep the distances the sampling used.
    axes.set_aspect("equal", adjustable="datalim")
    axes.set_title(f"{len(chosen)} prototypes for {len(points)} rows (area: weight)")
    axes.legend(loc="best", fontsize="small")


def _scale_for(axes, values: np.ndarray) -> None:
    finite = values[np.isfinite(values)]
    if len(finite) and finite.min() > 0 and finite.max() / finite.min() >= _DECADES_FOR_LOG:
        from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

        axes.set_yscale("log")
        # Plain numbers at 1, 2 and 5 of each decade: the default labels crowd one another.
        axes.yaxis.set_major_locator(LogLocator(subs=(1.0, 2.0, 5.0)))
        axes.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
        axes.yaxis.set_minor_formatter(NullFormatter())


def draw_history(axes_list, dmax, dav, costs, granularity=None) -> None:
    """One panel each for dmax, dav and the cost against the iteration (prototype count)."""
    panels = (
        ("dmax", np.asarray(dmax, dtype=float), "largest radius"),
        ("dav", np.asarray(dav, dtype=float), "mean radius"),
        ("cost", np.asarray(costs, dtype=float), "cost"),
    )
    for axes, (name, values, meaning) in zip(axes_list, panels):
        axes.plot(np.arange(1, len(values) + 1), values, marker=".", markersize=3, label=name)
        _scale_for(axes, values)
        axes.set_ylabel(meaning)
        axes.grid(True, which="both", alpha=0.3)
    if granularity is not None:
        axes_list[2].axhline(
            granularity, color="tab:red", linestyle="--", label=f"granularity {granularity:g}"
        )
        axes_list[2].legend(loc="best", fontsize="small")
    axes_list[2].set_xlabel("iteration (prototypes)")
    axes_list[0].set_title("history of the run")


def history_figure(dmax, dav, costs, granularity=None):
    figure = _new_figure(6.4, 7.2)
    axes_list = figure.subplots(3, 1, sharex=True)
    draw_history(axes_list, dmax, dav, costs, granularity)
    figure.tight_layout()
    return figure


def prototypes_figure(data, prototypes, weights):
    figure = _new_figure(6.4, 6.4)
    draw_prototypes(figure.subplots(), data, prototypes, weights)
    figure.tight_layout()
    return figure


def combined_figure(data, prototypes, weights, history=None, granularity=None):
    """The prototypes picture, with the history panels beside it when there is a history."""
    if history is None:
        return prototypes_figure(data, prototypes, weights)
    figure = _new_figure(12.8, 7.2)
    grid = figure.add_gridspec(3, 2)
    draw_prototypes(figure.add_subplot(grid[:, 0]), data, prototypes, weights)
    first = figure.add_subplot(grid[0, 1])
    axes_list = [first] + [figure.add_subplot(grid[row, 1], sharex=first) for row in (1, 2)]
    draw_history(axes_list, *history, granularity=granularity)
    figure.tight_layout()
    return figure
