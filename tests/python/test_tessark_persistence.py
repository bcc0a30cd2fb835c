"""Pickle and joblib round trips: a fitted estimator predicts bit for bit the same in a
fresh process; an unfitted one comes back unfitted; a state written by a newer version
is refused."""
import pickle

import numpy as np
import pytest
from sklearn.base import is_classifier
from sklearn.datasets import load_iris
from sklearn.exceptions import NotFittedError

from tessark.linear_model import Ridge

from conftest import run_child
from estimator_recipes import every_path

# Every estimator with its quick settings and each variant that takes a path of its own.
CASES = every_path()
IDS = [case_id for case_id, _ in CASES]
ESTIMATORS = [estimator for _, estimator in CASES]
JOBLIB = IDS.index("LogisticRegression")

METHODS = ("predict", "predict_proba", "decision_function", "transform")


def _outputs(model, X):
    return {m: getattr(model, m)(X) for m in METHODS if hasattr(model, m)}


def test_fitted_estimators_round_trip_bit_for_bit_in_a_fresh_process(tmp_path):
    X, y = load_iris(return_X_y=True)
    labels = np.array(["setosa", "versicolor", "virginica"])[y]
    expected = []
    for i, model in enumerate(ESTIMATORS):
        model.fit(X, labels if is_classifier(model) else y.astype(float))
        expected.append(_outputs(model, X))
        with open(tmp_path / f"{i}.pkl", "wb") as f:
            pickle.dump(model, f)
    import joblib
    joblib.dump(ESTIMATORS[JOBLIB], tmp_path / "logistic.joblib")
    np.save(tmp_path / "X.npy", X)
    with open(tmp_path / "expected.pkl", "wb") as f:
        pickle.dump(expected, f)
    result = run_child(f"""
        import pickle, joblib, numpy as np
        X = np.load({str(tmp_path / "X.npy")!r})
        expected = pickle.load(open({str(tmp_path / "expected.pkl")!r}, "rb"))
        methods = {METHODS!r}
        for i, outputs in enumerate(expected):
            model = pickle.load(open({str(tmp_path)!r} + f"/{{i}}.pkl", "rb"))
            for name, value in outputs.items():
                got = getattr(model, name)(X)
                assert got.dtype == value.dtype and np.array_equal(got, value), (i, name)
        model = joblib.load({str(tmp_path / "logistic.joblib")!r})
        assert np.array_equal(model.predict_proba(X), expected[{JOBLIB}]["predict_proba"])
        print("ok")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.parametrize("model", ESTIMATORS, ids=IDS)
def test_unfitted_estimators_round_trip(model):
    copy = pickle.loads(pickle.dumps(type(model)(**model.get_params())))
    assert copy.get_params() == model.get_params()
    with pytest.raises(NotFittedError):
        getattr(copy, "predict", getattr(copy, "transform", None))(np.ones((2, 4)))


def test_a_newer_state_format_is_refused():
    state = Ridge().__getstate__()
    state["_tessark_state_format"] += 1
    model = Ridge.__new__(Ridge)
    with pytest.raises(ValueError, match="saved by a newer tessark"):
        model.__setstate__(state)


def test_a_malformed_native_state_is_refused():
    X, y = load_iris(return_X_y=True)
    state = Ridge().fit(X, y).__getstate__()
    state["_tessark_native_state"] = {"fitted": True}
    with pytest.raises(ValueError):
        Ridge.__new__(Ridge).__setstate__(state)


# --- damaged native states ----------------------------------------------------------------


def _fitted(name, **settings):
    from tessark.utils import all_estimators

    from estimator_recipes import RECIPES, iris_two_classes, target_kind

    cls = dict(all_estimators())[name]
    model = cls(**{**RECIPES[name].quick, **settings})
    X, y = iris_two_classes()
    kind = target_kind(model)
    if kind is None:
        model.fit(X)
    else:
        model.fit(X, y if kind == "labels" else y.astype(float))
    return model, X


def _native_state(model):
    state = model.__getstate__()["_tessark_native_state"]
    return state[0] if isinstance(state, list) else state


def _set(key, value):
    def damage(state):
        state[key] = value(state[key]) if callable(value) else value
    return damage


def _set_at(key, index, value):
    def damage(state):
        state[key] = state[key].copy()
        state[key][index] = value
    return damage


def _first_leaf(state):
    return int(np.flatnonzero(state["is_leaf"])[0])


def _leaf_fraction(value):
    def damage(state):
        K = state["n_classes"]
        state["class_probabilities"] = state["class_probabilities"].copy()
        state["class_probabilities"][_first_leaf(state) * K] = value
    return damage


def _in_first_tree(damage):
    def in_tree(state):
        state["trees"] = [dict(t) for t in state["trees"]]
        damage(state["trees"][0])
    return in_tree


def _drop(key):
    def damage(state):
        del state[key]
    return damage


# (estimator, settings, damage, what the message names)
DAMAGED = [
    ("Ridge", {}, _set_at("weights", 0, np.nan), "not finite"),
    ("ElasticNet", {}, _drop("bias"), "bias"),
    ("Lasso", {}, _set("weights", lambda w: w.astype(np.float32)), "float64"),
    ("DecisionTreeClassifier", {}, _leaf_fraction(1.5), "class_probabilities"),
    ("DecisionTreeClassifier", {}, _leaf_fraction(-0.25), "class_probabilities"),
    ("DecisionTreeClassifier", {}, _leaf_fraction(0.75), "sum to 1"),
    ("DecisionTreeClassifier", {}, _set_at("threshold", 0, np.nan), "threshold"),
    ("DecisionTreeClassifier", {}, _set_at("impurity", 0, np.inf), "impurity"),
    ("DecisionTreeClassifier", {}, _set("leaf_count", lambda c: c + 1), "leaf_count"),
    ("DecisionTreeClassifier", {}, _set("n_classes", 0), "n_classes"),
    ("RandomForestClassifier", {}, _in_first_tree(_leaf_fraction(2.0)), "class_probabilities"),
    ("RandomForestClassifier", {}, _set("trees", []), "at least one tree"),
    ("KMeans", {}, _set_at("centroids", 0, -np.inf), "centroids"),
    ("KMeans", {}, _set("n_clusters", 4), "centroids"),
    ("PCA", {}, _set_at("components", 1, np.nan), "components"),
    ("PCA", {}, _set_at("mean", 0, np.inf), "mean"),
]


@pytest.mark.parametrize("name, settings, damage, names", DAMAGED,
                         ids=[f"{d[0]}-{i}" for i, d in enumerate(DAMAGED)])
def test_a_damaged_native_state_is_refused_and_the_model_kept(name, settings, damage, names):
    model, X = _fitted(name, **settings)
    native = model._native[0] if isinstance(model._native, list) else model._native
    read = next(getattr(native, m) for m in ("predict_proba", "transform", "predict")
                if hasattr(native, m))
    before = read(X)
    state = _native_state(model)
    damage(state)
    with pytest.raises(ValueError, match=names) as raised:
        native.set_state(state)
    assert "state" in str(raised.value)
    np.testing.assert_array_equal(read(X), before)


def _flips(array, limit=48):
    """(index, byte) pairs: every byte of up to limit values spread over the array."""
    picks = np.unique(np.linspace(0, array.size - 1, min(limit, array.size)).astype(int))
    return [(i, b) for i in picks for b in range(8)]


def _float_arrays(state, path=()):
    """(path, array) for every float array in a nested native state."""
    found = []
    items = state.items() if isinstance(state, dict) else enumerate(state)
    for key, value in items:
        if isinstance(value, np.ndarray) and value.dtype == np.float64 and value.size:
            found.append((path + (key,), value))
        elif isinstance(value, (dict, list)):
            found += _float_arrays(value, path + (key,))
    return found


def _replaced(state, path, value):
    """A copy of the nested state with the entry at path replaced."""
    copy = dict(state) if isinstance(state, dict) else list(state)
    copy[path[0]] = value if len(path) == 1 else _replaced(state[path[0]], path[1:], value)
    return copy


@pytest.mark.parametrize("name, settings", [
    ("DecisionTreeClassifier", {"max_depth": 4}),
    ("RandomForestClassifier", {"n_estimators": 3, "max_depth": 3}),
])
def test_single_byte_flips_in_stored_floats_give_an_error_or_valid_probabilities(name, settings):
    model, X = _fitted(name, **settings)
    pickled = model.__getstate__()
    native = pickled["_tessark_native_state"]
    cls = type(model)
    refused = loaded = 0
    for path, array in _float_arrays(native):
        for index, byte in _flips(array):
            damaged = array.copy()
            damaged.view(np.uint8)[index * 8 + byte] ^= 0xFF
            state = dict(pickled)
            state["_tessark_native_state"] = _replaced(native, path, damaged)
            copy = cls.__new__(cls)
            try:
                copy.__setstate__(state)
            except ValueError:
                refused += 1
                continue
            proba = copy.predict_proba(X)
            assert np.all(np.isfinite(proba)) and proba.min() >= 0 and proba.max() <= 1, (
                path, index, byte)
            loaded += 1
    assert refused > 0 and loaded > 0
