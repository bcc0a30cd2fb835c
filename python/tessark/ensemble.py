"""Ensembles: random forests."""
from __future__ import annotations

import numbers

from sklearn.utils._param_validation import Interval

from ._base import (
    INT32_MAX,
    native_count,
    native_enum,
    native_seed,
    package_module,
    seed_native,
    validate_data,
)
from ._trees import TREE_PARAMETER_CONSTRAINTS, TreeClassifierBase, common_tree_settings

__all__ = ["RandomForestClassifier"]


def _native_jobs(n_jobs) -> int:
    """``n_jobs`` as the native 32-bit thread count; None means every core."""
    if n_jobs is None:
        return -1
    return int(max(-INT32_MAX, min(n_jobs, INT32_MAX)))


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
    min_samples_leaf : int or float, default=1
        Fewest samples on each side of a split (a float is a fraction of n_samples,
        rounded up).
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

    _parameter_constraints: dict = {
        **TREE_PARAMETER_CONSTRAINTS,
        "n_estimators": [native_count(1)],
        # scikit-learn's meaning: -1 every core, -2 all but one, ...; 0 means nothing.
        "n_jobs": [
            Interval(numbers.Integral, None, -1, closed="right"),
            Interval(numbers.Integral, 1, None, closed="left"),
            None,
        ],
    }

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
            n_jobs=_native_jobs(self.n_jobs),
            random_seed=native_seed(self.random_state),
        )
        seed_native(model, self.random_state)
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
