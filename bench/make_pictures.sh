#!/usr/bin/env bash
# Redraws the README's pictures in docs/: prototypes.png and history.png from the example data,
# digits.png (scikit-learn's digits, 64 columns, 1000 prototypes: the principal-component view)
# and density.png (200000 rows of blobs, 2000 prototypes: the rows drawn as a density).
# Usage: bench/make_pictures.sh [python]   (an interpreter with sampling, matplotlib and
# scikit-learn installed)
set -euo pipefail
python=${1:-python3}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$root/docs"
"$python" - "$root" <<'PY'
import sys
from pathlib import Path

import numpy as np
from sklearn.datasets import load_digits

import sampling

root = Path(sys.argv[1])


def save(name, figure, size):
    figure.set_size_inches(*size)
    figure.tight_layout()
    # No version stamp: the same drawing gives the same file.
    figure.savefig(root / "docs" / name, dpi=100, metadata={"Software": None})


example = np.loadtxt(root / "examples" / "sample.txt", ndmin=2)
# The fixed start of `-i 0`: the same picture on every machine.
found = sampling.sample(example, 0.2, method="protras", random_start=False)
# At 100 dpi: 640 x 600 and 800 x 500 pixels, well under 100 KB each.
save("prototypes.png", sampling.plot_prototypes(example, found), (6.4, 6.0))
save("history.png", sampling.plot_history(found), (8.0, 5.0))
print(f"docs/prototypes.png, docs/history.png: {found!r}")

digits = load_digits().data
many = sampling.sample(digits, n_prototypes=1000, seed=1)
save("digits.png", sampling.plot_prototypes(digits, many), (6.4, 6.0))
print(f"docs/digits.png: {many!r}")

generator = np.random.default_rng(3)
centres = generator.normal(scale=6.0, size=(12, 2))
rows = centres[generator.integers(0, 12, 200000)] + generator.normal(size=(200000, 2))
dense = sampling.sample(rows, n_prototypes=2000, method="dides", seed=1)
save("density.png", sampling.plot_prototypes(rows, dense), (6.4, 6.0))
print(f"docs/density.png: {dense!r}")
PY
