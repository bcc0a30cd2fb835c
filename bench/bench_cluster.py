"""KMeans (each algorithm, with and without the k-d tree) on n = 100,000, m = 20, k = 16
blobs, and PCA on n = 100,000, m = 200, n_components = 10, against scikit-learn.

A whole fit depends on the seeds: ours draws one k-means++ candidate per centroid, theirs
the best of several, so the fit rows differ in iterations and inertia from run to run.
The per-iteration rows compare the iterations themselves."""
import time

import numpy as np
from sklearn.cluster import KMeans as SkKMeans
from sklearn.datasets import make_blobs
from sklearn.decomposition import PCA as SkPCA

import c_tessark_core as tc

N, M, K = 100_000, 20, 16
MAX_ITER, TOL = 300, 1e-4
# Per-iteration cost is measured on overlapping blobs with tol = 0, where neither side
# converges before ITERS iterations: (fit with ITERS) - (fit with 1), over ITERS - 1.
# Both sides still stop once no label changes, which on this data can happen after about
# twenty iterations (ours) or 26 (theirs); fifteen keeps every fit running to the end.
ITERS = 15
PCA_N, PCA_M, PCA_NC = 100_000, 200, 10

OURS = [
    ("STANDARD", tc.STANDARD, False),
    ("STANDARD k-d tree", tc.STANDARD, True),
    ("ELKAN", tc.ELKAN, False),
    ("HAMERLY", tc.HAMERLY, False),
]
# Our ELKAN against theirs; the others against their Lloyd iteration.
THEIRS = {"ELKAN": "elkan"}


def _inertia(X, labels, centroids):
    return float(sum(((X[labels == c] - centroids[c]) ** 2).sum() for c in range(len(centroids))))


def _ours_centroids(model):
    return np.asarray(model.get_centroids()).reshape(M, K).T


def _times_of_both(ours, theirs, repeat=7):
    """Wall times of two functions, run alternately so that both see the same load."""
    times = ([], [])
    for _ in range(repeat):
        for side, fn in enumerate((ours, theirs)):
            start = time.perf_counter()
            fn()
            times[side].append(time.perf_counter() - start)
    return times


def _add_row(report, label, ours, theirs, remark=""):
    report.rows.append((label, ours, theirs, ours / theirs, 0.0, 0.0, remark))
    print(f"{label:<44} ours {ours * 1e3:9.2f} ms  sklearn {theirs * 1e3:9.2f} ms  "
          f"ratio {ours / theirs:6.3f}  {remark}", flush=True)


def _kmeans(report):
    X, _ = make_blobs(n_samples=N, n_features=M, centers=K, cluster_std=1.0, random_state=0)
    X = np.asfortranarray(X)
    hard, _ = make_blobs(n_samples=N, n_features=M, centers=K, cluster_std=10.0, random_state=1)
    hard = np.asfortranarray(hard)
    for name, algorithm, kdtree in OURS:
        sk_alg = THEIRS.get(name, "lloyd")
        model = tc.KMeans(K, MAX_ITER, TOL, algorithm, kdtree)
        sk = SkKMeans(K, init="k-means++", n_init=1, max_iter=MAX_ITER, tol=TOL,
                      algorithm=sk_alg)

        def note(ours, theirs):
            mine = _inertia(X, ours, _ours_centroids(model))
            return (f"inertia {mine:.6g} vs {sk.inertia_:.6g} ({sk_alg}, "
                    f"{sk.n_iter_} iterations)")

        report.compare(f"KMeans {name} fit (blobs)",
                       lambda: (model.fit(X), model.predict(X))[1],
                       lambda: sk.fit(X), note=note)

        times = {}
        for iters in (1, ITERS):
            ours = tc.KMeans(K, iters, 0.0, algorithm, kdtree)
            theirs = SkKMeans(K, init="k-means++", n_init=1, max_iter=iters, tol=0.0,
                              algorithm=sk_alg)
            times[iters] = _times_of_both(lambda: ours.fit(hard), lambda: theirs.fit(hard))
        # The row uses the best times; the median times give a second estimate, and the
        # gap between the two shows how much the machine's load moved the figures.
        per = [(min(times[ITERS][s]) - min(times[1][s])) / (ITERS - 1) for s in range(2)]
        med = [(np.median(times[ITERS][s]) - np.median(times[1][s])) / (ITERS - 1)
               for s in range(2)]
        _add_row(report, f"KMeans {name} per iteration", per[0], per[1],
                 f"vs {sk_alg}, {theirs.n_iter_} iterations on their side; from medians "
                 f"{med[0] * 1e3:.2f} / {med[1] * 1e3:.2f} ms = {med[0] / med[1]:.3f}")

    model = tc.KMeans(K, MAX_ITER, TOL)
    model.fit(X)
    sk = SkKMeans(K, n_init=1, max_iter=MAX_ITER, tol=TOL).fit(X)
    report.compare("KMeans predict", lambda: model.predict(X), lambda: sk.predict(X), repeat=5)
    report.compare("KMeans transform", lambda: model.transform(X), lambda: sk.transform(X),
                   repeat=5)


def _pca(report):
    rng = np.random.default_rng(0)
    basis = rng.normal(size=(PCA_M, PCA_M))
    X = rng.normal(size=(PCA_N, PCA_M)) @ basis * np.linspace(3.0, 0.1, PCA_M) + 5.0
    for order, data in [("F order", np.asfortranarray(X)), ("C order", np.ascontiguousarray(X))]:
        model = tc.PCA(PCA_NC)
        sk = SkPCA(PCA_NC)

        def note(ours, theirs):
            axes = np.asarray(model.get_components()).reshape(PCA_NC, PCA_M)[::-1]
            cos = np.abs(np.sum(axes * sk.components_, axis=1))
            return f"min |cos(axis, sklearn axis)| = {cos.min():.12f} ({sk._fit_svd_solver})"

        report.compare(f"PCA fit ({order})", lambda: model.fit(data), lambda: sk.fit(data),
                       note=note)
        report.compare(f"PCA transform ({order})", lambda: model.transform(data),
                       lambda: sk.transform(data), repeat=5)
        report.compare(f"PCA predict ({order})", lambda: model.predict(data),
                       lambda: sk.transform(data).ravel(), repeat=5)


def run(report):
    _kmeans(report)
    _pca(report)
