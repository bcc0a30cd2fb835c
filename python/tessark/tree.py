"""Decision trees."""
from __future__ import annotations

import numpy as np
from scipy.sparse import csr_matrix
from sklearn import tree as _sklearn_tree
from sklearn.base import clone
from sklearn.utils import Bunch
from sklearn.utils._param_validation import StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import package_module, native_enum, native_seed, seed_native
from ._trees import (
    REGRESSION_TREE_PARAMETER_CONSTRAINTS,
    TREE_PARAMETER_CONSTRAINTS,
    TreeClassifierBase,
    TreeRegressorBase,
    TreeStructure,
    common_tree_settings,
    regression_tree_settings,
)
from ._tree_input import by_row_blocks, paths_by_row_blocks
from ._tree_outputs import impurity_scale

__all__ = ["DecisionTreeClassifier", "DecisionTreeRegressor"]


class SingleTreeMixin:
    """What a tree fitted alone offers beside prediction, classifier or regressor alike.
    Subclasses give ``_structure_arrays()``: the native node arrays in scikit-learn's
    layout and the class count of each output (1 for a regression output)."""

    @property
    def tree_(self):
        """The fitted nodes as arrays in scikit-learn's layout (a :class:`TreeStructure`),
        copied from the native tree at the first access."""
        check_is_fitted(self)
        cached = self.__dict__.get("_structure")
        if cached is None or cached[0] is not self._native:
            cached = (self._native, TreeStructure(*self._structure_arrays()))
            self.__dict__["_structure"] = cached
        return cached[1]

    def apply(self, X):
        """Index of the leaf each sample ends in.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        X_leaves : ndarray of shape (n_samples,)
            Node index (into ``tree_``'s arrays) of each sample's leaf.
        """
        X = self._validated(X)
        return np.asarray(by_row_blocks(X, self._native.apply), dtype=np.intp)

    def decision_path(self, X):
        """The nodes each sample passes from the root to its leaf.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        indicator : sparse matrix of shape (n_samples, n_nodes)
            CSR matrix whose entry (i, j) is 1 when sample i passes node j.
        """
        X = self._validated(X)
        indptr, indices = paths_by_row_blocks(X, self._native.decision_path)
        data = np.ones(len(indices), dtype=np.intp)
        return csr_matrix((data, indices, indptr), shape=(X.shape[0], self.tree_.node_count))

    def get_depth(self):
        """Depth of the tree: the longest path from the root to a leaf (the root has depth 0).

        Returns
        -------
        self.tree_.max_depth : int
        """
        return self.tree_.max_depth

    def get_n_leaves(self):
        """Number of leaves of the tree.

        Returns
        -------
        self.tree_.n_leaves : int
        """
        return self.tree_.n_leaves


class DecisionTreeClassifier(SingleTreeMixin, TreeClassifierBase):
    """A classification tree grown depth-first, with a histogram split search.

    Parameters
    ----------
    criterion : {"gini", "entropy", "log_loss"}, default="gini"
        Impurity measure.
    splitter : {"best", "random"}, default="best"
        "best" splits each candidate feature at its best histogram boundary; "random" at
        a threshold drawn uniformly between its smallest and largest value at the node.
        Either way the best of the candidates' splits wins.
    max_depth : int or None, default=None
        Depth limit (the root has depth 0); None grows until the leaves are pure or
        too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
    min_weight_fraction_leaf : float in [0, 0.5], default=0.0
        Least fraction of the total weight of the training samples (``sample_weight``
        times ``class_weight``; every sample weighs 1 without them) in each leaf.
    max_features : int, float, {"sqrt", "log2"} or None, default=None
        Number of features examined at each node, drawn at random; None examines all.
    random_state : int, RandomState instance or None, default=None
        Seeds the per-node feature draws; an int makes fits reproducible.
    max_leaf_nodes : int or None, default=None
        Leaf budget. Growth is depth-first: once the budget is spent, the nodes still
        pending become leaves.
    min_impurity_decrease : float, default=0.0
        Least impurity decrease of an accepted split.
    max_bins : int, default=255
        Bins per feature of the split search. From 2 to 256, each feature's training
        values are cut once per fit into at most ``max_bins`` bins of about equal counts
        (one bin per distinct value when there are no more), shared by every node (and
        every tree of a forest), and splits fall halfway between neighbouring training
        values at the bins' edges; a node whose values all lie in one bin is searched on
        its values. Above 256, each node spreads ``max_bins`` equal-width bins over its own
        range instead.
    class_weight : dict, list of dict, "balanced" or None, default=None
        Weights of the classes, multiplied into each sample's weight: a dict from label
        to weight (labels left out weigh 1), "balanced" for n_samples / (n_classes *
        count of the class), or None for 1 everywhere. With several outputs, a list of
        one dict per output (or "balanced"), the outputs' weights multiplied together.
    ccp_alpha : float, default=0.0
        Minimal cost-complexity pruning after growth: the splits whose subtrees lower the
        weighted leaf impurity by at most this much per added leaf are pruned, weakest
        first; 0 prunes nothing.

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
        Impurity decrease credited to each feature, normalised to sum 1.
    tree_ : TreeStructure
        The fitted nodes as arrays, in scikit-learn's layout (``children_left``,
        ``children_right``, ``feature``, ``threshold``, ``value``, ``impurity``,
        ``n_node_samples``, ...), so that ``sklearn.tree.plot_tree``, ``export_text`` and
        ``export_graphviz`` draw the tree. Read-only copies, made at the first access.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.tree import DecisionTreeClassifier
    >>> X, y = load_iris(return_X_y=True)
    >>> DecisionTreeClassifier(max_depth=3).fit(X, y).score(X, y) > 0.9
    True
    """

    _parameter_constraints: dict = {
        **TREE_PARAMETER_CONSTRAINTS,
        "splitter": [StrOptions({"best", "random"})],
        "class_weight": [dict, list, StrOptions({"balanced"}), None],
    }

    def __init__(
        self,
        *,
        criterion="gini",
        splitter="best",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        min_weight_fraction_leaf=0.0,
        max_features=None,
        random_state=None,
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        max_bins=255,
        class_weight=None,
        ccp_alpha=0.0,
    ):
        self.criterion = criterion
        self.splitter = splitter
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.min_weight_fraction_leaf = min_weight_fraction_leaf
        self.max_features = max_features
        self.random_state = random_state
        self.max_leaf_nodes = max_leaf_nodes
        self.min_impurity_decrease = min_impurity_decrease
        self.max_bins = max_bins
        self.class_weight = class_weight
        self.ccp_alpha = ccp_alpha

    def _new_native(self, n_samples, n_features, outputs=1, weighted=False):
        s = common_tree_settings(self, n_samples, n_features, outputs=outputs,
                                 weighted=weighted)
        model = package_module.DecisionTreeClassification(
            s["max_depth"],
            s["min_samples_split"],
            s["max_bins"],
            s["criterion"],
            native_enum(package_module.SplitAlgorithm, "Standard"),
            s["min_samples_leaf"],
            s["max_leaf_nodes"],
            s["min_impurity_decrease"],
            s["max_features"],
        )
        seed_native(model, self.random_state)
        # A drawn feature that is constant over a node does not use up the node's draw, and
        # a node of one class is a leaf, as in scikit-learn's trees.
        model.set_package_search(True)
        # Split points are searched among bins cut once per fit at the training
        # quantiles (every distinct value its own bin when there are at most max_bins).
        model.set_binned_search(True)
        model.set_random_splits(self.splitter == "random")
        model.set_outputs(outputs)
        model.set_min_weight_fraction_leaf(float(self.min_weight_fraction_leaf))
        return model

    def _grow(self, X, targets, classes, layout, weights=None):
        model = super()._grow(X, targets, classes, layout, weights)
        if self.ccp_alpha > 0.0:
            outputs = 1 if layout is None else layout.outputs
            model.prune(float(self.ccp_alpha) / impurity_scale(self.criterion, outputs))
        return model

    def cost_complexity_pruning_path(self, X, y, sample_weight=None):
        """The effective alphas of minimal cost-complexity pruning, and the tree's total
        leaf impurity after each pruning step, for the tree these settings grow on X, y.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,)
            Class labels.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample, as in :meth:`fit`.

        Returns
        -------
        path : sklearn.utils.Bunch
            ``ccp_alphas``: increasing effective alphas, starting at 0 (the unpruned tree)
            and ending with the one that prunes the tree to its root; ``impurities``: the
            sum of the leaves' impurities, each weighted by its share of the samples, after
            each step.
        """
        grown = clone(self).set_params(ccp_alpha=0.0).fit(X, y, sample_weight=sample_weight)
        alphas, impurities = grown._native.pruning_path()
        alphas, impurities = np.asarray(alphas), np.asarray(impurities)
        layout = grown._outputs
        if layout is not None:  # from the stacked rows' impurity to the outputs' mean
            alphas = alphas * impurity_scale(self.criterion, layout.outputs)
            impurities = layout.mean_impurity(impurities)
        return Bunch(ccp_alphas=alphas, impurities=impurities)

    def _new_native_for_state(self):
        return package_module.DecisionTreeClassification(1, 2, 2)

    def _native_proba(self, X):
        return self._native.predict_proba(X)

    def _native_importances(self):
        return self._native.feature_importances()

    def _structure_arrays(self):
        arrays = self._native.node_arrays()
        layout = self.__dict__.get("_outputs")
        if layout is not None:
            arrays = layout.node_arrays(arrays)
        return arrays, self.n_classes_

# scikit-learn's export_text accepts only trees of its own class; ours carries the same
# ``tree_`` layout, so it is registered as a virtual subclass for such checks.
_sklearn_tree.DecisionTreeClassifier.register(DecisionTreeClassifier)


class DecisionTreeRegressor(SingleTreeMixin, TreeRegressorBase):
    """A regression tree grown depth-first, with a histogram split search.

    Parameters
    ----------
    criterion : {"squared_error", "friedman_mse", "poisson", "absolute_error"}, \
default="squared_error"
        What a split lowers: the weighted variance of the targets ("squared_error"),
        the same with Friedman's improvement score ranking the splits ("friedman_mse"),
        half the Poisson deviance of the mean ("poisson", for targets that are not
        negative and do not sum to zero), or the mean absolute deviation from the
        weighted median ("absolute_error": leaves hold medians; every node is searched on
        its sorted values, which is slower).
    splitter : {"best", "random"}, default="best"
        "best" splits each candidate feature at its best boundary; "random" at a
        threshold drawn uniformly between its smallest and largest value at the node.
        Either way the best of the candidates' splits wins.
    max_depth : int or None, default=None
        Depth limit (the root has depth 0); None grows until the leaves are pure or
        too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
    min_weight_fraction_leaf : float in [0, 0.5], default=0.0
        Least fraction of the total weight of the training samples in each leaf.
    max_features : int, float, {"sqrt", "log2"} or None, default=None
        Number of features examined at each node, drawn at random; None examines all.
    random_state : int, RandomState instance or None, default=None
        Seeds the per-node feature draws and random thresholds; an int makes fits
        reproducible.
    max_leaf_nodes : int or None, default=None
        Leaf budget. Growth is depth-first: once the budget is spent, the nodes still
        pending become leaves.
    min_impurity_decrease : float, default=0.0
        Least weighted impurity decrease of an accepted split (the node's share of the
        total weight times the decrease of its impurity).
    max_bins : int, default=255
        Bins per feature of the split search. From 2 to 256, each feature's training
        values are cut once per fit into at most ``max_bins`` bins of about equal counts
        (one bin per distinct value when there are no more), shared by every node; a node
        with fewer samples than bins, or whose values all lie in one bin, is searched on
        its sorted values. Above 256, every node is searched on its sorted values, as
        scikit-learn's tree is.
    ccp_alpha : float, default=0.0
        Minimal cost-complexity pruning after growth: the splits whose subtrees lower the
        weighted leaf impurity by at most this much per added leaf are pruned, weakest
        first; 0 prunes nothing.

    Attributes
    ----------
    n_outputs_ : int
        Number of outputs: columns of y (1 for a y of one dimension).
    feature_importances_ : ndarray of shape (n_features,)
        Weighted impurity decrease credited to each feature, normalised to sum 1.
    tree_ : TreeStructure
        The fitted nodes as arrays, in scikit-learn's layout (``value`` of shape
        (node_count, n_outputs, 1) holding each node's mean targets, ``impurity`` its
        weighted mean squared error), so that ``sklearn.tree.plot_tree``,
        ``export_text`` and ``export_graphviz`` draw the tree.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from tessark.tree import DecisionTreeRegressor
    >>> X, y = load_diabetes(return_X_y=True)
    >>> DecisionTreeRegressor(max_depth=3).fit(X, y).score(X, y) > 0.5
    True
    """

    _parameter_constraints: dict = {
        **REGRESSION_TREE_PARAMETER_CONSTRAINTS,
        "splitter": [StrOptions({"best", "random"})],
    }

    def __init__(
        self,
        *,
        criterion="squared_error",
        splitter="best",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        min_weight_fraction_leaf=0.0,
        max_features=None,
        random_state=None,
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        max_bins=255,
        ccp_alpha=0.0,
    ):
        self.criterion = criterion
        self.splitter = splitter
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.min_weight_fraction_leaf = min_weight_fraction_leaf
        self.max_features = max_features
        self.random_state = random_state
        self.max_leaf_nodes = max_leaf_nodes
        self.min_impurity_decrease = min_impurity_decrease
        self.max_bins = max_bins
        self.ccp_alpha = ccp_alpha

    def _grow(self, X, targets, weights):
        settings = regression_tree_settings(self, X.shape[0], X.shape[1],
                                            self.splitter == "random",
                                            native_seed(self.random_state))
        model = package_module.RegressionTree(settings)
        model.fit(X, targets, weights)
        if self.ccp_alpha > 0.0:
            model.prune(float(self.ccp_alpha))
        return model

    def cost_complexity_pruning_path(self, X, y, sample_weight=None):
        """The effective alphas of minimal cost-complexity pruning, and the tree's total
        leaf impurity after each pruning step, for the tree these settings grow on X, y.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,) or (n_samples, n_outputs)
            Targets.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample, as in :meth:`fit`.

        Returns
        -------
        path : sklearn.utils.Bunch
            ``ccp_alphas``: increasing effective alphas, starting at 0 (the unpruned tree)
            and ending with the one that prunes the tree to its root; ``impurities``: the
            sum of the leaves' impurities, each weighted by its share of the samples, after
            each step.
        """
        grown = clone(self).set_params(ccp_alpha=0.0).fit(X, y, sample_weight=sample_weight)
        alphas, impurities = grown._native.pruning_path()
        return Bunch(ccp_alphas=np.asarray(alphas), impurities=np.asarray(impurities))

    def _new_native_for_state(self):
        return package_module.RegressionTree(package_module.RegressionTreeSettings())

    def _native_importances(self):
        return self._native.feature_importances()

    def _structure_arrays(self):
        return self._native.node_arrays(), np.ones(self.n_outputs_, dtype=np.intp)


_sklearn_tree.DecisionTreeRegressor.register(DecisionTreeRegressor)
