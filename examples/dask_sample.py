"""Samples examples/blobs.txt as a Dask array of four partitions, on a LocalCluster of worker
processes that sampling.dask starts for the call, and prints what it found.

Run from the repository's root: python examples/dask_sample.py
"""

import dask.array as da
import numpy as np

import sampling.dask

# The workers are spawned processes that import this file again: the guard keeps them from
# running the sample themselves.
if __name__ == "__main__":
    X = da.from_array(np.loadtxt("examples/blobs.txt"), chunks=(1000, -1))  # whole rows per chunk
    s = sampling.dask.sample(X, 0.3, method="protras", seed=1)
    print(len(s.indices), "prototypes for", s.weights.sum(), "rows, cost", round(s.cost, 3))
