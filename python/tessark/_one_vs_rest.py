"""Classifiers built from native two-class models: any labels through ``classes_``, one
native model for two classes, one per class (one-vs-rest) for more."""
from __future__ import annotations

from typing import List

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.validation import check_is_fitted

from ._base import (
    NativeStateMixin,
    package_module,
    encode_labels,
    keep_model_on_failure,
    require_class_scores_fit,
    require_two_classes,
    validate_data,
)


class BinaryOrOneVsRestClassifier(NativeStateMixin, ClassifierMixin, BaseEstimator):
    """Subclasses give ``_new_native()``, the native labels of the positive and negative
    class (``_native_labels``), and ``_scores`` (one column per native model, larger
    meaning more likely the positive class).

    X is converted once into the native layout and every model is fitted on that one
    copy. Subclasses whose native fit refuses NaN and infinity with a clear message set
    ``_native_checks_finite``, which spares the scan of X here."""

    _native_labels = (0.0, 1.0)
    _native_checks_finite = False

    def fit(self, X, y):
        """Fit the model.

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
            X, y = validate_data(self, X, y, check_finite=not self._native_checks_finite)
            classes, indices = encode_labels(y)
            require_two_classes(classes)
            require_class_scores_fit(X.shape[0], len(classes))
            data = self._training_matrix(X)
            negative, positive = self._native_labels
            positives = [1] if len(classes) == 2 else range(len(classes))
            models: List = []
            for k in positives:
                model = self._new_native()
                self._fit_model(model, data, np.where(indices == k, positive, negative))
                models.append(model)
            self._native = models
            self.classes_ = classes
            self._set_fitted_attributes(models)
        return self

    def _training_matrix(self, X):
        """The validated training samples in the native layout, shared by every model."""
        return package_module.TrainingMatrix(self._native_input(X, fitting=True))

    def _fit_model(self, model, data, labels) -> None:
        """Fits one native model on what ``_training_matrix`` returned."""
        model.fit_prepared(data, labels)

    def _native_input(self, X, fitting: bool = False):
        return X

    def _set_fitted_attributes(self, models) -> None:
        pass

    def _validated(self, X):
        check_is_fitted(self)
        return self._native_input(validate_data(self, X, reset=False))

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
        if len(self._native) == 1:
            return self.classes_[(self._native[0].predict(X) > 0).astype(np.intp)]
        return self.classes_[np.argmax(self._scores(X), axis=1)]

    def _probabilities(self, X):
        """Class probabilities of validated native input; one-vs-rest rows are the
        models' positive-class probabilities, normalised to sum 1."""
        if len(self._native) == 1:
            return self._native[0].predict_proba(X)
        proba = np.column_stack([model.predict_proba(X)[:, 1] for model in self._native])
        totals = proba.sum(axis=1, keepdims=True)
        k = proba.shape[1]
        return np.divide(proba, totals, out=np.full_like(proba, 1.0 / k), where=totals > 0)

    def _scores(self, X):  # pragma: no cover - every subclass defines it
        raise NotImplementedError
