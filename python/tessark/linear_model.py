"""Linear models: least squares, ridge, lasso, elastic net and logistic regression."""
from __future__ import annotations

from numbers import Real

import numpy as np
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import linear_native, native_count, native_enum, package_module, validate_data
from ._one_vs_rest import BinaryOrOneVsRestClassifier
from ._regression import LinearRegressorBase

__all__ = ["LinearRegression", "Ridge", "Lasso", "ElasticNet", "LogisticRegression"]

_DECOMPOSITIONS = {"lu": "LU", "qr": "QR", "svd": "SVD"}
_SPARSE_SOLVERS = {"fista": "FISTA", "admm": "ADMM"}
_LOGISTIC_SOLVERS = {"lbfgs": "LBFGS", "newton-cg": "NEWTON"}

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


class LogisticRegression(BinaryOrOneVsRestClassifier):
    """Logistic regression with an L2 penalty; one-vs-rest for more than two classes.

    Minimises ``C * sum_i logloss_i + 0.5 * (||w||^2 + c^2)`` for each two-class model,
    where c is the intercept of the model fitted on mean-centred features: close to
    scikit-learn's objective, which leaves the intercept unpenalised.

    Parameters
    ----------
    C : float, default=1.0
        Inverse penalty strength, > 0; inf fits without penalty.
    tol : float, default=1e-4
        The solver stops when the gradient norm falls below this.
    max_iter : int, default=100
        Iteration cap of the solver.
    solver : {"lbfgs", "newton-cg"}, default="lbfgs"
        Limited-memory BFGS, or truncated Newton with conjugate gradients.
    history_size : int, default=10
        Number of correction pairs L-BFGS keeps.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The distinct labels seen during fit, sorted.
    coef_ : ndarray of shape (1, n_features) or (n_classes, n_features)
        Weights: one row for two classes, one row per class otherwise.
    intercept_ : ndarray of shape (1,) or (n_classes,)
        Intercepts.
    n_iter_ : ndarray of shape (1,) or (n_classes,)
        Iterations run by each model's solver.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.linear_model import LogisticRegression
    >>> X, y = load_iris(return_X_y=True)
    >>> model = LogisticRegression(max_iter=200).fit(X, y)
    >>> model.predict_proba(X[:2]).shape
    (2, 3)
    """

    _parameter_constraints: dict = {
        # C = inf is no penalty at all, as in scikit-learn.
        "C": [Interval(Real, 0, None, closed="right")],
        "tol": [Interval(Real, 0, None, closed="left")],
        "max_iter": [native_count(0)],
        "solver": [StrOptions(set(_LOGISTIC_SOLVERS))],
        "history_size": [native_count(1)],
    }

    def __init__(self, C=1.0, *, tol=1e-4, max_iter=100, solver="lbfgs", history_size=10):
        self.C = C
        self.tol = tol
        self.max_iter = max_iter
        self.solver = solver
        self.history_size = history_size

    def _new_native(self):
        solver = native_enum(
            package_module.LogisticRegressionSolverType, _LOGISTIC_SOLVERS[self.solver]
        )
        # The native loss is a sum penalised by lambda/2 ||theta||^2: dividing
        # scikit-learn's objective by C gives lambda = 1 / C.
        return package_module.LogisticRegression(
            solver, 1.0 / float(self.C), float(self.tol), int(self.max_iter),
            history_size=int(self.history_size),
        )

    def _new_native_for_state(self):
        return package_module.LogisticRegression()

    def _native_from_learned(self, weights, bias):
        """A fitted native two-class model with these weights and intercept (on the
        centred features), for fits that learn them without a native fit (the dask fit)."""
        return linear_native(self._new_native(), weights, bias)

    # The native fit refuses NaN and infinity, which the centring carries through.
    _native_checks_finite = True
    _non_finite_message = "Input contains NaN or infinity"

    def _training_matrix(self, X):
        # The native models penalise their intercept too. Fitted on centred features,
        # that intercept is only the log-odds near the mean, which the penalty barely
        # moves; uncentred, it can be large and the penalty would bias the whole model.
        # The native fit centres on the fly while reading X where it lies, and takes the
        # means in its first pass over X: X is never copied, and every class's fit shares
        # the means the first one found.
        if not (X.flags.c_contiguous or X.flags.f_contiguous):
            X = np.ascontiguousarray(X)
        self._x_offset = None
        return X

    def _fit_model(self, model, X, labels):
        self._x_offset = model.fit_centred(X, labels, self._x_offset)

    def _native_input(self, X, fitting=False):
        return X - self._x_offset

    def _set_fitted_attributes(self, models):
        self.coef_ = np.array([model.get_weights() for model in models], dtype=np.float64)
        biases = np.array([model.get_bias() for model in models], dtype=np.float64)
        self.intercept_ = biases - self.coef_ @ self._x_offset
        self.n_iter_ = np.array([model.n_iter() for model in models], dtype=np.int32)

    def _scores(self, X):
        return np.column_stack([model.predict_proba(X)[:, 1] for model in self._native])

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
        check_is_fitted(self)
        scores = validate_data(self, X, reset=False) @ self.coef_.T + self.intercept_
        return scores.ravel() if scores.shape[1] == 1 else scores

    def predict_proba(self, X):
        """Class probabilities.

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
