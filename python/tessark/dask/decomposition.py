"""Principal component analysis over dask data: each block's column means and centred
cross products on its worker, combined on the client in block order."""
from __future__ import annotations

import numpy as np

from .. import decomposition as local
from .._base import package_module
from .._sparse import canonical, is_sparse
from ._base import DaskEstimatorMixin, lazy_method, sibling_docstring, validated_block
from ._blocks import run_per_block, shipped_model

__all__ = ["PCA"]

partition = package_module.partition


def _moments_block(X, local_estimator, n_features):
    if X.shape[0] == 0:
        return 0, np.zeros(n_features), np.zeros((n_features, n_features))
    X, _ = validated_block(local_estimator, X, None, n_features, dtype=[np.float64, np.float32])
    if is_sparse(X):  # centred implicitly, never made dense
        return package_module.sparse_column_moments(canonical(X.tocsr()))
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

    On dask input every block of rows (dense, or scipy.sparse centred implicitly) gives
    its column means and the cross products of its centred rows, computed natively on its
    worker; the client combines them in
    block order into the covariance and takes its leading eigenvectors. Every
    ``svd_solver`` name is accepted and checks ``n_components`` as it does in memory,
    then maps to this exact eigendecomposition ("randomized" and "arpack" included, which
    reach the same axes up to their own approximation); ``n_components`` may be an int,
    None, a fraction of the variance or "mle", and ``whiten`` scales the projections as
    in memory. The components equal the in-memory exact fit's up to rounding, with the
    same signs. In-memory input is fitted as by :class:`tessark.decomposition.PCA`.
    """

    _dask_float32 = True  # float32 blocks are read in place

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
        # The settings checked as the in-memory fit checks them for the solver it would
        # run, before any block is read; every solver is then the exact eigendecomposition
        # of the combined covariance.
        solver = self._solver_for(n, m)
        if solver in ("arpack", "randomized"):
            nc = self._truncated_components(n, m, solver)
        else:
            nc = self._exact_components_check(n, m, solver)
        limit = min(n, m)
        exact_count = nc is not None and not isinstance(nc, str) and not 0 < nc < 1
        parts = run_per_block(_moments_block, X, extra=(shipped_model(self._local()), m))
        count, mean, scatter = combine_moments(parts)
        covariance = scatter / (count - 1)
        total = float(np.trace(covariance))
        # The whole spectrum (min(n, m) values) when it decides the number kept.
        variances, axes = partition.leading_eigenpairs(
            covariance, int(nc) if exact_count else limit)
        nc = self._resolved_components(nc, variances, total, n, m)
        variances, axes = variances[:nc], axes[:nc]
        rest = limit - nc
        noise = max(total - float(np.sum(variances)), 0.0) / rest if rest > 0 else 0.0
        dtype = np.float32 if getattr(X, "dtype", None) == np.float32 else np.float64
        self._publish(count, mean, axes, variances, total, noise, dtype)
