"""LogisticRegression fits scikit-learn's model: the same coefficients and intercepts on
scikit-learn's data sets for every penalty and solver, binomial and multinomial, and the
settings, warnings and attributes scikit-learn has."""
import pickle
import warnings

import numpy as np
import pytest
import sklearn
from numpy.testing import assert_allclose, assert_array_equal
from scipy.special import logsumexp
from sklearn import linear_model as sk_linear
from sklearn.datasets import (
    load_breast_cancer,
    load_digits,
    load_iris,
    load_wine,
    make_classification,
)
from sklearn.exceptions import ConvergenceWarning
from sklearn.preprocessing import StandardScaler
from sklearn.utils.fixes import parse_version

from tessark.linear_model import LogisticRegression


def _scaled(loader):
    X, y = loader(return_X_y=True)
    return StandardScaler().fit_transform(X), y


def _imbalanced():
    # 1.5% positives
    return make_classification(2000, 10, weights=[0.985], random_state=0)


DATA = {
    "breast_cancer": lambda: _scaled(load_breast_cancer),
    "iris": lambda: load_iris(return_X_y=True),
    "wine": lambda: _scaled(load_wine),
    "digits": lambda: _scaled(load_digits),
    "imbalanced": _imbalanced,
}


# scikit-learn 1.8 spells the penalty through l1_ratio and C; earlier versions (the last
# for CPython 3.9 is 1.6) read l1_ratio only with penalty='elasticnet'.
_PENALTY_AS_L1_RATIO = parse_version(sklearn.__version__) >= parse_version("1.8")


def _sklearn(**settings):
    """scikit-learn's estimator for our settings, in the spelling of the installed version
    (from 1.8, l1_ratio and C = inf in place of penalty)."""
    if not _PENALTY_AS_L1_RATIO:
        return sk_linear.LogisticRegression(**settings)
    penalty = settings.pop("penalty", "l2")
    ratio = settings.pop("l1_ratio", None)
    if penalty is None:
        settings["C"] = np.inf
    else:
        settings["l1_ratio"] = {"l2": 0.0, "l1": 1.0, "elasticnet": ratio}[penalty]
    return sk_linear.LogisticRegression(**settings)


def _assert_same_model(ours, theirs, rtol):
    scale = np.abs(theirs.coef_).max()
    assert ours.coef_.shape == theirs.coef_.shape
    assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=rtol * scale)
    assert_allclose(ours.intercept_, theirs.intercept_, rtol=0,
                    atol=rtol * max(np.abs(theirs.intercept_).max(), scale))


SMOOTH = [
    ("breast_cancer", dict(C=0.5)),
    ("breast_cancer", dict(C=0.001, solver="newton-cg")),
    ("iris", dict(C=1.0, solver="newton-cg")),
    ("iris", dict(C=0.001)),
    ("wine", dict(C=1.0)),
    ("wine", dict(C=1.0, fit_intercept=False, solver="newton-cg")),
    ("digits", dict(C=0.001)),
    ("digits", dict(C=1.0, solver="newton-cg")),
    ("imbalanced", dict(C=0.001)),
    ("imbalanced", dict(penalty=None, solver="newton-cg")),
]


@pytest.mark.parametrize("data, settings", SMOOTH,
                         ids=[f"{d}-{'-'.join(map(str, s.values()))}" for d, s in SMOOTH])
def test_smooth_penalties_give_scikit_learns_model(data, settings):
    X, y = DATA[data]()
    common = dict(tol=1e-10, max_iter=10000)
    ours = LogisticRegression(**common, **settings).fit(X, y)
    theirs = _sklearn(**common, **settings).fit(X, y)
    _assert_same_model(ours, theirs, 1e-4)
    assert_allclose(ours.predict_proba(X), theirs.predict_proba(X), atol=1e-6)
    assert ours.n_iter_.shape == (1,)


SPARSE = [
    ("iris", dict(penalty="l1", C=1.0)),
    ("wine", dict(penalty="l1", C=1.0)),
    ("imbalanced", dict(penalty="l1", C=0.1)),
    ("imbalanced", dict(penalty="elasticnet", l1_ratio=0.5, C=0.5)),
]


@pytest.mark.parametrize("solver", ["saga", "owlqn", "fista"])
@pytest.mark.parametrize("data, settings", SPARSE,
                         ids=[f"{d}-{'-'.join(map(str, s.values()))}" for d, s in SPARSE])
def test_l1_and_elastic_net_give_scikit_learns_model(data, settings, solver):
    X, y = DATA[data]()
    if data == "iris":
        X = StandardScaler().fit_transform(X)
    ours = LogisticRegression(tol=1e-10, max_iter=100000, solver=solver, **settings).fit(X, y)
    theirs = _sklearn(tol=1e-12, max_iter=100000, solver="saga", **settings).fit(X, y)
    assert_array_equal(ours.coef_ == 0, theirs.coef_ == 0)
    assert (ours.coef_ == 0).any()
    _assert_same_model(ours, theirs, 1e-3)


@pytest.mark.parametrize("data, settings", [
    ("breast_cancer", dict(penalty="l1", C=0.1)),
    ("imbalanced", dict(penalty="l1", C=0.1)),
    ("breast_cancer", dict(penalty="elasticnet", l1_ratio=0.3, C=0.5)),
    ("wine", dict(penalty="l1", C=0.1)),
    ("iris", dict(penalty="elasticnet", l1_ratio=0.5, C=0.5)),
])
def test_sparse_fit_at_default_tol_is_as_low_as_scikit_learns(data, settings):
    # At the default tol the fit (two classes or several) already reaches scikit-learn's
    # zero pattern and an objective no higher than scikit-learn's own default fit.
    X, y = DATA[data]()
    X = StandardScaler().fit_transform(X)
    ours = LogisticRegression(solver="saga", **settings).fit(X, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        theirs = _sklearn(solver="saga", max_iter=10000, **settings).fit(X, y)
    exact = _sklearn(solver="saga", tol=1e-12, max_iter=100000, **settings).fit(X, y)

    def objective(model):
        if model.coef_.shape[0] == 1:
            z = X @ model.coef_[0] + model.intercept_[0]
            loss = np.sum(np.logaddexp(0.0, z) - y * z)
        else:
            z = X @ model.coef_.T + model.intercept_
            loss = np.sum(logsumexp(z, axis=1) - z[np.arange(len(y)), y])
        w = model.coef_
        ratio = settings.get("l1_ratio", 1.0)
        return settings["C"] * loss + ratio * np.abs(w).sum() + 0.5 * (1 - ratio) * (w * w).sum()

    assert_array_equal(ours.coef_ == 0, exact.coef_ == 0)
    assert objective(ours) <= objective(theirs) + 1e-9 * abs(objective(theirs))


def test_strong_penalty_on_rare_positives_keeps_the_base_rate():
    # A penalised intercept would pull the mean probability far above 1.5%.
    X, y = _imbalanced()
    ours = LogisticRegression(C=0.001).fit(X, y)
    theirs = _sklearn(C=0.001).fit(X, y)
    mean = ours.predict_proba(X)[:, 1].mean()
    assert mean == pytest.approx(theirs.predict_proba(X)[:, 1].mean(), rel=1e-3)
    assert mean == pytest.approx(y.mean(), rel=0.05)


@pytest.mark.parametrize("settings, message", [
    (dict(solver="liblinear"), "'solver' parameter of LogisticRegression must be a str among"),
    (dict(penalty="l1"), "Solver lbfgs supports only 'l2' or None penalties, got l1 penalty"),
    (dict(penalty="elasticnet", solver="newton-cg", l1_ratio=0.5),
     "Solver newton-cg supports only 'l2' or None penalties, got elasticnet penalty"),
    (dict(penalty="elasticnet", solver="fista"), "l1_ratio must be specified"),
    (dict(l1_ratio=1.5), "'l1_ratio' parameter of LogisticRegression must be"),
])
def test_settings_it_cannot_fit_are_refused(settings, message):
    X, y = load_iris(return_X_y=True)
    with pytest.raises(ValueError, match=message) as raised:
        LogisticRegression(**settings).fit(X, y)
    if "solver" in settings and settings["solver"] == "liblinear":
        for name in ("lbfgs", "newton-cg", "owlqn", "fista", "saga"):
            assert name in str(raised.value)


@pytest.mark.parametrize("solver", ["lbfgs", "newton-cg", "owlqn", "fista", "proximal-newton"])
def test_stopping_at_max_iter_warns_and_counts(solver):
    X, y = load_digits(return_X_y=True)
    with pytest.warns(ConvergenceWarning):
        model = LogisticRegression(max_iter=2, solver=solver).fit(X, y)
    assert_array_equal(model.n_iter_, [2])
    # Two classes too (proximal Newton's own path), with the L1 penalty where it is allowed.
    penalty = "l2" if solver in ("lbfgs", "newton-cg") else "l1"
    with pytest.warns(ConvergenceWarning):
        model = LogisticRegression(max_iter=1, solver=solver, penalty=penalty).fit(
            *load_breast_cancer(return_X_y=True))
    assert_array_equal(model.n_iter_, [1])
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        LogisticRegression(max_iter=1000, solver=solver).fit(*_scaled(load_breast_cancer))


def test_warm_start_continues_from_the_fitted_model():
    X, y = _scaled(load_wine)
    cold = LogisticRegression(tol=1e-8, max_iter=1000).fit(X, y)
    model = LogisticRegression(tol=1e-8, max_iter=1000, warm_start=True).fit(X, y)
    model.set_params(C=1.0 + 1e-9).fit(X, y)
    assert model.n_iter_[0] <= 2 < cold.n_iter_[0]
    _assert_same_model(model, cold, 1e-6)


@pytest.mark.parametrize("data", ["iris", "breast_cancer"])
def test_predictions_use_assigned_coefficients(data):
    X, y = DATA[data]()
    model = LogisticRegression().fit(X, y)
    rng = np.random.default_rng(0)
    model.coef_ = rng.normal(size=model.coef_.shape)
    model.intercept_ = rng.normal(size=model.intercept_.shape)
    scores = X @ model.coef_.T + model.intercept_
    if scores.shape[1] == 1:
        positive = 1.0 / (1.0 + np.exp(-scores[:, 0]))
        expected = np.column_stack([1.0 - positive, positive])
    else:
        exp = np.exp(scores - scores.max(axis=1, keepdims=True))
        expected = exp / exp.sum(axis=1, keepdims=True)
    assert_allclose(model.predict_proba(X), expected, rtol=1e-12, atol=1e-15)
    assert_array_equal(model.predict(X), model.classes_[np.argmax(expected, axis=1)])
    assert_allclose(model.decision_function(X), scores.squeeze(), rtol=1e-12)


LAYOUTS = {
    "C": np.ascontiguousarray,
    "F": np.asfortranarray,
    "strided": lambda X: np.repeat(X, 2, axis=1)[:, ::2],
}


@pytest.mark.parametrize("data", ["iris", "breast_cancer"])
@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
def test_predictions_read_every_layout_and_refuse_non_finite_rows(data, layout):
    X, y = DATA[data]()
    X = np.tile(X, (8, 1))  # several of the prediction's row chunks
    model = LogisticRegression().fit(X, np.tile(y, 8))
    expected = model.predict_proba(X)
    assert_allclose(model.predict_proba(LAYOUTS[layout](X)), expected, rtol=1e-13)
    for row, value, message in [(0, np.nan, "NaN"), (len(X) - 1, np.inf, "infinity")]:
        bad = X.copy()
        bad[row, -1] = value
        for method in (model.predict_proba, model.decision_function, model.predict):
            with pytest.raises(ValueError, match=message):
                method(LAYOUTS[layout](bad))


def test_a_pickled_state_with_non_finite_coefficients_is_refused():
    X, y = load_iris(return_X_y=True)
    state = LogisticRegression().fit(X, y).__getstate__()
    state["coef_"] = state["coef_"].copy()
    state["coef_"][0, 0] = np.inf
    with pytest.raises(ValueError, match="coef_ is not finite"):
        pickle.loads(pickle.dumps(LogisticRegression())).__setstate__(state)
