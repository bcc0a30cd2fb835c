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
