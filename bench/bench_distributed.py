"""tessark.dask beside dask-ml on a two-worker LocalCluster (one thread each): least
squares, k-means and PCA on the same dask array of n = 2,000,000 rows and m = 50 features
in 16 blocks, generated on the workers block by block. Also the speed-up of our least
squares from one worker to two, and each fit's peak memory per worker beside the size of
one block.

Set TESSARK_BENCH_DISTRIBUTED_ROWS to run on fewer rows."""
import os
import time

import numpy as np

N = int(os.environ.get("TESSARK_BENCH_DISTRIBUTED_ROWS", 2_000_000))
M, BLOCKS = 50, 16
BLOCK_MB = -(-N // BLOCKS) * M * 8 / 2**20


def _data(da):
    rows = -(-N // BLOCKS)
    X = da.random.RandomState(0).normal(size=(N, M), chunks=(rows, M))
    w = np.random.default_rng(1).normal(size=M)
    y = X @ w + 0.5
    return X, y


def _blobs(da):
    rows = -(-N // BLOCKS)
    rng = np.random.default_rng(2)
    centres = rng.normal(scale=8.0, size=(8, M))
    labels = da.random.RandomState(3).randint(0, 8, size=N, chunks=rows)
    noise = da.random.RandomState(4).normal(size=(N, M), chunks=(rows, M))
    return noise + da.from_array(centres)[labels]


def _inertia(X, centres):
    """Sum of squared distances to the nearest centre, computed the same way for both."""
    distances = ((X[:, None, :] - np.asarray(centres)[None, :, :]) ** 2).sum(axis=2)
    return float(distances.min(axis=1).sum().compute())


def _worker_peaks(client):
    """fit -> fit(): the same fit, which also records in the returned list the largest
    growth of any worker's resident memory during it, in MB. Each worker's kernel
    high-water mark is reset before the fit and read after it, so memory held by native
    code and by the data a worker keeps are counted alike."""

    def status_kb(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
        return 0

    def reset():
        import gc

        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return status_kb("VmRSS:")

    def high_water():
        return status_kb("VmHWM:")

    def tracked(fit, peaks):
        def run():
            base = client.run(reset)
            result = fit()
            high = client.run(high_water)
            peaks.append(max(high[w] - base[w] for w in high) / 1024)
            return result

        return run

    return tracked


def _warm_up(da, td, dask_ml):
    """One small fit of each kind on every worker, so that the peaks measured afterwards
    leave out what a worker loads once (modules, the BLAS buffers)."""
    X = da.random.RandomState(5).normal(size=(4000, M), chunks=(1000, M))
    y = X[:, 0] + 1.0
    td.LinearRegression().fit(X, y)
    td.PCA(2).fit(X)
    td.KMeans(2, random_state=0, max_iter=2).fit(X)
    dask_ml.linear_model.LinearRegression(fit_intercept=True, max_iter=2).fit(X, y)
    dask_ml.decomposition.PCA(2, svd_solver="full").fit(X)
    dask_ml.cluster.KMeans(2, random_state=0, init_max_iter=1, max_iter=2).fit(X)


def _peak_note(ours, theirs):
    return (f"worker peak above its baseline: ours {max(ours):.0f} MB, dask-ml "
            f"{max(theirs):.0f} MB (one block {BLOCK_MB:.0f} MB)")


def _cluster(workers):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=40, memory_limit="8GiB")
    return cluster, Client(cluster)


def _timed(fn, repeat=2):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def _linear_fit_seconds(workers, da, td):
    cluster, client = _cluster(workers)
    try:
        X, y = _data(da)
        seconds, _ = _timed(lambda: td.LinearRegression().fit(X, y))
    finally:
        client.close()
        cluster.close()
    return seconds


def run(report):
    try:
        import dask.array as da
        import dask_ml.cluster
        import distributed
        import dask_ml.decomposition
        import dask_ml.linear_model
    except ImportError as error:
        print(f"distributed section skipped: {error}")
        return
    import tessark.dask as td

    cluster, client = _cluster(2)
    tracked = _worker_peaks(client)
    try:
        _warm_up(da, td, dask_ml)
        X, y = _data(da)
        n_rows = X.shape[0]

        def objective(coef, intercept):
            residual = (X @ coef + intercept - y)
            return float((residual ** 2).sum().compute()) / n_rows

        peaks = ([], [])
        report.compare(
            f"dask LinearRegression fit {N}x{M} (vs dask-ml)",
            tracked(lambda: td.LinearRegression().fit(X, y), peaks[0]),
            tracked(lambda: dask_ml.linear_model.LinearRegression(fit_intercept=True).fit(X, y),
                    peaks[1]),
            repeat=2,
            note=lambda a, b: (
                f"MSE ours {objective(a.coef_, a.intercept_):.2e}, dask-ml "
                f"{objective(np.asarray(b.coef_), b.intercept_):.2e}; {_peak_note(*peaks)}"),
        )
        peaks = ([], [])
        report.compare(
            f"dask PCA(10) fit {N}x{M} (vs dask-ml)",
            tracked(lambda: td.PCA(10).fit(X), peaks[0]),
            tracked(lambda: dask_ml.decomposition.PCA(10, svd_solver="full").fit(X), peaks[1]),
            repeat=2,
            note=lambda a, b: (
                f"explained variance ours {a.explained_variance_.sum():.6f}, dask-ml "
                f"{np.sum(b.explained_variance_):.6f}; {_peak_note(*peaks)}"),
        )
        # The blobs stay in the workers' memory for both fits, as k-means reads them many
        # times; the peaks count only what each fit adds.
        blobs = _blobs(da).persist()
        distributed.wait(blobs)  # in memory before any peak is measured
        peaks = ([], [])
        report.compare(
            f"dask KMeans(8) fit {N}x{M} (vs dask-ml)",
            tracked(lambda: td.KMeans(8, random_state=0).fit(blobs), peaks[0]),
            tracked(lambda: dask_ml.cluster.KMeans(8, random_state=0, init_max_iter=2).fit(blobs),
                    peaks[1]),
            repeat=1,
            note=lambda a, b: (
                f"inertia (recomputed) ours {_inertia(blobs, a.cluster_centers_):.6e}, dask-ml "
                f"{_inertia(blobs, b.cluster_centers_):.6e}; {_peak_note(*peaks)}"),
        )
    finally:
        client.close()
        cluster.close()

    one = _linear_fit_seconds(1, da, td)
    two = _linear_fit_seconds(2, da, td)
    print(f"dask LinearRegression fit, one worker {one:.2f} s, two workers {two:.2f} s: "
          f"speed-up {one / two:.2f}", flush=True)
    report.rows.append(("dask LinearRegression fit, 1 worker vs 2 workers", one, two,
                        one / two, 0.0, 0.0, "speed-up from one worker to two (ratio column)"))
