"""This machine's arithmetic and memory floor, with the interface of bench/floors.py, for a
tree that does not have that module yet.

The floor of a workload is max(flops / dgemm peak, bytes read / read bandwidth): no run that
has to do those operations and read those bytes can take less. Both rates are measured
with NumPy's BLAS on every core, best of several runs."""
import time

import numpy as np


def _best_seconds(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def machine_rates(repeat=5):
    """{"flops": dgemm flop/s, "bytes": streaming-read bytes/s} of this machine."""
    rng = np.random.default_rng(0)
    order = 2_000
    a, b = rng.random((order, order)), rng.random((order, order))
    a @ b  # starts BLAS's threads
    flops = 2.0 * order**3 / _best_seconds(lambda: a @ b, repeat)
    # A matrix-vector product over 256 MB reads each value of the matrix once.
    big, v = np.ones(((1 << 25) // 32, 32)), np.ones(32)
    big @ v
    return {"flops": flops, "bytes": big.nbytes / _best_seconds(lambda: big @ v, repeat)}


def floor_seconds(work, rates):
    """max(flops / peak, bytes / bandwidth) for work = {"flops": ..., "bytes": ...}."""
    return max(work["flops"] / rates["flops"], work["bytes"] / rates["bytes"])


def linear_fit_work(n, m):
    """The lower half of the Gram matrix of [X 1] and its product with y, n (m + 1)(m + 2)
    flops, a Cholesky of order m + 1; one read of X and y."""
    d = m + 1
    return {"flops": n * d * (d + 1) + d**3 / 3.0, "bytes": 8.0 * n * d}


def linear_predict_work(n, m):
    """X w + b: 2 n m flops over one read of X."""
    return {"flops": 2.0 * n * m, "bytes": 8.0 * n * m}


def pca_fit_work(n, m):
    """Column means, the lower half of the centred Gram matrix, n m (m + 1) flops, and a
    symmetric eigendecomposition with vectors, about 9 m^3; one read of X."""
    return {"flops": n * m + n * m * (m + 1) + 9.0 * m**3, "bytes": 8.0 * n * m}


def pca_transform_work(n, m, nc):
    """(X - mean) V: 2 n m nc flops over one read of X."""
    return {"flops": 2.0 * n * m * nc + n * m, "bytes": 8.0 * n * m}
