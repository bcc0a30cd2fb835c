"""tessark.dask beside dask-ml on a two-worker LocalCluster (one thread each): least
squares, k-means and PCA on the same dask array of n = 2,000,000 rows and m = 50 features
in 16 blocks, generated on the workers block by block. Also the speed-up of our least
squares from one worker to two, and each worker's peak memory.

Set TESSARK_BENCH_DISTRIBUTED_ROWS to run on fewer rows."""
import os
import resource
import time

import numpy as np

N = int(os.environ.get("TESSARK_BENCH_DISTRIBUTED_ROWS", 2_000_000))
M, BLOCKS = 50, 16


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


def _worker_peak_mb(client):
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    return max(client.run(peak).values())


def _cluster(workers):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=40, memory_limit="8GiB")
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
        import dask_ml.decomposition
        import dask_ml.linear_model
    except ImportError as error:
        print(f"distributed section skipped: {error}")
        return
    import tessark.dask as td

    cluster, client = _cluster(2)
    try:
        X, y = _data(da)
        n_rows = X.shape[0]

        def objective(coef, intercept):
            residual = (X @ coef + intercept - y)
            return float((residual ** 2).sum().compute()) / n_rows

        report.compare(
            f"dask LinearRegression fit {N}x{M} (vs dask-ml)",
            lambda: td.LinearRegression().fit(X, y),
            lambda: dask_ml.linear_model.LinearRegression(fit_intercept=True).fit(X, y),
            repeat=2,
            note=lambda a, b: (
                f"MSE ours {objective(a.coef_, a.intercept_):.2e}, dask-ml "
                f"{objective(np.asarray(b.coef_), b.intercept_):.2e}; worker peak "
                f"{_worker_peak_mb(client):.0f} MB"),
        )
        report.compare(
            f"dask PCA(10) fit {N}x{M} (vs dask-ml)",
            lambda: td.PCA(10).fit(X),
            lambda: dask_ml.decomposition.PCA(10, svd_solver="full").fit(X),
            repeat=2,
            note=lambda a, b: (
                f"explained variance ours {a.explained_variance_.sum():.6f}, dask-ml "
                f"{np.sum(b.explained_variance_):.6f}; worker peak "
                f"{_worker_peak_mb(client):.0f} MB"),
        )
        B = _blobs(da).persist()
        report.compare(
            f"dask KMeans(8) fit {N}x{M} (vs dask-ml)",
            lambda: td.KMeans(8, random_state=0).fit(B),
            lambda: dask_ml.cluster.KMeans(8, random_state=0, init_max_iter=2).fit(B),
            repeat=1,
            note=lambda a, b: (
                f"inertia (recomputed) ours {_inertia(B, a.cluster_centers_):.6e}, dask-ml "
                f"{_inertia(B, b.cluster_centers_):.6e}; worker peak "
                f"{_worker_peak_mb(client):.0f} MB"),
        )
        del B
    finally:
        client.close()
        cluster.close()

    one = _linear_fit_seconds(1, da, td)
    two = _linear_fit_seconds(2, da, td)
    print(f"dask LinearRegression fit, one worker {one:.2f} s, two workers {two:.2f} s: "
          f"speed-up {one / two:.2f}", flush=True)
    report.rows.append(("dask LinearRegression fit, 1 worker vs 2 workers", one, two,
                        one / two, 0.0, 0.0, "speed-up from one worker to two (ratio column)"))
