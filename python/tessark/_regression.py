"""The part the four linear regressors share: fit a native regressor, expose its weights
under scikit-learn's names, predict through it."""
from __future__ import annotations

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils.validation import check_is_fitted

from ._base import (
    NativeStateMixin,
    keep_model_on_failure,
    linear_native,
    package_module,
    validate_data,
)


class LinearRegressorBase(NativeStateMixin, RegressorMixin, BaseEstimator):
    """Fits ``self._new_native(n_samples)`` on the validated data.

    Subclasses whose native model penalises the intercept set ``_center_data``: the
    native model is then fitted on centred data, where the best intercept is 0 whether
    penalised or not, and the intercept is restored from the means, as scikit-learn
    fits it.

    Subclasses whose native fit does not refuse NaN and infinity in X with a clear
    message clear ``_native_checks_finite``; X is then scanned here first."""

    _center_data = False
    _native_checks_finite = True
    _non_finite_message = "Input contains NaN or infinity"

    def fit(self, X, y):
        """Fit the model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,)
            Target values.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            X, y = validate_data(
                self, X, y, y_numeric=True, check_finite=not self._native_checks_finite
            )
            native = self._new_native(X.shape[0])
            if self._center_data:
                # X is read in place and centred natively, chunk by chunk, as the
                # native fit reads it: one extra pass for the means, no centred copy.
                x_mean, y_mean = package_module.column_means(X), y.mean()
                native.fit_centred(X, y - y_mean, x_mean)
            else:
                native = self._fit_native(native, X, y)
            coef = np.asarray(native.get_weights(), dtype=np.float64)
            bias = float(native.get_bias())
            intercept = bias + float(y_mean - x_mean @ coef) if self._center_data else bias
            self._native = native
            # The native model predicts X·w + bias; the fitted intercept differs from
            # bias by this shift when the data were centred.
            self._intercept_shift = intercept - bias
            self.coef_ = coef
            self.intercept_ = intercept
        return self

    def _fit_native(self, native, X, y):
        """Fits the native model on (X, y) and returns the fitted model."""
        native.fit(X, y)
        return native

    def predict(self, X):
        """Predict with the fitted linear model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            Predicted values.
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False)
        predictions = self._native.predict(X)
        if self._intercept_shift != 0.0:
            predictions += self._intercept_shift
        return predictions

    def _new_native_for_state(self):
        return self._new_native(1)

    def _native_from_learned(self, weights, bias):
        """A fitted native model predicting ``X @ weights + bias``, for fits that learn
        the weights without a native fit (the dask fit)."""
        return linear_native(self._new_native_for_state(), weights, bias)
