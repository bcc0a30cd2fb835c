"""k-means over dask data: seeding by the in-memory k-means on a sample of the rows, then
Lloyd iterations whose assignment step and per-cluster sums run natively on the workers,
block by block, with the centroids sent to each worker once per iteration."""
from __future__ import annotations

import numpy as np
from sklearn.utils import check_random_state

from .. import cluster as local
from .._base import INT32_MAX, package_module
from ._base import DaskEstimatorMixin, lazy_method, sibling_docstring, validated_block
from ._blocks import blocks, map_blocks, shared, shipped_model

__all__ = ["KMeans"]

partition = package_module.partition

#: Rows drawn for the seeding: enough for k-means++ to see every sizeable cluster.
SAMPLE_ROWS = 20_000
SAMPLE_PER_CLUSTER = 100


def _checked_block(local_estimator, X, n_features):
    if np.shape(X)[0] == 0:
        return np.empty((0, n_features))
    X, _ = validated_block(local_estimator, X, None, n_features)
    return X


def _sample_block(X, fraction, seed):
    if X.shape[0] == 0:
        return X
    rng = np.random.default_rng(seed)
    take = rng.random(X.shape[0]) < fraction
    return X[take]


def _sums_block(X, centroids):
    k, m = centroids.shape
    if X.shape[0] == 0:
        return np.zeros((k, m)), np.zeros(k), 0.0
    return partition.nearest_centroid_sums(X, centroids)


@sibling_docstring(local.KMeans)
class KMeans(DaskEstimatorMixin, local.KMeans):
    """k-means clustering on in-memory or dask data.

    On dask input the rows are checked and kept in the workers' memory for the fit. A
    sample of them (drawn per block, seeded by ``random_state``) seeds the centroids
    through the in-memory k-means (k-means++ and its iterations, ``n_init`` runs, with
    ``algorithm``); then Lloyd iterations run over all rows: each block assigns its
    rows to the nearest centroid and sums them per cluster on its worker, and the
    client adds the sums in block order. A cluster that loses all its rows keeps its
    centroid. The iterations stop when the centroids move by no more than ``tol`` in
    total, or after ``max_iter``; ``n_iter_`` counts them, and ``labels_`` is a lazy
    dask array. In-memory input is fitted as by :class:`tessark.cluster.KMeans`.
    """

    _lazy_methods = {"predict": (), "transform": "cluster_centers_"}
    predict = lazy_method("predict")
    transform = lazy_method("transform")

    def _lazy_dtype(self, method):
        return np.int32 if method == "predict" else np.float64

    def fit_predict(self, X, y=None):
        """Fit, then give each sample's cluster (lazily for dask input).

        Parameters
        ----------
        X : array-like, dask array or dask DataFrame of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.

        Returns
        -------
        labels : ndarray or dask array of shape (n_samples,)
            Cluster indices.
        """
        return self.fit(X).labels_

    def _fit_dask(self, X, y):
        import dask

        n, m = (int(s) for s in X.shape)
        k = int(self.n_clusters)
        self._check_n_samples(n)
        rng = check_random_state(self.random_state)

        checker = shipped_model(self._local())
        call = dask.delayed(_checked_block, pure=False)
        data = list(dask.persist(*[call(checker, b, m) for b in blocks(X)]))

        # Seeding on a sample, by the in-memory estimator.
        wanted = min(n, max(SAMPLE_ROWS, SAMPLE_PER_CLUSTER * k))
        fraction = wanted / n
        seeds = rng.randint(INT32_MAX, size=len(data))
        sample_call = dask.delayed(_sample_block, pure=False)
        sample = np.concatenate(dask.compute(*[
            sample_call(d, fraction, int(s)) for d, s in zip(data, seeds)]))
        if sample.shape[0] < k:
            sample = np.concatenate(dask.compute(*data))
        seeding = local.KMeans(
            k, init=self.init, n_init=self.n_init, max_iter=self.max_iter, tol=self.tol,
            algorithm=self.algorithm, random_state=int(rng.randint(INT32_MAX)))
        centroids = seeding.fit(sample).cluster_centers_

        sums_call = dask.delayed(_sums_block, pure=False)
        iterations = 0
        inertia = None
        while True:
            shared_centroids = shared(centroids)
            parts = dask.compute(*[sums_call(d, shared_centroids) for d in data])
            inertia = sum(p[2] for p in parts)
            if iterations == self.max_iter:
                break
            sums = parts[0][0].copy()
            counts = parts[0][1].copy()
            for p in parts[1:]:
                sums += p[0]
                counts += p[1]
            moved = centroids.copy()
            filled = counts > 0
            moved[filled] = sums[filled] / counts[filled, None]
            shift = float(np.sum(np.sqrt(np.sum((moved - centroids) ** 2, axis=1))))
            iterations += 1
            centroids = moved
            if shift <= self.tol:
                if shift > 0.0:  # the inertia of the centroids kept
                    parts = dask.compute(*[sums_call(d, shared(centroids)) for d in data])
                    inertia = sum(p[2] for p in parts)
                break

        self._native = self._native_from_learned(centroids, iterations)
        self.cluster_centers_ = np.ascontiguousarray(centroids)
        self.inertia_ = float(inertia)
        self.n_iter_ = iterations
        # The training labels come from the checked blocks the workers already hold, not
        # from X again; they are computed now, while those blocks are still held.
        self.labels_ = map_blocks(self._shippable(), "predict", data, X.chunks[0], (),
                                  self._lazy_dtype("predict")).persist()
