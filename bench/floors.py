"""This machine's arithmetic and memory floor for a dense workload.

The floor of a workload is the time it cannot beat on this machine: its floating-point
operations at the machine's double-precision peak, or its bytes read at the machine's
memory bandwidth, whichever takes longer. Both rates are measured here with NumPy alone:
the peak with a large matrix product (which NumPy's BLAS runs on every core), the bandwidth
with a matrix-vector product over an array far larger than the caches (a pure streaming
read, also on every core).

    >>> rates = machine_rates()
    >>> floor_seconds(linear_fit_work(200_000, 50), rates)
"""
import time

import numpy as np


def _best_seconds(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def peak_flops(size=3000, repeat=5):
    """Double-precision peak in flop/s: a size x size matrix product, best of repeat."""
    rng = np.random.default_rng(0)
    a = rng.normal(size=(size, size))
    b = rng.normal(size=(size, size))
    out = np.empty((size, size))
    np.matmul(a, b, out=out)  # warm up the threads and the pages of out
    return 2.0 * size**3 / _best_seconds(lambda: np.matmul(a, b, out=out), repeat)


def read_bandwidth(megabytes=512, repeat=5):
    """Streaming-read bandwidth in bytes/s: one pass of a matrix-vector product over an
    array of the given size, best of repeat."""
    cols = 64
    rows = int(megabytes * 2**20) // (8 * cols)
    a = np.ones((rows, cols))
    v = np.ones(cols)
    a @ v
    return a.nbytes / _best_seconds(lambda: a @ v, repeat)


def machine_rates(repeat=5):
    """{"flops": peak flop/s, "bytes": read bytes/s} of this machine, measured now."""
    return {"flops": peak_flops(repeat=repeat), "bytes": read_bandwidth(repeat=repeat)}


def floor_seconds(work, rates):
    """max(flops / peak, bytes read / bandwidth) for work = {"flops": ..., "bytes": ...}."""
    return max(work["flops"] / rates["flops"], work["bytes"] / rates["bytes"])


def linear_fit_work(n, m):
    """Least squares or ridge through the normal equations of the n x (m + 1) design
    matrix: the lower triangle of its Gram matrix (n (m + 1)(m + 2) flops, the products
    with y included), one read of X and y, and a Cholesky of order m + 1."""
    d = m + 1
    flops = n * d * (d + 1) + d**3 / 3.0
    return {"flops": flops, "bytes": 8.0 * n * (m + 1)}


def linear_predict_work(n, m):
    """X w + b: one multiply-add per value of X, one read of X."""
    return {"flops": 2.0 * n * m, "bytes": 8.0 * n * m}


def pca_fit_work(n, m):
    """Column means, the lower triangle of the centred Gram matrix (n m (m + 1) flops) and
    a full symmetric eigendecomposition (about 9 m^3 flops for the divide-and-conquer
    solver with vectors). The floor counts one read of X, though centring exactly takes
    two (the means first): at this size the arithmetic outweighs either."""
    flops = n * m + n * m * (m + 1) + 9.0 * m**3
    return {"flops": flops, "bytes": 8.0 * n * m}


def pca_transform_work(n, m, nc):
    """(X - mean) V: 2 n m nc flops, one read of X."""
    return {"flops": 2.0 * n * m * nc + n * m, "bytes": 8.0 * n * m}


def gram_product_seconds(n, m, repeat=5):
    """Best time of NumPy's X^T X for an n x m normal sample, the faster of C and Fortran
    order: the machine's BLAS computing the symmetric product (a rank-n update) on every
    core, the kernel a normal-equations or covariance fit cannot do without. It shows the
    rate this shape reaches in practice, next to the peak of a large square product."""
    X = np.random.default_rng(1).normal(size=(n, m))
    best = float("inf")
    for A in (X, np.asfortranarray(X)):
        A.T @ A
        best = min(best, _best_seconds(lambda: A.T @ A, repeat))
    return best


def gram_kernel_flops(n, w, lanes=8):
    """Flops a Gram kernel on vectors of `lanes` doubles issues for n rows of w values: each
    row padded to whole vectors, and every lanes x lanes block on or above the diagonal
    computed whole (the diagonal blocks' lower halves are work thrown away)."""
    blocks = -(-w // lanes)
    return 2.0 * n * lanes * lanes * blocks * (blocks + 1) / 2


if __name__ == "__main__":
    rates = machine_rates()
    print(f"peak {rates['flops'] / 1e9:.1f} GFlop/s, read bandwidth {rates['bytes'] / 1e9:.1f} GB/s")
    for label, work in [
        ("LinearRegression / Ridge fit, n = 200,000, m = 50", linear_fit_work(200_000, 50)),
        ("linear predict, same data", linear_predict_work(200_000, 50)),
        ("PCA fit, n = 100,000, m = 200", pca_fit_work(100_000, 200)),
        ("PCA transform, 10 components", pca_transform_work(100_000, 200, 10)),
    ]:
        print(f"{label:<52} {work['flops'] / 1e9:7.3f} GFlop {work['bytes'] / 1e6:7.1f} MB "
              f"floor {floor_seconds(work, rates) * 1e3:8.2f} ms")
