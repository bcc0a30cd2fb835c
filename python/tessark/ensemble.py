"""Ensembles: random forests."""
from __future__ import annotations

import numbers
import warnings

import numpy as np
from scipy.sparse import csr_matrix
from sklearn.metrics import accuracy_score, r2_score
from sklearn.utils.multiclass import type_of_target
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions

from ._base import (
    INT32_MAX,
    native_count,
    native_enum,
    native_seed,
    package_module,
    validate_data,
)
from ._trees import (
    REGRESSION_TREE_PARAMETER_CONSTRAINTS,
    TREE_PARAMETER_CONSTRAINTS,
    TreeClassifierBase,
    TreeRegressorBase,
    common_tree_settings,
    draw_forest_seed,
    regression_tree_settings,
)
from ._tree_input import ACCEPTED, by_row_blocks, paths_by_row_blocks
from ._tree_outputs import impurity_scale


def _same_classes(a, b) -> bool:
    """Equal classes: one array each, or the same number of outputs with equal arrays."""
    if isinstance(a, list) or isinstance(b, list):
        return (isinstance(a, list) and isinstance(b, list) and len(a) == len(b)
                and all(np.array_equal(x, y) for x, y in zip(a, b)))
    return np.array_equal(a, b)


def _listed(classes):
    """Classes as plain lists, for messages."""
    if isinstance(classes, list):
        return [c.tolist() for c in classes]
    return classes.tolist()
from .tree import DecisionTreeClassifier, DecisionTreeRegressor

__all__ = [
    "ExtraTreesClassifier",
    "ExtraTreesRegressor",
    "RandomForestClassifier",
    "RandomForestRegressor",
]


def _native_jobs(n_jobs) -> int:
    """``n_jobs`` as the native 32-bit thread count; None means every core."""
    if n_jobs is None:
        return -1
    return int(max(-INT32_MAX, min(n_jobs, INT32_MAX)))


#: The settings every forest adds to its trees'.
FOREST_PARAMETER_CONSTRAINTS: dict = {
    "n_estimators": [native_count(1)],
    "bootstrap": ["boolean"],
    "warm_start": ["boolean"],
    "oob_score": ["boolean", callable],
    "max_samples": [
        None,
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        Interval(numbers.Integral, 1, None, closed="left"),
    ],
    # scikit-learn's meaning: -1 every core, -2 all but one, ...; 0 means nothing.
    "n_jobs": [
        Interval(numbers.Integral, None, -1, closed="right"),
        Interval(numbers.Integral, 1, None, closed="left"),
        None,
    ],
}


class ForestMixin:
    """What the classification and regression forests share: each tree's sample size,
    the warm start's count of trees to add, leaves and paths in every tree, and the tree
    views rebuilt after unpickling. Subclasses give ``_tree_views()``."""

    #: Each candidate feature split at a random threshold (the extremely randomised
    #: trees) instead of its best one.
    _random_splits = False

    def _sample_size(self, n_samples: int) -> int:
        """Rows drawn for each tree, with scikit-learn's checks and messages."""
        if not self.bootstrap:
            if self.max_samples is not None:
                raise ValueError(
                    "`max_sample` cannot be set if `bootstrap=False`. Either switch to "
                    "`bootstrap=True` or set `max_sample=None`."
                )
            if self.oob_score:
                raise ValueError("Out of bag estimation only available if bootstrap=True")
            return n_samples
        if self.max_samples is None:
            return n_samples
        if isinstance(self.max_samples, numbers.Integral):
            return int(self.max_samples)
        return max(round(n_samples * self.max_samples), 1)

    def _trees_to_add(self) -> bool:
        """Whether a warm start adds trees to the fitted ones, with scikit-learn's error
        and warning."""
        kept = len(self.estimators_)
        if self.n_estimators < kept:
            raise ValueError(
                f"n_estimators={self.n_estimators} must be larger or equal to "
                f"len(estimators_)={kept} when warm_start==True"
            )
        if self.n_estimators == kept:
            warnings.warn(
                "Warm-start fitting without increasing n_estimators does not fit new trees.",
                UserWarning,
            )
            return False
        return True

    def __getstate__(self):
        state = super().__getstate__()
        state.pop("estimators_", None)  # views of the native trees, rebuilt on loading
        return state

    def __setstate__(self, state):
        super().__setstate__(state)
        if "_native" in self.__dict__:
            self.estimators_ = self._tree_views()

    def apply(self, X):
        """Index of the leaf each sample ends in, in every tree.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        X_leaves : ndarray of shape (n_samples, n_estimators)
            Column t holds the leaf indices of tree t.
        """
        X = self._validated(X)
        leaves = np.asarray(by_row_blocks(X, self._native.apply), dtype=np.intp)
        return leaves.reshape(X.shape[0], -1)

    def decision_path(self, X):
        """The nodes each sample passes in every tree.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        indicator : sparse matrix of shape (n_samples, n_nodes)
            CSR matrix whose entry (i, j) is 1 when sample i passes node j, the nodes of
            all trees side by side.
        n_nodes_ptr : ndarray of shape (n_estimators + 1,)
            The columns of tree t are ``n_nodes_ptr[t]`` to ``n_nodes_ptr[t + 1]``.
        """
        X = self._validated(X)
        indptr, indices, n_nodes_ptr = paths_by_row_blocks(X, self._native.decision_path)
        n_nodes_ptr = np.asarray(n_nodes_ptr, dtype=np.intp)
        data = np.ones(len(indices), dtype=np.intp)
        indicator = csr_matrix((data, indices, indptr), shape=(X.shape[0], n_nodes_ptr[-1]))
        return indicator, n_nodes_ptr


class RandomForestClassifier(ForestMixin, TreeClassifierBase):
    """Bagged classification trees, trained in parallel, predicting by mean class probability.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees.
    criterion : {"gini", "entropy", "log_loss"}, default="gini"
        Impurity measure.
    max_depth : int or None, default=None
        Depth limit of each tree; None grows until the leaves are pure or too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
    min_weight_fraction_leaf : float in [0, 0.5], default=0.0
        Least fraction of a tree's total weight in each of its leaves (a bootstrap's rows
        weigh the times they were drawn, times their ``sample_weight`` and
        ``class_weight``).
    max_features : int, float, {"sqrt", "log2"} or None, default="sqrt"
        Number of features examined at each node, drawn at random; None examines all.
    max_leaf_nodes : int or None, default=None
        Leaf budget of each tree (depth-first growth).
    min_impurity_decrease : float, default=0.0
        Least impurity decrease of an accepted split.
    bootstrap : bool, default=True
        Grow each tree on rows drawn with replacement; False grows every tree on all rows.
    oob_score : bool or callable, default=False
        Score the forest on the rows each tree did not draw (bootstrap only):
        accuracy, or ``oob_score(y_true, y_pred)`` when a callable.
    n_jobs : int or None, default=None
        Accepted for compatibility; the trees are always trained on every core.
    random_state : int, RandomState instance or None, default=None
        Seeds the bootstrap samples and the per-node feature draws; an int makes fits
        reproducible.
    warm_start : bool, default=False
        A fit of a fitted forest keeps its trees and adds trees up to ``n_estimators``:
        the trees a single fit with that many would have grown after them.
    max_bins : int, default=255
        Bins per feature of the split search. From 2 to 256, each feature's training
        values are cut once per fit into at most ``max_bins`` bins of about equal counts
        (one bin per distinct value when there are no more), shared by every node (and
        every tree of a forest), and splits fall halfway between neighbouring training
        values at the bins' edges; a node whose values all lie in one bin is searched on
        its values. Above 256, each node spreads ``max_bins`` equal-width bins over its own
        range instead.
    class_weight : {"balanced", "balanced_subsample"}, dict, list of dict or None, \
default=None
        Weights of the classes, multiplied into each sample's weight: a dict from label
        to weight (labels left out weigh 1), "balanced" for n_samples / (n_classes *
        count of the class) over the training samples, "balanced_subsample" for the same
        over each tree's bootstrap draws (as "balanced" without bootstrap), or None for 1
        everywhere. With several outputs, a list of one dict per output (or a preset),
        the outputs' weights multiplied together.
    ccp_alpha : float, default=0.0
        Minimal cost-complexity pruning of every tree after growth: the splits whose subtrees lower the
        weighted leaf impurity by at most this much per added leaf are pruned, weakest
        first; 0 prunes nothing.
    max_samples : int, float or None, default=None
        Rows drawn for each tree (bootstrap only): None draws n_samples, an int that
        many, a float in (0, 1] that fraction of n_samples (rounded, at least 1).

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,) or list of such arrays
        The distinct labels seen during fit, sorted (one array per output with several
        outputs).
    n_classes_ : int or list of int
        Number of classes (of each output).
    n_outputs_ : int
        Number of outputs: columns of y (1 for a y of one dimension).
    feature_importances_ : ndarray of shape (n_features,)
        Mean of the normalised impurity decreases of the trees that split (a tree that is
        a single leaf is left out, as in scikit-learn); sums to 1 unless no tree split.
    estimators_ : list of DecisionTreeClassifier
        The fitted trees. Each refers to the forest's own native tree, without a copy, and
        predicts, applies and exports (``tree_``) as a tree fitted alone does.
    oob_score_ : float
        Score of the out-of-bag prediction on the training labels (with ``oob_score``).
    oob_decision_function_ : ndarray of shape (n_samples, n_classes) or \
(n_samples, max(n_classes_), n_outputs)
        Each training row's mean class probabilities over the trees that did not draw it
        (with ``oob_score``; zeros for a row every tree drew); with several outputs, output
        j's in ``[:, :n_classes_[j], j]``.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.ensemble import RandomForestClassifier
    >>> X, y = load_iris(return_X_y=True)
    >>> RandomForestClassifier(n_estimators=20, random_state=0).fit(X, y).score(X, y) > 0.9
    True
    """

    _parameter_constraints: dict = {
        **TREE_PARAMETER_CONSTRAINTS,
        **FOREST_PARAMETER_CONSTRAINTS,
        "class_weight": [StrOptions({"balanced_subsample", "balanced"}), dict, list, None],
    }

    def __init__(
        self,
        n_estimators=100,
        *,
        criterion="gini",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        min_weight_fraction_leaf=0.0,
        max_features="sqrt",
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        bootstrap=True,
        oob_score=False,
        n_jobs=None,
        random_state=None,
        warm_start=False,
        class_weight=None,
        max_bins=255,
        ccp_alpha=0.0,
        max_samples=None,
    ):
        self.n_estimators = n_estimators
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.min_weight_fraction_leaf = min_weight_fraction_leaf
        self.max_features = max_features
        self.max_leaf_nodes = max_leaf_nodes
        self.min_impurity_decrease = min_impurity_decrease
        self.bootstrap = bootstrap
        self.oob_score = oob_score
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.warm_start = warm_start
        self.class_weight = class_weight
        self.max_bins = max_bins
        self.ccp_alpha = ccp_alpha
        self.max_samples = max_samples

    def _new_native(self, n_samples, n_features, outputs=1, seed=None, weighted=False):
        """An unfitted native forest; ``seed`` (a native seed) defaults to one drawn from
        ``random_state``; ``outputs`` is the number of outputs stacked in the rows;
        ``weighted`` for fits on sample weights (given with ``set_sample_weights``)."""
        sample_size = self._sample_size(n_samples)
        s = common_tree_settings(self, n_samples, n_features, sample_size, outputs, weighted)
        seed = native_seed(self.random_state) if seed is None else seed
        model = package_module.RandomForestClassification(
            int(self.n_estimators),
            s["max_depth"],
            s["min_samples_leaf"],
            s["min_samples_split"],
            s["min_impurity_decrease"],
            s["max_leaf_nodes"],
            s["max_bins"],
            s["criterion"],
            native_enum(package_module.SplitAlgorithm, "Standard"),
            s["max_features"],
            n_jobs=_native_jobs(self.n_jobs),
            random_seed=seed,
        )
        if seed >= 0:
            model.set_random_seed(seed)
        # A drawn feature that is constant over a node does not use up the node's draw, and
        # a node of one class is a leaf, as in scikit-learn's trees.
        model.set_package_search(True)
        # Split points are searched among bins cut once per fit at the training
        # quantiles (every distinct value its own bin when there are at most max_bins).
        model.set_binned_search(not self._random_splits)
        model.set_random_splits(self._random_splits)
        model.set_sampling(bool(self.bootstrap), sample_size, bool(self.oob_score))
        model.set_ccp_alpha(float(self.ccp_alpha) / impurity_scale(self.criterion, outputs))
        model.set_outputs(outputs)
        model.set_min_weight_fraction_leaf(float(self.min_weight_fraction_leaf))
        return model

    def _class_weight_in_python(self):
        # Balanced weights of each tree's own draws are counted natively; without
        # bootstrap every tree draws all rows, and they are those of "balanced".
        if self.class_weight == "balanced_subsample":
            return None if self.bootstrap else "balanced"
        return self.class_weight

    def _native_weights(self, weights, n_samples):
        """(the row weights handed to the native forest, or None; whether each tree
        multiplies in the balanced weights of its own draws)."""
        subsample = self.class_weight == "balanced_subsample" and bool(self.bootstrap)
        if subsample and weights is None:
            weights = np.ones(n_samples)
        return weights, subsample

    def _weighted_native(self, shape, seed, weights):
        """``_new_native`` for these rows with their weights (None: unweighted) set."""
        weights, subsample = self._native_weights(weights, shape[0])
        model = self._new_native(*shape, seed=seed, weighted=weights is not None)
        model.set_sample_weights(weights, subsample)
        return model

    def _grow(self, X, targets, classes, layout, weights=None):
        outputs = 1 if layout is None else layout.outputs
        shape = (X.shape[0] // outputs, X.shape[1], outputs)
        previous = self.__dict__.get("_native")
        if not (self.warm_start and previous is not None and "estimators_" in self.__dict__):
            seed = native_seed(self.random_state)
            if seed < 0 and self.warm_start:
                # Trees added later continue this forest's draws: they need its seed.
                seed = int(np.random.default_rng().integers(INT32_MAX))
            model = self._weighted_native(shape, seed, weights)
            model.fit_data(X, targets)
            self._forest_seed = seed
            return model
        if not self._trees_to_add():
            return None
        if not _same_classes(classes, self.classes_):
            raise ValueError(
                "warm_start adds trees for the classes of the previous fit "
                f"{_listed(self.classes_)}; y holds {_listed(classes)}"
            )
        model = self._weighted_native(shape, self._forest_seed, weights)
        model.extend(previous, X, targets)
        return model

    def _new_native_for_state(self):
        return package_module.RandomForestClassification(
            1, 1, 1, 2, 0.0, 2, 2, package_module.Criterion.Gini,
            package_module.SplitAlgorithm.Standard, 1
        )

    def _native_from_learned(self, trees, n_features: int, native=None):
        """A fitted native forest of these exported trees, for fits that grow the trees
        apart (the dask fit); ``native`` is the model to fill, a fresh one by default."""
        native = self._new_native_for_state() if native is None else native
        native.set_state({"fitted": True, "initialized": True, "n_features": int(n_features),
                          "trees": list(trees)})
        return native

    def _native_proba(self, X):
        return self._native.predict_proba(X)

    def _native_importances(self):
        return self._native.split_tree_importances()

    def _after_fit(self, y=None):
        self.estimators_ = self._tree_views()
        if self.oob_score and y is not None:
            self._set_oob_score(y)

    def _set_oob_score(self, y):
        fractions, counts = self._native.out_of_bag()
        decision = np.asarray(fractions, dtype=np.float64).reshape(len(counts), -1)
        layout = self.__dict__.get("_outputs")
        if layout is not None:
            self._set_oob_outputs(layout, decision, y)
            return
        missing = self.n_classes_ - decision.shape[1]
        if missing > 0:  # classes above the largest one the trees saw get no share
            decision = np.hstack([decision, np.zeros((decision.shape[0], missing))])
        if (np.asarray(counts) == 0).any():
            warnings.warn(
                "Some inputs do not have OOB scores. This probably means too few trees "
                "were used to compute any reliable OOB estimates.",
                UserWarning,
            )
        self.oob_decision_function_ = decision
        y_pred = self.classes_[np.argmax(decision, axis=1)]
        scorer = self.oob_score if callable(self.oob_score) else accuracy_score
        self.oob_score_ = scorer(y, y_pred)

    def _check_several_outputs(self, y):
        # scikit-learn's out-of-bag score of several outputs is the subset accuracy, which
        # only 0/1 outputs have; it refuses the others before growing, in these words.
        if self.oob_score and type_of_target(y) == "multiclass-multioutput":
            raise ValueError(
                "The type of target cannot be used to compute OOB estimates. Got "
                "multiclass-multioutput while only the following are supported: continuous, "
                "continuous-multioutput, binary, multiclass, multilabel-indicator."
            )

    def _set_oob_outputs(self, layout, stacked, indices):
        """Out-of-bag estimates with several outputs, as scikit-learn forms them: the
        decision function (n_samples, largest class count, n_outputs), each output's
        classes zero-padded, and the score of the class indices of highest fraction against
        the class indices of y (``indices``)."""
        n = indices.shape[0]
        parts = layout.split_fractions(stacked[:n])  # every copy of a row has its fractions
        decision = np.zeros((n, max(layout.sizes), layout.outputs))
        for j, part in enumerate(parts):
            decision[:, :part.shape[1], j] = part
        if not (decision.sum(axis=1) > 0).all():
            warnings.warn(
                "Some inputs do not have OOB scores. This probably means too few trees "
                "were used to compute any reliable OOB estimates.",
                UserWarning,
            )
        self.oob_decision_function_ = decision
        scorer = self.oob_score if callable(self.oob_score) else accuracy_score
        self.oob_score_ = scorer(indices, np.argmax(decision, axis=1))

    def _tree_views(self):
        """The forest's trees as fitted DecisionTreeClassifiers sharing its native trees."""
        params = {name: getattr(self, name) for name in (
            "criterion", "max_depth", "min_samples_split", "min_samples_leaf",
            "min_weight_fraction_leaf",
            "max_features", "max_leaf_nodes", "min_impurity_decrease", "max_bins",
            "ccp_alpha")}
        learned = {name: value for name, value in self.__dict__.items()
                   if name in ("classes_", "n_classes_", "n_outputs_", "_outputs",
                               "n_features_in_", "feature_names_in_")}
        views = []
        for t in range(self._native.n_fitted_trees()):
            tree = DecisionTreeClassifier(
                **params, splitter="random" if self._random_splits else "best")
            tree.__dict__.update(learned)
            tree._native = self._native.tree(t)
            views.append(tree)
        return views

    def predict(self, X):
        """Predict class labels: the class of highest mean probability over the trees.

        Averaging the trees' class fractions (soft voting, as scikit-learn's forest does)
        rather than counting each tree's majority class keeps what a leaf knows about its
        minority classes, and is a few thousandths more accurate on held-out data. Equal
        means go to the class that comes first in ``classes_``.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,) or (n_samples, n_outputs)
            Predicted labels, taken from ``classes_`` (column j from ``classes_[j]`` with
            several outputs).
        """
        if self.__dict__.get("_outputs") is not None:
            return super().predict(X)
        # The native pass refuses infinity itself (NaN follows each split), scanning each
        # block of X while it is in cache anyway, so the package does not scan X once more
        # beforehand.
        X = self._validated(X, check_finite=False)
        try:
            best = by_row_blocks(X, self._native.predict_mean_class)
        except ValueError:
            # scikit-learn's own words for a bad value
            validate_data(self, X, reset=False, check_finite="allow-nan", **ACCEPTED)
            raise
        return self.classes_[best]


class RandomForestRegressor(ForestMixin, TreeRegressorBase):
    """Bagged regression trees, trained in parallel, predicting the mean of the trees.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees.
    criterion : {"squared_error", "friedman_mse", "poisson", "absolute_error"}, \
default="squared_error"
        What each split lowers (see :class:`~tessark.tree.DecisionTreeRegressor`).
    max_depth : int or None, default=None
        Depth limit of each tree; None grows until the leaves are pure or too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
    min_weight_fraction_leaf : float in [0, 0.5], default=0.0
        Least fraction of a tree's total weight in each of its leaves (a bootstrap's rows
        weigh the times they were drawn, times their ``sample_weight``).
    max_features : int, float, {"sqrt", "log2"} or None, default=1.0
        Number of features examined at each node, drawn at random; 1.0 and None examine
        all.
    max_leaf_nodes : int or None, default=None
        Leaf budget of each tree (depth-first growth).
    min_impurity_decrease : float, default=0.0
        Least weighted impurity decrease of an accepted split.
    bootstrap : bool, default=True
        Grow each tree on rows drawn with replacement; False grows every tree on all rows.
    oob_score : bool or callable, default=False
        Score the forest on the rows each tree did not draw (bootstrap only): R², or
        ``oob_score(y_true, y_pred)`` when a callable.
    n_jobs : int or None, default=None
        Accepted for compatibility; the trees are always trained on every core.
    random_state : int, RandomState instance or None, default=None
        Seeds the bootstrap samples and the per-node feature draws; an int makes fits
        reproducible.
    warm_start : bool, default=False
        A fit of a fitted forest keeps its trees and adds trees up to ``n_estimators``:
        the trees a single fit with that many would have grown after them.
    max_bins : int, default=255
        Bins per feature of the split search (see
        :class:`~tessark.tree.DecisionTreeRegressor`); X is binned once for all trees.
    ccp_alpha : float, default=0.0
        Minimal cost-complexity pruning of every tree after growth; 0 prunes nothing.
    max_samples : int, float or None, default=None
        Rows drawn for each tree (bootstrap only): None draws n_samples, an int that
        many, a float in (0, 1] that fraction of n_samples (rounded, at least 1).

    Attributes
    ----------
    n_outputs_ : int
        Number of outputs: columns of y (1 for a y of one dimension).
    feature_importances_ : ndarray of shape (n_features,)
        Mean of the normalised impurity decreases of the trees that split.
    estimators_ : list of DecisionTreeRegressor
        The fitted trees, each sharing the forest's native tree.
    oob_score_ : float
        Score of the out-of-bag prediction (with ``oob_score``).
    oob_prediction_ : ndarray of shape (n_samples,) or (n_samples, n_outputs)
        Each training row's mean prediction over the trees that did not draw it (with
        ``oob_score``; zeros for a row every tree drew).
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.ensemble import RandomForestRegressor
    >>> X, y = load_diabetes(return_X_y=True)
    >>> RandomForestRegressor(n_estimators=20, random_state=0).fit(X, y).score(X, y) > 0.8
    True
    """

    _parameter_constraints: dict = {
        **REGRESSION_TREE_PARAMETER_CONSTRAINTS,
        **FOREST_PARAMETER_CONSTRAINTS,
    }

    def __init__(
        self,
        n_estimators=100,
        *,
        criterion="squared_error",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        min_weight_fraction_leaf=0.0,
        max_features=1.0,
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        bootstrap=True,
        oob_score=False,
        n_jobs=None,
        random_state=None,
        warm_start=False,
        max_bins=255,
        ccp_alpha=0.0,
        max_samples=None,
    ):
        self.n_estimators = n_estimators
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.min_weight_fraction_leaf = min_weight_fraction_leaf
        self.max_features = max_features
        self.max_leaf_nodes = max_leaf_nodes
        self.min_impurity_decrease = min_impurity_decrease
        self.bootstrap = bootstrap
        self.oob_score = oob_score
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.warm_start = warm_start
        self.max_bins = max_bins
        self.ccp_alpha = ccp_alpha
        self.max_samples = max_samples

    def _new_native(self, n_samples, n_features, seed):
        """An unfitted native forest whose draws follow from ``seed``."""
        sample_size = self._sample_size(n_samples)
        settings = regression_tree_settings(self, n_samples, n_features, self._random_splits)
        model = package_module.RegressionForest(settings, int(self.n_estimators), int(seed))
        model.set_sampling(bool(self.bootstrap), sample_size if self.bootstrap else 0,
                           bool(self.oob_score))
        model.set_ccp_alpha(float(self.ccp_alpha))
        return model

    def _grow(self, X, targets, weights):
        previous = self.__dict__.get("_native")
        warm = self.warm_start and previous is not None and "estimators_" in self.__dict__
        if warm and not self._trees_to_add():
            return None
        seed = self._forest_seed if warm else draw_forest_seed(self.random_state)
        model = self._new_native(X.shape[0], X.shape[1], seed)
        model.fit(X, targets, weights, previous=previous if warm else None)
        self._forest_seed = seed
        return model

    def _new_native_for_state(self):
        return package_module.RegressionForest(package_module.RegressionTreeSettings(), 1, 0)

    def _native_importances(self):
        return self._native.split_tree_importances()

    def _after_fit(self, y):
        self.estimators_ = self._tree_views()
        if self.oob_score:
            predictions, counts = self._native.out_of_bag()
            if (np.asarray(counts) == 0).any():
                warnings.warn(
                    "Some inputs do not have OOB scores. This probably means too few trees "
                    "were used to compute any reliable OOB estimates.",
                    UserWarning,
                )
            self.oob_prediction_ = self._shaped(predictions)
            scorer = self.oob_score if callable(self.oob_score) else r2_score
            self.oob_score_ = scorer(y, self.oob_prediction_)

    def _tree_views(self):
        """The forest's trees as fitted DecisionTreeRegressors sharing its native trees."""
        params = {name: getattr(self, name) for name in (
            "criterion", "max_depth", "min_samples_split", "min_samples_leaf",
            "min_weight_fraction_leaf", "max_features", "max_leaf_nodes",
            "min_impurity_decrease", "max_bins", "ccp_alpha")}
        learned = {name: value for name, value in self.__dict__.items()
                   if name in ("n_outputs_", "n_features_in_", "feature_names_in_")}
        views = []
        for t in range(self._native.n_fitted_trees()):
            tree = DecisionTreeRegressor(
                **params, splitter="random" if self._random_splits else "best")
            tree.__dict__.update(learned)
            tree._native = self._native.tree(t)
            views.append(tree)
        return views


class ExtraTreesRegressor(RandomForestRegressor):
    """Extremely randomised regression trees: every candidate feature is split at a
    threshold drawn uniformly between its smallest and largest value at the node, the best
    of those splits wins, and every tree grows on all the rows by default.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees.
    criterion : {"squared_error", "friedman_mse", "poisson", "absolute_error"}, \
default="squared_error"
        What each split lowers (see :class:`~tessark.tree.DecisionTreeRegressor`).
    max_depth : int or None, default=None
        Depth limit of each tree; None grows until the leaves are pure or too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
    min_weight_fraction_leaf : float in [0, 0.5], default=0.0
        Least fraction of a tree's total weight in each of its leaves.
    max_features : int, float, {"sqrt", "log2"} or None, default=1.0
        Number of features examined at each node, drawn at random; 1.0 and None examine
        all.
    max_leaf_nodes : int or None, default=None
        Leaf budget of each tree (depth-first growth).
    min_impurity_decrease : float, default=0.0
        Least weighted impurity decrease of an accepted split.
    bootstrap : bool, default=False
        Grow each tree on rows drawn with replacement; False grows every tree on all rows.
    oob_score : bool or callable, default=False
        Score the forest on the rows each tree did not draw (bootstrap only): R², or
        ``oob_score(y_true, y_pred)`` when a callable.
    n_jobs : int or None, default=None
        Accepted for compatibility; the trees are always trained on every core.
    random_state : int, RandomState instance or None, default=None
        Seeds the bootstrap samples, the per-node feature draws and the thresholds; an
        int makes fits reproducible.
    warm_start : bool, default=False
        A fit of a fitted forest keeps its trees and adds trees up to ``n_estimators``.
    max_bins : int, default=255
        Accepted for symmetry with the other forests; random thresholds need no bins.
    ccp_alpha : float, default=0.0
        Minimal cost-complexity pruning of every tree after growth; 0 prunes nothing.
    max_samples : int, float or None, default=None
        Rows drawn for each tree (bootstrap only): None draws n_samples, an int that
        many, a float in (0, 1] that fraction of n_samples (rounded, at least 1).

    Attributes
    ----------
    n_outputs_ : int
        Number of outputs: columns of y (1 for a y of one dimension).
    feature_importances_ : ndarray of shape (n_features,)
        Mean of the normalised impurity decreases of the trees that split.
    estimators_ : list of DecisionTreeRegressor
        The fitted trees (``splitter="random"``), each sharing the forest's native tree.
    oob_score_ : float
        Score of the out-of-bag prediction (with ``oob_score``).
    oob_prediction_ : ndarray of shape (n_samples,) or (n_samples, n_outputs)
        Each training row's mean prediction over the trees that did not draw it.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.ensemble import ExtraTreesRegressor
    >>> X, y = load_diabetes(return_X_y=True)
    >>> ExtraTreesRegressor(n_estimators=20, random_state=0).fit(X, y).score(X, y) > 0.9
    True
    """

    _random_splits = True

    def __init__(
        self,
        n_estimators=100,
        *,
        criterion="squared_error",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        min_weight_fraction_leaf=0.0,
        max_features=1.0,
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        bootstrap=False,
        oob_score=False,
        n_jobs=None,
        random_state=None,
        warm_start=False,
        max_bins=255,
        ccp_alpha=0.0,
        max_samples=None,
    ):
        super().__init__(
            n_estimators,
            criterion=criterion,
            max_depth=max_depth,
            min_samples_split=min_samples_split,
            min_samples_leaf=min_samples_leaf,
            min_weight_fraction_leaf=min_weight_fraction_leaf,
            max_features=max_features,
            max_leaf_nodes=max_leaf_nodes,
            min_impurity_decrease=min_impurity_decrease,
            bootstrap=bootstrap,
            oob_score=oob_score,
            n_jobs=n_jobs,
            random_state=random_state,
            warm_start=warm_start,
            max_bins=max_bins,
            ccp_alpha=ccp_alpha,
            max_samples=max_samples,
        )


class ExtraTreesClassifier(RandomForestClassifier):
    """Extremely randomised classification trees: every candidate feature is split at a
    threshold drawn uniformly between its smallest and largest value at the node, the best
    of those splits wins, every tree grows on all the rows by default, and the forest
    predicts by mean class probability.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees.
    criterion : {"gini", "entropy", "log_loss"}, default="gini"
        Impurity measure.
    max_depth : int or None, default=None
        Depth limit of each tree; None grows until the leaves are pure or too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
    min_weight_fraction_leaf : float in [0, 0.5], default=0.0
        Least fraction of a tree's total weight in each of its leaves.
    max_features : int, float, {"sqrt", "log2"} or None, default="sqrt"
        Number of features examined at each node, drawn at random; None examines all.
    max_leaf_nodes : int or None, default=None
        Leaf budget of each tree (depth-first growth).
    min_impurity_decrease : float, default=0.0
        Least impurity decrease of an accepted split.
    bootstrap : bool, default=False
        Grow each tree on rows drawn with replacement; False grows every tree on all rows.
    oob_score : bool or callable, default=False
        Score the forest on the rows each tree did not draw (bootstrap only): accuracy,
        or ``oob_score(y_true, y_pred)`` when a callable.
    n_jobs : int or None, default=None
        Accepted for compatibility; the trees are always trained on every core.
    random_state : int, RandomState instance or None, default=None
        Seeds the bootstrap samples, the per-node feature draws and the thresholds; an
        int makes fits reproducible.
    warm_start : bool, default=False
        A fit of a fitted forest keeps its trees and adds trees up to ``n_estimators``.
    class_weight : {"balanced", "balanced_subsample"}, dict, list of dict or None, \
default=None
        Weights of the classes, multiplied into each sample's weight, as in
        :class:`RandomForestClassifier`.
    max_bins : int, default=255
        Accepted for symmetry with the other forests; random thresholds need no bins.
    ccp_alpha : float, default=0.0
        Minimal cost-complexity pruning of every tree after growth; 0 prunes nothing.
    max_samples : int, float or None, default=None
        Rows drawn for each tree (bootstrap only): None draws n_samples, an int that
        many, a float in (0, 1] that fraction of n_samples (rounded, at least 1).

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,) or list of such arrays
        The distinct labels seen during fit, sorted (one array per output).
    n_classes_ : int or list of int
        Number of classes (of each output).
    n_outputs_ : int
        Number of outputs: columns of y (1 for a y of one dimension).
    feature_importances_ : ndarray of shape (n_features,)
        Mean of the normalised impurity decreases of the trees that split.
    estimators_ : list of DecisionTreeClassifier
        The fitted trees (``splitter="random"``), each sharing the forest's native tree.
    oob_score_ : float
        Score of the out-of-bag prediction (with ``oob_score``).
    oob_decision_function_ : ndarray of shape (n_samples, n_classes)
        Each training row's mean class probabilities over the trees that did not draw it.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.ensemble import ExtraTreesClassifier
    >>> X, y = load_iris(return_X_y=True)
    >>> ExtraTreesClassifier(n_estimators=20, random_state=0).fit(X, y).score(X, y) > 0.9
    True
    """

    _random_splits = True

    def __init__(
        self,
        n_estimators=100,
        *,
        criterion="gini",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        min_weight_fraction_leaf=0.0,
        max_features="sqrt",
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        bootstrap=False,
        oob_score=False,
        n_jobs=None,
        random_state=None,
        warm_start=False,
        class_weight=None,
        max_bins=255,
        ccp_alpha=0.0,
        max_samples=None,
    ):
        super().__init__(
            n_estimators,
            criterion=criterion,
            max_depth=max_depth,
            min_samples_split=min_samples_split,
            min_samples_leaf=min_samples_leaf,
            min_weight_fraction_leaf=min_weight_fraction_leaf,
            max_features=max_features,
            max_leaf_nodes=max_leaf_nodes,
            min_impurity_decrease=min_impurity_decrease,
            bootstrap=bootstrap,
            oob_score=oob_score,
            n_jobs=n_jobs,
            random_state=random_state,
            warm_start=warm_start,
            class_weight=class_weight,
            max_bins=max_bins,
            ccp_alpha=ccp_alpha,
            max_samples=max_samples,
        )
