"""How the tests fit each of the package's estimators: one entry per class that
``tessark.utils.all_estimators()`` lists, keyed by its name (a ``tessark.dask`` class
uses its in-memory sibling's entry).

Every test that loops over the package's estimators takes them from here, so a new
estimator joins them all through its entry; ``test_estimator_registry.py`` fails while
an estimator has none.
"""
from dataclasses import dataclass
from typing import Callable, Dict, Optional, Tuple

import numpy as np
from sklearn.datasets import load_diabetes, load_iris, load_wine

import c_tessark_core as core
from tessark.utils import all_estimators, estimator_kinds

INT32_MAX = 2**31 - 1


@dataclass(frozen=True)
class NativeCase:
    """The settings and data on which a package estimator must give exactly what the
    ``c_tessark_core`` class it wraps gives with the settings converted as documented."""

    settings: dict
    data: Callable[[], Tuple[np.ndarray, np.ndarray]]
    reference: Callable[[np.ndarray, np.ndarray], np.ndarray]


@dataclass(frozen=True)
class Recipe:
    """quick: settings that make a fit on a small data set quick and repeatable.
    variants: further settings (each on top of ``quick``) that take code paths of their
    own, for the tests that cover every path. native: the comparison with the contract's
    class, or None where a test of its own makes it."""

    quick: dict
    native: Optional[NativeCase]
    variants: Tuple[dict, ...] = ()


# --- data sets ------------------------------------------------------------------------


def diabetes():
    return load_diabetes(return_X_y=True)


def iris_two_classes():
    # versicolor against virginica: the pair that is not separable
    X, y = load_iris(return_X_y=True)
    keep = y > 0
    return X[keep], y[keep]


def wine():
    return load_wine(return_X_y=True)


# --- the contract's classes, with the settings converted by hand -----------------------


def _native_linear(X, y):
    model = core.LinearRegression(mode=core.LinearDecompositionMode.QR)
    model.fit(X, y)
    return model.predict(X)


def _native_ridge(X, y):
    model = core.RidgeRegression(0.5)
    model.fit(X, y)
    return model.predict(X)




def _native_svc(X, y):
    model = core.SVMClassification(1.0, 1e-3, 100, "rbf")
    model.fit(X, np.where(y == 2, 1.0, -1.0))
    return np.where(model.predict(X) > 0, 2, 1)


def _native_tree(X, y):
    model = core.DecisionTreeClassification(
        4, 2, 1024, max_leaf_nodes=INT32_MAX, max_features=X.shape[1]
    )
    model.fit(X, y.astype(float))
    return model.predict(X)


def _native_forest(X, y):
    model = core.RandomForestClassification(
        15, INT32_MAX, 1, 2, 0.0, INT32_MAX, 255, core.Criterion.Gini,
        core.SplitAlgorithm.Standard, X.shape[1],
        # the seed the package draws from random_state=3
        random_seed=int(np.random.RandomState(3).randint(INT32_MAX)),
    )
    model.fit(X, y.astype(float))
    return model.predict(X)


def _native_pca(X, y):
    model = core.PCA(3)
    model.fit(X)
    # The native axes keep the eigensolver's signs; the package turns each axis so that
    # its largest loading is positive, as scikit-learn does.
    axes = np.asarray(model.get_components()).reshape(3, -1)[::-1]
    signs = np.sign(axes[np.arange(3), np.argmax(np.abs(axes), axis=1)])
    return model.transform(X)[:, ::-1] * signs


# --- one entry per estimator ------------------------------------------------------------

RECIPES: Dict[str, Recipe] = {
    "LinearRegression": Recipe(
        quick={},
        variants=({"solver": "qr"}, {"solver": "lu"}),
        native=NativeCase({"solver": "qr"}, diabetes, _native_linear),
    ),
    "Ridge": Recipe(quick={}, native=NativeCase({"alpha": 0.5}, diabetes, _native_ridge)),
    # Lasso and ElasticNet descend by coordinates, a solver of the package's own; their
    # models are compared with scikit-learn's in test_linear_settings.py.
    "Lasso": Recipe(quick={"alpha": 0.1}, native=None, variants=({"solver": "admm"},)),
    "ElasticNet": Recipe(quick={"alpha": 0.01}, native=None, variants=({"solver": "admm"},)),
    "LogisticRegression": Recipe(
        quick={},
        variants=({"solver": "newton-cg"}, {"penalty": "l1", "solver": "fista"}),
        # Not the contract's model (that one penalises its bias): compared with
        # scikit-learn's own in test_tessark_logistic.py.
        native=None,
    ),
    # Tight tol: scikit-learn's check that integer weights equal repeated rows compares at
    # rtol 1e-7, which only a solve to (near) the exact optimum meets; a fixed gamma, as
    # "scale" reads the variance of X, which repeating rows changes.
    "SVC": Recipe(
        quick={"tol": 1e-10, "gamma": "auto"},
        variants=({"probability": True, "random_state": 0}, {"kernel": "poly"},
                  {"kernel": "linear", "decision_function_shape": "ovo"},
                  {"kernel": "sigmoid", "break_ties": True}),
        native=NativeCase({}, iris_two_classes, _native_svc),
    ),
    # Compared with scikit-learn's SVR in test_tessark_svr.py; tol and gamma as SVC's.
    "SVR": Recipe(
        quick={"tol": 1e-10, "gamma": "auto"},
        variants=({"kernel": "linear"}, {"kernel": "poly"}, {"kernel": "sigmoid"}),
        native=None,
    ),
    "DecisionTreeClassifier": Recipe(
        quick={"random_state": 0},
        variants=({"max_depth": 4, "max_features": "sqrt"},),
        # Above 256 bins the package searches each node's own range, as the native class
        # does; below, its bins are cut once per fit at the quantiles.
        native=NativeCase({"max_depth": 4, "max_bins": 1024}, wine, _native_tree),
    ),
    # Without bootstrap, so that scikit-learn's check that integer sample weights equal
    # repeated rows applies: a bootstrap draws from the rows as they are, so weighted rows
    # and repeated rows draw different samples (scikit-learn's own forest is exempt from
    # that check). The variant keeps the bootstrap on every other path.
    "RandomForestClassifier": Recipe(
        quick={"n_estimators": 10, "random_state": 0, "bootstrap": False},
        variants=({"bootstrap": True},),
        native=NativeCase({"n_estimators": 15, "max_features": None, "random_state": 3},
                          wine, _native_forest),
    ),
    # The regression tree and forests have no native counterpart in the core module:
    # compared with scikit-learn's own in test_tessark_tree_regression.py.
    "DecisionTreeRegressor": Recipe(
        quick={"random_state": 0},
        variants=({"max_depth": 4, "criterion": "friedman_mse", "splitter": "random"},),
        native=None,
    ),
    # Without bootstrap, as the classifier's, so that integer weights equal repeated rows.
    "RandomForestRegressor": Recipe(
        quick={"n_estimators": 10, "random_state": 0, "bootstrap": False},
        variants=({"bootstrap": True, "max_features": "sqrt"},),
        native=None,
    ),
    "ExtraTreesRegressor": Recipe(
        quick={"n_estimators": 10, "random_state": 0},
        variants=({"bootstrap": True},),
        native=None,
    ),
    "ExtraTreesClassifier": Recipe(
        quick={"n_estimators": 10, "random_state": 0},
        variants=({"bootstrap": True},),
        native=None,
    ),
    # Seeding k-means++ as the package does needs the package's own binding: compared in
    # test_tessark_matches_native.py by a test of its own.
    "KMeans": Recipe(
        # Ten restarts: every check's small fits then reach the best clustering, also
        # when the check reorders the rows, which changes the seeds the draws pick.
        quick={"n_clusters": 3, "random_state": 0, "n_init": 10},
        variants=({"algorithm": "lloyd"}, {"algorithm": "elkan"},
                  {"init": "random", "algorithm": "lloyd"}),
        native=None,
    ),
    "PCA": Recipe(
        quick={"n_components": 2},
        variants=({"svd_solver": "full", "whiten": True},
                  {"svd_solver": "randomized", "random_state": 0}),
        native=NativeCase({"n_components": 3, "svd_solver": "covariance_eigh"}, wine,
                          _native_pca),
    ),
}


def estimators(type_filter=None):
    """(name, class) of the package's in-memory estimators, as the registry lists them."""
    return all_estimators(type_filter)


def quick(name_or_class, **changes):
    """An unfitted estimator with its quick settings (and any changes)."""
    cls = name_or_class if isinstance(name_or_class, type) else dict(estimators())[name_or_class]
    return cls(**{**RECIPES[cls.__name__].quick, **changes})


def every_path(type_filter=None):
    """(id, unfitted estimator) for each estimator with its quick settings and each of its
    variants."""
    cases = []
    for name, cls in estimators(type_filter):
        recipe = RECIPES[name]
        for i, variant in enumerate(({},) + recipe.variants):
            cases.append((name if i == 0 else f"{name}-{i}", cls(**{**recipe.quick, **variant})))
    return cases


def target_kind(estimator) -> Optional[str]:
    """What y an estimator's fit takes: "labels", "real", or None for none."""
    kinds = estimator_kinds(estimator)
    if "classifier" in kinds:
        return "labels"
    if "regressor" in kinds:
        return "real"
    return None
