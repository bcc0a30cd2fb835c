"""Input that once gave a wrong answer reported as success, or a raw native error: finite
values that overflow a fit, data a factorisation cannot handle, damaged pickles, targets
that are not numbers. The package refuses clearly or returns scikit-learn's answer."""
import pickle

import numpy as np
import pytest
from sklearn.datasets import load_diabetes, load_iris
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression as SkLinearRegression

from tessark.linear_model import LinearRegression, LogisticRegression, Ridge
from tessark.svm import SVC, SVR


def _huge_column():
    rng = np.random.default_rng(0)
    X = rng.uniform(-1.0, 1.0, size=(40, 3))
    y = (X[:, 0] > 0).astype(int)
    huge = X.copy()
    huge[:, 1] *= 1e308
    return X, huge, y


@pytest.mark.parametrize(
    "make, fragment",
    [
        # gamma="scale" from a variance that overflowed would be 0: every kernel value equal.
        (lambda: SVC(kernel="poly"), "variance of X overflowed"),
        (lambda: SVC(kernel="rbf"), "variance of X overflowed"),
        # A given gamma: the kernel values themselves overflow.
        (lambda: SVC(kernel="poly", gamma=1.0), "kernel values of X overflowed"),
        (lambda: SVC(kernel="rbf", gamma=1.0), "kernel values of X overflowed"),
        (lambda: SVR(kernel="rbf"), "variance of X overflowed"),
        (lambda: SVR(kernel="poly", gamma=1.0), "kernel values of X overflowed"),
    ],
)
def test_overflowing_fit_is_refused_and_the_previous_model_kept(make, fragment):
    X, huge, y = _huge_column()
    model = make().fit(X, y)
    values = getattr(model, "decision_function", model.predict)
    before = values(X)
    with pytest.raises(ValueError, match=fragment):
        model.fit(huge, y)
    np.testing.assert_array_equal(values(X), before)


def _rank_deficient_cases():
    rng = np.random.default_rng(3)
    X, _ = load_diabetes(return_X_y=True)
    return {
        "identical rows": (np.tile([[0.3, 1.7, -2.9]], (6, 1)), np.arange(6.0)),
        "duplicated column": (np.column_stack([X[:, :4], X[:, 2]]), X[:, 5]),
        "wider than long": (rng.normal(size=(5, 12)), rng.normal(size=5)),
    }


@pytest.mark.parametrize("solver", ["lu", "qr", "svd"])
@pytest.mark.parametrize("case", sorted(_rank_deficient_cases()))
def test_least_squares_on_rank_deficient_data_as_scikit_learn(solver, case):
    # No factorisation error and no huge weights: a least-squares fit, as scikit-learn's.
    X, y = _rank_deficient_cases()[case]
    ours = LinearRegression(solver=solver).fit(X, y)
    theirs = SkLinearRegression().fit(X, y)
    residual = np.linalg.norm(ours.predict(X) - y)
    np.testing.assert_allclose(residual, np.linalg.norm(theirs.predict(X) - y),
                               rtol=1e-9, atol=1e-9)
    assert np.abs(ours.coef_).max() < 1e3


def _without_native_state(model):
    state = model.__getstate__()
    del state["_tessark_native_state"]
    return state


def _with_fitted_flag_cleared(model):
    state = model.__getstate__()
    natives = state["_tessark_native_state"]
    for native in natives if isinstance(natives, list) else [natives]:
        native["fitted"] = False
    return state


@pytest.mark.parametrize("damage", [_without_native_state, _with_fitted_flag_cleared])
@pytest.mark.parametrize("make", [LinearRegression, Ridge])
def test_a_pickle_without_fitted_native_models_loads_unfitted(make, damage):
    X, y = load_iris(return_X_y=True)
    model = make().fit(X, y)
    loaded = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(loaded.predict(X), model.predict(X))
    damaged = make.__new__(make)
    damaged.__setstate__(damage(model))
    with pytest.raises(NotFittedError):
        damaged.predict(X)


def test_string_targets_for_a_regressor_get_numpys_message():
    X, _ = load_diabetes(return_X_y=True)
    labels = np.array([f"a{i}" for i in range(len(X))])
    with pytest.raises(ValueError, match="could not convert string to float"):
        LinearRegression().fit(X, labels)


@pytest.mark.filterwarnings("ignore:The number of unique classes")
@pytest.mark.parametrize("make", [LogisticRegression, SVC])
def test_as_many_classes_as_samples_is_refused_before_any_fit(make, monkeypatch):
    # One score per sample and class must fit in memory: with a machine of 1 MiB, 1000
    # samples of 1000 distinct labels need 8 MB. (A million labels on a real machine would
    # start a million fits.)
    import tessark._base

    monkeypatch.setattr(tessark._base, "physical_memory", lambda: float(2**20))
    X = np.random.default_rng(0).normal(size=(1000, 3))
    with pytest.raises(ValueError, match="1000 classes in 1000 samples"):
        make().fit(X, np.arange(1000))
    make().fit(X[:100], np.arange(100) % 3)  # 2.4 kB of scores: fits
