"""Constructors and call arguments for every estimator class, shared by the hostile-input
tests and the child processes they start."""
import numpy as np

import c_tessark_core as tc


def forest(**changes):
    settings = dict(n_trees=3, max_depth=3, min_samples_leaf=1, min_samples_split=2,
                    min_impurity_decrease=0.0, max_leaf_nodes_=16, max_bins=16,
                    tree_mode=tc.Gini, tree_split_mode=tc.Histogram, max_features=2)
    settings.update(changes)
    return tc.RandomForestClassification(**settings)


MAKERS = {
    "LinearRegression": lambda: tc.LinearRegression(),
    "RidgeRegression": lambda: tc.RidgeRegression(1.0),
    "LassoRegression": lambda: tc.LassoRegression(1.0, 100, 1e-6),
    "ElasticnetRegression": lambda: tc.ElasticnetRegression(1.0, 1.0, 100, 1e-6),
    "LogisticRegression": lambda: tc.LogisticRegression(),
    "DecisionTreeClassification": lambda: tc.DecisionTreeClassification(3, 2, 16),
    "RandomForestClassification": forest,
    "SVMClassification": lambda: tc.SVMClassification(1.0, 1e-3, 5, "rbf"),
    "PCA": lambda: tc.PCA(2),
    "KMeans": lambda: tc.KMeans(2, 50, 1e-6),
}
ESTIMATORS = sorted(MAKERS)


def public_methods(cls):
    return sorted(a for a in dir(cls) if not a.startswith("_") and callable(getattr(cls, a)))

UNSUPERVISED = ("PCA", "KMeans")
LABELS = {"LogisticRegression": (0.0, 1.0), "SVMClassification": (-1.0, 1.0)}


def training_data(cls_name, n=24, m=2, seed=0):
    """A small X with labels in the convention of the class (targets for regressors)."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, m))
    low, high = LABELS.get(cls_name, (0.0, 1.0))
    y = np.where(X[:, 0] + 0.3 * rng.normal(size=n) > 0, high, low)
    if "Regression" in cls_name and cls_name != "LogisticRegression":
        y = X @ np.arange(1.0, m + 1) + 0.5 + 0.1 * rng.normal(size=n)
    return X, y


def arguments(cls_name, method, X, y):
    """Arguments that a fitted model of cls_name accepts for method."""
    if method == "fit":
        return (X,) if cls_name in UNSUPERVISED else (X, y)
    if method.startswith(("get", "check")) or method == "feature_importances":
        return ()
    if cls_name == "RandomForestClassification" and method == "predict_proba":
        return (list(X.ravel(order="F")), X.shape[0], X.shape[1])
    return (X,)
