"""Linear models over dask data: least squares and ridge from the blocks' normal
equations, logistic regression with the native minimizers on the client and the loss,
gradient and Hessian products summed over the blocks on the workers."""
from __future__ import annotations

import warnings
from typing import List

import numpy as np
from sklearn.exceptions import ConvergenceWarning

from .. import linear_model as local
from .._logistic import SMOOTH_SOLVERS, check_solver_penalty, native_solver, penalty_strengths
from .._sparse import canonical, is_sparse
from .._base import (
    encode_labels,
    package_module,
    require_class_scores_fit,
    require_two_classes,
)
from .._regression import DTYPES, reads_in_place
from .._sparse import canonical, is_sparse
from .._weights import class_weights
from ._base import DaskEstimatorMixin, lazy_method, sibling_docstring, validated_block
from ._blocks import blocks, check_weight_block, map_rows, run_per_block, shipped_model
from .decomposition import combine_moments

__all__ = ["LinearRegression", "LogisticRegression", "Ridge"]

partition = package_module.partition


def _cross_products_block(X, y, local_estimator, n_features, n_targets):
    return _weighted_cross_products_block(X, y, None, local_estimator, n_features, n_targets)


def _weighted_cross_products_block(X, y, weights, local_estimator, n_features, n_targets):
    d = n_features + n_targets
    if np.shape(X)[0] == 0:
        return 0, np.zeros(d), np.zeros((d, d))
    X, y = validated_block(local_estimator, X, y, n_features, y_numeric=True,
                           multi_output=True, dtype=DTYPES)
    if weights is not None:
        weights = check_weight_block(weights)
    Y = y.reshape(len(y), -1)
    if not reads_in_place(X):
        return partition.centred_cross_products(X, Y, weights)
    # A sparse or float32 block, read where it lies and centred implicitly.
    total = float(len(Y)) if weights is None else float(weights.sum())
    if not total > 0:
        return 0, np.zeros(d), np.zeros((d, d))
    y_mean = Y.mean(axis=0) if weights is None else (weights @ Y) / total
    Yc = np.ascontiguousarray(Y - y_mean)
    if is_sparse(X):
        X = canonical(X).tocsr()
    G, Q, x_mean = package_module.centred_products(X, Yc, True, weights)
    WYc = Yc if weights is None else Yc * weights[:, None]
    scatter = np.block([[G, Q], [Q.T, WYc.T @ Yc]])
    count = len(Y) if weights is None else total
    return count, np.concatenate([x_mean, y_mean]), scatter


def _no_weight_left(total) -> None:
    """The in-memory check's error when the summed weights of every block are zero."""
    if not total > 0:
        raise ValueError("Sample weights must contain at least one non-zero number.")


def _sum_in_order(parts: List[np.ndarray]) -> np.ndarray:
    total = np.array(parts[0], dtype=np.float64, copy=True)
    for part in parts[1:]:
        total += part
    return total


class _CrossProductsMixin(DaskEstimatorMixin):
    _lazy_methods = {"predict": ()}
    predict = lazy_method("predict")
    _dask_multi_output = True
    _dask_float32 = True

    def _lazy(self, method, X):
        # One column of predictions per target for a 2-D y.
        tail = (self.coef_.shape[0],) if np.ndim(self.coef_) == 2 else ()
        dtype = np.result_type(X.dtype, np.asarray(self.coef_).dtype)
        return map_rows(self._shippable(), method, X, tail, dtype)

    def _fit_dask(self, X, y, sample_weight=None):
        m = int(X.shape[1])
        t = 1 if y.ndim == 1 else int(y.shape[1])
        # Checked before any block is read: an alpha per target, the solver with positive.
        self._direct_settings(t)
        extra = (shipped_model(self._local()), m, t)
        if sample_weight is None:
            parts = run_per_block(_cross_products_block, X, y, extra=extra)
        else:
            # Each block's weighted means and weighted centred products; the weights'
            # totals stand for the counts when the blocks are combined.
            parts = run_per_block(_weighted_cross_products_block, X, y, sample_weight,
                                  extra=extra)
            _no_weight_left(sum(p[0] for p in parts))
        count, mean, scatter = combine_moments(parts)
        if not self.fit_intercept:
            # The products about zero in place of the means.
            scatter = scatter + count * np.outer(mean, mean)
        G = np.ascontiguousarray(scatter[:m, :m])
        Q = np.ascontiguousarray(scatter[:m, m:])
        yy = np.diag(scatter[m:, m:]).copy()
        coef = np.asarray(self._solve_products(G, Q, yy), dtype=np.float64)
        if self.fit_intercept:
            intercept = mean[m:] - coef @ mean[:m]
        else:
            intercept = np.zeros(t)
        self._publish_weights(coef, intercept, y.ndim == 1)
        self._keep_dtype(X.dtype)


@sibling_docstring(local.LinearRegression, examples="""
        >>> import dask.array as da
        >>> from tessark.dask import LinearRegression
        >>> X = da.random.random((1000, 3), chunks=(250, 3))
        >>> y = X @ da.from_array([1.0, 2.0, 3.0]) + 4.0
        >>> round(float(LinearRegression().fit(X, y).intercept_), 6)
        4.0
        """)
class LinearRegression(_CrossProductsMixin, local.LinearRegression):
    """Ordinary least squares on in-memory or dask data.

    On dask input each block of rows reduces to its column means and the cross products
    of its centred rows of X and y (one column per target) on the worker that holds it;
    the client combines them in block order and solves as the in-memory fit does from
    its products, whatever ``solver`` says: the minimum-norm weights where the problem is
    underdetermined, coordinate descent from the products with ``positive``. With
    ``sample_weight`` (a dask array split like X), each block gives its weighted means and
    weighted products instead. The coefficients equal the in-memory fit's up to rounding.
    In-memory input is fitted as by :class:`tessark.linear_model.LinearRegression`.
    """


@sibling_docstring(local.Ridge)
class Ridge(_CrossProductsMixin, local.Ridge):
    """Ridge regression on in-memory or dask data, from the blocks' cross products.

    Minimises ``||y - X w - b||^2 + alpha * ||w||^2`` (the intercept unpenalised), as
    :class:`tessark.linear_model.Ridge` does, which fits in-memory input; ``alpha`` per
    target, several targets, ``positive`` and ``sample_weight`` (a dask array split like
    X) are honoured on dask input too.
    """


# --- logistic regression ----------------------------------------------------------------


def _labelled_block(local_estimator, X, y, n_features, classes, weights=None,
                    per_class=None):
    """The block's checked features, as they are, each sample's class index and each
    sample's weight (its sample weight times its class's weight; None for neither)."""
    if np.shape(X)[0] == 0:
        return np.empty((0, n_features)), np.empty(0), None
    X, y = validated_block(local_estimator, X, y, n_features)
    if is_sparse(X):
        X = canonical(X)
    indices = np.searchsorted(classes, y)
    if weights is not None:
        weights = check_weight_block(weights)
    if per_class is not None:
        weights = per_class[indices] if weights is None else per_class[indices] * weights
    return X, indices.astype(np.float64), weights


def _column_sums_block(X, y, local_estimator, n_features, count=False):
    return _weighted_column_sums_block(X, y, None, local_estimator, n_features, count)


def _weighted_column_sums_block(X, y, weights, local_estimator, n_features, count=True):
    """The block's labels and, when asked, each label's count (its summed weight with
    sample weights): what the class weights and the weights' total need."""
    if np.shape(X)[0] == 0:
        # The labels of an empty block keep y's type, so they join the others' unchanged.
        return np.unique(np.asarray(y)), np.zeros(0)
    X, y = validated_block(local_estimator, X, y, n_features)
    labels = np.unique(y)
    if not count:
        return labels, None
    if weights is not None:
        weights = check_weight_block(weights)
    counts = np.bincount(np.searchsorted(labels, y), weights=weights, minlength=len(labels))
    return labels, counts


def _loss_block(data, theta, n_scores, fit_intercept):
    X, indices, weights = data
    if X.shape[0] == 0:
        return 0.0, np.zeros_like(theta)
    return partition.class_log_loss_gradient(X, indices, theta, n_scores, fit_intercept,
                                             weights)


def _hessian_block(data, theta, v, n_scores, fit_intercept):
    X, indices, weights = data
    if X.shape[0] == 0:
        return np.zeros_like(theta)
    return partition.class_log_hessian_vector(X, indices, theta, v, n_scores, fit_intercept,
                                              weights)


@sibling_docstring(local.LogisticRegression)
class LogisticRegression(DaskEstimatorMixin, local.LogisticRegression):
    """Logistic regression on in-memory or dask data.

    On dask input the client runs the same minimizer as the in-memory fit (L-BFGS or
    Newton-CG) on the same objective (binomial or multinomial, the intercepts
    unpenalised); at each point it asks every block for its summed loss and gradient
    (and, for Newton-CG, Hessian-vector products), computed natively on the workers,
    and adds them in block order. The checked blocks are kept in the workers' memory
    for the fit. With ``sample_weight`` (a dask array split like X) or ``class_weight``,
    every block's losses are weighted, and the weights' total, summed over the blocks,
    stands for n_samples. The objective equals the in-memory fit's up to rounding. Dask
    input takes the 'l2' and None penalties ('lbfgs', 'newton-cg' and the names that run
    them); 'l1' and 'elasticnet' are fitted on in-memory input only. Blocks may be
    scipy.sparse matrices (csr or csc) or float32 arrays, read where they lie on the
    workers; float32 X gives float32 ``coef_`` and ``intercept_``. In-memory input is
    fitted as by :class:`tessark.linear_model.LogisticRegression`.
    """

    _lazy_methods = {"predict": (), "predict_proba": "classes_"}
    _dask_float32 = True
    predict = lazy_method("predict")
    predict_proba = lazy_method("predict_proba")

    def _lazy_dtype(self, method):
        return self.classes_.dtype if method == "predict" else np.asarray(self.coef_).dtype

    def _fit_dask(self, X, y, sample_weight=None):
        import dask

        check_solver_penalty(self.solver, self.penalty, self.l1_ratio)
        solver = native_solver(self.solver)
        if solver not in SMOOTH_SOLVERS:
            raise ValueError(
                "tessark.dask.LogisticRegression fits dask input with the 'l2' or None "
                f"penalty by 'lbfgs' or 'newton-cg'; got solver={self.solver!r}"
            )
        m = int(X.shape[1])
        n = int(X.shape[0])
        checker = shipped_model(self._local())
        if sample_weight is None:
            sums = run_per_block(_column_sums_block, X, y,
                                 extra=(checker, m, self.class_weight is not None))
        else:
            sums = run_per_block(_weighted_column_sums_block, X, y, sample_weight,
                                 extra=(checker, m))
        classes, _ = encode_labels(np.concatenate([s[0] for s in sums]))
        require_two_classes(classes)
        require_class_scores_fit(n, len(classes))
        # Each class's count (summed weight): the class weights and the total need it.
        counts = np.zeros(len(classes))
        for labels, label_counts in sums:
            if label_counts is not None:
                np.add.at(counts, np.searchsorted(classes, labels), label_counts)
        per_class = None
        total = n
        if self.class_weight is not None:
            # class_weights reads one sample per class carrying that class's count.
            per_class = class_weights(self.class_weight, classes, np.arange(len(classes)),
                                      counts)
            total = float(per_class @ counts)
        elif sample_weight is not None:
            total = float(counts.sum())
        if sample_weight is not None or per_class is not None:
            _no_weight_left(total)
        n_scores = 1 if len(classes) == 2 else len(classes)
        fit_intercept = bool(self.fit_intercept)
        ld = m + (1 if fit_intercept else 0)
        weights = np.tile(np.arange(ld) < m, n_scores)
        l2, _ = penalty_strengths(self.penalty, self.C, self.l1_ratio, total)
        scale = 1.0 / (total if total > 0 else 1)

        call = dask.delayed(_labelled_block, pure=False)
        weight_parts = (blocks(sample_weight) if sample_weight is not None
                        else [None] * len(blocks(X)))
        data = [call(checker, xb, yb, m, classes, wb, per_class)
                for xb, yb, wb in zip(blocks(X), blocks(y), weight_parts)]
        data = list(dask.persist(*data))
        loss_call = dask.delayed(_loss_block, pure=False)
        hess_call = dask.delayed(_hessian_block, pure=False)

        def objective(theta):
            parts = dask.compute(*[loss_call(d, theta, n_scores, fit_intercept) for d in data])
            w = theta[weights]
            value = scale * sum(p[0] for p in parts) + 0.5 * l2 * float(w @ w)
            grad = scale * _sum_in_order([p[1] for p in parts]) + l2 * weights * theta
            return value, grad

        def hessian(theta, v):
            parts = dask.compute(
                *[hess_call(d, theta, v, n_scores, fit_intercept) for d in data])
            return scale * _sum_in_order(list(parts)) + l2 * weights * v

        try:
            start = self._start(n_scores, m)
            x0 = np.zeros(n_scores * ld) if start is None else start.ravel()
            if solver == "lbfgs":
                theta, _, iterations = partition.minimize_lbfgs(
                    x0, objective, int(self.max_iter), float(self.tol), int(self.history_size))
            else:
                theta, _, iterations = partition.minimize_newton(
                    x0, objective, hessian, int(self.max_iter), float(self.tol))
        finally:
            del data
        rows = np.asarray(theta, dtype=np.float64).reshape(n_scores, ld)
        # float32 blocks give float32 coefficients, as the in-memory fit does.
        dtype = np.float32 if X.dtype == np.float32 else np.float64
        self.classes_ = classes
        self.coef_ = np.ascontiguousarray(rows[:, :m], dtype=dtype)
        self.intercept_ = (np.ascontiguousarray(rows[:, m], dtype=dtype) if fit_intercept
                           else np.zeros(n_scores, dtype=dtype))
        self.n_iter_ = np.array([iterations], dtype=np.int32)
        if iterations >= int(self.max_iter):
            warnings.warn(
                f"LogisticRegression: the {self.solver} solver stopped at max_iter="
                f"{self.max_iter}; increase max_iter or scale the data.", ConvergenceWarning)
