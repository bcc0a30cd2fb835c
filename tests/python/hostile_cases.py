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


def hostile_matrices(n=12, m=2):
    """Everything a caller might pass as X, by name."""
    good = np.random.default_rng(3).normal(size=(n, m))
    signs = np.where(np.arange(n)[:, None] % 2 == 0, 1.0, -1.0)
    one_nan = good.copy()
    one_nan[2, 1] = np.nan
    return {
        "no rows": np.empty((0, m)),
        "no columns": np.empty((n, 0)),
        "empty": np.empty((0, 0)),
        "1-D": np.ones(n),
        "3-D": np.ones((n, m, 2)),
        "scalar": 3.0,
        "None": None,
        "str": "x",
        "ragged": [[1.0, 2.0], [3.0]],
        "object": np.array([[None, object()]] * n, dtype=object),
        "strings": np.array([["a", "b"]] * n),
        "complex": good.astype(np.complex128) + 1j,
        "all NaN": np.full((n, m), np.nan),
        "one NaN": one_nan,
        "inf": np.full((n, m), np.inf),
        "-inf": np.full((n, m), -np.inf),
        "1e308": np.full((n, m), 1e308),
        "+-1e308": 1e308 * signs * np.ones((n, m)),
        "subnormal": good * 5e-324,
        "smallest normal": np.full((n, m), 2.2e-308),
        "int64 near 2**63": np.full((n, m), 2**62, dtype=np.int64),
        "bool": good > 0,
        "float32": good.astype(np.float32),
        "reversed view": good[::-1, ::-1],
        "broadcast": np.broadcast_to(good[0], (n, m)),
        "wrong m": np.ones((n, m + 3)),
        "one row": good[:1],
        "one column": good[:, :1],
        "constant": np.ones((n, m)),
        "good": good,
    }


def hostile_targets(n=12):
    """Everything a caller might pass as y, by name."""
    labels = np.arange(n) % 2.0
    return {
        "None": None,
        "scalar": 1.0,
        "short": labels[: n // 2],
        "long": np.concatenate([labels, labels]),
        "NaN": np.full(n, np.nan),
        "inf": np.full(n, np.inf),
        "1e308": np.full(n, 1e308),
        "label 1e9": np.where(labels > 0, 1e9, 0.0),
        "label -1": labels - 1.0,
        "fractional": labels + 0.5,
        "2-D": np.ones((n, n)),
        "strings": np.array(["a"] * n),
        "one class": np.ones(n),
        "good": labels,
    }


# Settings no caller should pass, by class: each is built (or refused) and then used.
ABSURD_SETTINGS = {
    "LinearRegression": [lambda: tc.LinearRegression(tc.LinearDecompositionMode(2))],
    "RidgeRegression": [lambda: tc.RidgeRegression(float("nan")),
                        lambda: tc.RidgeRegression(-1.0), lambda: tc.RidgeRegression(1e308)],
    "LassoRegression": [lambda: tc.LassoRegression(-1.0, 10, 1e-6),
                        lambda: tc.LassoRegression(float("nan"), -5, float("nan")),
                        lambda: tc.LassoRegression(1.0, 10, 1e-6, tc.LassoSolverMode.ADMM, -1.0)],
    "ElasticnetRegression": [lambda: tc.ElasticnetRegression(-1.0, float("inf"), 10, 1e-6),
                             lambda: tc.ElasticnetRegression(1.0, 1.0, -1, -1.0)],
    "LogisticRegression": [lambda: tc.LogisticRegression(tc.NEWTON, -1.0, -1.0, 5),
                           lambda: tc.LogisticRegression(history_size=2**31 - 1),
                           lambda: tc.LogisticRegression(maxIter=-5, ls_rho=2.0),
                           lambda: tc.LogisticRegression(ls_alpha_init=float("inf"))],
    "DecisionTreeClassification": [
        lambda: tc.DecisionTreeClassification(-1, -1, 0),
        lambda: tc.DecisionTreeClassification(2**31 - 1, 2, 2**31 - 1),
        lambda: tc.DecisionTreeClassification(3, 2, 16, max_features=-3, max_leaf_nodes=0,
                                              min_samples_leaf=2**31 - 1)],
    "RandomForestClassification": [lambda: forest(n_trees=-1), lambda: forest(n_trees=0),
                                   lambda: forest(n_trees=2**31 - 1),
                                   lambda: forest(max_bins=2**31 - 1, max_features=0)],
    "SVMClassification": [
        lambda: tc.SVMClassification(-1.0, -1.0, -1, "rbf"),
        lambda: tc.SVMClassification(1.0, 1e-3, 5, "sigmoid"),
        lambda: tc.SVMClassification(1.0, 1e-3, 5, "poly", degree=2**31 - 1),
        lambda: tc.SVMClassification(float("inf"), float("nan"), 5, "rbf", False, float("inf")),
        lambda: tc.SVMClassification(1.0, 1e-3, 5, "linear", approx_kernel=True)],
    "PCA": [lambda: tc.PCA(0), lambda: tc.PCA(-1), lambda: tc.PCA(2**31 - 1)],
    "KMeans": [lambda: tc.KMeans(0, 10, 1e-6), lambda: tc.KMeans(-3, -1, float("nan")),
               lambda: tc.KMeans(2**31 - 1, 10, 1e-6, tc.ELKAN),
               lambda: tc.KMeans(2, 10, 1e-6, tc.HAMERLY, True)],
}

# The exceptions a refused call may raise; anything else (or a crash) is a fault.
REFUSALS = (ValueError, RuntimeError, TypeError, IndexError, OverflowError)


def call_all(model, cls_name, X, y):
    """Every public method of model once, with X (and y for fit); refusals are fine."""
    for method in public_methods(type(model)):
        try:
            if cls_name == "RandomForestClassification" and method == "predict_proba":
                flat = np.asarray(X, dtype=np.float64)
                model.predict_proba(list(flat.ravel(order="F")), len(flat), flat.shape[-1])
                continue
            getattr(model, method)(*arguments(cls_name, method, X, y))
        except REFUSALS:
            pass


def sweep(cls_name):
    """Every method with every hostile input on a fresh, a fitted and an absurd model; a
    refused fit must leave the previous predictions as they were."""
    matrices, targets = hostile_matrices(), hostile_targets()
    X_good, y_good = training_data(cls_name, n=12)
    models = [MAKERS[cls_name]]
    for make in ABSURD_SETTINGS.get(cls_name, []):
        try:
            make()
            models.append(make)
        except REFUSALS:
            pass
    for make in models:
        fresh = make()
        for X in matrices.values():
            call_all(fresh, cls_name, X, y_good)
        model = make()
        try:
            model.fit(*arguments(cls_name, "fit", X_good, y_good))
        except REFUSALS:
            continue
        for X in matrices.values():
            reference = model.predict(X_good)
            for y in (targets.values() if cls_name not in UNSUPERVISED else [None]):
                try:
                    model.fit(*arguments(cls_name, "fit", X, y))
                except REFUSALS:
                    after = model.predict(X_good)
                    assert np.array_equal(after, reference, equal_nan=True), (X, y)
                    continue
                model = make()
                model.fit(*arguments(cls_name, "fit", X_good, y_good))
                reference = model.predict(X_good)
            # This refits too (fit, fit_predict, fit_transform); the next X starts afresh.
            call_all(model, cls_name, X, y_good)
            model = make()
            model.fit(*arguments(cls_name, "fit", X_good, y_good))
