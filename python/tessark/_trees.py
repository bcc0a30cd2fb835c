"""What the tree and the forest share: settings in scikit-learn's terms turned into native
ones, labels mapped to the native class indices 0 .. K-1, and prediction."""
from __future__ import annotations

import math
import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import (
    NativeStateMixin,
    encode_labels,
    keep_model_on_failure,
    native_count,
    native_enum,
    package_module,
    unlimited,
    validate_data,
)

_CRITERIA = {"gini": "Gini", "entropy": "Entropy", "log_loss": "Logloss"}

#: The settings every tree takes, in scikit-learn's terms (the forest adds its own).
TREE_PARAMETER_CONSTRAINTS: dict = {
    "criterion": [StrOptions(set(_CRITERIA))],
    # None and depths beyond the native 32-bit range both mean "no limit".
    "max_depth": [Interval(numbers.Integral, 1, None, closed="left"), None],
    "min_samples_split": [
        native_count(2),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    "min_samples_leaf": [
        native_count(1),
        Interval(RealNotInt, 0.0, 1.0, closed="neither"),
    ],
    "max_features": [
        Interval(numbers.Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        StrOptions({"sqrt", "log2"}),
        None,
    ],
    "random_state": ["random_state"],
    "max_leaf_nodes": [Interval(numbers.Integral, 2, None, closed="left"), None],
    "min_impurity_decrease": [Interval(numbers.Real, 0.0, None, closed="left")],
    "max_bins": [native_count(2)],
}


def native_max_features(max_features, n_features: int) -> int:
    """Number of features examined at each node, as scikit-learn reads ``max_features``."""
    if max_features is None:
        return n_features
    if max_features == "sqrt":
        return max(1, int(math.sqrt(n_features)))
    if max_features == "log2":
        return max(1, int(math.log2(n_features)))
    if isinstance(max_features, numbers.Integral):
        return int(min(max_features, n_features))
    return max(1, int(max_features * n_features))


def native_min_samples(value, n_samples: int, least: int) -> int:
    """A node size as scikit-learn reads it: an integer as it is, a float in (0, 1] as
    that fraction of n_samples, rounded up (and at least ``least``)."""
    if isinstance(value, numbers.Integral):
        return int(value)
    return max(least, math.ceil(value * n_samples))


def common_tree_settings(est, n_samples: int, n_features: int) -> dict:
    """Native settings every tree takes, converted from validated settings."""
    return dict(
        max_depth=unlimited(est.max_depth),
        min_samples_split=native_min_samples(est.min_samples_split, n_samples, 2),
        max_bins=int(est.max_bins),
        criterion=native_enum(package_module.Criterion, _CRITERIA[est.criterion]),
        min_samples_leaf=native_min_samples(est.min_samples_leaf, n_samples, 1),
        max_leaf_nodes=unlimited(est.max_leaf_nodes),
        min_impurity_decrease=float(est.min_impurity_decrease),
        max_features=native_max_features(est.max_features, n_features),
    )


class TreeClassifierBase(NativeStateMixin, ClassifierMixin, BaseEstimator):
    """Subclasses give ``_new_native(n_samples, n_features)`` and ``_native_proba``."""

    def fit(self, X, y):
        """Grow the model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,)
            Class labels of any kind (strings, 0/1, -1/+1, any integers).

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            X, y = validate_data(self, X, y)
            classes, indices = encode_labels(y)
            model = self._new_native(*X.shape)
            model.fit(X, indices.astype(np.float64))
            self._native = model
            self.classes_ = classes
            self.n_classes_ = len(classes)
            self.feature_importances_ = np.asarray(model.feature_importances(), dtype=np.float64)
        return self

    def _validated(self, X, check_finite=True):
        check_is_fitted(self)
        return validate_data(self, X, reset=False, check_finite=check_finite)

    def predict(self, X):
        """Predict class labels.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            Predicted labels, taken from ``classes_``.
        """
        X = self._validated(X)
        return self.classes_[self._native.predict(X).astype(np.intp)]

    def predict_proba(self, X):
        """Class probabilities: the class fractions of the training samples in the
        leaves each sample reaches (averaged over the trees of a forest).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes)
            Columns follow ``classes_``.
        """
        X = self._validated(X)
        proba = np.asarray(self._native_proba(X), dtype=np.float64).reshape(X.shape[0], -1)
        missing = self.n_classes_ - proba.shape[1]
        if missing > 0:  # classes above the largest one a model saw get no share
            proba = np.hstack([proba, np.zeros((proba.shape[0], missing))])
        return proba

    def predict_log_proba(self, X):
        """Logarithm of :meth:`predict_proba`.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        log_proba : ndarray of shape (n_samples, n_classes)
            Columns follow ``classes_``.
        """
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))
