#!/usr/bin/env bash
# Redraws the README's pictures, docs/prototypes.png and docs/history.png, from the example data.
# Usage: bench/make_pictures.sh [python]   (an interpreter with sampling and matplotlib installed)
set -euo pipefail
python=${1:-python3}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$root/docs"
"$python" - "$root" <<'PY'
import sys
from pathlib import Path

import numpy as np

import sampling

root = Path(sys.argv[1])
data = np.loadtxt(root / "examples" / "sample.txt", ndmin=2)
# The fixed start of `-i 0`: the same picture on every machine.
found = sampling.sample(data, 0.2, method="protras", random_start=False)
prototypes = sampling.plot_prototypes(data, found)
# At 100 dpi: 640 x 600 and 800 x 500 pixels, well under 100 KB each.
for name, figure, size in (
    ("prototypes.png", prototypes, (6.4, 6.0)),
    ("history.png", sampling.plot_history(found), (8.0, 5.0)),
):
    figure.set_size_inches(*size)
    figure.tight_layout()
    # No version stamp: the same drawing gives the same file.
    figure.savefig(root / "docs" / name, dpi=100, metadata={"Software": None})
print(f"docs/prototypes.png, docs/history.png: {found!r}")
PY
