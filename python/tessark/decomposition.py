"""Decomposition: principal component analysis."""
from __future__ import annotations

import numbers

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from ._base import NativeStateMixin, package_module, keep_model_on_failure, validate_data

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
            # The native fit refuses NaN and infinity itself.
            X = validate_data(self, X, ensure_min_samples=2, check_finite=False)
            n, m = X.shape
            limit = min(n, m)
            nc = limit if self.n_components is None else self.n_components
            if not isinstance(nc, numbers.Integral) or isinstance(nc, bool) or not 1 <= nc <= limit:
                raise ValueError(
                    f"n_components={self.n_components!r} must be None or an integer between "
                    f"1 and min(n_samples, n_features)={limit}"
                )
            model = package_module.PCA(int(nc))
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

