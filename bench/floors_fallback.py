"""This machine's arithmetic and memory floor, for the bench when bench/floors.py is absent.

floor(flops, nbytes) = max(flops / dgemm peak, nbytes / read bandwidth): no fit that has to
do `flops` floating-point operations and read `nbytes` bytes from memory can take less.
Both rates are measured once per process with NumPy's BLAS on all cores, best of several
runs."""
import functools
import time

import numpy as np

GEMM_ORDER = 2_000
STREAM_DOUBLES = 1 << 25  # 256 MB, far past every cache


def _best(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


@functools.lru_cache(maxsize=None)
def machine():
    """{"peak_flops": dgemm flop/s, "bandwidth": read bytes/s} of this machine."""
    rng = np.random.default_rng(0)
    a = rng.random((GEMM_ORDER, GEMM_ORDER))
    b = rng.random((GEMM_ORDER, GEMM_ORDER))
    a @ b  # the first product also starts BLAS's threads
    peak = 2.0 * GEMM_ORDER**3 / _best(lambda: a @ b, 5)
    stream = np.ones(STREAM_DOUBLES)
    # A dot product of a vector with itself reads each value once.
    bandwidth = stream.nbytes / _best(lambda: stream @ stream, 7)
    return {"peak_flops": peak, "bandwidth": bandwidth}


def floor(flops, nbytes):
    """Seconds below which no run doing `flops` operations on `nbytes` read bytes can go."""
    m = machine()
    return max(flops / m["peak_flops"], nbytes / m["bandwidth"])
