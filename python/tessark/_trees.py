"""What the tree and the forest share: settings in scikit-learn's terms turned into native
ones, labels mapped to the native class indices 0 .. K-1, and prediction."""
from __future__ import annotations

import math
import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.validation import check_is_fitted

from ._base import (
    NativeStateMixin,
    check_choice,
    check_int,
    check_positive,
    package_module,
    encode_labels,
    int_or_unlimited,
    keep_model_on_failure,
    native_enum,
    validate_data,
)

_CRITERIA = {"gini": "Gini", "entropy": "Entropy", "log_loss": "Logloss"}


def native_criterion(criterion):
    """The native criterion for scikit-learn's name ("gini", "entropy" or "log_loss");
    ValueError for any other."""
    check_choice(criterion, "criterion", tuple(_CRITERIA))
    return native_enum(package_module.Criterion, _CRITERIA[criterion])


def native_max_features(max_features, n_features: int) -> int:
    """Number of features examined at each node, as scikit-learn reads ``max_features``."""
    if max_features is None:
        return n_features
    if max_features == "sqrt":
        return max(1, int(math.sqrt(n_features)))
    if max_features == "log2":
        return max(1, int(math.log2(n_features)))
    if isinstance(max_features, numbers.Integral) and not isinstance(max_features, bool):
        check_int(max_features, "max_features", 1)
        return int(min(max_features, n_features))
    if isinstance(max_features, numbers.Real) and 0.0 < max_features <= 1.0:
        return max(1, int(max_features * n_features))
    raise ValueError(
        "max_features must be None, 'sqrt', 'log2', an integer >= 1 or a float in (0, 1], "
        f"got {max_features!r}"
    )


def native_min_samples_split(value, n_samples: int) -> int:
    """The smallest node the tree splits, as scikit-learn reads ``min_samples_split``: an
    integer >= 2 as it is, a float in (0, 1] as that fraction of n_samples (at least 2)."""
    if isinstance(value, numbers.Real) and not isinstance(value, numbers.Integral):
        if not 0.0 < value <= 1.0:
            raise ValueError(f"min_samples_split must be an integer >= 2 or a float in (0, 1], got {value!r}")
        return max(2, math.ceil(value * n_samples))
    check_int(value, "min_samples_split", 2)
    return int(value)


def common_tree_settings(est, n_samples: int, n_features: int) -> dict:
    """Native settings every tree takes, checked and converted."""
    check_int(est.min_samples_leaf, "min_samples_leaf", 1)
    check_int(est.max_bins, "max_bins", 2)
    check_positive(est.min_impurity_decrease, "min_impurity_decrease", allow_zero=True)
    return dict(
        max_depth=int_or_unlimited(est.max_depth, "max_depth", 0),
        min_samples_split=native_min_samples_split(est.min_samples_split, n_samples),
        max_bins=int(est.max_bins),
        criterion=native_criterion(est.criterion),
        min_samples_leaf=int(est.min_samples_leaf),
        max_leaf_nodes=int_or_unlimited(est.max_leaf_nodes, "max_leaf_nodes", 2),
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
