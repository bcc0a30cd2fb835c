"""Decomposition: principal component analysis."""
from __future__ import annotations

from numbers import Integral

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils._param_validation import Interval
from sklearn.utils.validation import check_is_fitted

from ._base import NativeStateMixin, keep_model_on_failure, package_module, validate_data

__all__ = ["PCA"]


class PCA(NativeStateMixin, TransformerMixin, BaseEstimator):
    """Principal component analysis by eigendecomposition of the sample covariance.

    Parameters
    ----------
    n_components : int or None, default=None
        Number of components kept; None keeps min(n_samples, n_features).

    Attributes
    ----------
    components_ : ndarray of shape (n_components, n_features)
        Principal axes, largest variance first (unit length; the sign of each axis is
        the eigensolver's).
    explained_variance_ : ndarray of shape (n_components,)
        Variance along each axis (sample variance, divisor n - 1).
    explained_variance_ratio_ : ndarray of shape (n_components,)
        Share of the total variance along each axis.
    mean_ : ndarray of shape (n_features,)
        Per-feature means of the training data.
    n_components_ : int
        Number of components kept.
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
        "n_components": [Interval(Integral, 1, None, closed="left"), None],
    }

    def __init__(self, n_components=None):
        self.n_components = n_components

    def _new_native_for_state(self):
        return package_module.PCA(1)

    def fit(self, X, y=None):
        """Fit the principal axes.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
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
        X : array-like of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.

        Returns
        -------
        X_new : ndarray of shape (n_samples, n_components)
            Projections, largest-variance component first.
        """
        return self._fit(X, keep_projection=True)

    def _fit(self, X, keep_projection=False):
        with keep_model_on_failure(self):
            self._validate_params()
            # The native fit refuses NaN and infinity itself.
            X = validate_data(self, X, ensure_min_samples=2, check_finite=False)
            n, m = X.shape
            nc = self._components_kept(n, m)
            model = package_module.PCA(nc)
            # The native axes run from the smallest kept variance to the largest.
            if keep_projection:
                projected = model.fit_transform(X)[:, ::-1]
            else:
                model.fit(X)
                projected = None
            components = np.asarray(model.get_components()).reshape(nc, m)[::-1].copy()
            mean = np.asarray(model.get_mean(), dtype=np.float64)
            variance = np.asarray(model.explained_variance(), dtype=np.float64)[::-1].copy()
            total = float(model.total_variance())
            self._native = model
            self.components_ = components
            self.mean_ = mean
            self.n_components_ = int(nc)
            self.explained_variance_ = variance
            self.explained_variance_ratio_ = variance / total if total > 0 else np.zeros(nc)
        return None if projected is None else np.ascontiguousarray(projected)

    def _components_kept(self, n_samples: int, n_features: int) -> int:
        """The number of components a fit on data of this shape keeps."""
        limit = min(n_samples, n_features)
        if self.n_components is None:
            return limit
        if self.n_components > limit:
            raise ValueError(
                f"n_components={self.n_components!r} must be None or an integer between "
                f"1 and min(n_samples, n_features)={limit}"
            )
        return int(self.n_components)

    def _native_from_learned(self, mean, components, explained_variance):
        """A fitted native model with these axes (largest variance first, as in
        ``components_``), for fits that learn them without a native fit (the dask fit)."""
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

    def transform(self, X):
        """Project X on the principal axes.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        X_new : ndarray of shape (n_samples, n_components)
            Projections, largest-variance component first.
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False)
        return np.ascontiguousarray(self._native.transform(X)[:, ::-1])

    def inverse_transform(self, X):
        """Map projections back to the feature space.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_components)
            Projections.

        Returns
        -------
        X_original : ndarray of shape (n_samples, n_features)
            ``X @ components_ + mean_``.
        """
        check_is_fitted(self)
        return np.asarray(X, dtype=np.float64) @ self.components_ + self.mean_

