"""Hostile use of every class: no crash, no broken model reported as success.

Anything that could crash the interpreter runs in a child process, so that a crash fails
one test instead of the whole run.
"""
import os
import textwrap

import numpy as np
import pytest

import c_tessark_core as tc
from conftest import run_child
from hostile_cases import ESTIMATORS, MAKERS, forest, training_data

HERE = os.path.dirname(os.path.abspath(__file__))


def run_with_cases(code):
    """Run code in a child process that has imported everything from hostile_cases."""
    prelude = f"import sys; sys.path.insert(0, {HERE!r}); from hostile_cases import *\n"
    return run_child(prelude + textwrap.dedent(code))


def test_objects_never_initialised_refuse_every_method():
    result = run_with_cases(
        """
        names = ESTIMATORS + ["EstimatorBase", "RegressionBase", "ClassificationBase",
                              "UnsupervisedEstimatorBase", "LinearDecompositionMode"]
        for name in names:
            cls = getattr(tc, name)
            obj = cls.__new__(cls)
            X, y = training_data(name)
            for method in public_methods(cls):
                if method in ("name", "value"):
                    continue
                try:
                    getattr(obj, method)(*arguments(name, method, X, y))
                except TypeError as err:
                    assert "never initialised" in str(err), (name, method, err)
                else:
                    raise AssertionError(f"{name}.{method} ran on an uninitialised object")
        obj = tc.KMeansAlgorithm.__new__(tc.KMeansAlgorithm)
        for use in (lambda: obj.name, lambda: int(obj), lambda: obj.value):
            try:
                use()
            except TypeError:
                pass
            else:
                raise AssertionError("enumeration read an uninitialised value")
        # Construction as usual is untouched, and so are the abstract bases' refusal.
        for make in MAKERS.values():
            make()
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


# --- fits on finite input that overflow ---------------------------------------------------

def _huge_column(X, alternate=True):
    """X with one more column of 1e308 (signs alternating or not): finite, but its sums of
    squares overflow, and without alternating signs its sums too."""
    signs = np.where(np.arange(X.shape[0]) % 2 == 0, 1.0, -1.0) if alternate else np.ones(len(X))
    return np.column_stack([X, 1e308 * signs])


def _overflow_cases():
    X = np.random.default_rng(1).normal(size=(40, 3))
    labels = (X[:, 0] > 0).astype(float)
    huge_targets = 1e307 + 1e306 * X[:, 1]
    wide = _huge_column(X)
    # Every cluster of two or more samples overflows its sum in the last feature.
    high = _huge_column(X, alternate=False)
    return [
        ("LinearRegression", lambda: tc.LinearRegression(), X, huge_targets, "オーバーフロー"),
        ("LinearRegression", lambda: tc.LinearRegression(tc.SVD), X, np.full(40, 1.7e308),
         "有限ではありません"),
        ("RidgeRegression", lambda: tc.RidgeRegression(1.0), X, huge_targets, "overflows"),
        ("RidgeRegression", lambda: tc.RidgeRegression(1.0, True), X, huge_targets,
         "overflows"),
        ("LogisticRegression", lambda: tc.LogisticRegression(), wide, labels, "weights"),
        ("LogisticRegression", lambda: tc.LogisticRegression(tc.NEWTON), wide, labels,
         "weights"),
        ("KMeans", lambda: tc.KMeans(3, 50, 1e-6), high, None, "centroids"),
        ("KMeans", lambda: tc.KMeans(3, 50, 1e-6, tc.ELKAN), high, None, "centroids"),
        ("KMeans", lambda: tc.KMeans(3, 50, 1e-6, tc.HAMERLY, True), high, None, "centroids"),
        ("SVMClassification", lambda: tc.SVMClassification(1.0, 1e-3, 5, "rbf"), wide,
         2 * labels - 1, "gamma"),
        ("SVMClassification",
         lambda: tc.SVMClassification(1.0, 1e-3, 5, "rbf", approx_kernel=True), wide,
         2 * labels - 1, "gamma"),
        ("SVMClassification",
         lambda: tc.SVMClassification(1.0, 1e-3, 5, "rbf", gamma_scale=False,
                                      gamma=float("nan")), X, 2 * labels - 1, "gamma"),
        # gamma given: the kernel values themselves overflow (to inf, or inf - inf).
        ("SVMClassification",
         lambda: tc.SVMClassification(1.0, 1e-3, 5, "poly", gamma_scale=False, gamma=1.0),
         wide, 2 * labels - 1, "kernel values"),
        ("SVMClassification",
         lambda: tc.SVMClassification(1.0, 1e-3, 5, "rbf", gamma_scale=False, gamma=1.0),
         wide, 2 * labels - 1, "kernel values"),
    ]


def _state(model):
    getters = [a for a in dir(model) if a.startswith(("get", "check"))]
    return {g: getattr(model, g)() for g in getters}


@pytest.mark.parametrize("name, make, X_bad, y_bad, fragment", _overflow_cases())
def test_overflowing_fit_raises_and_keeps_the_previous_model(
        name, make, X_bad, y_bad, fragment):
    model = make()
    X_good, y_good = training_data(name, n=40, m=X_bad.shape[1])
    fit_args = (X_good,) if y_bad is None else (X_good, y_good)
    try:
        model.fit(*fit_args)
    except ValueError:
        # Only the NaN-gamma setting refuses every fit; there is no previous model to keep.
        assert name == "SVMClassification" and np.isnan(model.getGamma())
        with pytest.raises(ValueError, match=fragment):
            model.fit(X_bad, y_bad)
        return
    before, predicted = _state(model), model.predict(X_good)
    with pytest.raises(ValueError, match=fragment):
        model.fit(*((X_bad,) if y_bad is None else (X_bad, y_bad)))
    assert _state(model) == before
    np.testing.assert_array_equal(model.predict(X_good), predicted)


# --- memory asked for by a setting or a label value ---------------------------------------

def _tree(**changes):
    settings = dict(max_depth=3, min_samples_split=2, max_bins=16)
    settings.update(changes)
    return tc.DecisionTreeClassification(**settings)


# Each asks for terabytes: more than any machine this runs on.
@pytest.mark.parametrize(
    "make, largest_label, setting",
    [
        (lambda: _tree(max_bins=1024), 2e9, "max_bins = 1024 with 2000000001 classes"),
        (lambda: _tree(max_bins=2**31 - 1), 999, "max_bins = 2147483647 with 1000 classes"),
        (lambda: forest(max_bins=2**31 - 1), 999, "max_bins = 2147483647"),
        (lambda: forest(max_bins=1024), 2e9, "2000000001 classes"),
        (lambda: forest(n_trees=2**31 - 1), 1, "n_trees = 2147483647"),
    ],
)
def test_allocation_driven_by_a_value_is_refused_up_front(make, largest_label, setting):
    X, y = training_data("DecisionTreeClassification", n=30)
    model = make()
    y_bad = y.copy()
    y_bad[3] = largest_label
    with pytest.raises(ValueError) as err:
        model.fit(X, y_bad)
    message = str(err.value)
    assert setting in message and "would need" in message and "TB" in message


def test_class_table_larger_than_memory_is_refused_at_prediction():
    # A million classes fit in a few megabytes, but 10^5 rows of their votes do not.
    X, y = training_data("RandomForestClassification", n=30)
    y[:10] = 999_999  # so that the bootstrap sample of the seeded tree draws some
    model = forest(n_trees=1, max_depth=1, max_bins=1, random_seed=3)
    model.fit(X, y)
    rows = np.zeros((100_000, 2))
    with pytest.raises(ValueError, match="predict: 100000 rows of 1000000 classes"):
        model.predict(rows)
    with pytest.raises(ValueError, match="predict_proba: 100000 rows of 1000000 classes"):
        model.predict_proba(list(rows.ravel()), 100_000, 2)
    assert model.predict(rows[:5]).shape == (5,)


@pytest.mark.parametrize("name", ["LinearRegression", "LogisticRegression",
                                  "DecisionTreeClassification", "SVMClassification"])
@pytest.mark.parametrize("y", [None, 1.0])
def test_missing_y_says_so(name, y):
    X, _ = training_data(name, n=40)
    with pytest.raises(ValueError) as err:
        MAKERS[name]().fit(X, y)
    assert str(err.value) == ("fit: y is missing or not an array (got None or a single value); "
                              "pass one value per row of X (40 rows)")


# --- every class, every method, every hostile input ---------------------------------------

@pytest.mark.parametrize("cls_name", ESTIMATORS)
def test_crash_sweep(cls_name):
    result = run_with_cases(f"sweep({cls_name!r}); print('ok')")
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip() == "ok"
