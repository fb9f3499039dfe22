"""Draws docs/method-protras.png, docs/method-dendis.png and docs/method-dides.png: each method's
prototypes on examples/blobs.txt, and prints the prototype counts at a few granularities.

Usage: python docs/draw_methods.py   (an interpreter with sampling and matplotlib installed)
The fixed start (-i 0) and a seed make the same pictures on every machine.
"""

from pathlib import Path

import numpy as np

import sampling

ROOT = Path(__file__).resolve().parent.parent

# Granularities that give each method about sixty prototypes on these 4000 rows.
PICTURES = (("protras", 0.3), ("dendis", 0.05), ("dides", 0.05))
TABLE = {
    "protras": (0.5, 0.3, 0.2, 0.1, 0.05),
    "dendis": (0.1, 0.05, 0.02, 0.01, 0.005),
    "dides": (0.1, 0.05, 0.02, 0.01, 0.005),
}


def run(data, method, granularity):
    return sampling.sample(data, granularity, method=method, random_start=False, seed=1)


def main():
    data = np.loadtxt(ROOT / "examples" / "blobs.txt", ndmin=2)
    for method, granularity in PICTURES:
        found = run(data, method, granularity)
        figure = sampling.plot_prototypes(data, found)
        figure.axes[0].set_title(
            f"{method.upper()}, granularity {granularity:g}: {len(found.indices)} prototypes, "
            f"cost {found.cost:.3f}"
        )
        figure.set_size_inches(6.0, 6.0)
        figure.tight_layout()
        # No version stamp: the same drawing gives the same file.
        figure.savefig(ROOT / "docs" / f"method-{method}.png", dpi=90, metadata={"Software": None})
    for method, granularities in TABLE.items():
        cells = []
        for granularity in granularities:
            found = run(data, method, granularity)
            cells.append(f"{granularity:g}: {len(found.indices)} ({found.cost:.3f})")
        print(f"{method}: " + ", ".join(cells))


if __name__ == "__main__":
    main()
