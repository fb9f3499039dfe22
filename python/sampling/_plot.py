"""The pictures of a run, drawn with matplotlib's Agg canvas.

matplotlib is imported only here and only when a picture is asked for: it is an optional
dependency. Figures get their own Agg canvas instead of going through pyplot, so drawing
neither needs a display nor switches the backend of a caller's session.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Sequence, Tuple

import numpy as np

_INSTALL_HINT = 'the pictures need matplotlib: pip install "sampling[plot]"'

#: From this ratio of largest to smallest value on, a history panel uses a log scale.
_DECADES_FOR_LOG = 10.0

#: From this many rows on, the rows are drawn as a density instead of one point each: points
#: then pile into a solid mass that hides where the rows are.
_DENSITY_FROM = 3000

#: Marker areas (points^2) of the heaviest prototype for few prototypes and for many: at 2000
#: they must stay small enough to leave the rows visible between them.
_LARGEST_AREA_FEW = 300.0
_LARGEST_AREA_MANY = 40.0


@dataclass(frozen=True)
class Caption:
    """What a picture says about the run it draws."""

    method: Optional[str] = None  #: "protras", "dendis" or "dides"
    granularity: Optional[float] = None
    cost: Optional[float] = None
    rows: Optional[int] = None  #: the rows that took part (for the title)
    cols: Optional[int] = None  #: the columns that took part

    def run(self) -> str:
        """"PROTRAS, granularity 0.2" or as much of it as is known."""
        words = [self.method.upper()] if self.method else []
        if self.granularity is not None:
            words.append(f"granularity {self.granularity:g}")
        return ", ".join(words)


def _new_figure(width: float, height: float):
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError as error:
        raise ImportError(_INSTALL_HINT) from error
    figure = Figure(figsize=(width, height))
    FigureCanvasAgg(figure)
    return figure


def picture_formats():
    """The file extensions that figures can be saved as with matplotlib alone."""
    try:
        from matplotlib.backend_bases import FigureCanvasBase
    except ImportError as error:
        raise ImportError(_INSTALL_HINT) from error
    formats = dict(FigureCanvasBase.get_supported_filetypes())
    formats.pop("pgf", None)  # written through a TeX installation
    return formats


def standardise(data: np.ndarray, mean: np.ndarray, std: np.ndarray) -> np.ndarray:
    """(data - mean) / std per column, 0 in a constant column (std 0), as the runs see it."""
    centred = data - mean
    return np.divide(centred, std, out=np.zeros_like(centred), where=std != 0)


def _plane(data: np.ndarray, prototypes: np.ndarray):
    """The standardised data and prototypes in two dimensions, with the axis names."""
    d = data.shape[1]
    if d == 1:
        return (
            np.column_stack([data[:, 0], np.zeros(len(data))]),
            np.column_stack([prototypes[:, 0], np.zeros(len(prototypes))]),
            ("column 0 (standardised)", ""),
        )
    if d == 2:
        return data, prototypes, ("column 0 (standardised)", "column 1 (standardised)")
    centre = data.mean(axis=0)
    _, singular, directions = np.linalg.svd(data - centre, full_matrices=False)
    variance = singular**2
    total = variance.sum()
    # A single row has one direction: the second axis is then flat.
    found = min(2, len(directions))
    shares = np.zeros(2)
    if total > 0:
        shares[:found] = variance[:found] / total
    basis = np.zeros((d, 2))
    basis[:, :found] = directions[:found].T
    names = tuple(
        f"principal component {i + 1} ({100 * share:.0f}% of the variance)"
        for i, share in enumerate(shares)
    )
    return (data - centre) @ basis, (prototypes - centre) @ basis, names


def _largest_area(count: int) -> float:
    """The heaviest prototype's marker area: smaller as the prototypes grow in number."""
    if count <= 50:
        return _LARGEST_AREA_FEW
    # Between 50 and 2000 prototypes, on a log scale of the count.
    share = min(1.0, math.log(count / 50) / math.log(2000 / 50))
    return _LARGEST_AREA_FEW * (_LARGEST_AREA_MANY / _LARGEST_AREA_FEW) ** share


def _draw_rows(axes):
    """A function drawing the rows on `axes`; it returns the legend entry's handle."""

    def draw(points: np.ndarray):
        if len(points) > _DENSITY_FROM:
            from matplotlib.colors import LinearSegmentedColormap
            from matplotlib.patches import Patch

            # Light to mid grey only: the densest cells must not hide the prototypes.
            greys = LinearSegmentedColormap.from_list("rows", ["0.93", "0.45"])
            axes.hexbin(points[:, 0], points[:, 1], gridsize=70, cmap=greys, bins="log",
                        mincnt=1, linewidths=0)
            return Patch(facecolor="0.6", label="rows (density, log scale)")
        size = 6 if len(points) <= 500 else 3
        return axes.scatter(points[:, 0], points[:, 1], s=size, c="0.6", linewidths=0,
                            label="rows")

    return draw


def draw_prototypes(
    axes,
    points: np.ndarray,
    chosen: np.ndarray,
    weights: np.ndarray,
    axis_names: Tuple[str, str],
    caption: Caption = Caption(),
    equal_scales: bool = True,
) -> None:
    """The rows (grey points, or a grey density for many), the prototypes on top as translucent
    markers whose area grows with their weight."""
    rows_entry = _draw_rows(axes)(points)
    weights = np.asarray(weights, dtype=float)
    count = len(chosen)
    largest = max(float(np.max(weights)), 1.0) if count else 1.0
    area = _largest_area(count)
    many = count > 200
    marks = axes.scatter(
        chosen[:, 0],
        chosen[:, 1],
        s=area / 30 + area * weights / largest,
        c="tab:red",
        alpha=0.35 if many else 0.55,
        edgecolors="none" if many else "darkred",
        linewidths=0 if many else 0.5,
        label="prototypes (area: weight)",
    )
    axes.set_xlabel(axis_names[0])
    axes.set_ylabel(axis_names[1])
    if equal_scales:
        # Standardised units on both axes: equal scales keep the distances the sampling used.
        axes.set_aspect("equal", adjustable="datalim")
    rows = caption.rows if caption.rows is not None else len(points)
    shape = f"{rows} rows" + (f" x {caption.cols} columns" if caption.cols else "")
    title = f"{count} prototypes for {shape}"
    if caption.cost is not None:
        title += f", cost {caption.cost:.3g}"
    run = caption.run()
    axes.set_title(f"{run}: {title}" if run else title, fontsize="medium")
    axes.legend(handles=[rows_entry, marks], loc="best", fontsize="small", markerscale=0.6)


def _ticks_125(low: float, high: float) -> Sequence[float]:
    """1, 2 and 5 of each decade from the one at or below low to the one at or above high."""
    ticks = []
    for exponent in range(math.floor(math.log10(low)) - 1, math.ceil(math.log10(high)) + 1):
        for mantissa in (1.0, 2.0, 5.0):
            ticks.append(mantissa * 10.0**exponent)
    below = max([t for t in ticks if t <= low * (1 + 1e-12)], default=ticks[0])
    above = min([t for t in ticks if t >= high * (1 - 1e-12)], default=ticks[-1])
    return [t for t in ticks if below <= t <= above]


def _scale_for(axes, values: np.ndarray) -> bool:
    """A log scale over decades, labelled at 1, 2 and 5 of each; returns whether it is log."""
    finite = values[np.isfinite(values)]
    if not (len(finite) and finite.min() > 0 and finite.max() / finite.min() >= _DECADES_FOR_LOG):
        return False
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullFormatter, NullLocator

    axes.set_yscale("log")
    ticks = _ticks_125(float(finite.min()), float(finite.max()))
    axes.yaxis.set_major_locator(FixedLocator(ticks))
    axes.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axes.yaxis.set_minor_locator(NullLocator())
    axes.yaxis.set_minor_formatter(NullFormatter())
    # The axis ends on labelled ticks, so that its top and bottom values can be read.
    axes.set_ylim(ticks[0], ticks[-1])
    return True


def draw_history(axes_list, dmax, dav, costs, granularity=None, caption: Caption = Caption()):
    """One panel each for dmax, dav and the cost against the iteration (prototype count)."""
    from matplotlib.ticker import MaxNLocator

    panels = (
        ("dmax", np.asarray(dmax, dtype=float), "largest radius"),
        ("dav", np.asarray(dav, dtype=float), "mean radius"),
        ("cost", np.asarray(costs, dtype=float), "cost"),
    )
    for axes, (name, values, meaning) in zip(axes_list, panels):
        # A dot per iteration while they can be told apart.
        dots = {"marker": ".", "markersize": 3} if len(values) <= 100 else {}
        axes.plot(np.arange(1, len(values) + 1), values, label=name, **dots)
        log = _scale_for(axes, values)
        axes.set_ylabel(f"{meaning}{' (log)' if log else ''}")
        axes.grid(True, which="major", alpha=0.3)
        # Iterations are whole prototype counts.
        axes.xaxis.set_major_locator(MaxNLocator(integer=True, min_n_ticks=1))
    if granularity is not None:
        axes_list[2].axhline(
            granularity, color="tab:red", linestyle="--", label=f"granularity {granularity:g}"
        )
        axes_list[2].legend(loc="best", fontsize="small")
    axes_list[2].set_xlabel("iteration (prototypes so far)")
    run = caption.run()
    title = f"{len(panels[0][1])} iterations"
    axes_list[0].set_title(
        f"History of the run, {run}: {title}" if run else f"History of the run: {title}",
        fontsize="medium",
    )


def history_figure(dmax, dav, costs, granularity=None, caption: Caption = Caption()):
    figure = _new_figure(6.4, 7.2)
    axes_list = figure.subplots(3, 1, sharex=True)
    draw_history(axes_list, dmax, dav, costs, granularity, caption)
    figure.tight_layout()
    return figure


def projected(data: np.ndarray, prototypes: np.ndarray):
    """The points, prototypes and axis names of a standardised picture."""
    return _plane(data, prototypes)


def prototypes_figure(points, chosen, weights, axis_names, caption=Caption(), equal_scales=True):
    figure = _new_figure(6.4, 6.4)
    draw_prototypes(figure.subplots(), points, chosen, weights, axis_names, caption, equal_scales)
    figure.tight_layout()
    return figure


def combined_figure(data, prototypes, weights, history=None, granularity=None,
                    caption: Caption = Caption()):
    """The prototypes picture of standardised data, with the history panels beside it when
    there is a history."""
    points, chosen, names = _plane(data, prototypes)
    if history is None:
        return prototypes_figure(points, chosen, weights, names, caption)
    figure = _new_figure(12.8, 7.2)
    grid = figure.add_gridspec(3, 2)
    draw_prototypes(figure.add_subplot(grid[:, 0]), points, chosen, weights, names, caption)
    first = figure.add_subplot(grid[0, 1])
    axes_list = [first] + [figure.add_subplot(grid[row, 1], sharex=first) for row in (1, 2)]
    draw_history(axes_list, *history, granularity=granularity, caption=caption)
    figure.tight_layout()
    return figure
