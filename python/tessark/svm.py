"""Support vector classification and regression."""
from __future__ import annotations

import warnings
from numbers import Integral, Real

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_random_state
from sklearn.utils._available_if import available_if
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import (
    INT32_MAX,
    LogProbaMixin,
    encode_labels,
    keep_model_on_failure,
    package_module,
    require_class_scores_fit,
    require_two_classes,
    validate_data,
)
from ._logistic import ArrayModelMixin
from ._sparse import COMPRESSED, canonical, is_sparse
from ._weights import check_sample_weight, class_weights

__all__ = ["SVC", "SVR"]

_KERNELS = ("linear", "poly", "rbf", "sigmoid", "precomputed")


def _probability_enabled(est) -> bool:
    if not est.probability:
        raise AttributeError("predict_proba is not available when probability=False")
    return True


def _ovr_votes(decisions: np.ndarray, n_classes: int) -> np.ndarray:
    """One-vs-one decision values (n_samples, n_pairs) as one column per class: the votes
    each class won, plus its summed confidence squashed into (-1/3, 1/3), which breaks ties
    between equal vote counts without ever outweighing a vote."""
    n = decisions.shape[0]
    votes = np.zeros((n, n_classes))
    confidence = np.zeros((n, n_classes))
    p = 0
    for i in range(n_classes):
        for j in range(i + 1, n_classes):
            d = decisions[:, p]
            confidence[:, i] += d
            confidence[:, j] -= d
            votes[:, i] += d >= 0
            votes[:, j] += d < 0
            p += 1
    return votes + confidence / (3.0 * (np.abs(confidence) + 1.0))


def _check_fitted_state(state, regression: bool = False) -> None:
    """Raises ValueError unless the pickled arrays form a model prediction can read: finite
    float64 values in the one-vs-one shapes (a regression's: one row of coefficients, one
    intercept), support indices within the training rows."""
    name = "SVR" if regression else "SVC"

    def refuse(what):
        raise ValueError(f"{name}: the pickled state is damaged: {what}")

    def floats(name, shape=None):
        value = state.get(name)
        if not isinstance(value, np.ndarray) or value.dtype != np.float64:
            refuse(f"'{name}' must be a float64 array")
        if shape is not None and value.shape != shape:
            refuse(f"'{name}' must have shape {shape}, not {value.shape}")
        if not np.all(np.isfinite(value)):
            refuse(f"'{name}' holds values that are not finite")
        return value

    n_support = np.asarray(state.get("n_support_"))
    if n_support.ndim != 1 or n_support.dtype.kind not in "iu" or np.any(n_support < 0):
        refuse("'n_support_' must hold one non-negative count per class")
    if regression:
        if n_support.shape != (1,):
            refuse("'n_support_' must hold the one count of support vectors")
        k, pairs = 2, 1
    else:
        classes = np.asarray(state.get("classes_"))
        k = len(n_support)
        if k < 2 or classes.shape != (k,):
            refuse("'n_support_' and 'classes_' must count the same classes, at least two")
        pairs = k * (k - 1) // 2
    n_sv = int(n_support.sum())
    support = np.asarray(state.get("support_"))
    shape_fit = state.get("shape_fit_")
    if (not isinstance(shape_fit, tuple) or len(shape_fit) != 2 or support.shape != (n_sv,)
            or support.dtype.kind not in "iu" or np.any(support < 0)
            or np.any(support >= shape_fit[0])):
        refuse("'support_' must hold n_SV indices of training rows")
    floats("dual_coef_", (k - 1, n_sv))
    floats("intercept_", (pairs,))
    vectors = state.get("support_vectors_")
    if is_sparse(vectors):
        if vectors.format != "csr" or vectors.dtype != np.float64:
            refuse("sparse 'support_vectors_' must be a float64 csr matrix")
        if not np.all(np.isfinite(vectors.data)):
            refuse("'support_vectors_' holds values that are not finite")
    else:
        vectors = floats("support_vectors_")
    if vectors.ndim != 2 or vectors.shape[0] != n_sv:
        refuse("'support_vectors_' must hold one row per support vector")
    if state.get("probability") and floats("probA_").shape != (pairs,):
        refuse("'probA_' must hold one value per pair of classes")
    if state.get("probability") and floats("probB_").shape != (pairs,):
        refuse("'probB_' must hold one value per pair of classes")
    gamma = state.get("_gamma")
    if not isinstance(gamma, float) or not np.isfinite(gamma) or gamma < 0:
        refuse("'_gamma' must be a finite non-negative float")


_KERNEL_CONSTRAINTS: dict = {
    "kernel": [StrOptions(set(_KERNELS)), callable],
    "degree": [Interval(Integral, 0, INT32_MAX, closed="both")],
    "gamma": [StrOptions({"scale", "auto"}), Interval(Real, 0.0, None, closed="left")],
    "coef0": [Interval(Real, None, None, closed="neither")],
    "shrinking": ["boolean"],
    "tol": [Interval(Real, 0.0, None, closed="neither")],
    "cache_size": [Interval(Real, 0, None, closed="neither")],
    "max_iter": [Interval(Integral, -1, None, closed="left")],
}


# Rows per chunk when a statistic of float32 samples is summed in float64: a fixed working
# set, never a float64 copy of X.
_CHUNK_ROWS = 4096


def _variance(X) -> float:
    """The variance of all of X's values (zeros included for sparse X), summed in float64."""
    size = X.shape[0] * X.shape[1]
    if size == 0:
        return 0.0
    with np.errstate(over="ignore", invalid="ignore"):
        if is_sparse(X):
            data = X.data.astype(np.float64, copy=False)
            mean = data.sum() / size
            return float(np.dot(data, data) / size - mean * mean)
        if X.dtype == np.float64:
            return float(X.var())
        mean = float(X.sum(dtype=np.float64)) / size
        total = 0.0
        for start in range(0, X.shape[0], _CHUNK_ROWS):
            part = X[start:start + _CHUNK_ROWS].astype(np.float64) - mean
            total += float(np.einsum("ij,ij->", part, part))
        return total / size


def _require_weighted_classes(weights, labels, k) -> None:
    """Rows of weight 0 leave the problem: at least two classes must keep rows of positive
    weight, as for scikit-learn's SVC."""
    if np.count_nonzero(np.bincount(labels, weights=weights, minlength=k) > 0) < 2:
        raise ValueError(
            "Invalid input - all samples with positive weights belong to the same class."
        )


class _KernelMixin:
    """What the package's kernel SVMs share: the kernel's settings turned into what the
    native code reads (gamma's value, the kernel's name, X or the kernel values), and the
    one-pass decision values against the support vectors."""

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.pairwise = self.kernel == "precomputed"
        tags.input_tags.sparse = self.kernel != "precomputed"
        return tags

    def _samples(self, X, y="no_validation", reset: bool = True, **checks):
        """X (and y) validated: samples may be sparse (csr or csc, read as csr) and float32,
        read where they lie; a precomputed kernel matrix is dense float64."""
        if self.kernel != "precomputed":
            checks.update(accept_sparse=COMPRESSED, dtype=[np.float64, np.float32])
        no_targets = isinstance(y, str) and y == "no_validation"
        validated = validate_data(self, X, y, reset=reset, order="C", **checks)
        X, y = (validated, None) if no_targets else validated
        if is_sparse(X):
            X = canonical(X)
            if X.format != "csr":
                X = X.tocsr()
        return X if no_targets else (X, y)

    def _gamma_value(self, X) -> float:
        if self._native_kernel() == "precomputed":
            return 0.0
        if self.gamma == "auto":
            return 1.0 / X.shape[1]
        if self.gamma == "scale":
            variance = _variance(X)
            if not np.isfinite(variance):
                # gamma would be 0 and every kernel value the same: a model of nothing.
                raise ValueError(
                    "fit: gamma derived from X is not finite (the variance of X overflowed); "
                    "rescale X"
                )
            return 1.0 / (X.shape[1] * variance) if variance > 0 else 1.0
        return float(self.gamma)

    def _native_kernel(self) -> str:
        return "precomputed" if callable(self.kernel) else self.kernel

    def _kernel_input(self, X, fitting: bool):
        """What the native code reads for X: the samples, or the kernel values against the
        training samples (a callable kernel's, or the given ones)."""
        if callable(self.kernel):
            K = self.kernel(X, X if fitting else self._fit_X)
            K = np.asarray(K.toarray() if is_sparse(K) else K, dtype=np.float64)
            if K.ndim != 2 or K.shape != (X.shape[0], X.shape[0] if fitting else self._fit_X.shape[0]):
                raise ValueError(
                    "the callable kernel must return an array of shape (n_samples_X, "
                    f"n_samples_Y); got {K.shape}"
                )
            return K
        return X

    def _fit_input(self, X, y, sample_weight, **checks):
        """X and y validated, the kernel matrix (or X) the native fit reads, gamma's value
        and the checked weights; the fitted state is not touched before all are valid."""
        X, y = self._samples(X, y, **checks)
        if self.kernel == "precomputed" and X.shape[0] != X.shape[1]:
            raise ValueError(
                f"Precomputed matrix must be a square matrix. Input is a {X.shape[0]}x"
                f"{X.shape[1]} matrix."
            )
        weights = check_sample_weight(sample_weight, X.shape[0])
        gamma = self._gamma_value(X)
        self._fit_X = X if callable(self.kernel) else None
        return X, y, self._kernel_input(X, fitting=True), gamma, weights

    def _support_vectors_of(self, X, support):
        """The training rows of the support vectors, float64 (csr for sparse X)."""
        if self._native_kernel() == "precomputed":
            return np.empty((len(support), 0))
        if is_sparse(X):
            return sp.csr_matrix(X[support], dtype=np.float64)
        return np.asarray(X[support], dtype=np.float64)

    def _weights_of(self, dual_coef):
        """The rows of dual_coef times the support vectors: sparse (csr) after a sparse fit,
        as the linear kernel's weights are given then."""
        product = dual_coef @ self.support_vectors_
        return sp.csr_matrix(product) if is_sparse(self.support_vectors_) else product

    def _decisions(self, X, n_support, dual_coef, intercept, probabilities: bool = False):
        """Decision values (n_samples, n_pairs) of X against the support vectors, or the
        class probabilities."""
        check_is_fitted(self, "support_")
        X = self._samples(X, reset=False)
        if self.kernel == "precomputed":
            if X.shape[1] != self.shape_fit_[0]:
                raise ValueError(
                    f"X.shape[1] = {X.shape[1]} should be equal to {self.shape_fit_[0]}, "
                    "the number of samples at training time"
                )
            X = X[:, self.support_]
        elif callable(self.kernel):
            X = self._kernel_input(X, fitting=False)[:, self.support_]
        extra = (self.probA_, self.probB_) if probabilities else ()
        return package_module.pairwise_svc_outputs(
            X, self.support_vectors_, [int(c) for c in n_support], dual_coef, intercept,
            self._native_kernel(), float(self._gamma), float(self.coef0), float(self.degree),
            *extra)

    def _warn_if_capped(self) -> None:
        if self.fit_status_:
            warnings.warn(
                f"Solver terminated early (max_iter={self.max_iter}).  Consider "
                "pre-processing your data with StandardScaler or MinMaxScaler.",
                ConvergenceWarning,
            )


class SVC(_KernelMixin, ArrayModelMixin, ClassifierMixin, BaseEstimator):
    """C-support vector classifier: one-vs-one for more than two classes.

    Minimises the dual of ``1/2 |w|^2 + C sum_i hinge_i`` in the kernel's feature space by
    SMO. With k classes, each of the k(k-1)/2 pairs of classes is trained on its own rows
    (the pairs run in parallel), and a sample's class is the one that wins most pairs.

    Parameters
    ----------
    C : float, default=1.0
        Penalty of the hinge losses, > 0 (the box constraint of the dual coefficients).
    kernel : {"linear", "poly", "rbf", "sigmoid", "precomputed"} or callable, default="rbf"
        "linear": <x, x'>; "poly": (gamma <x, x'> + coef0) ** degree; "rbf":
        exp(-gamma |x - x'|^2); "sigmoid": tanh(gamma <x, x'> + coef0). "precomputed": X
        is the kernel matrix itself, (n_samples, n_samples) in fit and (n_queries,
        n_samples_fit) afterwards. A callable is called as ``kernel(X, Y)`` and returns
        that matrix.
    degree : int, default=3
        Exponent of the "poly" kernel, >= 0.
    gamma : {"scale", "auto"} or float, default="scale"
        Kernel coefficient of "rbf", "poly" and "sigmoid": "scale" is
        1 / (n_features * X.var()), "auto" 1 / n_features.
    coef0 : float, default=0.0
        Additive constant of the "poly" and "sigmoid" kernels.
    shrinking : bool, default=True
        Accepted as a hint: the solver always leaves samples at their bounds out of its
        inner steps once they stop moving.
    probability : bool, default=False
        Makes :meth:`predict_proba` available: each pair's decision values are mapped to a
        probability by a sigmoid (Platt scaling) fitted on 5-fold cross-validated decision
        values, and the pairwise probabilities are coupled into class probabilities (Wu,
        Lin and Weng, 2004). The folds are drawn from ``random_state`` by this package's
        own generator, so the sigmoids are close to, not equal to, scikit-learn's.
    tol : float, default=1e-3
        Stopping tolerance: each pair's training ends once no two samples violate the
        optimality conditions by more than tol.
    cache_size : float, default=200
        Accepted as a hint (MB): each pair's kernel matrix is held in full.
    class_weight : dict or "balanced", default=None
        Multiplies C of the samples of each class: a dict from label to weight (labels
        left out weigh 1), or "balanced", n_samples / (n_classes * count of the class)
        (counting samples, whatever their ``sample_weight``, as scikit-learn's SVC).
    max_iter : int, default=-1
        Bound on the SMO steps of each pair; -1 for none. A pair stopped by it warns with
        ``ConvergenceWarning``.
    decision_function_shape : {"ovo", "ovr"}, default="ovr"
        "ovo": :meth:`decision_function` returns one column per pair of classes; "ovr":
        one per class, the votes plus a confidence tie-break.
    break_ties : bool, default=False
        With ``decision_function_shape="ovr"`` and more than two classes, predict the
        class of largest "ovr" decision value instead of the first class of most votes.
    random_state : int, RandomState instance or None, default=None
        Seeds the cross-validation folds of ``probability=True``.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The distinct labels seen during fit, sorted.
    support_ : ndarray of shape (n_SV,)
        Indices of the support vectors, grouped by class, ascending within a class.
    support_vectors_ : {ndarray, sparse matrix} of shape (n_SV, n_features)
        The support vectors (empty columns for a precomputed kernel), float64; a csr
        matrix after a sparse fit.
    n_support_ : ndarray of shape (n_classes,)
        Support vectors of each class.
    dual_coef_ : ndarray of shape (n_classes - 1, n_SV)
        The support vectors' coefficients a_i y_i, one row per other class of each
        support vector's pairs (the one-vs-one layout).
    intercept_ : ndarray of shape (n_classes * (n_classes - 1) / 2,)
        Constants of the pairs' decision functions.
    coef_ : {ndarray, sparse matrix} of shape (n_classes * (n_classes - 1) / 2, n_features)
        Weights of the pairs' decision functions; "linear" kernel only (a csr matrix after
        a sparse fit).
    probA_, probB_ : ndarray of shape (n_classes * (n_classes - 1) / 2,)
        Each pair's sigmoid 1 / (1 + exp(probA_ * f + probB_)) (with probability=True;
        empty otherwise).
    class_weight_ : ndarray of shape (n_classes,)
        The weight of each class (ones without ``class_weight``).
    fit_status_ : int
        0 when every pair reached tol, 1 when max_iter stopped one.
    n_iter_ : ndarray of shape (n_classes * (n_classes - 1) / 2,)
        SMO steps of each pair.
    shape_fit_ : tuple of int
        Shape of the training X.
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

    _parameter_constraints: dict = {
        **_KERNEL_CONSTRAINTS,
        "C": [Interval(Real, 0.0, None, closed="neither")],
        "probability": ["boolean"],
        "class_weight": [StrOptions({"balanced"}), dict, None],
        "decision_function_shape": [StrOptions({"ovr", "ovo"})],
        "break_ties": ["boolean"],
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        *,
        C=1.0,
        kernel="rbf",
        degree=3,
        gamma="scale",
        coef0=0.0,
        shrinking=True,
        probability=False,
        tol=1e-3,
        cache_size=200,
        class_weight=None,
        max_iter=-1,
        decision_function_shape="ovr",
        break_ties=False,
        random_state=None,
    ):
        self.C = C
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.shrinking = shrinking
        self.probability = probability
        self.tol = tol
        self.cache_size = cache_size
        self.class_weight = class_weight
        self.max_iter = max_iter
        self.decision_function_shape = decision_function_shape
        self.break_ties = break_ties
        self.random_state = random_state

    def __setstate__(self, state):
        if "support_" in state:
            _check_fitted_state(state)
        super().__setstate__(state)

    def fit(self, X, y, sample_weight=None):
        """Fit the model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features) or (n_samples, n_samples)
            Training samples, or the kernel matrix for kernel="precomputed".
        y : array-like of shape (n_samples,)
            Class labels of any kind.
        sample_weight : array-like of shape (n_samples,), default=None
            Multiplies each sample's C (times its class's weight from
            ``class_weight``): a weight of 2 counts the sample twice, a weight of 0 leaves
            it out. Finite, not negative, not all zero.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            X, y, K, gamma, sample_weight = self._fit_input(X, y, sample_weight)
            classes, labels = encode_labels(y)
            require_two_classes(classes)
            require_class_scores_fit(X.shape[0], len(classes))
            k = len(classes)
            # "balanced" counts the samples, not their weights, as scikit-learn's SVC does.
            class_weight = class_weights(self.class_weight, classes, labels)
            weights = sample_weight
            if self.class_weight is not None:
                weights = class_weight[labels] * (1.0 if weights is None else weights)
            if weights is not None:
                _require_weighted_classes(weights, labels, k)
            seed = int(check_random_state(self.random_state).randint(INT32_MAX))
            pairs = package_module.fit_pairwise_svc(
                K, labels.astype(np.float64), k, float(self.C), float(self.tol),
                int(self.max_iter), self._native_kernel(), gamma, float(self.coef0),
                float(self.degree), bool(self.probability), seed, weights)
            self._assemble(X, labels, k, pairs)
            self.classes_ = classes
            self.class_weight_ = class_weight
            self._gamma = gamma
            self.shape_fit_ = X.shape
            self._warn_if_capped()
        return self

    def _assemble(self, X, labels, k, pairs) -> None:
        """The pairs' support vectors and coefficients in the one-vs-one layout: support
        vectors grouped by class, and the coefficient of a support vector of class c in
        its pair with class o in row o - 1 when o > c, row o when o < c."""
        is_support = np.zeros(len(labels), dtype=bool)
        for support, *_ in pairs:
            is_support[support] = True
        rows = np.flatnonzero(is_support)
        support = rows[np.argsort(labels[rows], kind="stable")]
        n_support = np.bincount(labels[support], minlength=k).astype(np.int32)
        position = np.full(len(labels), -1, dtype=np.intp)
        position[support] = np.arange(len(support))
        dual_coef = np.zeros((k - 1, len(support)))
        intercept = np.empty(len(pairs))
        steps = np.empty(len(pairs), dtype=np.int32)
        prob_a = np.empty(len(pairs))
        prob_b = np.empty(len(pairs))
        capped = False
        p = 0
        for i in range(k):
            for j in range(i + 1, k):
                sv, coef, b, n_steps, stopped, A, B = pairs[p]
                first = labels[sv] == i
                dual_coef[j - 1, position[sv[first]]] = coef[first]
                dual_coef[i, position[sv[~first]]] = coef[~first]
                intercept[p] = b
                steps[p] = n_steps
                prob_a[p], prob_b[p] = A, B
                capped = capped or stopped
                p += 1
        if k == 2:
            # Two classes: positive values favour classes_[1].
            dual_coef, intercept = -dual_coef, -intercept
        self.support_ = support.astype(np.int32)
        self.support_vectors_ = self._support_vectors_of(X, support)
        self.n_support_ = n_support
        self.dual_coef_ = dual_coef
        self.intercept_ = intercept
        self.n_iter_ = steps
        self.fit_status_ = int(capped)
        if self.probability:
            self.probA_, self.probB_ = prob_a, prob_b
        else:
            self.probA_, self.probB_ = np.empty(0), np.empty(0)

    @property
    def coef_(self):
        """Weights of each pair's decision function (linear kernel only)."""
        if self.kernel != "linear":
            raise AttributeError("coef_ is only available when using a linear kernel")
        check_is_fitted(self, "support_")
        k = len(self.n_support_)
        if k == 2:
            return self._weights_of(self.dual_coef_)
        start = np.concatenate([[0], np.cumsum(self.n_support_)])
        out = []
        for i in range(k):
            for j in range(i + 1, k):
                si = slice(start[i], start[i + 1])
                sj = slice(start[j], start[j + 1])
                row = np.zeros((1, self.support_vectors_.shape[0]))
                row[0, si] = self.dual_coef_[j - 1, si]
                row[0, sj] = self.dual_coef_[i, sj]
                out.append(row)
        return self._weights_of(np.vstack(out))

    def _outputs(self, X, probabilities: bool = False):
        """One-vs-one decision values (n_samples, n_pairs) in the pairs' own orientation
        (positive favours the pair's first class), or the class probabilities."""
        check_is_fitted(self, "support_")
        dual_coef, intercept = self.dual_coef_, self.intercept_
        if len(self.classes_) == 2:
            dual_coef, intercept = -dual_coef, -intercept
        return self._decisions(X, self.n_support_, dual_coef, intercept, probabilities)

    def decision_function(self, X):
        """Decision values of the samples.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples (for kernel="precomputed": their kernel values against the training
            samples, shape (n_samples, n_samples_fit)).

        Returns
        -------
        scores : ndarray of shape (n_samples,), (n_samples, n_classes) or (n_samples, n_pairs)
            Two classes: positive values favour ``classes_[1]``. Otherwise one column per
            class ("ovr") or per pair of classes ("ovo", pairs (0, 1), (0, 2), ...; positive
            values favour the pair's first class).
        """
        decisions = self._outputs(X)
        k = len(self.classes_)
        if k == 2:
            return -decisions[:, 0]
        if self.decision_function_shape == "ovr":
            return _ovr_votes(decisions, k)
        return decisions

    def predict(self, X):
        """Predict class labels by the pairs' votes.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            Predicted labels, taken from ``classes_``: the class that wins most pairs (the
            first such class on ties, or with ``break_ties`` the largest "ovr" decision
            value).
        """
        if self.break_ties and self.decision_function_shape == "ovo":
            raise ValueError(
                "break_ties must be False when decision_function_shape is 'ovo'"
            )
        decisions = self._outputs(X)
        k = len(self.classes_)
        if k == 2:
            return self.classes_[(decisions[:, 0] <= 0).astype(np.intp)]
        if self.break_ties and self.decision_function_shape == "ovr":
            return self.classes_[np.argmax(_ovr_votes(decisions, k), axis=1)]
        votes = np.zeros((decisions.shape[0], k))
        p = 0
        for i in range(k):
            for j in range(i + 1, k):
                win = decisions[:, p] > 0
                votes[:, i] += win
                votes[:, j] += ~win
                p += 1
        return self.classes_[np.argmax(votes, axis=1)]

    @available_if(_probability_enabled)
    def predict_proba(self, X):
        """Class probabilities by pairwise coupling of the pairs' calibrated probabilities.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes)
            Columns follow ``classes_``; each row sums to 1.
        """
        if self.probA_.size == 0:
            raise AttributeError("predict_proba is not available: the model was fitted "
                                 "with probability=False")
        return self._outputs(X, probabilities=True)

    predict_log_proba = available_if(_probability_enabled)(LogProbaMixin.predict_log_proba)


class SVR(_KernelMixin, ArrayModelMixin, RegressorMixin, BaseEstimator):
    """Epsilon-support vector regression.

    Minimises ``1/2 |w|^2 + C sum_i max(0, |y_i - f(x_i)| - epsilon)`` in the kernel's
    feature space: errors within ``epsilon`` cost nothing. The dual over the samples'
    upper and lower coefficients is solved by the same SMO as :class:`SVC`'s.

    Parameters
    ----------
    kernel : {"linear", "poly", "rbf", "sigmoid", "precomputed"} or callable, default="rbf"
        "linear": <x, x'>; "poly": (gamma <x, x'> + coef0) ** degree; "rbf":
        exp(-gamma |x - x'|^2); "sigmoid": tanh(gamma <x, x'> + coef0). "precomputed": X
        is the kernel matrix itself, (n_samples, n_samples) in fit and (n_queries,
        n_samples_fit) afterwards. A callable is called as ``kernel(X, Y)`` and returns
        that matrix.
    degree : int, default=3
        Exponent of the "poly" kernel, >= 0.
    gamma : {"scale", "auto"} or float, default="scale"
        Kernel coefficient of "rbf", "poly" and "sigmoid": "scale" is
        1 / (n_features * X.var()), "auto" 1 / n_features.
    coef0 : float, default=0.0
        Additive constant of the "poly" and "sigmoid" kernels.
    tol : float, default=1e-3
        Stopping tolerance: training ends once no two coefficients violate the optimality
        conditions by more than tol.
    C : float, default=1.0
        Penalty of the errors beyond epsilon, > 0 (the box constraint of the dual
        coefficients).
    epsilon : float, default=0.1
        Half-width of the tube around the targets within which errors cost nothing, >= 0.
    shrinking : bool, default=True
        Accepted as a hint: the solver always leaves coefficients at their bounds out of
        its inner steps once they stop moving.
    cache_size : float, default=200
        Accepted as a hint (MB): the kernel matrix is held in full.
    max_iter : int, default=-1
        Bound on the SMO steps; -1 for none. A fit stopped by it warns with
        ``ConvergenceWarning``.

    Attributes
    ----------
    support_ : ndarray of shape (n_SV,)
        Indices of the support vectors, ascending.
    support_vectors_ : {ndarray, sparse matrix} of shape (n_SV, n_features)
        The support vectors (empty columns for a precomputed kernel), float64; a csr
        matrix after a sparse fit.
    n_support_ : ndarray of shape (1,)
        The number of support vectors.
    dual_coef_ : ndarray of shape (1, n_SV)
        The support vectors' coefficients a_i - a*_i.
    intercept_ : ndarray of shape (1,)
        Constant of the decision function.
    coef_ : {ndarray, sparse matrix} of shape (1, n_features)
        Weights of the decision function; "linear" kernel only (a csr matrix after a sparse
        fit).
    fit_status_ : int
        0 when training reached tol, 1 when max_iter stopped it.
    n_iter_ : int
        SMO steps taken.
    shape_fit_ : tuple of int
        Shape of the training X.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from sklearn.preprocessing import StandardScaler
    >>> from tessark.svm import SVR
    >>> X, y = load_diabetes(return_X_y=True)
    >>> X = StandardScaler().fit_transform(X)
    >>> SVR(C=100.0, epsilon=1.0).fit(X, y).score(X, y) > 0.5
    True
    """

    _parameter_constraints: dict = {
        **_KERNEL_CONSTRAINTS,
        "C": [Interval(Real, 0.0, None, closed="neither")],
        "epsilon": [Interval(Real, 0.0, None, closed="left")],
    }

    def __init__(
        self,
        *,
        kernel="rbf",
        degree=3,
        gamma="scale",
        coef0=0.0,
        tol=1e-3,
        C=1.0,
        epsilon=0.1,
        shrinking=True,
        cache_size=200,
        max_iter=-1,
    ):
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.tol = tol
        self.C = C
        self.epsilon = epsilon
        self.shrinking = shrinking
        self.cache_size = cache_size
        self.max_iter = max_iter

    def __setstate__(self, state):
        if "support_" in state:
            _check_fitted_state(state, regression=True)
        super().__setstate__(state)

    def fit(self, X, y, sample_weight=None):
        """Fit the model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features) or (n_samples, n_samples)
            Training samples, or the kernel matrix for kernel="precomputed".
        y : array-like of shape (n_samples,)
            Target values.
        sample_weight : array-like of shape (n_samples,), default=None
            Multiplies each sample's C: a weight of 2 counts the sample twice, a weight of
            0 leaves it out. Finite, not negative, not all zero.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            X, y, K, gamma, weights = self._fit_input(X, y, sample_weight, y_numeric=True)
            support, coef, intercept, steps, capped = package_module.fit_svr(
                K, np.ascontiguousarray(y, dtype=np.float64), float(self.C),
                float(self.epsilon), float(self.tol), int(self.max_iter), self._native_kernel(),
                gamma, float(self.coef0), float(self.degree), weights)
            self.support_ = support.astype(np.int32)
            self.support_vectors_ = self._support_vectors_of(X, support)
            self.n_support_ = np.array([len(support)], dtype=np.int32)
            self.dual_coef_ = coef.reshape(1, -1)
            self.intercept_ = np.array([intercept])
            self.n_iter_ = int(steps)
            self.fit_status_ = int(capped)
            self._gamma = gamma
            self.shape_fit_ = X.shape
            self._warn_if_capped()
        return self

    @property
    def coef_(self):
        """Weights of the decision function (linear kernel only)."""
        if self.kernel != "linear":
            raise AttributeError("coef_ is only available when using a linear kernel")
        check_is_fitted(self, "support_")
        return self._weights_of(self.dual_coef_)

    def predict(self, X):
        """Predict target values.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples (for kernel="precomputed": their kernel values against the training
            samples, shape (n_samples, n_samples_fit)).

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            ``sum_i dual_coef_[0, i] k(support_vectors_[i], x) + intercept_[0]``.
        """
        check_is_fitted(self, "support_")
        n_support = [int(self.n_support_[0]), 0]
        return self._decisions(X, n_support, self.dual_coef_, self.intercept_)[:, 0]
