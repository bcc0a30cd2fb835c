"""Decision trees."""
from __future__ import annotations

from ._base import package_module, native_enum, seed_native
from ._trees import TREE_PARAMETER_CONSTRAINTS, TreeClassifierBase, common_tree_settings

__all__ = ["DecisionTreeClassifier"]


class DecisionTreeClassifier(TreeClassifierBase):
    """A classification tree grown depth-first, with a histogram split search.

    Parameters
    ----------
    criterion : {"gini", "entropy", "log_loss"}, default="gini"
        Impurity measure.
    max_depth : int or None, default=None
        Depth limit (the root has depth 0); None grows until the leaves are pure or
        too small.
    min_samples_split : int or float, default=2
        Fewest samples a node needs to be split (a float is a fraction of n_samples).
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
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
        Number of histogram bins the split search places over each feature's range.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The distinct labels seen during fit, sorted.
    n_classes_ : int
        Number of classes.
    feature_importances_ : ndarray of shape (n_features,)
        Impurity decrease credited to each feature, normalised to sum 1.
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

    _parameter_constraints: dict = dict(TREE_PARAMETER_CONSTRAINTS)

    def __init__(
        self,
        *,
        criterion="gini",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        max_features=None,
        random_state=None,
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        max_bins=255,
    ):
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.max_features = max_features
        self.random_state = random_state
        self.max_leaf_nodes = max_leaf_nodes
        self.min_impurity_decrease = min_impurity_decrease
        self.max_bins = max_bins

    def _new_native(self, n_samples, n_features):
        s = common_tree_settings(self, n_samples, n_features)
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
        return model

    def _new_native_for_state(self):
        return package_module.DecisionTreeClassification(1, 2, 2)

    def _native_proba(self, X):
        return self._native.predict_proba(X)
