"""Principal component analysis over dask data: each block's column means and centred
cross products on its worker, combined on the client in block order."""
from __future__ import annotations

import numpy as np

from .. import decomposition as local
from .._base import package_module
from ._base import DaskEstimatorMixin, lazy_method, sibling_docstring, validated_block
from ._blocks import run_per_block, shipped_model

__all__ = ["PCA"]

partition = package_module.partition


def _moments_block(X, local_estimator, n_features):
    if np.shape(X)[0] == 0:
        return 0, np.zeros(n_features), np.zeros((n_features, n_features))
    X, _ = validated_block(local_estimator, X, None, n_features)
    return partition.column_moments(X)


def combine_moments(parts):
    """Count, mean and centred cross products of the union of the blocks, combined in
    block order: the cross products of each block are about its own mean, and shifting
    them to the common mean keeps the sums as small as the data's spread allows."""
    n, mean, scatter = 0, None, None
    for count, block_mean, block_scatter in parts:
        if count == 0:
            continue
        if n == 0:
            n, mean, scatter = count, np.array(block_mean), np.array(block_scatter)
            continue
        total = n + count
        delta = block_mean - mean
        scatter = scatter + block_scatter + np.outer(delta, delta) * (n * count / total)
        mean = mean + delta * (count / total)
        n = total
    return n, mean, scatter


@sibling_docstring(local.PCA)
class PCA(DaskEstimatorMixin, local.PCA):
    """Principal component analysis on in-memory or dask data.

    On dask input every block of rows gives its column means and the cross products of
    its centred rows, computed natively on its worker; the client combines them in
    block order into the covariance and takes its leading eigenvectors (whatever
    ``svd_solver`` says; ``n_components`` is then an int or None). The components equal
    the in-memory fit's up to rounding, with the same signs. In-memory input is fitted as by
    :class:`tessark.decomposition.PCA`.
    """

    _lazy_methods = {"transform": "components_"}
    transform = lazy_method("transform")

    def fit_transform(self, X, y=None):
        """Fit, then project X (lazily for dask input).

        Parameters
        ----------
        X : array-like, dask array or dask DataFrame of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.

        Returns
        -------
        X_new : ndarray or dask array of shape (n_samples, n_components)
            Projections.
        """
        from ._blocks import is_dask

        if not is_dask(X):
            return super().fit_transform(X, y)
        return self.fit(X).transform(X)

    def _fit_dask(self, X, y):
        n, m = (int(s) for s in X.shape)
        if n < 2:
            local.PCA(self.n_components).fit(np.zeros((n, m)))  # the in-memory error
        nc = self._components_kept(n, m)
        parts = run_per_block(_moments_block, X, extra=(shipped_model(self._local()), m))
        count, mean, scatter = combine_moments(parts)
        covariance = scatter / (count - 1)
        variances, axes = partition.leading_eigenpairs(covariance, nc)
        total = float(np.trace(covariance))
        rest = min(n, m) - nc
        noise = max(total - float(np.sum(variances)), 0.0) / rest if rest > 0 else 0.0
        self._publish(count, mean, axes, variances, total, noise)
