"""k-means over dask data: seeding by the in-memory k-means on a sample of the rows, then
Lloyd iterations whose assignment step and per-cluster sums run natively on the workers,
block by block, with the centroids sent to each worker once per iteration."""
from __future__ import annotations

import numpy as np
import scipy.sparse as sp
from sklearn.utils import check_random_state

from .. import cluster as local
from .._base import INT32_MAX, package_module
from .._sparse import canonical, is_sparse
from ._base import DaskEstimatorMixin, lazy_method, sibling_docstring, validated_block
from ._blocks import (
    blocks,
    check_weight_block,
    is_dask,
    map_blocks,
    shared,
    shipped_model,
    weight_blocks,
)

__all__ = ["KMeans"]

partition = package_module.partition

#: Rows drawn for the seeding: enough for k-means++ to see every sizeable cluster.
SAMPLE_ROWS = 20_000
SAMPLE_PER_CLUSTER = 100


def _checked_block(local_estimator, X, n_features):
    if np.shape(X)[0] == 0:
        return np.empty((0, n_features))
    X, _ = validated_block(local_estimator, X, None, n_features,
                           dtype=[np.float64, np.float32])
    # Sparse blocks are read row by row (csr, indices sorted), float32 blocks where they lie.
    if is_sparse(X):
        X = canonical(X.tocsr() if X.format == "csc" else X)
    return X


def _by_rows(X) -> bool:
    """True for the blocks the row-block k-means reads: sparse, or float32."""
    return is_sparse(X) or X.dtype == np.float32


def _stack(parts):
    """The blocks' rows one after the other, sparse when any block is."""
    if any(is_sparse(p) for p in parts):
        return sp.vstack([sp.csr_matrix(p) for p in parts], format="csr")
    return np.concatenate(parts)


def _dense_rows(X):
    return X.toarray() if is_sparse(X) else np.asarray(X, dtype=np.float64)


def _checked_weights(weights, X):
    """A block's weights, checked, beside its checked rows."""
    weights = check_weight_block(weights)
    if weights.shape[0] != X.shape[0]:
        raise ValueError("sample_weight must hold one weight per sample of X")
    return weights


def _sample_block(X, fraction, seed, weights=None):
    """(rows, their weights or None) drawn from a block, each row kept with probability
    fraction."""
    if X.shape[0] == 0:
        return X, weights
    rng = np.random.default_rng(seed)
    take = rng.random(X.shape[0]) < fraction
    return X[take], (None if weights is None else weights[take])


#: Rows at a time for a block's spread, so that its temporary stays small.
_SPREAD_ROWS = 65_536


def _spread_block(X, weights=None):
    """(count, column means, sums of squared deviations from them) of a checked block; with
    weights, the count is their total and the means and sums are weighted."""
    m = X.shape[1]
    count = X.shape[0] if weights is None else float(np.sum(weights))
    if X.shape[0] == 0 or count == 0:
        return 0, np.zeros(m), np.zeros(m)
    if is_sparse(X):  # never made dense: the squares less the squared means
        w = np.ones(X.shape[0]) if weights is None else np.asarray(weights, dtype=np.float64)
        mean = np.asarray(X.T @ w, dtype=np.float64) / count
        squares = np.asarray(X.multiply(X).T @ w, dtype=np.float64) - count * mean ** 2
        return count, mean, np.maximum(squares, 0.0)
    if X.dtype == np.float32:
        mean = np.zeros(m)
        for start in range(0, X.shape[0], _SPREAD_ROWS):
            rows = X[start:start + _SPREAD_ROWS].astype(np.float64)
            w = None if weights is None else weights[start:start + _SPREAD_ROWS, None]
            mean += np.sum(rows if w is None else rows * w, axis=0)
        mean /= count
    else:
        mean = X.mean(axis=0) if weights is None else np.average(X, axis=0, weights=weights)
    squares = np.zeros(m)
    for start in range(0, X.shape[0], _SPREAD_ROWS):
        deviations = (X[start:start + _SPREAD_ROWS].astype(np.float64) - mean) ** 2
        if weights is not None:
            deviations *= weights[start:start + _SPREAD_ROWS, None]
        squares += np.sum(deviations, axis=0)
    return count, mean, squares


def _mean_variance(parts) -> float:
    """The mean over the features of their (weighted) variances, from the blocks' spreads
    combined in block order."""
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


def _farthest_block(X, shipped, count, offset, weights=None):
    """The block's ``count`` samples farthest from the centroid the native model assigns
    them: (squared distances, global row indices, rows, labels, weights), farthest first.
    Samples of zero weight, which stand for no sample, come last (distance -1)."""
    m = X.shape[1]
    if X.shape[0] == 0:
        return (np.empty(0), np.empty(0, dtype=np.int64), np.empty((0, m)),
                np.empty(0, int), np.empty(0))
    model = shipped.model()
    centroids = model.cluster_centers_
    if _by_rows(X):
        labels, distances = package_module.kmeans_rows_nearest(X, model._native_centers())
        labels = labels.astype(np.int64)
    else:
        labels = np.asarray(model.predict(X), dtype=np.int64)
        distances = np.empty(X.shape[0])
        for start in range(0, X.shape[0], _SPREAD_ROWS):
            stop = start + _SPREAD_ROWS
            distances[start:stop] = np.sum(
                (X[start:stop] - centroids[labels[start:stop]]) ** 2, axis=1)
    if weights is None:
        weights = np.ones(X.shape[0])
    else:
        distances[weights == 0] = -1.0
    order = np.argsort(-distances, kind="stable")[:count]
    return (distances[order], order + offset, _dense_rows(X[order]), labels[order],
            weights[order])


def _sums_block(X, centroids, weights=None):
    k, m = centroids.shape
    if X.shape[0] == 0:
        return np.zeros((k, m)), np.zeros(k), 0.0
    if _by_rows(X):
        # Nearest centroids natively, then the per-cluster sums as one product of the
        # block with its sparse k x n assignment matrix (the weights as its entries).
        labels, squared = package_module.kmeans_rows_nearest(X, centroids)
        n = X.shape[0]
        w = np.ones(n) if weights is None else np.asarray(weights, dtype=np.float64)
        assignment = sp.csr_matrix((w, (labels, np.arange(n))), shape=(k, n))
        sums = assignment @ X
        sums = sums.toarray() if is_sparse(sums) else np.asarray(sums)
        counts = np.bincount(labels, weights=w, minlength=k)
        return sums.astype(np.float64, copy=False), counts, float(np.dot(w, squared))
    return partition.nearest_centroid_sums(X, centroids, weights)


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

    _dask_float32 = True  # float32 blocks are read in place

    _lazy_methods = {"predict": (), "transform": "cluster_centers_"}
    predict = lazy_method("predict")
    transform = lazy_method("transform")

    def _lazy_dtype(self, method):
        if method == "predict":
            return np.int32
        return getattr(self, "cluster_centers_", np.empty(0)).dtype

    def fit(self, X, y=None, sample_weight=None):
        """Fit on in-memory data, or on dask data across the active scheduler.

        Parameters
        ----------
        X : {array-like, sparse matrix}, dask array or dask DataFrame of shape \
(n_samples, n_features)
            Training data; dask input is read block by block of rows, whose blocks may be
            scipy.sparse matrices (csr or csc) or float32 arrays.
        y : None
            Ignored.
        sample_weight : array-like or dask array of shape (n_samples,), default=None
            Weight of each sample, as the in-memory estimator reads it; a dask array is
            split at X's row blocks.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        if sample_weight is None:
            return super().fit(X, y)
        if not is_dask(X):
            if is_dask(sample_weight):
                sample_weight = sample_weight.compute()
            return local.KMeans.fit(self, X, y, sample_weight=sample_weight)
        # The shared dask fit splits X into row blocks; the weights follow them there.
        self._fit_sample_weight = sample_weight
        try:
            return super().fit(X, y)
        finally:
            self.__dict__.pop("_fit_sample_weight", None)

    def fit_predict(self, X, y=None, sample_weight=None):
        """Fit, then give each sample's cluster (lazily for dask input).

        Parameters
        ----------
        X : array-like, dask array or dask DataFrame of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.
        sample_weight : array-like or dask array of shape (n_samples,), default=None
            Weight of each sample, as :meth:`fit` reads it.

        Returns
        -------
        labels : ndarray or dask array of shape (n_samples,)
            Cluster indices.
        """
        return self.fit(X, sample_weight=sample_weight).labels_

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
        weights = [None] * len(data)
        sample_weight = weight_blocks(self.__dict__.pop("_fit_sample_weight", None), X)
        if sample_weight is not None:
            weight_call = dask.delayed(_checked_weights, pure=False)
            weights = list(dask.persist(*[
                weight_call(w, d) for w, d in zip(blocks(sample_weight), data)]))
            totals = dask.compute(*[dask.delayed(np.sum)(w) for w in weights])
            if not any(float(t) > 0 for t in totals):
                raise ValueError("Sample weights must contain at least one non-zero number.")
        # scikit-learn's tol is relative to the mean variance of the features (weighted, as
        # in memory), and bounds the sum of the centroids' squared movements.
        spread_call = dask.delayed(_spread_block, pure=False)
        tol = _mean_variance(dask.compute(*[
            spread_call(d, w) for d, w in zip(data, weights)])) * float(self.tol)

        if isinstance(init, str) or callable(init):
            centroids = self._seed_on_sample(data, weights, n, k, rng, init)
        else:
            centroids = init

        sums_call = dask.delayed(_sums_block, pure=False)
        iterations = 0
        inertia = None
        while True:
            shared_centroids = shared(centroids)
            parts = dask.compute(*[sums_call(d, shared_centroids, w)
                                   for d, w in zip(data, weights)])
            inertia = sum(p[2] for p in parts)
            if iterations == self.max_iter:
                break
            sums = parts[0][0].copy()
            counts = parts[0][1].copy()
            for p in parts[1:]:
                sums += p[0]
                counts += p[1]
            empty = np.flatnonzero(~(counts > 0))
            if empty.size:
                self._refill(data, weights, X.chunks[0], centroids, empty, sums, counts)
            moved = centroids.copy()
            filled = counts > 0
            moved[filled] = sums[filled] / counts[filled, None]
            shift = float(np.sum((moved - centroids) ** 2))
            iterations += 1
            centroids = moved
            if shift <= tol:
                if shift > 0.0:  # the inertia of the centroids kept
                    kept = shared(centroids)
                    parts = dask.compute(*[sums_call(d, kept, w) for d, w in zip(data, weights)])
                    inertia = sum(p[2] for p in parts)
                break

        self._native = self._native_from_learned(centroids, iterations)
        dtype = np.float32 if getattr(X, "dtype", None) == np.float32 else np.float64
        self.cluster_centers_ = np.ascontiguousarray(centroids, dtype=dtype)
        self.inertia_ = float(inertia)
        self.n_iter_ = iterations
        # The training labels come from the checked blocks the workers already hold, not
        # from X again; they are computed now, while those blocks are still held.
        self.labels_ = map_blocks(self._shippable(), "predict", data, X.chunks[0], (),
                                  self._lazy_dtype("predict")).persist()

    def _refill(self, data, weights, rows, centroids, empty, sums, counts):
        """Empty clusters (of no weight) take the samples farthest from the centroids they
        were assigned (the farthest for the first empty cluster, ties to the lower row),
        each leaving its own cluster's sums and count with its weight, as in memory."""
        import dask

        shipped = shipped_model(self._shippable_with(centroids))
        offsets = np.concatenate([[0], np.cumsum(rows)[:-1]])
        call = dask.delayed(_farthest_block, pure=False)
        parts = dask.compute(*[call(d, shipped, len(empty), int(o), w)
                               for d, o, w in zip(data, offsets, weights)])
        distances = np.concatenate([p[0] for p in parts])
        indices = np.concatenate([p[1] for p in parts])
        chosen = np.lexsort((indices, -distances))[:len(empty)]
        samples = np.concatenate([p[2] for p in parts])[chosen]
        labels = np.concatenate([p[3] for p in parts])[chosen]
        moved = np.concatenate([p[4] for p in parts])[chosen]
        for cluster, row, label, weight in zip(empty, samples, labels, moved):
            # A sample of zero weight still gives the empty cluster its place.
            held = weight if weight > 0 else 1.0
            sums[label] -= weight * row
            counts[label] -= weight
            sums[cluster] = held * row
            counts[cluster] = held

    def _shippable_with(self, centroids):
        """An in-memory model predicting with these centroids, to send to workers."""
        model = local.KMeans(len(centroids))
        model._native = self._native_from_learned(centroids, 0)
        model.cluster_centers_ = np.ascontiguousarray(centroids)
        model.n_features_in_ = centroids.shape[1]
        return model

    def _seed_on_sample(self, data, weights, n, k, rng, init):
        """Centroids from the in-memory estimator (its init, n_init and iterations) on a
        sample of the checked blocks drawn per block, the rows keeping their weights."""
        import dask

        wanted = min(n, max(SAMPLE_ROWS, SAMPLE_PER_CLUSTER * k))
        fraction = wanted / n
        seeds = rng.randint(INT32_MAX, size=len(data))
        sample_call = dask.delayed(_sample_block, pure=False)
        parts = dask.compute(*[
            sample_call(d, fraction, int(s), w) for d, s, w in zip(data, seeds, weights)])
        weighted = weights[0] is not None
        sample = _stack([p[0] for p in parts])
        sample_weight = np.concatenate([p[1] for p in parts]) if weighted else None
        if (np.count_nonzero(sample_weight) if weighted else sample.shape[0]) < k:
            sample = _stack(dask.compute(*data))
            sample_weight = np.concatenate(dask.compute(*weights)) if weighted else None
        seeding = local.KMeans(
            k, init=init, n_init=self.n_init, max_iter=self.max_iter, tol=self.tol,
            algorithm=self.algorithm, random_state=int(rng.randint(INT32_MAX)))
        centers = seeding.fit(sample, sample_weight=sample_weight)._native_centers()
        return np.ascontiguousarray(centers, dtype=np.float64)
