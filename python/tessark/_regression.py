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
from ._sparse import COMPRESSED, canonical, is_sparse
from ._weights import check_sample_weight

#: The dtypes X is read in: float32 stays float32 (read in place, never widened whole).
DTYPES = (np.float64, np.float32)


def reads_in_place(X) -> bool:
    """Whether validated X takes the data route: sparse, or a float32 array."""
    return is_sparse(X) or X.dtype == np.float32


def weighted_means(X, sample_weight):
    """The (weighted) mean of every feature of sparse X, read in place, in float64."""
    n = X.shape[0]
    weights = np.ones(n) if sample_weight is None else np.asarray(sample_weight, np.float64)
    sums = package_module.sparse_transpose_times(X, weights.reshape(-1, 1))[:, 0]
    return sums / weights.sum()


class LinearRegressorBase(NativeStateMixin, RegressorMixin, BaseEstimator):
    """Fits the validated data by one of two routes.

    The native class route (``_new_native(n_samples)``, one target, an intercept): the
    core module's model fits X and y. Subclasses whose native model penalises the
    intercept set ``_center_data``: the native model is then fitted on centred data, where
    the best intercept is 0 whether penalised or not, and the intercept is restored from
    the means, as scikit-learn fits it.

    The solver route (``_solve``), taken whenever ``_takes_native_class`` declines: the
    weights of every target at once, on X and Y centred by their means when the model
    fits an intercept; one native model per target then predicts.

    X and y are scanned for NaN and infinity here, with scikit-learn's messages: the
    solver route's native solvers do not scan them.

    Sample weights weight each squared residual; the intercept comes from the weighted
    means. A weighted fit takes the solver route (``_fit_weighted``), the weights passed to
    the native solvers, which scale the rows by their square roots as they read them.
    Weights all equal to one are no weights: the fit is then the unweighted one, exactly.

    Sparse X (csr, csc) and float32 X take the data route (``_solve_data``): the native
    solvers read X where it lies and centre it implicitly, from its column means; the
    fitted arrays of a float32 fit are float32, as scikit-learn's."""

    _center_data = False

    def fit(self, X, y, sample_weight=None):
        """Fit the model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data: csr and csc matrices and float32 arrays are read in place.
        y : array-like of shape (n_samples,) or (n_samples, n_targets)
            Target values.
        sample_weight : array-like of shape (n_samples,) or float, default=None
            Weight of each sample's squared residual (finite, not negative, not all
            zero); integer weights fit the model of the data with each sample repeated
            that many times.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            raw_X, raw_y = X, y
            X, y = validate_data(self, X, y, y_numeric=True, multi_output=True,
                                 check_finite=not self._scans_finite_natively,
                                 accept_sparse=COMPRESSED, dtype=DTYPES)
            if y.ndim == 2 and y.shape[1] == 1 and not self._keeps_column_y():
                y = y[:, 0]
            weights = self._sample_weights(check_sample_weight(sample_weight, X.shape[0]))
            if reads_in_place(X):
                self._require_finite(raw_X, raw_y)
                self._fit_data(X, y, weights)
            elif weights is not None:
                self._fit_weighted(X, y, weights, raw_X, raw_y)
            elif y.ndim == 1 and self._takes_native_class(X):
                try:
                    self._fit_native_class(X, y)
                except ValueError:
                    # NaN or infinity in X: scikit-learn's check names it; overflow of
                    # finite values keeps the native message.
                    self._require_finite(raw_X, raw_y)
                    raise
            else:
                self._require_finite(raw_X, raw_y)
                self._fit_by_solver(X, y)
        return self

    def _sample_weights(self, sample_weight):
        """The checked weights as the fit uses them: None for none, or all ones."""
        if sample_weight is None or np.all(sample_weight == 1.0):
            return None
        return sample_weight

    def _fit_weighted(self, X, y, sample_weight, raw_X, raw_y):
        """The weighted fit: the solver route with the weights (raw_X and raw_y, the data
        as given, for scikit-learn's finiteness messages)."""
        self._require_finite(raw_X, raw_y)
        self._fit_by_solver(X, y, sample_weight)

    #: Whether the native class route finds NaN and infinity in X itself (in the normal
    #: equations, where every value lands), so that fit leaves scikit-learn's separate
    #: scan of X to the failure path.
    _scans_finite_natively = False

    def _require_finite(self, X, y):
        """scikit-learn's finiteness check of X and y, with its messages."""
        if self._scans_finite_natively:
            validate_data(self, X, y, y_numeric=True, multi_output=True,
                          accept_sparse=COMPRESSED, dtype=DTYPES)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.target_tags.multi_output = True
        tags.input_tags.sparse = True
        return tags

    def _more_tags(self):  # scikit-learn before 1.6
        return {"multioutput": True}

    def _keeps_column_y(self):
        """Whether a y of one column keeps its 2-D shape in the fitted attributes."""
        return True

    def _takes_native_class(self, X):
        """Whether this fit goes to the core module's class (one target, intercept)."""
        return getattr(self, "fit_intercept", True)

    def _fit_native_class(self, X, y):
        native = self._new_native(X.shape[0])
        if self._center_data:
            # X is read in place and centred natively, chunk by chunk, as the
            # native fit reads it: one extra pass for the means, no centred copy.
            x_mean, y_mean = package_module.column_means(X), y.mean()
            native.fit_centred(X, y - y_mean, x_mean)
            self._adopt_native(native, X, y, x_mean, y_mean)
        else:
            self._adopt_native(self._fit_native(native, X, y), X, y, None, 0.0)

    def _adopt_native(self, native, X, y, x_mean, y_mean):
        """Takes the fitted native model; x_mean and y_mean are the offsets it was fitted
        on (None for X as given)."""
        coef = np.asarray(native.get_weights(), dtype=np.float64)
        bias = float(native.get_bias())
        intercept = bias if x_mean is None else bias + float(y_mean - x_mean @ coef)
        self._native = native
        # The native model predicts X·w + bias; the fitted intercept differs from
        # bias by this shift when the data were centred.
        self._intercept_shift = intercept - bias
        self._set_learned(coef, np.float64(intercept))

    def _fit_by_solver(self, X, y, sample_weight=None):
        Y = y.reshape(-1, 1) if y.ndim == 1 else y
        # Whether the fitted attributes drop the targets' axis, as for a 1-D y.
        self._single_target = y.ndim == 1
        if not getattr(self, "fit_intercept", True):
            x_offset = None
            y_offset = np.zeros(Y.shape[1])
        elif sample_weight is None:
            x_offset = np.asarray(package_module.column_means(X), dtype=np.float64)
            y_offset = Y.mean(axis=0)
        else:
            means, total = package_module.weighted_column_means(X, sample_weight)
            x_offset = np.asarray(means, dtype=np.float64)
            y_offset = (sample_weight @ Y) / total
        coef = np.asarray(self._solve(X, Y, x_offset, y_offset, sample_weight),
                          dtype=np.float64)
        intercept = y_offset - coef @ x_offset if x_offset is not None else y_offset
        self._publish_weights(coef, intercept, y.ndim == 1)

    def _publish_weights(self, coef, intercept, single_target):
        """Takes the weights (n_targets, n_features) and intercepts (n_targets,) learned
        without a native fit: one native model per target predicts."""
        self._single_target = single_target
        models = [linear_native(self._new_native_for_state(), w, b)
                  for w, b in zip(coef, intercept)]
        self._intercept_shift = 0.0
        if single_target:
            self._native = models[0]
            self._set_learned(coef[0], np.float64(intercept[0]))
        else:
            self._native = models
            self._set_learned(coef, np.asarray(intercept, dtype=np.float64))

    def _set_learned(self, coef, intercept):
        self.coef_ = coef
        self.intercept_ = intercept

    def _fit_data(self, X, y, sample_weight):
        """The fit of sparse or float32 X, read in place: the targets centred here, X
        centred implicitly by the solver, which also gives the offsets it centred X by."""
        if is_sparse(X):
            X = canonical(X)
        Y = y.reshape(-1, 1) if y.ndim == 1 else y
        self._single_target = y.ndim == 1
        if not getattr(self, "fit_intercept", True):
            y_offset = np.zeros(Y.shape[1])
        elif sample_weight is None:
            y_offset = Y.mean(axis=0)
        else:
            y_offset = (sample_weight @ Y) / sample_weight.sum()
        Yc = np.ascontiguousarray(Y - y_offset, dtype=np.float64)
        coef, x_offset = self._solve_data(X, Yc, sample_weight)
        coef = np.asarray(coef, dtype=np.float64)
        intercept = y_offset - coef @ x_offset
        self._publish_weights(coef, intercept, y.ndim == 1)
        self._keep_dtype(X.dtype)

    def _keep_dtype(self, dtype):
        """coef_ and intercept_ in float32 after a fit of float32 X, as scikit-learn's."""
        if dtype == np.float32:
            self.coef_ = self.coef_.astype(np.float32)
            self.intercept_ = (np.float32(self.intercept_) if np.ndim(self.intercept_) == 0
                               else self.intercept_.astype(np.float32))

    def _solve_data(self, X, Yc, sample_weight):  # pragma: no cover
        """(coef (n_targets, n_features), x_offset (n_features,)): the weights for sparse
        or float32 X less x_offset (its weighted means with an intercept, zeros without)
        and the centred targets Yc."""
        raise NotImplementedError

    def _centred_products(self, X, Yc, sample_weight):
        """(G, Q, x_offset): the products of X less its offsets with itself and with Yc,
        in one pass over X where it lies (csc is read as csr)."""
        if is_sparse(X) and X.format != "csr":
            X = X.tocsr()
        return package_module.centred_products(
            X, Yc, bool(getattr(self, "fit_intercept", True)), sample_weight)

    def _data_offsets(self, X, sample_weight):
        """The offsets sparse X is centred by: its weighted means, or zeros."""
        if not getattr(self, "fit_intercept", True):
            return np.zeros(X.shape[1])
        return weighted_means(X, sample_weight)

    def _solve(self, X, Y, x_offset, y_offset, sample_weight=None):  # pragma: no cover
        """The weights (n_targets, n_features) for X - x_offset and Y - y_offset, each
        squared residual weighted by sample_weight when given."""
        raise NotImplementedError

    def _fit_native(self, native, X, y):
        """Fits the native model on (X, y) and returns the fitted model."""
        native.fit(X, y)
        return native

    def predict(self, X):
        """Predict with the fitted linear model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples (csr, csc and float32 read in place).

        Returns
        -------
        y_pred : ndarray of shape (n_samples,) or (n_samples, n_targets)
            Predicted values (float32 for float32 X and a float32 model).
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False, accept_sparse=COMPRESSED, dtype=DTYPES)
        if reads_in_place(X):
            coef = np.asarray(self.coef_)
            out = package_module.linear_predict(
                canonical(X) if is_sparse(X) else X,
                np.atleast_2d(coef).astype(np.float64),
                np.atleast_1d(np.asarray(self.intercept_, dtype=np.float64)))
            out = out.astype(np.result_type(X.dtype, coef.dtype), copy=False)
            return out[:, 0] if coef.ndim == 1 else out
        if isinstance(self._native, list):
            return np.column_stack([model.predict(X) for model in self._native])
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
