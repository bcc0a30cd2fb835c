"""The workloads of the peer table: their data, the peers' estimators and the quality check.

This module is imported by the bench itself and by peer_child.py, which runs the peers
(scikit-learn, or scikit-learn with scikit-learn-intelex's patches) in a process of their
own. It imports neither c_tessark_core nor sklearnex, so that each process loads only its
own copy of oneTBB. Data come from fixed seeds, so every process builds the same arrays.

Quality is measured the same way for every side from plain arrays: a regression gives its
weights and intercept, a classifier its labels on held-out rows, PCA its axes."""
import functools
import time
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

LINEAR_N, LINEAR_M = 200_000, 50
RIDGE_ALPHA = 1.0
LASSO_N, LASSO_M, LASSO_INFORMATIVE, LASSO_ALPHA = 20_000, 200, 10, 0.05
LOGISTIC_N, LOGISTIC_M, LOGISTIC_C = 100_000, 50, 1.0
PCA_N, PCA_M, PCA_COMPONENTS = 100_000, 200, 10
FOREST_N, FOREST_M, FOREST_TREES, FOREST_DEPTH, FOREST_HELD_OUT = 20_000, 20, 50, 10, 10_000
FOREST_FEATURES = int(np.sqrt(FOREST_M))
FOREST_SEEDS = (0, 1, 2, 3, 4)
# scikit-learn's defaults: 100 trees (one tree alone) grown until the leaves are pure,
# sqrt(m) features per node in the forest, every feature in the tree.
DEFAULTS_N, DEFAULTS_M, DEFAULTS_INFORMATIVE, DEFAULTS_HELD_OUT = 50_000, 20, 10, 10_000
DEFAULTS_TREES = 100
DEFAULTS_FOREST_SEEDS = (0, 1, 2)
# The regression forest at its defaults fits for minutes on scikit-learn's side: two seeds.
REGRESSION_SEEDS = (0, 1)
REGRESSION_NOISE = 10.0
SVM_M, SVM_HELD_OUT, SVM_C, SVM_TOL = 20, 2_000, 1.0, 1e-3
SVM_N, APPROX_N = 3_000, 20_000
# Our polynomial kernel is (x.x' + coef0)^degree; scikit-learn's has gamma in front of x.x'.
POLY_DEGREE, POLY_COEF0, POLY_GAMMA = 3, 0.0, 1.0


# A side's repeats stop once they have taken this long, after the first run.
TIME_BUDGET_S = 10.0


def best_time(fn, repeat, budget=TIME_BUDGET_S):
    """(best wall time of up to `repeat` calls of fn, the last result); calls stop early
    once `budget` seconds have gone by, so that the slowest fits run once or twice."""
    best, result, spent = float("inf"), None, 0.0
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best, spent = min(best, elapsed), spent + elapsed
        if spent > budget:
            break
    return best, result


# ----------------------------------------------------------------------------------------
# Data. Each set is built once per process.


@functools.lru_cache(maxsize=None)
def linear_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(LINEAR_N, LINEAR_M))
    y = X @ rng.normal(size=LINEAR_M) + 0.5 + rng.normal(scale=0.1, size=LINEAR_N)
    return {"X": X, "y": y, "X_predict": X}


@functools.lru_cache(maxsize=None)
def lasso_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(LASSO_N, LASSO_M))
    w = np.zeros(LASSO_M)
    w[:LASSO_INFORMATIVE] = rng.normal(scale=2.0, size=LASSO_INFORMATIVE)
    y = X @ w + 1.5 + rng.normal(size=LASSO_N)
    return {"X": X, "y": y, "X_predict": X}


@functools.lru_cache(maxsize=None)
def logistic_data():
    from sklearn.datasets import make_classification

    X, y = make_classification(n_samples=LOGISTIC_N, n_features=LOGISTIC_M, random_state=0)
    return {"X": X, "y": y.astype(float), "X_predict": X}


@functools.lru_cache(maxsize=None)
def pca_data():
    rng = np.random.default_rng(0)
    basis = rng.normal(size=(PCA_M, PCA_M))
    X = rng.normal(size=(PCA_N, PCA_M)) @ basis * np.linspace(3.0, 0.1, PCA_M) + 5.0
    return {"X": X, "X_predict": X}


@functools.lru_cache(maxsize=None)
def forest_data():
    from sklearn.datasets import make_classification

    X, y = make_classification(n_samples=FOREST_N + FOREST_HELD_OUT, n_features=FOREST_M,
                               n_informative=10, n_redundant=4, n_classes=3, random_state=0)
    X_tr, X_te = X[:FOREST_N], X[FOREST_N:]
    return {"X": X_tr, "y": y[:FOREST_N].astype(float), "X_test": X_te,
            "y_test": y[FOREST_N:].astype(float), "X_predict": X_tr}


@functools.lru_cache(maxsize=None)
def defaults_data():
    from sklearn.datasets import make_classification

    X, y = make_classification(n_samples=DEFAULTS_N + DEFAULTS_HELD_OUT, n_features=DEFAULTS_M,
                               n_informative=DEFAULTS_INFORMATIVE, random_state=0)
    X_tr, X_te = X[:DEFAULTS_N], X[DEFAULTS_N:]
    return {"X": X_tr, "y": y[:DEFAULTS_N].astype(float), "X_test": X_te,
            "y_test": y[DEFAULTS_N:].astype(float), "X_predict": X_tr}


@functools.lru_cache(maxsize=None)
def defaults_weighted_data():
    """defaults_data with a weight per training row, uniform in [0.5, 2)."""
    data = dict(defaults_data())
    data["sample_weight"] = np.random.default_rng(1).uniform(0.5, 2.0, size=DEFAULTS_N)
    return data


class WeightedFit:
    """An estimator whose fit(X, y) passes the bench's sample weights on: the weighted
    rows' peers and ours are timed through the same fit(X, y) as the other rows."""

    def __init__(self, estimator, sample_weight):
        self.estimator = estimator
        self.sample_weight = sample_weight

    def fit(self, X, y):
        self.estimator.fit(X, y, sample_weight=self.sample_weight)
        return self

    def __getattr__(self, name):
        return getattr(self.__dict__["estimator"], name)
def regression_defaults_data():
    from sklearn.datasets import make_regression

    X, y = make_regression(n_samples=DEFAULTS_N + DEFAULTS_HELD_OUT, n_features=DEFAULTS_M,
                           n_informative=DEFAULTS_INFORMATIVE, noise=REGRESSION_NOISE,
                           random_state=0)
    X_tr, X_te = X[:DEFAULTS_N], X[DEFAULTS_N:]
    return {"X": X_tr, "y": y[:DEFAULTS_N], "X_test": X_te, "y_test": y[DEFAULTS_N:],
            "X_predict": X_tr}


@functools.lru_cache(maxsize=None)
def svm_data(n):
    from sklearn.datasets import make_classification

    X, y = make_classification(n_samples=n + SVM_HELD_OUT, n_features=SVM_M, n_informative=10,
                               random_state=0)
    y = np.where(y == 1, 1.0, -1.0)
    return {"X": X[:n], "y": y[:n], "X_test": X[n:], "y_test": y[n:], "X_predict": X[n:]}


def scale_gamma(X):
    """scikit-learn's gamma="scale", which our SVM derives the same way by default."""
    return 1.0 / (X.shape[1] * X.var())


# ----------------------------------------------------------------------------------------
# Quality. Every function takes the data and a dict of plain arrays from one side and
# gives one number; `better` says which way is better.


def _squared_error(data, out):
    r = data["X"] @ np.asarray(out["coef"]) + float(out["intercept"]) - data["y"]
    return float(r @ r)


def least_squares_objective(data, out):
    """1/2 |X w + b - y|^2."""
    return 0.5 * _squared_error(data, out)


def ridge_objective(data, out):
    """|X w + b - y|^2 + alpha |w|^2, the intercept unpenalised (both sides' problem)."""
    w = np.asarray(out["coef"])
    return _squared_error(data, out) + RIDGE_ALPHA * float(w @ w)


def lasso_objective(data, out):
    """1/2 |X w + b - y|^2 + n alpha |w|_1: scikit-learn's objective times n, which is ours
    with lambda = n alpha."""
    w = np.asarray(out["coef"])
    return 0.5 * _squared_error(data, out) + LASSO_N * LASSO_ALPHA * float(np.abs(w).sum())


def logistic_objective(data, out):
    """Summed log-loss + 1/(2C) |w|^2, scikit-learn's problem (the intercept unpenalised)."""
    w = np.asarray(out["coef"])
    z = data["X"] @ w + float(out["intercept"])
    loss = float(np.sum(np.logaddexp(0.0, z) - data["y"] * z))
    return loss + 0.5 / LOGISTIC_C * float(w @ w)


def captured_variance(data, out):
    """Share of the total variance that the axes capture (1.0 would be everything)."""
    X = data["X"]
    axes = np.asarray(out["components"])
    axes = axes / np.linalg.norm(axes, axis=1, keepdims=True)
    centred = X - X.mean(axis=0)
    return float(np.sum((centred @ axes.T) ** 2) / np.sum(centred**2))


def held_out_accuracy(data, out):
    return float(np.mean(np.asarray(out["labels"]) == data["y_test"]))


def held_out_r2(data, out):
    from sklearn.metrics import r2_score

    return float(r2_score(data["y_test"], np.asarray(out["predictions"])))


# ----------------------------------------------------------------------------------------
# Workloads.


@dataclass
class Workload:
    key: str
    label: str
    data: Callable[[], dict]
    # The peer's estimator (scikit-learn's class; scikit-learn-intelex's patch, when active,
    # has replaced it by the time this is called).
    peer: Callable[[dict], object]
    quality: Callable[[dict, dict], float]
    quality_name: str
    better: str  # "lower" or "higher"
    # What a peer's fitted estimator gives to `quality`.
    peer_output: Callable[[object, dict], dict]
    predict_label: Optional[str] = None
    predict_method: str = "predict"
    # Best of this many runs, within every side's time budget: fits of tens of
    # milliseconds on a shared machine need several tries to show one undisturbed run.
    repeat: int = 10
    predict_repeat: int = 10
    # The key of an earlier workload whose peer fit is this one's too.
    peers_as: Optional[str] = None
    # A model with random parts is scored over these seeds, every side alike: the quality is
    # the mean and its spread the standard deviation. The timed fit is the first seed's.
    # `peer` then takes the seed as a second argument.
    quality_seeds: tuple = ()


def seeded_quality(workload, data, fit, output):
    """(mean, standard deviation) of the quality over workload.quality_seeds, where
    fit(seed) gives the fitted model and output(model, data) what `quality` reads."""
    scores = [workload.quality(data, output(fit(seed), data)) for seed in workload.quality_seeds]
    return float(np.mean(scores)), float(np.std(scores, ddof=1))


def _coef(est, data):
    return {"coef": np.ravel(est.coef_), "intercept": float(np.ravel(est.intercept_)[0])
            if np.ndim(est.intercept_) else float(est.intercept_)}


def _labels(est, data):
    return {"labels": est.predict(data["X_test"])}


def _predictions(est, data):
    return {"predictions": est.predict(data["X_test"])}


def _components(est, data):
    return {"components": est.components_}


def _linear_peer(data):
    from sklearn.linear_model import LinearRegression

    return LinearRegression()


def _ridge_peer(data):
    from sklearn.linear_model import Ridge

    return Ridge(alpha=RIDGE_ALPHA)


def _lasso_peer(data):
    from sklearn.linear_model import Lasso

    return Lasso(alpha=LASSO_ALPHA)


def _logistic_peer(data):
    from sklearn.linear_model import LogisticRegression

    return LogisticRegression(C=LOGISTIC_C, solver="lbfgs")


def _pca_peer(data):
    from sklearn.decomposition import PCA

    return PCA(PCA_COMPONENTS)


def _forest_peer(data, seed=0):
    from sklearn.ensemble import RandomForestClassifier

    return RandomForestClassifier(n_estimators=FOREST_TREES, max_depth=FOREST_DEPTH,
                                  max_features=FOREST_FEATURES, n_jobs=-1, random_state=seed)


def _default_forest_peer(data, seed=0):
    from sklearn.ensemble import RandomForestClassifier

    return RandomForestClassifier(n_jobs=-1, random_state=seed)


def _default_tree_peer(data, seed=0):
    from sklearn.tree import DecisionTreeClassifier

    return DecisionTreeClassifier(random_state=seed)


def _weighted(peer):
    def make(data, seed=0):
        return WeightedFit(peer(data, seed), data["sample_weight"])
    return make


def _default_forest_regressor_peer(data, seed=0):
    from sklearn.ensemble import RandomForestRegressor

    return RandomForestRegressor(n_jobs=-1, random_state=seed)


def _default_tree_regressor_peer(data, seed=0):
    from sklearn.tree import DecisionTreeRegressor

    return DecisionTreeRegressor(random_state=seed)


def _svc_peer(**settings):
    def make(data):
        from sklearn.svm import SVC

        return SVC(C=SVM_C, tol=SVM_TOL, **settings)
    return make


def _rbf_peer(data):
    from sklearn.svm import SVC

    return SVC(C=SVM_C, tol=SVM_TOL, kernel="rbf", gamma=scale_gamma(data["X"]))


LASSO_QUALITY = dict(quality=lasso_objective, quality_name="objective", better="lower",
                     peer_output=_coef, peer=_lasso_peer, data=lasso_data)

WORKLOADS = [
    Workload("linear", f"LinearRegression, n = {LINEAR_N:,}, m = {LINEAR_M}", linear_data,
             _linear_peer, least_squares_objective, "objective", "lower", _coef,
             predict_label=f"LinearRegression predict, {LINEAR_N:,} rows"),
    Workload("ridge", "Ridge, same data", linear_data, _ridge_peer, ridge_objective,
             "objective", "lower", _coef, predict_label=f"Ridge predict, {LINEAR_N:,} rows"),
    Workload("lasso_fista", f"Lasso FISTA, n = {LASSO_N:,}, m = {LASSO_M}",
             predict_label=f"Lasso predict, {LASSO_N:,} rows", **LASSO_QUALITY),
    Workload("lasso_admm", "Lasso ADMM, same data", peers_as="lasso_fista", **LASSO_QUALITY),
    Workload("logistic", f"LogisticRegression L-BFGS, n = {LOGISTIC_N:,}, m = {LOGISTIC_M}",
             logistic_data, _logistic_peer, logistic_objective, "objective", "lower", _coef,
             predict_label=f"LogisticRegression predict, {LOGISTIC_N:,} rows"),
    Workload("pca", f"PCA, n = {PCA_N:,}, m = {PCA_M}, {PCA_COMPONENTS} components", pca_data,
             _pca_peer, captured_variance, "variance captured", "higher", _components,
             predict_label=f"PCA transform, {PCA_N:,} rows", predict_method="transform"),
    Workload("forest", f"RandomForest, {FOREST_TREES} trees, depth {FOREST_DEPTH}, "
             f"n = {FOREST_N:,}", forest_data, _forest_peer, held_out_accuracy,
             "held-out accuracy", "higher", _labels,
             predict_label=f"RandomForest predict, {FOREST_N:,} rows",
             quality_seeds=FOREST_SEEDS),
    Workload("forest_defaults", f"RandomForest at scikit-learn's defaults ({DEFAULTS_TREES} "
             f"trees, fully grown), n = {DEFAULTS_N:,}, m = {DEFAULTS_M}", defaults_data,
             _default_forest_peer, held_out_accuracy, "held-out accuracy", "higher", _labels,
             predict_label=f"RandomForest at defaults predict, {DEFAULTS_N:,} rows",
             repeat=3, predict_repeat=5, quality_seeds=DEFAULTS_FOREST_SEEDS),
    Workload("tree_defaults", f"DecisionTree at scikit-learn's defaults (fully grown), "
             f"n = {DEFAULTS_N:,}, m = {DEFAULTS_M}", defaults_data, _default_tree_peer,
             held_out_accuracy, "held-out accuracy", "higher", _labels,
             predict_label=f"DecisionTree at defaults predict, {DEFAULTS_N:,} rows",
             quality_seeds=FOREST_SEEDS),
    Workload("forest_defaults_weighted", f"RandomForest at scikit-learn's defaults, weighted "
             f"rows, n = {DEFAULTS_N:,}, m = {DEFAULTS_M}", defaults_weighted_data,
             _weighted(_default_forest_peer), held_out_accuracy, "held-out accuracy", "higher",
             _labels, repeat=3, quality_seeds=DEFAULTS_FOREST_SEEDS),
    Workload("tree_defaults_weighted", f"DecisionTree at scikit-learn's defaults, weighted "
             f"rows, n = {DEFAULTS_N:,}, m = {DEFAULTS_M}", defaults_weighted_data,
             _weighted(_default_tree_peer), held_out_accuracy, "held-out accuracy", "higher",
             _labels, quality_seeds=FOREST_SEEDS),
    Workload("forest_regression", f"RandomForestRegressor at scikit-learn's defaults "
             f"({DEFAULTS_TREES} trees, fully grown), make_regression n = {DEFAULTS_N:,}, "
             f"m = {DEFAULTS_M}", regression_defaults_data, _default_forest_regressor_peer,
             held_out_r2, "held-out R²", "higher", _predictions,
             predict_label=f"RandomForestRegressor at defaults predict, {DEFAULTS_N:,} rows",
             repeat=1, predict_repeat=3, quality_seeds=REGRESSION_SEEDS),
    Workload("tree_regression", f"DecisionTreeRegressor at scikit-learn's defaults (fully "
             f"grown), make_regression n = {DEFAULTS_N:,}, m = {DEFAULTS_M}",
             regression_defaults_data, _default_tree_regressor_peer, held_out_r2,
             "held-out R²", "higher", _predictions,
             predict_label=f"DecisionTreeRegressor at defaults predict, {DEFAULTS_N:,} rows",
             repeat=3, quality_seeds=REGRESSION_SEEDS),
    Workload("svc_linear", f"SVC linear kernel, n = {SVM_N:,}, m = {SVM_M}",
             functools.partial(svm_data, SVM_N), _svc_peer(kernel="linear"), held_out_accuracy,
             "held-out accuracy", "higher", _labels,
             predict_label=f"SVC linear predict, {SVM_HELD_OUT:,} rows"),
    Workload("svc_poly", "SVC poly kernel, same data", functools.partial(svm_data, SVM_N),
             _svc_peer(kernel="poly", degree=POLY_DEGREE, gamma=POLY_GAMMA, coef0=POLY_COEF0),
             held_out_accuracy, "held-out accuracy", "higher", _labels,
             predict_label=f"SVC poly predict, {SVM_HELD_OUT:,} rows"),
    Workload("approx", f"approximate mode against exact rbf SVC, n = {APPROX_N:,}",
             functools.partial(svm_data, APPROX_N), _rbf_peer, held_out_accuracy,
             "held-out accuracy", "higher", _labels,
             predict_label=f"approximate mode against rbf SVC predict, {SVM_HELD_OUT:,} rows",
             repeat=1, predict_repeat=3),
]

BY_KEY = {w.key: w for w in WORKLOADS}
