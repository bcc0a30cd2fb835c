"""Linear models: least squares, ridge, lasso, elastic net and logistic regression."""
from __future__ import annotations

import warnings
from numbers import Integral, Real

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import (
    LogProbaMixin,
    encode_labels,
    keep_model_on_failure,
    linear_native,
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
from ._sparse import COMPRESSED, canonical, is_sparse
from ._weights import check_sample_weight, per_sample_weights

__all__ = ["LinearRegression", "Ridge", "Lasso", "ElasticNet", "LogisticRegression"]

_DECOMPOSITIONS = {"lu": "LU", "qr": "QR", "svd": "SVD"}
_SPARSE_SOLVERS = {"fista": "FISTA", "admm": "ADMM"}
#: scikit-learn's Ridge solver names. Each reaches the exact ridge solution there, so each
#: maps to the one native direct solve, which reaches it too (see Ridge's docstring).
_RIDGE_SOLVERS = {"auto", "svd", "cholesky", "lsqr", "sparse_cg", "sag", "saga", "lbfgs"}

#: The settings Lasso and ElasticNet share with their first-order solvers.
_SPARSE_SOLVER_CONSTRAINTS: dict = {
    "max_iter": [native_count(1)],
    "tol": [Interval(Real, 0, None, closed="left")],
    "solver": [StrOptions({"cd"} | set(_SPARSE_SOLVERS))],
    "admm_rho": [Interval(Real, 0, None, closed="neither")],
    "fit_intercept": ["boolean"],
    "precompute": ["boolean", "array-like"],
    "copy_X": ["boolean"],
    "warm_start": ["boolean"],
    "positive": ["boolean"],
    "random_state": ["random_state"],
    "selection": [StrOptions({"cyclic", "random"})],
}


#: The optimality bound of positive least squares and ridge: every |x_j^T r - alpha w_j|
#: (the part that pushes a weight held at zero, for those) below this times |y| times the
#: largest column norm.
_POSITIVE_TOL = 1e-10
#: The sweeps positive least squares and ridge may take unless Ridge's max_iter says.
_POSITIVE_MAX_ITER = 100_000


#: Sparse data of at most this many features are solved from their m x m Gram matrix (32
#: MiB at most); wider ones by conjugate gradients on X held sparse.
_GRAM_FEATURES = 2048
#: The relative residual conjugate gradients reach for least squares (scikit-learn's
#: iterative solvers go to their ``tol``; least squares has none, and is solved as tightly
#: as rounding allows).
_LEAST_SQUARES_CG_TOL = 1e-10


def _weighted_squares(Yc, sample_weight):
    """Each centred target's (weighted) sum of squares."""
    if sample_weight is None:
        return np.einsum("ik,ik->k", Yc, Yc)
    return np.einsum("i,ik,ik->k", sample_weight, Yc, Yc)


def _widened_offsets(X, fit_intercept, sample_weight):
    """(float64 X, its offsets): dense float32 data that a solve copies whole anyway
    (the kernel and column forms of wide data), widened in that one copy."""
    X = np.asarray(X, dtype=np.float64)
    if not fit_intercept:
        return X, np.zeros(X.shape[1])
    if sample_weight is None:
        return X, np.asarray(package_module.column_means(X), dtype=np.float64)
    return X, np.asarray(package_module.weighted_column_means(X, sample_weight)[0])


def _positive_weights(name, descend, n_targets, max_iter):
    """Non-negative weights (n_targets, n_features), ``descend(k)`` giving target k's
    coordinate descent result (w, violation, n_iter, converged); a ConvergenceWarning for
    each target whose descent stopped at max_iter."""
    coefs = []
    for k in range(n_targets):
        w, violation, _, converged = descend(k)
        if not converged:
            warnings.warn(
                f"{name}: the positive fit stopped after {max_iter} coordinate-descent sweeps "
                f"with its optimality conditions violated by {violation:.3g}; scale the "
                f"features or raise max_iter",
                ConvergenceWarning,
            )
        coefs.append(w)
    return np.vstack(coefs)


class _DirectSolveMixin:
    """LinearRegression and Ridge: the direct solve (minimum-norm where underdetermined)
    and the positive fit, from the data or from their summed products."""

    def _direct_settings(self, n_targets):  # pragma: no cover - subclasses define it
        """(alphas, max_iter): a penalty per target, and the positive fit's sweeps."""
        raise NotImplementedError

    def _solve(self, X, Y, x_offset, y_offset, sample_weight=None):
        """Weights minimising ``sum_i s_i (y_ik - x_i w)^2 + alpha_k ||w||^2`` on
        X - x_offset and Y - y_offset (s_i the sample weights, 1 without); non-negative
        ones by coordinate descent until the optimality conditions hold to
        ``_POSITIVE_TOL`` with ``positive``."""
        alphas, max_iter = self._direct_settings(Y.shape[1])
        if not self.positive:
            # Y centred here (n x n_targets values) so that X^T y does not carry the
            # rounding of a large mean of y.
            return package_module.ridge_solve(X, Y - y_offset, x_offset,
                                              [float(a) for a in alphas], sample_weight)
        n, m = X.shape

        def descend(k):
            return package_module.coordinate_descent(
                X, np.ascontiguousarray(Y[:, k]), x_offset, float(y_offset[k]), 0.0,
                float(alphas[k]), int(max_iter), _POSITIVE_TOL, True, False, 0, None, n > m,
                optimality_stop=True, sample_weight=sample_weight)

        return _positive_weights(type(self).__name__, descend, Y.shape[1], max_iter)

    def _cg_settings(self, n_features):  # pragma: no cover - subclasses define it
        """(tol, max_iter) of conjugate gradients on wide sparse data."""
        raise NotImplementedError

    def _solve_data(self, X, Yc, sample_weight):
        """The weights of sparse or float32 X: from the products of the centred data
        (one pass over X, an m x m Gram matrix) when X has few enough features, by
        conjugate gradients on X held sparse (or coordinate descent on its columns, with
        ``positive``) when sparse X is wider; wide dense float32 data, which the kernel
        form copies anyway, are widened in that copy."""
        n, m = X.shape
        fit_intercept = bool(self.fit_intercept)
        if not is_sparse(X) and n <= m:
            X, x_offset = _widened_offsets(X, fit_intercept, sample_weight)
            offsets = x_offset if fit_intercept else None
            return self._solve(X, Yc, offsets, np.zeros(Yc.shape[1]), sample_weight), x_offset
        if not is_sparse(X) or m <= _GRAM_FEATURES:
            G, Q, x_offset = self._centred_products(X, Yc, sample_weight)
            return self._solve_products(G, Q, _weighted_squares(Yc, sample_weight)), x_offset
        x_offset = self._data_offsets(X, sample_weight)
        offsets = x_offset if fit_intercept else None
        alphas, max_iter = self._direct_settings(Yc.shape[1])
        if self.positive:
            columns = X.tocsc()

            def descend(k):
                return package_module.sparse_coordinate_descent(
                    columns, Yc[:, k], offsets, 0.0, 0.0, float(alphas[k]), int(max_iter),
                    _POSITIVE_TOL, True, False, 0, None, optimality_stop=True,
                    sample_weight=sample_weight)

            return _positive_weights(type(self).__name__, descend, Yc.shape[1],
                                     max_iter), x_offset
        tol, cg_max_iter = self._cg_settings(m)
        W, iterations = package_module.sparse_ridge_conjugate_gradient(
            X, Yc, offsets, [float(a) for a in alphas], float(tol), int(cg_max_iter),
            sample_weight)
        self._cg_iterations = iterations
        return W, x_offset

    def _fit_data(self, X, y, sample_weight):
        self._cg_iterations = None
        super()._fit_data(X, y, sample_weight)

    def _solve_products(self, G, Q, yy):
        """The same weights from G = X^T X, Q = X^T Y and yy (each target's y^T y), of
        data centred as the model needs: for data whose products were summed elsewhere."""
        alphas, max_iter = self._direct_settings(Q.shape[1])
        if not self.positive:
            return package_module.ridge_from_gram(G, Q, [float(a) for a in alphas])

        def descend(k):
            return package_module.coordinate_descent_gram(
                G, np.ascontiguousarray(Q[:, k]), float(yy[k]), 0.0, float(alphas[k]),
                int(max_iter), _POSITIVE_TOL, True, True)

        return _positive_weights(type(self).__name__, descend, Q.shape[1], max_iter)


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


class LinearRegression(_DirectSolveMixin, LinearRegressorBase):
    """Ordinary least squares.

    Minimises ``||y - X w - b||^2`` (``b = 0`` when ``fit_intercept=False``); where the
    problem is underdetermined (collinear features, fewer samples than features), the
    minimum-norm least-squares solution, as scikit-learn's.

    Parameters
    ----------
    fit_intercept : bool, default=True
        Whether to fit the intercept; False fits through the origin.
    copy_X : bool, default=True
        Accepted for scikit-learn compatibility: X is never modified either way.
    n_jobs : int, default=None
        Accepted for scikit-learn compatibility: the native fit uses every core of the
        process's task scheduler whatever it says.
    positive : bool, default=False
        Force the weights to be >= 0: non-negative least squares, by coordinate descent
        until the optimality conditions hold to 1e-10 relative.
    solver : {"svd", "qr", "lu"}, default="svd"
        For one target with an intercept: "svd", thin singular value decomposition of the
        centred data, which also handles collinear features (the minimum-norm weights of
        the centred problem, the intercept from the means, as scikit-learn's); "qr",
        Householder QR; "lu", Cholesky factorisation of the normal equations, the fastest,
        for well-conditioned data. Where "qr" or "lu" cannot factor X, the fit falls back
        to "svd". Sparse X and float32 X are solved from the Gram matrix of the centred
        data (formed in one pass over X where it lies; by its eigendecomposition where
        singular), and sparse X of more than 2048 features by conjugate gradients on X
        held sparse, to 1e-10 relative. Several targets, or no intercept, are
        solved from the Gram (or, for wide X, the kernel) matrix, by Cholesky or, where it
        is singular, its eigendecomposition.

    Attributes
    ----------
    coef_ : ndarray of shape (n_features,) or (n_targets, n_features)
        Weights.
    intercept_ : numpy.float64 or ndarray of shape (n_targets,)
        Intercept (0.0 without one).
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
    >>> round(float(model.coef_[0]), 6), round(float(model.intercept_), 6)
    (2.0, 1.0)
    """

    _parameter_constraints: dict = {
        "fit_intercept": ["boolean"],
        "copy_X": ["boolean"],
        "n_jobs": [None, Integral],
        "positive": ["boolean"],
        "solver": [StrOptions(set(_DECOMPOSITIONS))],
    }

    def __init__(self, *, fit_intercept=True, copy_X=True, n_jobs=None, positive=False,
                 solver="svd"):
        self.fit_intercept = fit_intercept
        self.copy_X = copy_X
        self.n_jobs = n_jobs
        self.positive = positive
        self.solver = solver

    def _new_native(self, n_samples, solver=None):
        name = _DECOMPOSITIONS[solver or self.solver]
        mode = native_enum(package_module.LinearDecompositionMode, name)
        return package_module.LinearRegression(mode=mode)

    def _fit_native_class(self, X, y):
        try:
            try:
                if self.solver != "svd":
                    # Cholesky and QR reach the one solution where [X, 1] has full rank.
                    native = self._new_native(X.shape[0])
                    native.fit(X, y)
                    self._adopt_native(native, X, y, None, 0.0)
                    return
            except RuntimeError:
                pass
            # They stop on collinear columns; the SVD gives the minimum-norm least-squares
            # solution there. On centred X and y the column of ones is orthogonal to the
            # features, so that solution is scikit-learn's: the minimum-norm weights of the
            # centred problem, the intercept restored from the means.
            x_mean, y_mean = package_module.column_means(X), float(y.mean())
            native = self._new_native(X.shape[0], solver="svd")
            native.fit_centred(X, y - y_mean, x_mean)
            self._adopt_native(native, X, y, x_mean, y_mean)
        except (RuntimeError, ValueError) as error:
            raise _in_english(error) from None

    def _takes_native_class(self, X):
        # On wide data the native model's solution is the minimum-norm one over the
        # weights and the intercept together; scikit-learn's centres the data and takes
        # the minimum-norm weights, which the solver route gives.
        return self.fit_intercept and not self.positive and X.shape[0] > X.shape[1] + 1

    def _direct_settings(self, n_targets):
        return [0.0] * n_targets, _POSITIVE_MAX_ITER

    def _cg_settings(self, n_features):
        return _LEAST_SQUARES_CG_TOL, max(10 * n_features, 1000)


class Ridge(_DirectSolveMixin, LinearRegressorBase):
    """Least squares with an L2 penalty on the weights (not on the intercept).

    Minimises ``||y - X w - b||^2 + alpha * ||w||^2``, the objective of
    :class:`sklearn.linear_model.Ridge`. With ``alpha=0``, or an alpha too small to make
    an underdetermined problem well posed, the minimum-norm least-squares solution.

    Parameters
    ----------
    alpha : float or array-like of shape (n_targets,), default=1.0
        Penalty strength, >= 0; one per target for a 2-D y.
    fit_intercept : bool, default=True
        Whether to fit the intercept; False fits through the origin.
    copy_X : bool, default=True
        Accepted for scikit-learn compatibility: X is never modified either way.
    max_iter : int, default=None
        Sweeps of the positive fit's coordinate descent (100,000 when None), or steps of
        the conjugate gradients on wide sparse data (10 per feature when None); the
        other fits are direct.
    tol : float, default=1e-4
        The conjugate gradients' bound on sparse data of more than 2048 features (the
        residual of the normal equations relative to their right-hand side); the other
        fits are direct and do not read it.
    solver : {"auto", "svd", "cholesky", "lsqr", "sparse_cg", "sag", "saga", "lbfgs"}, \
default="auto"
        scikit-learn's solver names. Each of scikit-learn's solvers reaches the exact ridge
        solution (the iterative ones up to their tolerance); every name maps to the native
        direct solve, which reaches it too, by the shape of the problem:
        ==============================================  =================================
        problem (whatever the solver name)              native solve
        ==============================================  =================================
        one target, intercept, scalar alpha > 0,        Cholesky of the normal equations
        more samples than features + 1                  with the intercept unpenalised
        several targets, an alpha per target, no        Cholesky of X^T X + alpha I, X
        intercept, or alpha = 0; samples >= features    centred when fitting an intercept
        fewer samples than features                     Cholesky of X X^T + alpha I
        any of these singular to rounding (alpha = 0    eigendecomposition, dropping the
        or tiny, collinear features)                    null directions: minimum norm
        sparse X (csr, csc) or float32 X with at most   Cholesky (or eigendecomposition)
        2048 features, or tall float32 X                of the centred X^T X, formed in
                                                        one pass, centred implicitly
        sparse X of more than 2048 features             conjugate gradients on the
                                                        centred normal equations, X held
                                                        sparse, to ``tol`` relative
        ==============================================  =================================
        With ``positive=True``, "auto" and "lbfgs" (as in scikit-learn) map to coordinate
        descent with the weights kept >= 0.
    positive : bool, default=False
        Force the weights to be >= 0, by coordinate descent until the optimality
        conditions hold to 1e-10 relative.
    random_state : int, RandomState instance or None, default=None
        Accepted for scikit-learn compatibility: the native solve draws nothing.

    Attributes
    ----------
    coef_ : ndarray of shape (n_features,) or (n_targets, n_features)
        Weights.
    intercept_ : numpy.float64 or ndarray of shape (n_targets,)
        Intercept (0.0 without one).
    n_iter_ : ndarray of shape (n_targets,)
        1 for each target where the native solve is direct; the conjugate-gradient steps
        taken on wide sparse data.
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

    _parameter_constraints: dict = {
        "alpha": [Interval(Real, 0, None, closed="left"), np.ndarray],
        "fit_intercept": ["boolean"],
        "copy_X": ["boolean"],
        "max_iter": [Interval(Integral, 1, None, closed="left"), None],
        "tol": [Interval(Real, 0, None, closed="left")],
        "solver": [StrOptions(_RIDGE_SOLVERS)],
        "positive": ["boolean"],
        "random_state": ["random_state"],
    }

    def __init__(self, alpha=1.0, *, fit_intercept=True, copy_X=True, max_iter=None, tol=1e-4,
                 solver="auto", positive=False, random_state=None):
        self.alpha = alpha
        self.fit_intercept = fit_intercept
        self.copy_X = copy_X
        self.max_iter = max_iter
        self.tol = tol
        self.solver = solver
        self.positive = positive
        self.random_state = random_state

    def _new_native(self, n_samples):
        return package_module.RidgeRegression(float(self.alpha), False)

    def _new_native_for_state(self):
        # The penalty of a model restored or set from learned weights plays no part.
        return package_module.RidgeRegression(1.0, False)

    _scans_finite_natively = True

    def _takes_native_class(self, X):
        return (self.fit_intercept and not self.positive and np.ndim(self.alpha) == 0
                and float(self.alpha) > 0 and X.shape[0] > X.shape[1] + 1)

    def _fit_weighted(self, X, y, sample_weight, raw_X, raw_y):
        if not (y.ndim == 1 and self._takes_native_class(X)):
            super()._fit_weighted(X, y, sample_weight, raw_X, raw_y)
            return
        try:
            self._fit_native_class(X, y, sample_weight)
        except ValueError:
            # NaN or infinity shows in the weighted normal equations (a zero weight times
            # either is NaN): scikit-learn's check names it.
            self._require_finite(raw_X, raw_y)
            raise

    def _fit_native_class(self, X, y, sample_weight=None):
        # One pass over X for the normal equations of [X, 1] (each row scaled by the root
        # of its weight as it is read) and one Cholesky factor; the native solve declines
        # (None) when a pivot falls to the level of rounding (a tiny alpha on collinear
        # features), and the centred minimum-norm solve answers.
        solved = package_module.ridge_intercept_solve(X, y, float(self.alpha), sample_weight)
        if solved is None:
            self._fit_by_solver(X, y, sample_weight)
            return
        coef, bias = solved
        self._native = linear_native(self._new_native_for_state(), coef, bias)
        self._intercept_shift = 0.0
        self._set_learned(np.asarray(coef, dtype=np.float64), np.float64(bias))

    def _set_learned(self, coef, intercept):
        super()._set_learned(coef, intercept)
        self.n_iter_ = np.ones(np.shape(intercept)[0] if np.ndim(intercept) else 1, dtype=np.int32)

    def _alphas(self, n_targets):
        alphas = np.ravel(np.asarray(self.alpha, dtype=np.float64))
        if alphas.size == 1:
            alphas = np.repeat(alphas, n_targets)
        if alphas.size != n_targets:
            raise ValueError(
                f"Number of targets and number of penalties do not correspond: "
                f"{alphas.size} != {n_targets}"
            )
        if np.any(alphas < 0) or not np.all(np.isfinite(alphas)):
            raise ValueError("Ridge: alpha must hold finite values >= 0")
        return alphas

    def _direct_settings(self, n_targets):
        if self.positive and self.solver not in ("auto", "lbfgs"):
            raise ValueError(
                f"Ridge: solver={self.solver!r} does not fit positive weights; use "
                f"solver='auto' or 'lbfgs', or positive=False"
            )
        max_iter = self.max_iter if self.max_iter is not None else _POSITIVE_MAX_ITER
        return self._alphas(n_targets), max_iter

    def _cg_settings(self, n_features):
        # scikit-learn's sparse_cg: tol bounds the residual relative to the right-hand
        # side, at most max_iter steps (10 per feature without).
        max_iter = self.max_iter if self.max_iter is not None else 10 * n_features
        return self.tol, max_iter

    def _fit_data(self, X, y, sample_weight):
        super()._fit_data(X, y, sample_weight)
        if self._cg_iterations is not None:
            self.n_iter_ = np.asarray(self._cg_iterations, dtype=np.int32)


class _CoordinateDescentRegressor(LinearRegressorBase):
    """Lasso and ElasticNet: coordinate descent stopped by the duality gap."""

    def _takes_native_class(self, X):
        return False

    def _l1_ratio(self):
        return 1.0

    def _sample_weights(self, sample_weight):
        # scikit-learn rescales the weights to sum to n_samples: the objective is then
        # (1 / (2 sum w)) sum_i w_i r_i^2 + penalty, and equal weights are no weights.
        if sample_weight is None:
            return None
        weights = sample_weight * (sample_weight.shape[0] / sample_weight.sum())
        return super()._sample_weights(weights)

    def _start(self, X, y, x_offset, y_offset, target, sample_weight=None):
        """The starting weights: the previous fit's with warm_start, the first-order
        solver's with "fista" or "admm" (unweighted fits only: their native classes take
        no weights, and the descent reaches the same optimum from zeros), zeros
        otherwise (None)."""
        previous = getattr(self, "coef_", None)
        if self.warm_start and previous is not None:
            previous = np.atleast_2d(previous)
            if previous.shape == (self._n_targets, X.shape[1]):
                return previous[target]
        if self.solver == "cd" or sample_weight is not None:
            return None
        native = self._new_native(X.shape[0])
        offsets = x_offset if x_offset is not None else np.zeros(X.shape[1])
        if self._center_data:
            native.fit_centred(X, y - y_offset, offsets)
        else:
            native.fit(X, y)
        return np.asarray(native.get_weights(), dtype=np.float64)

    def _penalties(self, n):
        """(l1, l2) of the native objective, a sum over the n samples."""
        l1_ratio = self._l1_ratio()
        return (float(self.alpha) * l1_ratio * n, float(self.alpha) * (1.0 - l1_ratio) * n)

    def _seed(self):
        if self.selection != "random":
            return 0
        return int(check_random_state(self.random_state).randint(np.iinfo(np.int32).max))

    def _descend_targets(self, n, n_targets, descend):
        """The weights (n_targets, n_features), ``descend(k)`` giving target k's descent
        (w, gap, n_iter, converged); sets dual_gap_ and n_iter_, and warns for each target
        whose descent stopped at max_iter."""
        coefs, gaps, iterations = [], [], []
        for k in range(n_targets):
            w, gap, n_iter, converged = descend(k)
            if not converged:
                warnings.warn(
                    f"{type(self).__name__}: coordinate descent stopped at max_iter="
                    f"{self.max_iter} with a duality gap of {gap / n:.3g}, above the "
                    f"tolerance; increase max_iter or tol, or scale the features",
                    ConvergenceWarning,
                )
            coefs.append(w)
            gaps.append(gap / n)
            iterations.append(int(n_iter))
        single = self._single_target
        self.dual_gap_ = np.float64(gaps[0]) if single else np.asarray(gaps)
        self.n_iter_ = iterations[0] if single else iterations
        return np.vstack(coefs)

    def _solve(self, X, Y, x_offset, y_offset, sample_weight=None):
        n, m = X.shape
        self._n_targets = Y.shape[1]
        l1, l2 = self._penalties(n)
        seed = self._seed()
        # The Gram form costs one pass over X, then O(n_features) per coordinate step in
        # place of O(n_samples): it is taken when asked for, and whenever X is tall.
        gram = self.precompute is not False or n > m

        def descend(k):
            y = np.ascontiguousarray(Y[:, k])
            start = self._start(X, y, x_offset, y_offset[k], k, sample_weight)
            return package_module.coordinate_descent(
                X, y, x_offset, float(y_offset[k]), l1, l2, int(self.max_iter), float(self.tol),
                bool(self.positive), self.selection == "random", seed, start, gram,
                sample_weight=sample_weight,
            )

        return self._descend_targets(n, Y.shape[1], descend)

    def _warm_start(self, target, m):
        """The previous fit's weights for target with warm_start (when their shape fits),
        or None (zeros)."""
        previous = getattr(self, "coef_", None)
        if self.warm_start and previous is not None:
            previous = np.atleast_2d(previous)
            if previous.shape == (self._n_targets, m):
                return np.asarray(previous[target], dtype=np.float64)
        return None

    def _solve_data(self, X, Yc, sample_weight):
        """Coordinate descent on sparse X by its compressed columns (a csr X is read as
        csc, as scikit-learn reads it), centred implicitly; on tall float32 X from the
        products of the centred data, formed in one pass over X where it lies. Wide dense
        float32 data, which the column form copies anyway, are widened in that copy. The
        descent starts from zeros (or ``coef_`` with warm_start) whatever ``solver``:
        it reaches the same optimum."""
        n, m = X.shape
        self._n_targets = Yc.shape[1]
        l1, l2 = self._penalties(n)
        seed = self._seed()
        settings = (int(self.max_iter), float(self.tol), bool(self.positive),
                    self.selection == "random", seed)
        if is_sparse(X):
            columns = X if X.format == "csc" else X.tocsc()
            x_offset = self._data_offsets(columns, sample_weight)
            offsets = x_offset if self.fit_intercept else None

            def descend(k):
                return package_module.sparse_coordinate_descent(
                    columns, Yc[:, k], offsets, 0.0, l1, l2, *settings,
                    self._warm_start(k, m), sample_weight=sample_weight)
        elif n > m:
            G, Q, x_offset = self._centred_products(X, Yc, sample_weight)
            yy = _weighted_squares(Yc, sample_weight)

            def descend(k):
                return package_module.coordinate_descent_gram(
                    G, np.ascontiguousarray(Q[:, k]), float(yy[k]), l1, l2, settings[0],
                    settings[1], settings[2], False, random=settings[3], seed=seed,
                    start=self._warm_start(k, m))
        else:
            X, x_offset = _widened_offsets(X, self.fit_intercept, sample_weight)
            offsets = x_offset if self.fit_intercept else None

            def descend(k):
                return package_module.coordinate_descent(
                    X, Yc[:, k], offsets, 0.0, l1, l2, *settings, self._warm_start(k, m),
                    False, sample_weight=sample_weight)

        return self._descend_targets(n, Yc.shape[1], descend), x_offset

    @property
    def sparse_coef_(self):
        """scipy.sparse.csr_matrix of shape (1, n_features) or (n_targets, n_features):
        ``coef_`` in compressed rows."""
        return sp.csr_matrix(np.atleast_2d(self.coef_))

    def _new_native_for_state(self):
        return self._new_native(1)


_CD_PARAMETERS = """    fit_intercept : bool, default=True
        Whether to fit the intercept (unpenalised); False fits through the origin.
    precompute : bool or array-like of shape (n_features, n_features), default=False
        Whether to work from the Gram matrix ``X^T X``. The descent also takes it on its
        own when X has more samples than features, where it is cheaper; both forms reach
        the same coefficients. A given array asks for the Gram form, which is computed
        from X (and its means) as the fit needs it. Sparse X (csr read as csc) is
        descended by its compressed columns, centred implicitly, whatever this says;
        float32 X with more samples than features takes the Gram form, formed in one
        pass over X where it lies.
    copy_X : bool, default=True
        Accepted for scikit-learn compatibility: X is never modified either way.
    max_iter : int, default=1000
        Cap on the coordinate-descent sweeps over the features.
    tol : float, default=1e-4
        Bound on the duality gap, relative to ``||y - mean(y)||^2`` (``||y||^2`` without
        intercept): after a sweep whose largest coefficient step falls below ``tol``
        times the largest coefficient, the gap is computed, and the descent stops once
        it is below ``tol * ||y||^2 / n_samples`` in the objective's units. A fit that
        reaches ``max_iter`` first warns with ``ConvergenceWarning``.
    warm_start : bool, default=False
        Start from the previous fit's ``coef_`` (when its shape fits).
    positive : bool, default=False
        Force the weights to be >= 0.
    random_state : int, RandomState instance or None, default=None
        Seeds the coordinate order when ``selection="random"``.
    selection : {"cyclic", "random"}, default="cyclic"
        Visit the features in order, or draw a random feature at each step.
    solver : {"cd", "fista", "admm"}, default="cd"
        "cd" descends from zeros (or ``coef_`` with ``warm_start``); "fista" (accelerated
        proximal gradient) and "admm" (alternating direction method of multipliers) run
        first, with ``tol`` as their step bound, and coordinate descent continues from
        their weights until the duality gap is below the bound.
    admm_rho : float, default=1.0
        Penalty parameter of "admm", > 0.
"""

_CD_ATTRIBUTES = """    coef_ : ndarray of shape (n_features,) or (n_targets, n_features)
        Weights.
    intercept_ : numpy.float64 or ndarray of shape (n_targets,)
        Intercept (not penalised; 0.0 without one).
    sparse_coef_ : scipy.sparse.csr_matrix of shape (1, n_features) or \
(n_targets, n_features)
        ``coef_`` as a sparse matrix.
    dual_gap_ : numpy.float64 or ndarray of shape (n_targets,)
        Duality gap at the end of the descent, in the units of the objective.
    n_iter_ : int or list of int
        Coordinate-descent sweeps run (per target).
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.
"""


def _descent_sections(cls):
    """Completes a coordinate-descent regressor's docstring: the settings and attributes
    every such regressor shares are inserted before its Examples, after its own
    parameters."""
    head, examples = cls.__doc__.split("\n    Examples\n", 1)
    cls.__doc__ = (head.rstrip() + "\n" + _CD_PARAMETERS + "\n    Attributes\n    ----------\n"
                   + _CD_ATTRIBUTES + "\n    Examples\n" + examples)
    return cls


@_descent_sections
class Lasso(_CoordinateDescentRegressor):
    """Least squares with an L1 penalty on the weights.

    Minimises ``(1 / (2 n_samples)) ||y - X w - b||^2 + alpha * ||w||_1``, the objective
    of :class:`sklearn.linear_model.Lasso`, by coordinate descent.

    Parameters
    ----------
    alpha : float, default=1.0
        Penalty strength, >= 0.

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

    def __init__(self, alpha=1.0, *, fit_intercept=True, precompute=False, copy_X=True,
                 max_iter=1000, tol=1e-4, warm_start=False, positive=False, random_state=None,
                 selection="cyclic", solver="cd", admm_rho=1.0):
        self.alpha = alpha
        self.fit_intercept = fit_intercept
        self.precompute = precompute
        self.copy_X = copy_X
        self.max_iter = max_iter
        self.tol = tol
        self.warm_start = warm_start
        self.positive = positive
        self.random_state = random_state
        self.selection = selection
        self.solver = solver
        self.admm_rho = admm_rho

    def _new_native(self, n_samples):
        # The native loss is a sum over samples, scikit-learn's a mean: scale by n.
        return package_module.LassoRegression(
            float(self.alpha) * n_samples,
            int(self.max_iter),
            native_tol(self.tol),
            native_enum(package_module.LassoSolverMode, _SPARSE_SOLVERS.get(self.solver, "FISTA")),
            float(self.admm_rho),
            False,
        )


@_descent_sections
class ElasticNet(_CoordinateDescentRegressor):
    """Least squares with a combined L1 and L2 penalty on the weights.

    Minimises ``(1 / (2 n_samples)) ||y - X w - b||^2 + alpha * l1_ratio * ||w||_1
    + 0.5 * alpha * (1 - l1_ratio) * ||w||^2``, the objective of
    :class:`sklearn.linear_model.ElasticNet`, by coordinate descent.

    Parameters
    ----------
    alpha : float, default=1.0
        Penalty strength, >= 0.
    l1_ratio : float, default=0.5
        Share of the L1 penalty, in [0, 1].

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.linear_model import ElasticNet
    >>> X, y = load_diabetes(return_X_y=True)
    >>> ElasticNet(alpha=0.01, l1_ratio=0.7).fit(X, y).coef_.shape
    (10,)
    """

    # The native first-order solvers' L2 term also reaches the intercept; on centred data
    # it has no effect.
    _center_data = True

    _parameter_constraints: dict = {
        "alpha": [Interval(Real, 0, None, closed="left")],
        "l1_ratio": [Interval(Real, 0, 1, closed="both")],
        **_SPARSE_SOLVER_CONSTRAINTS,
    }

    def __init__(self, alpha=1.0, *, l1_ratio=0.5, fit_intercept=True, precompute=False,
                 copy_X=True, max_iter=1000, tol=1e-4, warm_start=False, positive=False,
                 random_state=None, selection="cyclic", solver="cd", admm_rho=1.0):
        self.alpha = alpha
        self.l1_ratio = l1_ratio
        self.fit_intercept = fit_intercept
        self.precompute = precompute
        self.copy_X = copy_X
        self.max_iter = max_iter
        self.tol = tol
        self.warm_start = warm_start
        self.positive = positive
        self.random_state = random_state
        self.selection = selection
        self.solver = solver
        self.admm_rho = admm_rho

    def _l1_ratio(self):
        return float(self.l1_ratio)

    def _new_native(self, n_samples):
        scale = float(self.alpha) * n_samples
        return package_module.ElasticnetRegression(
            scale * self.l1_ratio,
            scale * (1.0 - self.l1_ratio),
            int(self.max_iter),
            native_tol(self.tol),
            native_enum(package_module.ElasticNetSolverMode,
                        _SPARSE_SOLVERS.get(self.solver, "FISTA")),
            float(self.admm_rho),
            False,
        )


class LogisticRegression(LogProbaMixin, ArrayModelMixin, ClassifierMixin, BaseEstimator):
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
    (for 'owlqn' and 'proximal-newton', of its pseudo-gradient, the least-norm
    subgradient; for 'fista', of its proximal gradient step).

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
    solver : {"lbfgs", "newton-cg", "owlqn", "fista", "proximal-newton", "sag", "saga", \
            "newton-cholesky"}, default="lbfgs"
        This package's own solvers are ``"lbfgs"`` (limited-memory BFGS) and
        ``"newton-cg"`` (truncated Newton with conjugate gradients) for the 'l2' and None
        penalties, and for every penalty ``"owlqn"`` (orthant-wise limited-memory
        quasi-Newton), ``"fista"`` (accelerated proximal gradient with backtracking and
        momentum restarts) and ``"proximal-newton"`` (Newton steps on the dense Hessian,
        each solving the quadratic model with the exact penalty by coordinate descent, so
        that coefficients land exactly on zero; for models of at most 256 coefficients,
        ``n_classes * (n_features + 1)`` or ``n_features + 1`` for two classes, "owlqn"
        for larger ones). scikit-learn's names whose solver minimises the same objective
        are accepted and run one of ours, reaching the same model: ``"sag"`` runs "lbfgs",
        ``"newton-cholesky"`` runs "newton-cg" and ``"saga"`` runs "proximal-newton".
        ``"liblinear"``, which penalises the intercept, fits another model and is refused,
        as is any other name (the error lists the accepted ones).
    history_size : int, default=10
        Number of correction pairs L-BFGS and OWL-QN keep.
    warm_start : bool, default=False
        Start the next fit from the current ``coef_`` and ``intercept_`` when their
        shapes fit the data; otherwise start from zeros.
    random_state : int, RandomState instance or None, default=None
        Accepted for compatibility; every solver here is deterministic and draws nothing.
    class_weight : dict, "balanced" or None, default=None
        Weights of the classes, multiplying each sample's loss (and its ``sample_weight``):
        a dict from label to weight (labels left out weigh 1), or "balanced",
        ``n_samples / (n_classes * count of the class)``, with counts and ``n_samples``
        summed over ``sample_weight`` when it is given.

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

    Notes
    -----
    X may be dense or a scipy.sparse matrix or array (csr or csc, other formats are
    converted), of float64 or float32, and is read where it lies: sparse X is never made
    dense, float32 X never copied to float64 (the sums of the loss are taken in float64).
    A fit on float32 X gives float32 ``coef_`` and ``intercept_``, as scikit-learn does, and
    its outputs are float32 on float32 X.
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
        "class_weight": [dict, StrOptions({"balanced"}), None],
    }

    def __init__(self, penalty="l2", *, C=1.0, l1_ratio=None, fit_intercept=True, tol=1e-4,
                 max_iter=100, solver="lbfgs", history_size=10, warm_start=False,
                 random_state=None, class_weight=None):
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
        self.class_weight = class_weight

    def fit(self, X, y, sample_weight=None):
        """Fit the model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,)
            Class labels of any kind (strings, 0/1, -1/+1, any integers).
        sample_weight : array-like of shape (n_samples,) or float, default=None
            Weight of each sample's loss (finite, not negative, not all zero); integer
            weights fit the model of the data with each sample repeated that many times.
            ``C`` scales the weighted sum of the losses, as in scikit-learn.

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
            X, y = validate_data(self, X, y, accept_sparse=COMPRESSED,
                                 dtype=[np.float64, np.float32])
            if is_sparse(X):
                X = canonical(X)
            sample_weight = check_sample_weight(sample_weight, X.shape[0])
            classes, indices = encode_labels(y)
            require_two_classes(classes)
            require_class_scores_fit(X.shape[0], len(classes))
            weights = per_sample_weights(sample_weight, self.class_weight, classes, indices)
            # The penalty is relative to the summed weights, as the loss is.
            total = X.shape[0] if weights is None else float(weights.sum())
            if not total > 0:
                raise ValueError("The sample weights times the class weights are all zero: "
                                 "there is nothing to fit")
            n_scores = 1 if len(classes) == 2 else len(classes)
            l2, l1 = penalty_strengths(self.penalty, self.C, self.l1_ratio, total)
            rows, n_iter, converged = package_module.fit_logistic(
                X, indices.astype(np.float64), n_scores, bool(self.fit_intercept), l2, l1,
                NATIVE_SOLVERS[native_solver(self.solver)], float(self.tol),
                int(self.max_iter), int(self.history_size), self._start(n_scores, X.shape[1]),
                weights,
            )
            m = X.shape[1]
            # float32 data gives float32 coefficients, as in scikit-learn.
            dtype = X.dtype
            self.classes_ = classes
            self.coef_ = np.ascontiguousarray(rows[:, :m], dtype=dtype)
            self.intercept_ = (np.ascontiguousarray(rows[:, m], dtype=dtype)
                               if self.fit_intercept else np.zeros(n_scores, dtype=dtype))
            self.n_iter_ = np.array([n_iter], dtype=np.int32)
            if not converged:
                warnings.warn(
                    f"LogisticRegression: the {self.solver} solver stopped at max_iter="
                    f"{self.max_iter} before reaching tol={self.tol}; increase max_iter or "
                    "scale the data.", ConvergenceWarning)
        return self

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.sparse = True
        return tags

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

    def _outputs(self, X, native):
        """native(X, coef_, intercept_) on X checked against the fit. The native pass
        checks X's values for NaN and infinity itself, chunk by chunk while they are in
        cache, and answers None when it finds one: scikit-learn's check then says what is
        wrong in its own words."""
        check_is_fitted(self)
        # Sparse values are checked here, in one pass over the stored ones; dense ones by
        # the native pass.
        checked = validate_data(self, X, reset=False, accept_sparse=COMPRESSED,
                                dtype=[np.float64, np.float32], check_finite=is_sparse(X))
        if is_sparse(checked):
            checked = canonical(checked)
        outputs = native(checked, self.coef_, self.intercept_)
        if outputs is None:
            validate_data(self, X, reset=False, accept_sparse=COMPRESSED)
            raise ValueError("Input X contains NaN or infinity.")  # pragma: no cover
        # Outputs in the type of X times coef_: float32 for both float32, as in scikit-learn.
        dtype = np.result_type(checked.dtype, np.asarray(self.coef_).dtype)
        return outputs if dtype == outputs.dtype else outputs.astype(dtype)

    def decision_function(self, X):
        """Linear scores ``X @ coef_.T + intercept_``.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        scores : ndarray of shape (n_samples,) or (n_samples, n_classes)
            For two classes, positive scores favour ``classes_[1]``.
        """
        scores = self._outputs(X, package_module.linear_class_scores)
        return scores.ravel() if scores.shape[1] == 1 else scores

    def predict(self, X):
        """Predict class labels.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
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
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes)
            Columns follow ``classes_``; each row sums to 1.
        """
        return self._outputs(X, package_module.linear_class_proba)
