"""Ensembles: random forests."""
from __future__ import annotations

from ._base import (
    check_int,
    native_enum,
    native_seed,
    package_module,
    seed_native,
    validate_data,
)
from ._trees import TreeClassifierBase, common_tree_settings

__all__ = ["RandomForestClassifier"]


class RandomForestClassifier(TreeClassifierBase):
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
    min_samples_leaf : int, default=1
        Fewest samples on each side of a split.
    max_features : int, float, {"sqrt", "log2"} or None, default="sqrt"
        Number of features examined at each node, drawn at random; None examines all.
    max_leaf_nodes : int or None, default=None
        Leaf budget of each tree (depth-first growth).
    min_impurity_decrease : float, default=0.0
        Least impurity decrease of an accepted split.
    n_jobs : int or None, default=None
        Accepted for compatibility; the trees are always trained on every core.
    random_state : int, RandomState instance or None, default=None
        Seeds the bootstrap samples and the per-node feature draws; an int makes fits
        reproducible.
    max_bins : int, default=255
        Number of histogram bins the split search places over each feature's range.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The distinct labels seen during fit, sorted.
    n_classes_ : int
        Number of classes.
    feature_importances_ : ndarray of shape (n_features,)
        Mean of the trees' normalised impurity decreases.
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

    def __init__(
        self,
        n_estimators=100,
        *,
        criterion="gini",
        max_depth=None,
        min_samples_split=2,
        min_samples_leaf=1,
        max_features="sqrt",
        max_leaf_nodes=None,
        min_impurity_decrease=0.0,
        n_jobs=None,
        random_state=None,
        max_bins=255,
    ):
        self.n_estimators = n_estimators
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.max_features = max_features
        self.max_leaf_nodes = max_leaf_nodes
        self.min_impurity_decrease = min_impurity_decrease
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.max_bins = max_bins

    def _new_native(self, n_samples, n_features):
        check_int(self.n_estimators, "n_estimators", 1)
        s = common_tree_settings(self, n_samples, n_features)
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
            n_jobs=-1 if self.n_jobs is None else int(self.n_jobs),
            random_seed=native_seed(self.random_state),
        )
        seed_native(model, self.random_state)
        return model

    def _new_native_for_state(self):
        return package_module.RandomForestClassification(
            1, 1, 1, 2, 0.0, 2, 2, package_module.Criterion.Gini,
            package_module.SplitAlgorithm.Standard, 1
        )

    def _native_proba(self, X):
        return self._native.predict_proba(X)

    def predict(self, X):
        """Predict class labels: the class of highest mean probability over the trees.

        Averaging the trees' class fractions (soft voting, as scikit-learn's forest does)
        rather than counting each tree's majority class keeps what a leaf knows about its
        minority classes, and is a few thousandths more accurate on held-out data. Equal
        means go to the class that comes first in ``classes_``.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            Predicted labels, taken from ``classes_``.
        """
        # The native pass refuses NaN and infinity itself, scanning each block of X while it
        # is in cache anyway, so the package does not scan X once more beforehand.
        X = self._validated(X, check_finite=False)
        try:
            best = self._native.predict_mean_class(X)
        except ValueError:
            validate_data(self, X, reset=False)  # scikit-learn's own words for a bad value
            raise
        return self.classes_[best]
