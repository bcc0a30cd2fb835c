"""tessark._package_module, the native module under the tessark package: the same models as
c_tessark_core, learned state exported and imported bit for bit, seeds, the interpreter
lock released during native work, and Ctrl-C ending a fit with the previous model kept."""
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_iris, load_wine

import c_tessark_core as tc
from tessark import _package_module as tk


def forest_args(module, **kw):
    args = dict(n_trees=15, max_depth=6, min_samples_leaf=1, min_samples_split=2,
                min_impurity_decrease=0.0, max_leaf_nodes_=1000, max_bins=64,
                tree_mode=module.Gini, tree_split_mode=module.Standard, max_features=30)
    args.update(kw)
    return args


# (name, constructor keywords for a module, labels from y, deterministic without a seed).
# max_features 30 covers every breast-cancer feature, so the trees draw no subsets.
CASES = [
    ("LinearRegression", lambda mod: dict(mode=mod.QR), lambda y: y),
    ("RidgeRegression", lambda mod: {"lambda": 2.0}, lambda y: y),
    ("LassoRegression", lambda mod: {"lambda": 5.0, "max_iter": 300, "tol": 1e-8}, lambda y: y),
    ("ElasticnetRegression",
     lambda mod: dict(lambda1=5.0, lambda2=1.0, max_iter=300, tol=1e-8, mode=mod.ADMM), lambda y: y),
    ("LogisticRegression", lambda mod: dict(solver=mod.NEWTON), lambda y: y),
    ("SVMClassification", lambda mod: dict(C=1.0, tol=1e-3, max_passes=3, kernel="rbf"),
     lambda y: 2 * y - 1),
    ("SVMClassification", lambda mod: dict(C=1.0, tol=1e-3, max_passes=3, kernel="linear"),
     lambda y: 2 * y - 1),
    ("SVMClassification",
     lambda mod: dict(C=1.0, tol=1e-3, max_passes=3, kernel="rbf", approx_kernel=True),
     lambda y: 2 * y - 1),
    ("DecisionTreeClassification",
     lambda mod: dict(max_depth=8, min_samples_split=2, max_bins=64, max_features=30,
                      max_leaf_nodes=100), lambda y: y),
    ("RandomForestClassification", lambda mod: forest_args(mod, random_seed=11), lambda y: y),
    ("KMeans", lambda mod: dict(n_clusters=4, max_iter=50, tol=1e-8, algorithm=mod.HAMERLY), None),
    ("PCA", lambda mod: (3,), None),  # positional in the core module
]
IDS = ["linear", "ridge", "lasso", "elasticnet", "logistic", "svm_rbf", "svm_linear", "svm_approx",
       "tree", "forest", "kmeans", "pca"]


@pytest.fixture(scope="module")
def cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return np.asfortranarray(X), y.astype(float)


def outputs(model, X):
    """Everything the model answers for X, by method name."""
    out = {"predict": model.predict(X)}
    for name in ("predict_proba", "transform", "predict_score"):
        if hasattr(model, name):
            out[name] = getattr(model, name)(X)
    return out


def construct(module, name, kwargs):
    args = kwargs(module)
    cls = getattr(module, name)
    return cls(*args) if isinstance(args, tuple) else cls(**args)


def fitted(module, name, kwargs, labels, X, y):
    model = construct(module, name, kwargs)
    if name == "KMeans" and module is tk:
        model.set_random_seed(3)
    if labels is None:
        model.fit(X)
    else:
        model.fit(X, labels(y))
    return model


@pytest.mark.parametrize("name, kwargs, labels", CASES, ids=IDS)
def test_state_round_trip_is_bit_identical_and_matches_the_core_module(cancer, name, kwargs, labels):
    X, y = cancer
    model = fitted(tk, name, kwargs, labels, X, y)
    # Through pickle, as the package stores it, into a fresh estimator.
    state = pickle.loads(pickle.dumps(model.get_state()))
    copy = construct(tk, name, kwargs)
    copy.set_state(state)
    expected = outputs(model, X)
    for method, values in outputs(copy, X).items():
        assert values.tobytes() == expected[method].tobytes(), method

    if name != "KMeans":  # k-means++ draws from the random device in the core module
        core = fitted(tc, name, kwargs, labels, X, y)
        np.testing.assert_array_equal(core.predict(X), expected["predict"])


@pytest.mark.parametrize("name, kwargs, labels", CASES, ids=IDS)
def test_unfitted_state_round_trips_and_clears_a_fitted_model(cancer, name, kwargs, labels):
    X, y = cancer
    empty = construct(tk, name, kwargs).get_state()
    assert empty["fitted"] is False
    model = fitted(tk, name, kwargs, labels, X, y)
    model.set_state(pickle.loads(pickle.dumps(empty)))
    assert model.get_state()["fitted"] is False
    if name not in ("LinearRegression", "RidgeRegression", "LassoRegression",
                    "ElasticnetRegression", "SVMClassification"):
        with pytest.raises(ValueError):
            model.predict(X)


def corrupt(state, key, value):
    state = dict(state)
    if value is KeyError:
        del state[key]
    else:
        state[key] = value
    return state


def test_malformed_state_raises_value_error_and_keeps_the_model(cancer):
    X, y = cancer
    tree = tk.DecisionTreeClassification(max_depth=5, min_samples_split=2, max_bins=32,
                                         max_features=30)
    tree.fit(X, y)
    good = tree.get_state()
    before = tree.predict_proba(X)
    right = good["right"].copy()
    right[0] = 1  # both children of the root on one node
    feature = good["feature"].copy()
    feature[0] = 30
    bad_states = [
        ("missing key 'threshold'", corrupt(good, "threshold", KeyError)),
        ("'left' must hold", corrupt(good, "left", good["left"][:-1])),
        ("'threshold' must be a NumPy array of float64",
         corrupt(good, "threshold", good["threshold"].astype(np.float32))),
        ("'n_classes' must be an int", corrupt(good, "n_classes", 2.0)),
        ("'fitted' must be a bool", corrupt(good, "fitted", 1)),
        ("do not form a pre-order tree", corrupt(good, "right", right)),
        ("feature is out of range", corrupt(good, "feature", feature)),
        ("expected a dict", [good]),
    ]
    for message, state in bad_states:
        with pytest.raises(ValueError, match=message):
            tree.set_state(state)
        np.testing.assert_array_equal(tree.predict_proba(X), before)

    forest = tk.RandomForestClassification(**forest_args(tk, n_trees=3, random_seed=1))
    forest.fit(X, y)
    state = forest.get_state()
    narrow = tk.DecisionTreeClassification(max_depth=2, min_samples_split=2, max_bins=8)
    narrow.fit(X[:, :3], y)
    state["trees"] = state["trees"][:2] + [narrow.get_state()]
    with pytest.raises(ValueError, match="every tree must be fitted on 'n_features' features"):
        forest.set_state(state)

    kmeans = tk.KMeans(n_clusters=3, max_iter=10, tol=0.0)
    with pytest.raises(ValueError, match="'centroids' must hold 6 values, not 5"):
        kmeans.set_state({"fitted": True, "n_clusters": 3, "n_features": 2,
                          "centroids": np.zeros(5), "n_iter": 1})


@pytest.mark.parametrize("make", [
    lambda: tk.KMeans(n_clusters=5, max_iter=100, tol=1e-6),
    lambda: tk.DecisionTreeClassification(max_depth=6, min_samples_split=2, max_bins=32,
                                          max_features=3),
    lambda: tk.RandomForestClassification(**forest_args(tk, max_features=3)),
], ids=["kmeans", "tree", "forest"])
def test_seeds_repeat_fits_and_different_seeds_differ(make):
    X, y = load_wine(return_X_y=True)
    X = np.asfortranarray(X)

    def learn(seed, model=None):
        model = model or make()
        model.set_random_seed(seed)
        if isinstance(model, tk.KMeans):
            model.fit(X)
        else:
            model.fit(X, y.astype(float))
        state = model.get_state()
        return model, pickle.dumps({k: state[k] for k in sorted(state) if k != "n_iter"})

    model, first = learn(42)
    assert learn(42)[1] == first
    assert learn(42, model)[1] == first  # a refit of the same object repeats too
    assert learn(43)[1] != first
    for seed in (-2, 2**32):
        with pytest.raises(ValueError, match=r"random seed must be -1 or in \[0, 4294967295\]"):
            make().set_random_seed(seed)


def test_kmeans_reports_its_iterations():
    X, _ = load_iris(return_X_y=True)
    model = tk.KMeans(n_clusters=3, max_iter=2, tol=0.0)
    model.set_random_seed(0)
    model.fit(X)
    assert model.n_iter() == 2
    model = tk.KMeans(n_clusters=3, max_iter=300, tol=0.0)
    model.set_random_seed(0)
    model.fit(X)
    assert 2 < model.n_iter() < 300


def test_pca_variances_match_scikit_learn_and_logistic_regression_counts_iterations(cancer):
    from sklearn.decomposition import PCA as SkPCA

    X, y = cancer
    model = tk.PCA(4)
    model.fit(X)
    expected = SkPCA(n_components=4, svd_solver="full").fit(X).explained_variance_
    np.testing.assert_allclose(model.explained_variance()[::-1], expected, rtol=1e-9)

    for solver, cap in ((tk.LBFGS, 7), (tk.NEWTON, 3)):
        logistic = tk.LogisticRegression(solver=solver, maxIter=cap)
        logistic.fit(X, y)
        assert logistic.n_iter() == cap
        logistic = tk.LogisticRegression(solver=solver, maxIter=10000, tol=1e-4)
        logistic.fit(X / X.max(axis=0), y)
        assert 0 < logistic.n_iter() < 10000


def test_both_modules_load_side_by_side_with_their_own_types():
    assert tk.KMeans is not tc.KMeans
    assert tk.LinearDecompositionMode is not tc.LinearDecompositionMode
    assert isinstance(tk.KMeans(2, 10, 0.0), tk.UnsupervisedEstimatorBase)
    model = tk.LinearRegression(mode=tk.SVD)
    X = np.arange(12.0).reshape(6, 2) ** 1.5
    model.fit(X, X.sum(axis=1))
    core = tc.LinearRegression(mode=tc.SVD)
    core.fit(X, X.sum(axis=1))
    assert model.predict(X).tobytes() == core.predict(X).tobytes()


def test_forest_predict_proba_takes_arrays_and_the_core_modules_flat_lists(cancer):
    X, y = cancer
    model = tk.RandomForestClassification(**forest_args(tk, random_seed=5))
    model.fit(X, y)
    proba = model.predict_proba(X)
    assert proba.shape == (len(X), 2)
    flat = model.predict_proba(X.ravel(order="F").tolist(), X.shape[0], X.shape[1])
    np.testing.assert_array_equal(np.array(flat).reshape(proba.shape), proba)


def slow_forest():
    rng = np.random.default_rng(0)
    X = np.asfortranarray(rng.normal(size=(4000, 20)))
    y = (X[:, 0] + rng.normal(size=4000) > 0).astype(float)
    model = tk.RandomForestClassification(**forest_args(tk, n_trees=120, max_depth=20,
                                                        max_features=20, random_seed=1))
    return model, X, y


def test_other_threads_run_during_a_fit_and_a_busy_estimator_refuses_a_second_call():
    model, X, y = slow_forest()
    done = threading.Event()
    errors = []

    def fit():
        try:
            model.fit(X, y)
        finally:
            done.set()

    ticks = 0
    refused = False
    worker = threading.Thread(target=fit)
    worker.start()
    while not done.is_set():
        ticks += 1
        if not refused:
            try:
                model.get_state()
            except RuntimeError as error:
                refused = True
                errors.append(str(error))
        time.sleep(0.001)
    worker.join()
    assert ticks > 50, "the main thread was blocked during the fit"
    assert refused and errors[0] == "the estimator is in use by another thread"
    assert model.get_state()["fitted"] is True


# Each estimator is fitted quickly on a small sample, then refitted with the same settings on
# data that keeps it busy for many seconds.
INTERRUPT_CHILD = """
import sys
import numpy as np
from tessark import _package_module as tk

kind = sys.argv[1]
rng = np.random.default_rng(0)
if kind == "kmeans":
    X = np.asfortranarray(rng.normal(size=(200000, 10)))
    y = None
    model = tk.KMeans(n_clusters=200, max_iter=100000, tol=0.0)
elif kind == "svm":
    X = np.asfortranarray(rng.normal(size=(60000, 10)))
    y = np.where(X[:, 0] + 3 * rng.normal(size=60000) > 0, 1.0, -1.0)
    model = tk.SVMClassification(C=10.0, tol=1e-3, max_passes=5, kernel="linear")
else:
    X = np.asfortranarray(rng.normal(size=(20000, 20)))
    y = (X[:, 0] + rng.normal(size=20000) > 0).astype(float)
    model = tk.RandomForestClassification(
        n_trees=400, max_depth=30, min_samples_leaf=1, min_samples_split=2,
        min_impurity_decrease=0.0, max_leaf_nodes_=100000, max_bins=255, tree_mode=tk.Gini,
        tree_split_mode=tk.Standard, max_features=20, random_seed=1)
fit = (lambda rows: model.fit(X[:rows])) if y is None else (lambda rows: model.fit(X[:rows], y[:rows]))
fit(400)
before = model.predict(X).copy()
print("ready", flush=True)
try:
    fit(len(X))
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("kept" if model.predict(X).tobytes() == before.tobytes() else "changed", flush=True)
"""


@pytest.mark.parametrize("kind", ["kmeans", "svm", "forest"])
def test_sigint_stops_a_fit_within_a_second_and_keeps_the_previous_model(kind):
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPT_CHILD), kind],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well inside the slow fit
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        outcome = child.stdout.readline().strip()
        elapsed = time.monotonic() - sent
        kept = child.stdout.readline().strip()
        child.wait(timeout=30)
    finally:
        child.kill()
    assert outcome == "interrupted", child.stderr.read()
    assert elapsed < 1.0
    assert kept == "kept"
