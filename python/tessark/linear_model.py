"""Linear models: least squares, ridge, lasso, elastic net and logistic regression."""
from __future__ import annotations

import warnings
from numbers import Real

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import (
    encode_labels,
    keep_model_on_failure,
    native_count,
    native_enum,
    package_module,
    require_class_scores_fit,
    require_two_classes,
    validate_data,
)
from ._logistic import (
    NATIVE_SOLVERS,
    SOLVER_ALIASES,
    ArrayModelMixin,
    check_solver_penalty,
    native_solver,
    penalty_strengths,
)
from ._regression import LinearRegressorBase

__all__ = ["LinearRegression", "Ridge", "Lasso", "ElasticNet", "LogisticRegression"]

_DECOMPOSITIONS = {"lu": "LU", "qr": "QR", "svd": "SVD"}
_SPARSE_SOLVERS = {"fista": "FISTA", "admm": "ADMM"}

#: The settings Lasso and ElasticNet share with their first-order solvers.
_SPARSE_SOLVER_CONSTRAINTS: dict = {
    "max_iter": [native_count(1)],
    "tol": [Interval(Real, 0, None, closed="left")],
    "solver": [StrOptions(set(_SPARSE_SOLVERS))],
    "admm_rho": [Interval(Real, 0, None, closed="neither")],
}


def native_tol(tol) -> float:
    """``tol`` for a native solver that refuses 0: the smallest positive double stops only
    when a step changes nothing, which is what 0 asks for."""
    return max(float(tol), np.finfo(np.float64).tiny)


#: The native least-squares model's own messages, and what the package says instead.
_LEAST_SQUARES_MESSAGES = (
    ("SVD に失敗しました", RuntimeError,
     "LinearRegression: the singular value decomposition of X did not converge; check X for "
     "extreme or badly scaled values"),
    ("正規方程式", ValueError,
     "LinearRegression: the normal equations overflowed: X's values are too large; rescale X"),
    ("学習した重み", ValueError,
     "LinearRegression: fit overflowed: the learned weights are not finite; rescale X or y"),
    ("学習したバイアス", ValueError,
     "LinearRegression: fit overflowed: the learned intercept is not finite; rescale X or y"),
    ("入力が大きすぎます", ValueError,
     "LinearRegression: X is too large: n_samples * (n_features + 1) must be at most "
     "2147483647"),
)


def _in_english(error: Exception) -> Exception:
    """The error of a native least-squares fit as the package reports it."""
    text = str(error)
    for fragment, kind, message in _LEAST_SQUARES_MESSAGES:
        if fragment in text:
            return kind(message)
    return error


class LinearRegression(LinearRegressorBase):
    """Ordinary least squares with an intercept.

    Minimises ``||y - X w - b||^2``.

    Parameters
    ----------
    solver : {"svd", "qr", "lu"}, default="svd"
        "svd": thin singular value decomposition, which also handles collinear features;
        "qr": Householder QR; "lu": Cholesky factorisation of the normal equations, the
        fastest, for well-conditioned data. Where "qr" or "lu" cannot factor X (collinear
        features, fewer samples than coefficients), the fit falls back to "svd" and
        returns its minimum-norm least-squares solution.

    Attributes
    ----------
    coef_ : ndarray of shape (n_features,)
        Weights.
    intercept_ : float
        Intercept.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> import numpy as np
    >>> from tessark.linear_model import LinearRegression
    >>> X = np.array([[0.0], [1.0], [2.0]])
    >>> model = LinearRegression().fit(X, [1.0, 3.0, 5.0])
    >>> round(float(model.coef_[0]), 6), round(model.intercept_, 6)
    (2.0, 1.0)
    """

    # The native message for NaN or infinity is not in English: scikit-learn's is kept.
    _native_checks_finite = False

    _parameter_constraints: dict = {"solver": [StrOptions(set(_DECOMPOSITIONS))]}

    def __init__(self, *, solver="svd"):
        self.solver = solver

    def _new_native(self, n_samples, solver=None):
        name = _DECOMPOSITIONS[solver or self.solver]
        mode = native_enum(package_module.LinearDecompositionMode, name)
        return package_module.LinearRegression(mode=mode)

    def _fit_native(self, native, X, y):
        try:
            try:
                native.fit(X, y)
                return native
            except RuntimeError:
                if self.solver == "svd":
                    raise
            # The Cholesky and QR factorisations stop on collinear columns or on fewer
            # samples than coefficients; the SVD gives a least-squares solution there too
            # (the minimum-norm one).
            native = self._new_native(X.shape[0], solver="svd")
            native.fit(X, y)
            return native
        except (RuntimeError, ValueError) as error:
            raise _in_english(error) from None


class Ridge(LinearRegressorBase):
    """Least squares with an L2 penalty on the weights (not on the intercept).

    Minimises ``||y - X w - b||^2 + alpha * ||w||^2``, the objective of
    :class:`sklearn.linear_model.Ridge`, by one Cholesky factorisation.

    Parameters
    ----------
    alpha : float, default=1.0
        Penalty strength, > 0.

    Attributes
    ----------
    coef_ : ndarray of shape (n_features,)
        Weights.
    intercept_ : float
        Intercept.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.linear_model import Ridge
    >>> X, y = load_diabetes(return_X_y=True)
    >>> Ridge(alpha=0.1).fit(X, y).coef_.shape
    (10,)
    """

    # The native factorisation needs a positive penalty: alpha = 0 is LinearRegression.
    _parameter_constraints: dict = {"alpha": [Interval(Real, 0, None, closed="neither")]}

    def __init__(self, alpha=1.0):
        self.alpha = alpha

    def _new_native(self, n_samples):
        return package_module.RidgeRegression(float(self.alpha), False)


class Lasso(LinearRegressorBase):
    """Least squares with an L1 penalty on the weights.

    Minimises ``(1 / (2 n_samples)) ||y - X w - b||^2 + alpha * ||w||_1``, the objective
    of :class:`sklearn.linear_model.Lasso`.

    Parameters
    ----------
    alpha : float, default=1.0
        Penalty strength, >= 0.
    max_iter : int, default=10000
        Iteration cap of the solver (first-order steps are cheap but many).
    tol : float, default=1e-4
        The solver stops when one iteration moves the coefficients by less than this
        (Euclidean norm); with 0, when one moves them not at all.
    solver : {"fista", "admm"}, default="fista"
        Accelerated proximal gradient, or the alternating direction method of
        multipliers.
    admm_rho : float, default=1.0
        Penalty parameter of "admm", > 0.

    Attributes
    ----------
    coef_ : ndarray of shape (n_features,)
        Weights, many of them exactly zero.
    intercept_ : float
        Intercept (not penalised).
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.linear_model import Lasso
    >>> X, y = load_diabetes(return_X_y=True)
    >>> int((Lasso(alpha=1.0).fit(X, y).coef_ != 0).sum()) < 10
    True
    """

    _parameter_constraints: dict = {
        "alpha": [Interval(Real, 0, None, closed="left")],
        **_SPARSE_SOLVER_CONSTRAINTS,
    }

    def __init__(self, alpha=1.0, *, max_iter=10000, tol=1e-4, solver="fista", admm_rho=1.0):
        self.alpha = alpha
        self.max_iter = max_iter
        self.tol = tol
        self.solver = solver
        self.admm_rho = admm_rho

    def _new_native(self, n_samples):
        # The native loss is a sum over samples, scikit-learn's a mean: scale by n.
        return package_module.LassoRegression(
            float(self.alpha) * n_samples,
            int(self.max_iter),
            native_tol(self.tol),
            native_enum(package_module.LassoSolverMode, _SPARSE_SOLVERS[self.solver]),
            float(self.admm_rho),
            False,
        )


class ElasticNet(LinearRegressorBase):
    """Least squares with a combined L1 and L2 penalty on the weights.

    Minimises ``(1 / (2 n_samples)) ||y - X w - b||^2 + alpha * l1_ratio * ||w||_1
    + 0.5 * alpha * (1 - l1_ratio) * ||w||^2``, the objective of
    :class:`sklearn.linear_model.ElasticNet`.

    Parameters
    ----------
    alpha : float, default=1.0
        Penalty strength, >= 0.
    l1_ratio : float, default=0.5
        Share of the L1 penalty, in [0, 1].
    max_iter : int, default=10000
        Iteration cap of the solver (first-order steps are cheap but many).
    tol : float, default=1e-4
        The solver stops when one iteration moves the coefficients by less than this;
        with 0, when one moves them not at all.
    solver : {"fista", "admm"}, default="fista"
        Accelerated proximal gradient, or the alternating direction method of
        multipliers.
    admm_rho : float, default=1.0
        Penalty parameter of "admm", > 0.

    Attributes
    ----------
    coef_ : ndarray of shape (n_features,)
        Weights.
    intercept_ : float
        Intercept (not penalised).
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.linear_model import ElasticNet
    >>> X, y = load_diabetes(return_X_y=True)
    >>> ElasticNet(alpha=0.01, l1_ratio=0.7).fit(X, y).coef_.shape
    (10,)
    """

    # The native L2 term also reaches the intercept; on centred data it has no effect.
    _center_data = True

    _parameter_constraints: dict = {
        "alpha": [Interval(Real, 0, None, closed="left")],
        "l1_ratio": [Interval(Real, 0, 1, closed="both")],
        **_SPARSE_SOLVER_CONSTRAINTS,
    }

    def __init__(
        self, alpha=1.0, *, l1_ratio=0.5, max_iter=10000, tol=1e-4, solver="fista", admm_rho=1.0
    ):
        self.alpha = alpha
        self.l1_ratio = l1_ratio
        self.max_iter = max_iter
        self.tol = tol
        self.solver = solver
        self.admm_rho = admm_rho

    def _new_native(self, n_samples):
        scale = float(self.alpha) * n_samples
        return package_module.ElasticnetRegression(
            scale * self.l1_ratio,
            scale * (1.0 - self.l1_ratio),
            int(self.max_iter),
            native_tol(self.tol),
            native_enum(package_module.ElasticNetSolverMode, _SPARSE_SOLVERS[self.solver]),
            float(self.admm_rho),
            False,
        )


class LogisticRegression(ArrayModelMixin, ClassifierMixin, BaseEstimator):
    """Logistic regression: binomial for two classes, multinomial (softmax) for more.

    Minimises scikit-learn's objective, ``C * sum_i loss_i + penalty(W)``, where W holds
    the weights only: the intercepts are never penalised. ``penalty(W)`` is
    ``0.5 * ||W||^2`` ('l2'), ``||W||_1`` ('l1'),
    ``l1_ratio * ||W||_1 + 0.5 * (1 - l1_ratio) * ||W||^2`` ('elasticnet'), or nothing
    (None, or C = inf). For two classes the model has one row of coefficients (the
    positive class is ``classes_[1]``); for three or more, one row per class, the full
    multinomial loss with every class's row (scikit-learn's default).

    The solvers minimise the objective divided by ``C * n_samples`` (the mean loss plus the
    scaled penalty), and ``tol`` bounds the Euclidean norm of that objective's gradient
    (for 'owlqn', of its pseudo-gradient, the least-norm subgradient; for 'fista', of its
    proximal gradient step).

    Parameters
    ----------
    penalty : {"l2", "l1", "elasticnet"} or None, default="l2"
        The penalty on the weights.
    C : float, default=1.0
        Inverse penalty strength, > 0; inf fits without penalty.
    l1_ratio : float, default=None
        With ``penalty="elasticnet"``, the share of the L1 term, in [0, 1]. Ignored (with
        a warning) for the other penalties.
    fit_intercept : bool, default=True
        Whether to fit an intercept per row of coefficients (never penalised).
    tol : float, default=1e-4
        The solver stops when the gradient norm (see above) falls below this.
    max_iter : int, default=100
        Iteration cap of the solver; a fit that reaches it warns with
        ``sklearn.exceptions.ConvergenceWarning``.
    solver : {"lbfgs", "newton-cg", "owlqn", "fista", "sag", "saga", "newton-cholesky"}, \
            default="lbfgs"
        This package's own solvers are ``"lbfgs"`` (limited-memory BFGS) and
        ``"newton-cg"`` (truncated Newton with conjugate gradients) for the 'l2' and None
        penalties, and for every penalty ``"owlqn"`` (orthant-wise limited-memory
        quasi-Newton) and ``"fista"`` (accelerated proximal gradient with backtracking and
        momentum restarts). scikit-learn's names whose solver minimises the same objective
        are accepted and run one of ours, reaching the same model: ``"sag"`` runs "lbfgs",
        ``"newton-cholesky"`` runs "newton-cg" and ``"saga"`` runs "owlqn".
        ``"liblinear"``, which penalises the intercept, fits another model and is refused,
        as is any other name (the error lists the accepted ones).
    history_size : int, default=10
        Number of correction pairs L-BFGS and OWL-QN keep.
    warm_start : bool, default=False
        Start the next fit from the current ``coef_`` and ``intercept_`` when their
        shapes fit the data; otherwise start from zeros.
    random_state : int, RandomState instance or None, default=None
        Accepted for compatibility; every solver here is deterministic and draws nothing.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The distinct labels seen during fit, sorted.
    coef_ : ndarray of shape (1, n_features) or (n_classes, n_features)
        Weights: one row for two classes, one row per class otherwise. ``predict``,
        ``predict_proba`` and ``decision_function`` use it as it stands, also when
        assigned.
    intercept_ : ndarray of shape (1,) or (n_classes,)
        Intercepts (zeros without ``fit_intercept``).
    n_iter_ : ndarray of shape (1,)
        Iterations run by the solver.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.linear_model import LogisticRegression
    >>> X, y = load_iris(return_X_y=True)
    >>> model = LogisticRegression(max_iter=1000).fit(X, y)
    >>> model.predict_proba(X[:2]).shape
    (2, 3)
    """

    _parameter_constraints: dict = {
        "penalty": [StrOptions({"l2", "l1", "elasticnet"}), None],
        # C = inf is no penalty at all, as in scikit-learn.
        "C": [Interval(Real, 0, None, closed="right")],
        "l1_ratio": [Interval(Real, 0, 1, closed="both"), None],
        "fit_intercept": ["boolean"],
        "tol": [Interval(Real, 0, None, closed="left")],
        "max_iter": [native_count(0)],
        "solver": [StrOptions(set(NATIVE_SOLVERS) | set(SOLVER_ALIASES))],
        "history_size": [native_count(1)],
        "warm_start": ["boolean"],
        "random_state": ["random_state"],
    }

    def __init__(self, penalty="l2", *, C=1.0, l1_ratio=None, fit_intercept=True, tol=1e-4,
                 max_iter=100, solver="lbfgs", history_size=10, warm_start=False,
                 random_state=None):
        self.penalty = penalty
        self.C = C
        self.l1_ratio = l1_ratio
        self.fit_intercept = fit_intercept
        self.tol = tol
        self.max_iter = max_iter
        self.solver = solver
        self.history_size = history_size
        self.warm_start = warm_start
        self.random_state = random_state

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
            check_solver_penalty(self.solver, self.penalty, self.l1_ratio)
            if self.l1_ratio is not None and self.penalty != "elasticnet":
                warnings.warn(
                    f"l1_ratio parameter is only used when penalty is 'elasticnet'. Got "
                    f"(penalty={self.penalty})", UserWarning)
            X, y = validate_data(self, X, y)
            classes, indices = encode_labels(y)
            require_two_classes(classes)
            require_class_scores_fit(X.shape[0], len(classes))
            n_scores = 1 if len(classes) == 2 else len(classes)
            l2, l1 = penalty_strengths(self.penalty, self.C, self.l1_ratio, X.shape[0])
            rows, n_iter, converged = package_module.fit_logistic(
                X, indices.astype(np.float64), n_scores, bool(self.fit_intercept), l2, l1,
                NATIVE_SOLVERS[native_solver(self.solver)], float(self.tol),
                int(self.max_iter), int(self.history_size), self._start(n_scores, X.shape[1]),
            )
            m = X.shape[1]
            self.classes_ = classes
            self.coef_ = np.ascontiguousarray(rows[:, :m])
            self.intercept_ = (np.ascontiguousarray(rows[:, m]) if self.fit_intercept
                               else np.zeros(n_scores))
            self.n_iter_ = np.array([n_iter], dtype=np.int32)
            if not converged:
                warnings.warn(
                    f"LogisticRegression: the {self.solver} solver stopped at max_iter="
                    f"{self.max_iter} before reaching tol={self.tol}; increase max_iter or "
                    "scale the data.", ConvergenceWarning)
        return self

    def _start(self, n_scores, m):
        """The coefficient rows a warm start begins from, or None (zeros)."""
        if not self.warm_start or not hasattr(self, "coef_"):
            return None
        coef = np.asarray(self.coef_, dtype=np.float64)
        if coef.shape != (n_scores, m):
            return None
        if not self.fit_intercept:
            return coef.copy()
        intercept = np.asarray(self.intercept_, dtype=np.float64).reshape(-1)
        return np.column_stack([coef, intercept])

    def _checked(self, X):
        check_is_fitted(self)
        return validate_data(self, X, reset=False)

    def decision_function(self, X):
        """Linear scores ``X @ coef_.T + intercept_``.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        scores : ndarray of shape (n_samples,) or (n_samples, n_classes)
            For two classes, positive scores favour ``classes_[1]``.
        """
        scores = package_module.linear_class_scores(self._checked(X), self.coef_,
                                                    self.intercept_)
        return scores.ravel() if scores.shape[1] == 1 else scores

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
        scores = self.decision_function(X)
        if scores.ndim == 1:
            return self.classes_[(scores > 0).astype(np.intp)]
        return self.classes_[np.argmax(scores, axis=1)]

    def predict_proba(self, X):
        """Class probabilities: the sigmoid of the score for two classes, the softmax of
        the scores for more, in one native pass over X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes)
            Columns follow ``classes_``; each row sums to 1.
        """
        return package_module.linear_class_proba(self._checked(X), self.coef_, self.intercept_)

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
        return np.log(self.predict_proba(X))
