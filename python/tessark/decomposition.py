"""Decomposition: principal component analysis."""
from __future__ import annotations

import warnings
from numbers import Integral, Real

import numpy as np
from sklearn.base import BaseEstimator, ClassNamePrefixFeaturesOutMixin, TransformerMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import NativeStateMixin, keep_model_on_failure, package_module, validate_data
from ._sparse import COMPRESSED, canonical, is_sparse

__all__ = ["PCA"]

# The native normalizers of the randomized range finder.
_NORMALIZERS = {"none": 0, "LU": 1, "QR": 2}

# Sparse data of up to this many features take their exact truncated axes from the
# covariance; wider data from subspace iteration, which settles the leading variances to
# this relative tolerance (tol=0) within this many iterations.
_SPARSE_COVARIANCE_FEATURES = 1000
_SUBSPACE_TOL = 1e-13
_SUBSPACE_MAX_ITER = 1000


class PCA(NativeStateMixin, ClassNamePrefixFeaturesOutMixin, TransformerMixin, BaseEstimator):
    """Principal component analysis.

    Every solver runs natively. The axes of every solver carry scikit-learn's signs: each
    axis' loading of largest magnitude is positive. Sparse input (scipy.sparse, read in
    place in csr or csc format) is centred implicitly, never made dense: every solver but
    "full" takes it. float32 input (dense or sparse) is read where it lies by every solver
    but "full" and dense "arpack" (which decompose a float64 copy, as LAPACK needs one);
    the fitted arrays and the outputs of float32 input are float32, as scikit-learn's.

    Parameters
    ----------
    n_components : int, float, "mle" or None, default=None
        Number of components kept. None keeps min(n_samples, n_features) (one fewer with
        "arpack"); a float in (0, 1) keeps the fewest components whose share of the
        variance exceeds it; "mle" chooses the number by Minka's maximum likelihood
        (needs n_samples >= n_features).
    copy : bool, default=True
        Accepted for compatibility: X is never overwritten.
    whiten : bool, default=False
        Scale the projections to unit variance.
    svd_solver : {"auto", "full", "covariance_eigh", "arpack", "randomized"}, default="auto"
        "covariance_eigh" takes the eigenvectors of the feature covariance (fast when
        samples far outnumber features); "full" the exact singular value decomposition of
        the centred data; "randomized" a randomized range finder with power iterations
        for the leading components; "arpack" the exact truncated decomposition, computed
        here by the "full" solver (no Lanczos iteration: the same axes, with the
        truncated solvers' bookkeeping of ``noise_variance_``). "auto" chooses as
        scikit-learn does: "covariance_eigh" for fewer than 1000 features and at least
        ten times as many samples, else "full" up to 500 x 500 or with "mle", else
        "randomized" when fewer than 80% of min(n_samples, n_features) components are
        kept, else "full".
    tol : float, default=0.0
        "arpack" on sparse data of more than 1000 features: the relative tolerance to
        which subspace iteration settles the leading variances (0 for 1e-13, near machine
        precision). Every other "arpack" fit is exact and ignores it.
    iterated_power : int or "auto", default="auto"
        Power iterations of "randomized"; "auto" is 7 when fewer than a tenth of
        min(n_samples, n_features) components are kept, else 4.
    n_oversamples : int, default=10
        Extra columns of the randomized range finder.
    power_iteration_normalizer : {"auto", "QR", "LU", "none"}, default="auto"
        How the power iterations keep their basis well conditioned; "auto" is "none" for
        at most 2 iterations, else "LU".
    random_state : int, RandomState instance or None, default=None
        Draws the randomized range finder's Gaussian test matrix.

    Attributes
    ----------
    components_ : ndarray of shape (n_components, n_features)
        Principal axes, largest variance first, each of unit length with its largest
        loading positive.
    explained_variance_ : ndarray of shape (n_components,)
        Variance along each axis (divisor n - 1), never below zero.
    explained_variance_ratio_ : ndarray of shape (n_components,)
        Share of the total variance along each axis.
    singular_values_ : ndarray of shape (n_components,)
        Singular values of the centred data along the axes.
    mean_ : ndarray of shape (n_features,)
        Per-feature means of the training data.
    n_components_ : int
        Number of components kept.
    noise_variance_ : float
        Variance left outside the kept axes, per remaining dimension (the probabilistic
        PCA model's noise).
    n_samples_ : int
        Number of training samples.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.decomposition import PCA
    >>> X, _ = load_iris(return_X_y=True)
    >>> PCA(n_components=2).fit_transform(X).shape
    (150, 2)
    """

    # The native fit refuses NaN and infinity itself, with this message.
    _native_checks_finite = True
    _non_finite_message = "PCA: X contains NaN or infinity"

    _parameter_constraints: dict = {
        "n_components": [
            Interval(Integral, 0, None, closed="left"),
            Interval(RealNotInt, 0, 1, closed="neither"),
            StrOptions({"mle"}),
            None,
        ],
        "copy": ["boolean"],
        "whiten": ["boolean"],
        "svd_solver": [StrOptions({"auto", "full", "covariance_eigh", "arpack", "randomized"})],
        "tol": [Interval(Real, 0, None, closed="left")],
        "iterated_power": [StrOptions({"auto"}), Interval(Integral, 0, None, closed="left")],
        "n_oversamples": [Interval(Integral, 1, None, closed="left")],
        "power_iteration_normalizer": [StrOptions({"auto", "QR", "LU", "none"})],
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        n_components=None,
        *,
        copy=True,
        whiten=False,
        svd_solver="auto",
        tol=0.0,
        iterated_power="auto",
        n_oversamples=10,
        power_iteration_normalizer="auto",
        random_state=None,
    ):
        self.n_components = n_components
        self.copy = copy
        self.whiten = whiten
        self.svd_solver = svd_solver
        self.tol = tol
        self.iterated_power = iterated_power
        self.n_oversamples = n_oversamples
        self.power_iteration_normalizer = power_iteration_normalizer
        self.random_state = random_state

    def _new_native_for_state(self):
        return package_module.PCA(1)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.sparse = self.svd_solver != "full"
        return tags

    @property
    def _n_features_out(self):
        return self.components_.shape[0]

    def fit(self, X, y=None):
        """Fit the principal axes.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        self._fit(X)
        return self

    def fit_transform(self, X, y=None):
        """Fit the principal axes and project X on them.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.

        Returns
        -------
        X_new : ndarray of shape (n_samples, n_components)
            Projections, largest-variance component first.
        """
        X = self._fit(X)
        return self._project(X)

    def _fit(self, X):
        """Fits and returns X as validated."""
        with keep_model_on_failure(self):
            self._validate_params()
            # The native fit refuses NaN and infinity itself.
            X = validate_data(self, X, ensure_min_samples=2, check_finite=False,
                              accept_sparse=COMPRESSED, dtype=[np.float64, np.float32])
            sparse = is_sparse(X)
            if sparse:
                X = canonical(X)
            n, m = X.shape
            solver = self._solver_for(n, m, sparse)
            nc = self.n_components
            if solver in ("arpack", "randomized"):
                nc = self._truncated_components(n, m, solver)
                if solver == "arpack":
                    mean, axes, variances, total = self._exact_truncated(X, nc, sparse)
                else:
                    mean, axes, variances, total = self._randomized(X, nc)[:4]
                axes, variances = axes[:nc], variances[:nc]
                rest = min(n, m) - nc
                noise = (total - float(np.sum(variances))) / rest if rest > 0 else 0.0
                noise = max(noise, 0.0)
            else:
                nc = self._exact_components_check(n, m, solver)
                method = "covariance" if solver == "covariance_eigh" else "svd"
                mean, axes, variances, total = package_module.pca_decompose(
                    X.tocsr() if sparse else X, method)[:4]
                total = float(np.sum(variances))
                nc = self._resolved_components(nc, variances, total, n, m)
                noise = float(np.mean(variances[nc:])) if nc < min(n, m) else 0.0
                axes, variances = axes[:nc], variances[:nc]
            self._publish(n, mean, axes, variances, total, noise, X.dtype)
        return X

    def _publish(self, n_samples, mean, axes, variances, total, noise, dtype=np.float64):
        """Sets the fitted attributes from the kept axes (largest variance first), in the
        data's dtype (float32 for float32 X, as scikit-learn keeps them); the native model
        keeps them in float64."""
        axes = np.ascontiguousarray(axes, dtype=np.float64)
        variances = np.asarray(variances, dtype=np.float64).copy()
        self._native = self._native_from_learned(mean, axes, variances)
        self.components_ = axes.astype(dtype, copy=False)
        self.mean_ = np.asarray(mean, dtype=dtype)
        self.n_components_ = int(len(axes))
        self.n_samples_ = int(n_samples)
        self.explained_variance_ = variances.astype(dtype, copy=False)
        self.explained_variance_ratio_ = (
            variances / total if total > 0 else np.zeros(len(variances))).astype(dtype,
                                                                                 copy=False)
        self.singular_values_ = np.sqrt(variances * (n_samples - 1)).astype(dtype, copy=False)
        dtype = np.dtype(dtype)
        self.noise_variance_ = float(noise) if dtype == np.float64 else dtype.type(noise)

    @staticmethod
    def _resolved_components(nc, variances, total, n_samples, n_features) -> int:
        """The number of components kept of an exact fit, given its whole spectrum
        (min(n_samples, n_features) variances, largest first): all for None, Minka's
        estimate for "mle", the fewest that explain more than the fraction for a float in
        (0, 1)."""
        if nc is None:
            return min(n_samples, n_features)
        if isinstance(nc, str):  # "mle"
            return int(package_module.pca_mle_components(variances, n_samples))
        if 0 < nc < 1:
            ratio = variances / total if total > 0 else np.zeros_like(variances)
            kept = int(np.searchsorted(np.cumsum(ratio), nc, side="right")) + 1
            return min(kept, len(variances))
        return int(nc)

    def _solver_for(self, n_samples: int, n_features: int, sparse: bool = False) -> str:
        """The solver a fit on data of this shape runs, "auto" resolved as scikit-learn
        resolves it. Sparse data take every solver but "full"."""
        if sparse and self.svd_solver == "full":
            raise TypeError(
                'PCA supports sparse input with the "arpack", "covariance_eigh" and '
                '"randomized" solvers, while "full" was passed. See TruncatedSVD for an '
                "alternative that does not centre the data.")
        if self.svd_solver != "auto":
            return self.svd_solver
        if n_features < 1000 and n_samples >= 10 * n_features:
            return "covariance_eigh"
        if sparse:
            return "arpack"
        nc = min(n_samples, n_features) if self.n_components is None else self.n_components
        if max(n_samples, n_features) <= 500 or nc == "mle":
            return "full"
        if 1 <= nc < 0.8 * min(n_samples, n_features):
            return "randomized"
        return "full"

    def _exact_components_check(self, n_samples, n_features, solver):
        nc = self.n_components
        limit = min(n_samples, n_features)
        if nc == "mle":
            if n_samples < n_features:
                raise ValueError(
                    "n_components='mle' is only supported if n_samples >= n_features")
            return nc
        if nc is not None and not 0 <= nc <= limit:
            raise ValueError(
                f"n_components={nc!r} must be between 0 and min(n_samples, n_features)="
                f"{limit!r} with svd_solver={solver!r}")
        return nc

    def _truncated_components(self, n_samples, n_features, solver) -> int:
        limit = min(n_samples, n_features)
        nc = self.n_components
        if nc is None:
            nc = limit - 1 if solver == "arpack" else limit
        if isinstance(nc, str):
            raise ValueError(f"n_components={nc!r} cannot be a string with svd_solver='{solver}'")
        if not 1 <= nc <= limit:
            raise ValueError(
                f"n_components={nc!r} must be between 1 and min(n_samples, n_features)="
                f"{limit!r} with svd_solver='{solver}'")
        if solver == "arpack" and nc == limit:
            raise ValueError(
                f"n_components={nc!r} must be strictly less than min(n_samples, n_features)="
                f"{limit!r} with svd_solver='{solver}'")
        return int(nc)

    def _exact_truncated(self, X, nc, sparse):
        """The leading axes, exact: the full singular value decomposition of dense data;
        for sparse data (centred implicitly), every axis of the covariance of up to
        ``_SPARSE_COVARIANCE_FEATURES`` features, else subspace iteration to ``tol``."""
        if not sparse:
            return package_module.pca_decompose(X, "svd")[:4]
        n, m = X.shape
        if m <= _SPARSE_COVARIANCE_FEATURES:
            return package_module.pca_decompose(X.tocsr(), "covariance")[:4]
        width = min(2 * nc + 1, nc + 20, min(n, m))
        start = check_random_state(self.random_state).normal(size=(min(n, m), width))
        tol = self.tol if self.tol > 0 else _SUBSPACE_TOL
        mean, axes, variances, total, iterations, converged = package_module.pca_decompose(
            X, "truncated", n_components=nc, start=start, tol=tol,
            max_iter=_SUBSPACE_MAX_ITER)
        if not converged:
            warnings.warn(
                f"PCA: the truncated decomposition of the sparse data stopped after "
                f"{iterations} iterations before the leading variances settled to tol={tol}",
                ConvergenceWarning)
        return mean, axes, variances, total

    def _randomized(self, X, nc):
        n, m = X.shape
        iterations = self.iterated_power
        if iterations == "auto":
            iterations = 7 if nc < 0.1 * min(n, m) else 4
        normalizer = self.power_iteration_normalizer
        if normalizer == "auto":
            normalizer = "none" if iterations <= 2 else "LU"
        # The range is sought in the larger dimension, tested from the smaller one.
        width = min(nc + int(self.n_oversamples), min(n, m))
        rng = check_random_state(self.random_state)
        start = rng.normal(size=(min(n, m), width))
        return package_module.pca_decompose(
            X, "randomized", n_components=nc, power_iterations=int(iterations),
            normalizer=_NORMALIZERS[normalizer], start=start)

    def _native_from_learned(self, mean, components, explained_variance):
        """A fitted native model with these axes (largest variance first, as in
        ``components_``), for the native projection."""
        components = np.asarray(components, dtype=np.float64)
        native = package_module.PCA(len(components))
        # The native model keeps its axes from the smallest variance to the largest.
        native.set_state({
            "fitted": True, "initialized": True, "n_components": len(components),
            "mean": np.asarray(mean, dtype=np.float64),
            "components": np.ascontiguousarray(components[::-1]).ravel(),
            "explained_variance": np.ascontiguousarray(
                np.asarray(explained_variance, dtype=np.float64)[::-1]),
        })
        return native

    def _whitening_scale(self):
        scale = np.sqrt(self.explained_variance_.astype(np.float64))
        return np.maximum(scale, np.finfo(np.float64).eps)

    def _project(self, X):
        if is_sparse(X):
            # The centring distributes over the product: (X - mean) C^T = X C^T - mean C^T.
            projected = package_module.sparse_times(canonical(X), self.components_.T)
            projected -= self.mean_ @ self.components_.T
            projected = projected.astype(X.dtype, copy=False)
        elif X.dtype == np.float32:
            # float32 X is multiplied where it lies, in float32 as scikit-learn does.
            projected = X @ self.components_.T.astype(np.float32)
            projected -= (self.mean_ @ self.components_.T).astype(np.float32)
        else:
            projected = np.ascontiguousarray(self._native.transform(X)[:, ::-1])
        if self.whiten:
            projected /= self._whitening_scale().astype(projected.dtype)
        return projected

    def transform(self, X):
        """Project X on the principal axes.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        X_new : ndarray of shape (n_samples, n_components)
            Projections, largest-variance component first (of unit variance when
            ``whiten``).
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False, accept_sparse=COMPRESSED,
                          dtype=[np.float64, np.float32])
        return self._project(X)

    def inverse_transform(self, X):
        """Map projections back to the feature space.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_components)
            Projections.

        Returns
        -------
        X_original : ndarray of shape (n_samples, n_features)
            ``X @ components_ + mean_`` (the axes scaled back first when ``whiten``),
            float32 for float32 projections, else float64.
        """
        check_is_fitted(self)
        X = np.asarray(X)
        dtype = np.float32 if X.dtype == np.float32 else np.float64
        X = X.astype(dtype, copy=False)
        axes = self.components_.astype(dtype, copy=False)
        if self.whiten:
            axes = axes * self._whitening_scale().astype(dtype)[:, np.newaxis]
        return X @ axes + self.mean_.astype(dtype, copy=False)

    def get_covariance(self):
        """Covariance of the data under the probabilistic PCA model.

        Returns
        -------
        cov : ndarray of shape (n_features, n_features)
            ``components_.T @ diag(explained_variance_ - noise_variance_) @ components_``
            plus ``noise_variance_`` on the diagonal.
        """
        check_is_fitted(self)
        axes = self.components_
        variances = self.explained_variance_
        if self.whiten:
            axes = axes * np.sqrt(variances)[:, np.newaxis]
        excess = np.maximum(variances - self.noise_variance_, 0.0)
        cov = (axes.T * excess) @ axes
        cov.flat[:: len(cov) + 1] += self.noise_variance_
        return cov

    def get_precision(self):
        """Inverse of :meth:`get_covariance`.

        Returns
        -------
        precision : ndarray of shape (n_features, n_features)
            The precision matrix of the probabilistic PCA model.
        """
        check_is_fitted(self)
        n_features = self.components_.shape[1]
        if self.n_components_ == 0:
            return np.eye(n_features) / self.noise_variance_
        excess = self.explained_variance_ - self.noise_variance_
        if self.noise_variance_ <= 0.0 or np.any(excess <= 0.0):
            return np.linalg.inv(self.get_covariance())
        # The matrix inversion lemma: only an n_components square matrix is inverted.
        axes = self.components_
        if self.whiten:
            axes = axes * np.sqrt(self.explained_variance_)[:, np.newaxis]
        inner = axes @ axes.T / self.noise_variance_
        inner.flat[:: len(inner) + 1] += 1.0 / excess
        precision = -(axes.T @ np.linalg.inv(inner) @ axes) / self.noise_variance_ ** 2
        precision.flat[:: len(precision) + 1] += 1.0 / self.noise_variance_
        return precision

    def score_samples(self, X):
        """Log-likelihood of each sample under the probabilistic PCA model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        ll : ndarray of shape (n_samples,)
            Log-likelihood of each sample.
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False)
        precision = self.get_precision()
        sign, logdet = np.linalg.slogdet(precision)
        logdet = logdet if sign > 0 else -np.inf
        # One native pass over X: each block of centred rows times the precision matrix.
        return np.asarray(package_module.gaussian_log_likelihood(
            X, self.mean_, precision, float(logdet)))

    def score(self, X, y=None):
        """Mean log-likelihood of the samples under the probabilistic PCA model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.
        y : None
            Ignored.

        Returns
        -------
        ll : float
            Mean of :meth:`score_samples`.
        """
        return float(np.mean(self.score_samples(X)))
