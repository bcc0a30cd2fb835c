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


#: Rows at a time for a block's spread, so that its temporary stays small.
_SPREAD_ROWS = 65_536


def _spread_block(X):
    """(count, column means, sums of squared deviations from them) of a checked block."""
    m = X.shape[1]
    if X.shape[0] == 0:
        return 0, np.zeros(m), np.zeros(m)
    mean = X.mean(axis=0)
    squares = np.zeros(m)
    for start in range(0, X.shape[0], _SPREAD_ROWS):
        squares += np.sum((X[start:start + _SPREAD_ROWS] - mean) ** 2, axis=0)
    return X.shape[0], mean, squares


def _mean_variance(parts) -> float:
    """The mean over the features of their variances, from the blocks' spreads combined in
    block order."""
    n, mean, squares = 0, None, None
    for count, block_mean, block_squares in parts:
        if count == 0:
            continue
        if n == 0:
            n, mean, squares = count, block_mean, block_squares
            continue
        total = n + count
        delta = block_mean - mean
        squares = squares + block_squares + delta ** 2 * (n * count / total)
        mean = mean + delta * (count / total)
        n = total
    return float(np.mean(squares / n))


def _farthest_block(X, shipped, count, offset):
    """The block's ``count`` samples farthest from the centroid the native model assigns
    them: (squared distances, global row indices, rows, labels), farthest first."""
    m = X.shape[1]
    if X.shape[0] == 0:
        return np.empty(0), np.empty(0, dtype=np.int64), np.empty((0, m)), np.empty(0, int)
    model = shipped.model()
    labels = np.asarray(model.predict(X), dtype=np.int64)
    centroids = model.cluster_centers_
    distances = np.empty(X.shape[0])
    for start in range(0, X.shape[0], _SPREAD_ROWS):
        stop = start + _SPREAD_ROWS
        distances[start:stop] = np.sum(
            (X[start:stop] - centroids[labels[start:stop]]) ** 2, axis=1)
    order = np.argsort(-distances, kind="stable")[:count]
    return distances[order], order + offset, X[order], labels[order]


def _sums_block(X, centroids):
    k, m = centroids.shape
    if X.shape[0] == 0:
        return np.zeros((k, m)), np.zeros(k), 0.0
    return partition.nearest_centroid_sums(X, centroids)


@sibling_docstring(local.KMeans)
class KMeans(DaskEstimatorMixin, local.KMeans):
    """k-means clustering on in-memory or dask data.

    On dask input the rows are checked and kept in the workers' memory for the fit. An
    init array starts the iterations itself; "k-means++", "random" and a callable seed
    the centroids through the in-memory k-means on a sample of the rows (drawn per
    block, seeded by ``random_state``; its ``init``, ``n_init`` runs and ``algorithm``).
    Then Lloyd iterations run over all rows: each block assigns its rows to the nearest
    centroid and sums them per cluster on its worker, and the client adds the sums in
    block order. A cluster left empty takes the sample farthest from its centroid, found
    block by block, which leaves its own cluster, as in memory. The iterations
    stop, as scikit-learn's, when the centroids' squared movements sum to at most ``tol``
    times the mean variance of the features, or after ``max_iter``; ``n_iter_`` counts
    them, and ``labels_`` is a lazy dask array. In-memory input is fitted as by
    :class:`tessark.cluster.KMeans`.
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

        init = self._checked_init(X)
        checker = shipped_model(self._local())
        call = dask.delayed(_checked_block, pure=False)
        data = list(dask.persist(*[call(checker, b, m) for b in blocks(X)]))
        # scikit-learn's tol is relative to the mean variance of the features, and bounds
        # the sum of the centroids' squared movements.
        spread_call = dask.delayed(_spread_block, pure=False)
        tol = _mean_variance(dask.compute(*[spread_call(d) for d in data])) * float(self.tol)

        if isinstance(init, str) or callable(init):
            centroids = self._seed_on_sample(data, n, k, rng, init)
        else:
            centroids = init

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
            empty = np.flatnonzero(counts == 0)
            if empty.size:
                self._refill(data, X.chunks[0], centroids, empty, sums, counts)
            moved = centroids.copy()
            filled = counts > 0
            moved[filled] = sums[filled] / counts[filled, None]
            shift = float(np.sum((moved - centroids) ** 2))
            iterations += 1
            centroids = moved
            if shift <= tol:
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

    def _refill(self, data, rows, centroids, empty, sums, counts):
        """Empty clusters take the samples farthest from the centroids they were assigned
        (the farthest for the first empty cluster, ties to the lower row), each leaving its
        own cluster's sums and count, as in memory."""
        import dask

        shipped = shipped_model(self._shippable_with(centroids))
        offsets = np.concatenate([[0], np.cumsum(rows)[:-1]])
        call = dask.delayed(_farthest_block, pure=False)
        parts = dask.compute(*[call(d, shipped, len(empty), int(o))
                               for d, o in zip(data, offsets)])
        distances = np.concatenate([p[0] for p in parts])
        indices = np.concatenate([p[1] for p in parts])
        chosen = np.lexsort((indices, -distances))[:len(empty)]
        samples = np.concatenate([p[2] for p in parts])[chosen]
        labels = np.concatenate([p[3] for p in parts])[chosen]
        for cluster, row, label in zip(empty, samples, labels):
            sums[label] -= row
            counts[label] -= 1
            sums[cluster] = row
            counts[cluster] = 1

    def _shippable_with(self, centroids):
        """An in-memory model predicting with these centroids, to send to workers."""
        model = local.KMeans(len(centroids))
        model._native = self._native_from_learned(centroids, 0)
        model.cluster_centers_ = np.ascontiguousarray(centroids)
        model.n_features_in_ = centroids.shape[1]
        return model

    def _seed_on_sample(self, data, n, k, rng, init):
        """Centroids from the in-memory estimator (its init, n_init and iterations) on a
        sample of the checked blocks drawn per block."""
        import dask

        wanted = min(n, max(SAMPLE_ROWS, SAMPLE_PER_CLUSTER * k))
        fraction = wanted / n
        seeds = rng.randint(INT32_MAX, size=len(data))
        sample_call = dask.delayed(_sample_block, pure=False)
        sample = np.concatenate(dask.compute(*[
            sample_call(d, fraction, int(s)) for d, s in zip(data, seeds)]))
        if sample.shape[0] < k:
            sample = np.concatenate(dask.compute(*data))
        seeding = local.KMeans(
            k, init=init, n_init=self.n_init, max_iter=self.max_iter, tol=self.tol,
            algorithm=self.algorithm, random_state=int(rng.randint(INT32_MAX)))
        return seeding.fit(sample).cluster_centers_
