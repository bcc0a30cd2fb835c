"""Support vector classification."""
from __future__ import annotations

from numbers import Real

import numpy as np
from sklearn.utils._available_if import available_if
from sklearn.utils._param_validation import Interval, StrOptions

from ._base import native_count, package_module
from ._one_vs_rest import BinaryOrOneVsRestClassifier

__all__ = ["SVC"]


def _probability_enabled(est) -> bool:
    if not est.probability:
        raise AttributeError("predict_proba is available only when probability=True")
    return True


class SVC(BinaryOrOneVsRestClassifier):
    """Kernel support vector classifier trained by SMO; one-vs-rest for more than two
    classes.

    Parameters
    ----------
    C : float, default=1.0
        Box constraint of the dual coefficients, > 0; inf gives a hard margin.
    kernel : {"rbf", "linear", "poly"}, default="rbf"
        "rbf": exp(-gamma ||x - x'||^2); "linear": x . x'; "poly":
        (gamma x . x' + coef0) ** degree.
    degree : int, default=3
        Exponent of the "poly" kernel.
    gamma : {"scale", "auto"} or float, default="scale"
        Kernel width: "scale" is 1 / (n_features * X.var()), "auto" 1 / n_features.
    coef0 : float, default=0.0
        Additive constant of the "poly" kernel.
    tol : float, default=1e-3
        Tolerance of the optimality test: training stops once no pair of samples
        violates the optimality conditions by more than a fifth of it.
    probability : bool, default=False
        Makes :meth:`predict_proba` available (Platt-calibrated decision values).
    max_passes : int, default=100
        Bounds the work: at most 100 * max(max_passes, 100) working sets are solved, so
        training always ends.
    approx_kernel : bool, default=False
        Map the input through 100 random Fourier features of the "rbf" kernel and train
        a linear model on them: linear cost in n_samples, approximate answers.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The distinct labels seen during fit, sorted.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.svm import SVC
    >>> X, y = load_iris(return_X_y=True)
    >>> SVC().fit(X, y).score(X, y) > 0.9
    True
    """

    _native_labels = (-1.0, 1.0)

    _parameter_constraints: dict = {
        "C": [Interval(Real, 0.0, None, closed="right")],
        "kernel": [StrOptions({"rbf", "linear", "poly"})],
        "degree": [native_count(0)],
        "gamma": [StrOptions({"scale", "auto"}), Interval(Real, 0.0, None, closed="left")],
        "coef0": [Interval(Real, None, None, closed="neither")],
        "tol": [Interval(Real, 0.0, None, closed="neither")],
        "probability": ["boolean"],
        "max_passes": [native_count(1)],
        "approx_kernel": ["boolean"],
    }

    def __init__(
        self,
        C=1.0,
        *,
        kernel="rbf",
        degree=3,
        gamma="scale",
        coef0=0.0,
        tol=1e-3,
        probability=False,
        max_passes=100,
        approx_kernel=False,
    ):
        self.C = C
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.tol = tol
        self.probability = probability
        self.max_passes = max_passes
        self.approx_kernel = approx_kernel

    def _gamma_value(self, X) -> float:
        if self.gamma == "auto":
            return 1.0 / X.shape[1]
        if self.gamma == "scale":
            with np.errstate(over="ignore", invalid="ignore"):
                variance = X.var()
            if not np.isfinite(variance):
                # gamma would be 0 and every kernel value the same: a model of nothing.
                raise ValueError(
                    "fit: gamma derived from X is not finite (the variance of X overflowed); "
                    "rescale X"
                )
            return 1.0 / (X.shape[1] * variance) if variance > 0 else 1.0 / X.shape[1]
        return float(self.gamma)

    def _native_input(self, X, fitting=False):
        # The native polynomial kernel is (x . x' + coef0) ** degree: scaling the input
        # by sqrt(gamma) gives scikit-learn's (gamma x . x' + coef0) ** degree.
        if fitting:
            self._input_scale = (
                float(np.sqrt(self._gamma_value(X))) if self.kernel == "poly" else 1.0
            )
        return X * self._input_scale if self._input_scale != 1.0 else X

    def _new_native(self):
        gamma_scale = self.gamma == "scale" and self.kernel != "poly"
        gamma = 0.1 if gamma_scale or self.kernel == "poly" else None
        if gamma is None:
            gamma = 1.0 / self.n_features_in_ if self.gamma == "auto" else float(self.gamma)
        return package_module.SVMClassification(
            float(self.C),
            float(self.tol),
            int(self.max_passes),
            self.kernel,
            gamma_scale=gamma_scale,
            gamma=gamma,
            coef0=float(self.coef0),
            degree=int(self.degree),
            approx_kernel=bool(self.approx_kernel),
        )

    def _new_native_for_state(self):
        return package_module.SVMClassification(1.0, 1e-3, 100, "linear")

    def _scores(self, X):
        return np.column_stack([model.predict_score(X) for model in self._native])

    def decision_function(self, X):
        """Signed distance to the separating surface.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        scores : ndarray of shape (n_samples,) or (n_samples, n_classes)
            For two classes, positive scores favour ``classes_[1]``; otherwise one
            one-vs-rest score per class.
        """
        scores = self._scores(self._validated(X))
        return scores.ravel() if scores.shape[1] == 1 else scores

    @available_if(_probability_enabled)
    def predict_proba(self, X):
        """Class probabilities from the calibrated decision values.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes)
            Columns follow ``classes_``; each row sums to 1.
        """
        return self._probabilities(self._validated(X))
