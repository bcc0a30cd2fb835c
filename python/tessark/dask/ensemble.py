"""Random forests over a cluster: the whole training set is sent to the workers once, and
each worker grows a contiguous group of the forest's trees with exactly the bootstrap
draws and feature subsets those trees get in the in-memory fit."""
from __future__ import annotations

from numbers import Integral

import numpy as np
from sklearn.utils._param_validation import Interval

from .. import ensemble as local
from .._base import INT32_MAX, encode_labels
from .._tree_input import ACCEPTED, tree_input
from ._base import DaskEstimatorMixin, lazy_method, sibling_docstring
from ._blocks import check_weight_block, is_dask, run_per_block, weight_blocks

__all__ = ["RandomForestClassifier", "RandomForestRegressor"]

def _grow_group(estimator, X, indices, first, last, weights=None):
    forest = estimator._weighted_native(X.shape + (1,), None, weights)
    forest.fit_tree_range(X, indices, first, last)
    return forest.get_state()["trees"]


def _worker_threads() -> int:
    try:
        from distributed import get_client

        return max(1, sum(get_client().nthreads().values()))
    except (ImportError, ValueError):
        import os

        return os.cpu_count() or 1


#: Fits of the trees on the cluster before a lost worker's error reaches the caller.
_ATTEMPTS = 3


def _lost_worker_errors():
    """The errors a computation ends with when a worker it depended on died."""
    from concurrent.futures import CancelledError

    try:
        from distributed.scheduler import KilledWorker
    except ImportError:
        return (CancelledError,)
    return (CancelledError, KilledWorker)


def _put(value):
    """The value on the cluster once (scattered when a distributed client is active).
    Scattered data cannot be recomputed: it is lost with the worker that holds it."""
    try:
        from distributed import get_client

        return get_client().scatter(value, broadcast=False)
    except (ImportError, ValueError):
        from ._blocks import shared

        return shared(value)


def _gathered(forest, X, y):
    """X, y and the checked sample weights (or None) of a dask fit, gathered on the client:
    every tree reads all the rows. Settings that need the whole forest in one place are
    refused first."""
    import dask

    for name in ("oob_score", "warm_start"):
        if getattr(forest, name):
            raise ValueError(
                f"{name} is not available on dask input: each task grows only its own "
                "trees; fit in-memory arrays instead"
            )
    weights = weight_blocks(forest.__dict__.get("_pending_weight"), X)
    if weights is not None:
        weights = np.concatenate(run_per_block(check_weight_block, weights))
    X, y = dask.compute(X, y)
    return X, y, weights


def _grow_in_groups(grow_group, checker, X, targets, weights, bounds, extra):
    """The trees bounds[g] .. bounds[g + 1] of every group g, grown on the workers by
    grow_group(checker, X, targets, first, last, *extra, weights), in tree order."""
    import dask

    grow = dask.delayed(grow_group, pure=False)
    groups = len(bounds) - 1
    for attempt in range(_ATTEMPTS):
        X_remote, y_remote = _put(X), _put(targets)
        w_remote = None if weights is None else _put(weights)
        tasks = [grow(checker, X_remote, y_remote, bounds[g], bounds[g + 1], *extra, w_remote)
                 for g in range(groups)]
        try:
            grown = dask.compute(*tasks)
            break
        except _lost_worker_errors():
            # The data a lost worker held is gone with it, and the tasks that needed it
            # with them. The client still holds the data: send it again and regrow the
            # forest (every tree's draws are fixed, so the trees are the same).
            if attempt == _ATTEMPTS - 1:
                raise
    return [tree for group in grown for tree in group]


@sibling_docstring(local.RandomForestClassifier, parameters="""
        n_groups : int or None, default=None
            Number of tasks the trees are split into (at most one per tree); None takes the
            number of worker threads.
        """)
class RandomForestClassifier(DaskEstimatorMixin, local.RandomForestClassifier):
    """A random forest whose trees are grown in groups on the workers of a cluster.

    The training data must fit in one worker's memory: dask input is gathered, checked
    on the client and sent to the cluster once; every task grows a contiguous range of
    the trees. With an integer ``random_state`` the forest is the in-memory fit's, tree
    for tree; with None a seed is drawn once for the whole forest. In-memory input is
    fitted on the client's threads as by
    :class:`tessark.ensemble.RandomForestClassifier`. On dask input ``oob_score`` and
    ``warm_start`` are refused (ValueError): each task sees only its own trees; so is a y
    with several columns (the in-memory fit takes it). ``sample_weight`` may be a dask
    array: its blocks are checked where they are, then gathered with X; the forest is the
    in-memory fit's on the same weights.
    """

    _parameter_constraints: dict = {
        **local.RandomForestClassifier._parameter_constraints,
        # More groups than trees is as many groups as trees.
        "n_groups": [Interval(Integral, 1, None, closed="left"), None],
    }

    _lazy_methods = {"predict": (), "predict_proba": "classes_"}
    predict = lazy_method("predict")
    predict_proba = lazy_method("predict_proba")

    def __init__(self, n_estimators=100, *, criterion="gini", max_depth=None,
                 min_samples_split=2, min_samples_leaf=1, min_weight_fraction_leaf=0.0,
                 max_features="sqrt", max_leaf_nodes=None, min_impurity_decrease=0.0,
                 bootstrap=True, oob_score=False, n_jobs=None, random_state=None,
                 warm_start=False, class_weight=None, max_bins=255, ccp_alpha=0.0,
                 max_samples=None, n_groups=None):
        super().__init__(
            n_estimators, criterion=criterion, max_depth=max_depth,
            min_samples_split=min_samples_split, min_samples_leaf=min_samples_leaf,
            min_weight_fraction_leaf=min_weight_fraction_leaf, max_features=max_features,
            max_leaf_nodes=max_leaf_nodes, min_impurity_decrease=min_impurity_decrease,
            bootstrap=bootstrap, oob_score=oob_score, n_jobs=n_jobs,
            random_state=random_state, warm_start=warm_start, class_weight=class_weight,
            max_bins=max_bins,
            ccp_alpha=ccp_alpha, max_samples=max_samples)
        self.n_groups = n_groups

    def fit(self, X, y=None, sample_weight=None):
        """Fit on in-memory data, or on dask data across the active scheduler.

        Parameters
        ----------
        X : {array-like, sparse matrix}, dask array or dask DataFrame of shape \
(n_samples, n_features)
            Training data; a dask array's blocks may be scipy.sparse (csr or csc) or
            float32, gathered on the client as they are.
        y : array-like, dask array or dask Series of shape (n_samples,)
            Class labels.
        sample_weight : array-like or dask array of shape (n_samples,), default=None
            Weight of each sample, as in the in-memory fit; a dask array is read block
            by block of X's rows.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        if not (is_dask(X) or is_dask(y)):
            if is_dask(sample_weight):
                sample_weight = sample_weight.compute()
            return local.RandomForestClassifier.fit(self, X, y, sample_weight=sample_weight)
        self._pending_weight = sample_weight
        try:
            return super().fit(X, y)
        finally:
            self.__dict__.pop("_pending_weight", None)

    def _lazy_dtype(self, method):
        return self.classes_.dtype if method == "predict" else np.float64

    def _fit_dask(self, X, y):
        from .._base import validate_data

        checker = self._local()
        X, y, weights = _gathered(self, X, y)
        X, y = validate_data(checker, X, y, **ACCEPTED)
        X = tree_input(X)
        classes, indices = encode_labels(y)
        weights = checker._sample_weights(weights, [classes], indices[:, None])
        if self.random_state is None:
            seed = int(np.random.default_rng().integers(INT32_MAX))
            checker.set_params(random_state=seed)
        grower = checker._weighted_native(X.shape + (1,), None, weights)
        T = int(self.n_estimators)
        groups = max(1, min(T, self.n_groups or _worker_threads()))
        bounds = [T * g // groups for g in range(groups + 1)]
        targets = indices.astype(np.float64)
        trees = _grow_in_groups(_grow_group, checker, X, targets, weights, bounds, ())
        self._native = self._native_from_learned(trees, X.shape[1], grower)
        self.classes_ = classes
        self.n_classes_ = len(classes)
        self.n_outputs_ = 1
        self._outputs = None
        self._after_fit()


def _grow_regression_group(estimator, X, targets, first, last, seed, weights=None):
    forest = estimator._new_native(X.shape[0], X.shape[1], seed)
    forest.fit(X, targets, weights, first=first, last=last)
    return forest.get_state()["trees"]


@sibling_docstring(local.RandomForestRegressor, parameters="""
        n_groups : int or None, default=None
            Number of tasks the trees are split into (at most one per tree); None takes the
            number of worker threads.
        """)
class RandomForestRegressor(DaskEstimatorMixin, local.RandomForestRegressor):
    """A regression forest whose trees are grown in groups on the workers of a cluster.

    The training data must fit in one worker's memory: dask input is gathered, checked
    on the client and sent to the cluster once; every task grows a contiguous range of
    the trees. With an integer ``random_state`` the forest is the in-memory fit's, tree
    for tree; with None a seed is drawn once for the whole forest. In-memory input is
    fitted on the client's threads as by :class:`tessark.ensemble.RandomForestRegressor`.
    On dask input ``oob_score`` and ``warm_start`` are refused (ValueError): each task
    sees only its own trees. ``sample_weight`` may be a dask array: its blocks are checked
    where they are, then gathered with X.
    """

    _parameter_constraints: dict = {
        **local.RandomForestRegressor._parameter_constraints,
        "n_groups": [Interval(Integral, 1, None, closed="left"), None],
    }

    _lazy_methods = {"predict": ()}
    predict = lazy_method("predict")

    def __init__(self, n_estimators=100, *, criterion="squared_error", max_depth=None,
                 min_samples_split=2, min_samples_leaf=1, min_weight_fraction_leaf=0.0,
                 max_features=1.0, max_leaf_nodes=None, min_impurity_decrease=0.0,
                 bootstrap=True, oob_score=False, n_jobs=None, random_state=None,
                 warm_start=False, max_bins=255, ccp_alpha=0.0, max_samples=None,
                 n_groups=None):
        super().__init__(
            n_estimators, criterion=criterion, max_depth=max_depth,
            min_samples_split=min_samples_split, min_samples_leaf=min_samples_leaf,
            min_weight_fraction_leaf=min_weight_fraction_leaf, max_features=max_features,
            max_leaf_nodes=max_leaf_nodes, min_impurity_decrease=min_impurity_decrease,
            bootstrap=bootstrap, oob_score=oob_score, n_jobs=n_jobs,
            random_state=random_state, warm_start=warm_start, max_bins=max_bins,
            ccp_alpha=ccp_alpha, max_samples=max_samples)
        self.n_groups = n_groups

    def fit(self, X, y=None, sample_weight=None):
        """Fit on in-memory data, or on dask data across the active scheduler.

        Parameters
        ----------
        X : {array-like, sparse matrix}, dask array or dask DataFrame of shape \
(n_samples, n_features)
            Training data; a dask array's blocks may be scipy.sparse (csr or csc) or
            float32, gathered on the client as they are.
        y : array-like, dask array or dask Series of shape (n_samples,) or \
(n_samples, n_outputs)
            Targets.
        sample_weight : array-like or dask array of shape (n_samples,), default=None
            Weight of each sample, as in the in-memory fit.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        if not (is_dask(X) or is_dask(y)):
            if is_dask(sample_weight):
                sample_weight = sample_weight.compute()
            return local.RandomForestRegressor.fit(self, X, y, sample_weight=sample_weight)
        self._pending_weight = sample_weight
        try:
            return super().fit(X, y)
        finally:
            self.__dict__.pop("_pending_weight", None)

    def _lazy_dtype(self, method):
        return np.float64

    def _fit_dask(self, X, y):
        from .._base import validate_data
        from .._trees import check_poisson_targets, draw_forest_seed
        from .._weights import check_sample_weight

        checker = self._local()
        X, y, weights = _gathered(self, X, y)
        X, y = validate_data(checker, X, y, check_finite="allow-nan", multi_output=True,
                             y_numeric=True, **ACCEPTED)
        X = tree_input(X)
        y = np.asarray(y, dtype=np.float64)
        targets = np.ascontiguousarray(y.reshape(y.shape[0], -1))
        weights = check_sample_weight(weights, X.shape[0])
        if checker.criterion == "poisson":
            check_poisson_targets(targets)
        seed = draw_forest_seed(self.random_state)
        T = int(self.n_estimators)
        groups = max(1, min(T, self.n_groups or _worker_threads()))
        bounds = [T * g // groups for g in range(groups + 1)]
        trees = _grow_in_groups(_grow_regression_group, checker, X, targets, weights, bounds,
                                (seed,))
        native = self._new_native_for_state()
        native.set_state({"fitted": True, "trees": trees})
        self._native = native
        self._forest_seed = seed
        self.n_outputs_ = targets.shape[1]
        self._after_fit(y)
