"""SVR against scikit-learn's SVR on data sets that ship with it: the same model (predictions,
support vectors, dual coefficients, intercept) for every kernel, with and without sample
weights, and its errors."""
import pickle
import warnings

import numpy as np
import pytest
import sklearn.svm
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_diabetes, make_friedman1, make_regression
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics import r2_score
from sklearn.metrics.pairwise import rbf_kernel
from sklearn.preprocessing import StandardScaler

from tessark.svm import SVR

TIGHT = {"tol": 1e-8}


def _diabetes():
    X, y = load_diabetes(return_X_y=True)
    # Targets in units of their spread, so that C and epsilon mean the same on every set.
    return StandardScaler().fit_transform(X), (y - y.mean()) / y.std()


def _friedman():
    return make_friedman1(n_samples=400, n_features=8, noise=0.5, random_state=0)


def _regression():
    X, y = make_regression(n_samples=300, n_features=15, n_informative=8, noise=5.0,
                           random_state=1)
    return X, y / y.std()


def _small():
    # Few enough samples that both sides of every sample fit in one working set.
    X, y = _diabetes()
    return X[:200], y[:200]


DATA = {"diabetes": _diabetes, "friedman1": _friedman, "regression": _regression,
        "small": _small}

CASES = [
    ("diabetes", {"kernel": "rbf"}),
    ("diabetes", {"kernel": "linear", "C": 0.5, "epsilon": 0.2}),
    ("diabetes", {"kernel": "poly", "degree": 2, "coef0": 1.0, "gamma": 0.05}),
    ("diabetes", {"kernel": "sigmoid", "gamma": 0.01, "C": 0.3}),
    ("friedman1", {"kernel": "rbf", "C": 10.0, "epsilon": 0.5}),
    ("friedman1", {"kernel": "poly", "degree": 3, "gamma": "auto", "C": 0.5}),
    ("regression", {"kernel": "linear", "C": 2.0, "epsilon": 0.05}),
    ("regression", {"kernel": "rbf", "gamma": 0.02, "C": 5.0, "epsilon": 0.0}),
    ("small", {"kernel": "rbf", "C": 3.0}),
    ("small", {"kernel": "poly", "degree": 3, "coef0": 1.0, "gamma": 0.05}),
]


def _range(values):
    return values.max() - values.min()


def _assert_same_model(ours, theirs, X, sw=None):
    p_ours, p_theirs = ours.predict(X), theirs.predict(X)
    assert np.abs(p_ours - p_theirs).max() <= 1e-3 * _range(p_theirs)
    assert_array_equal(ours.n_support_, theirs.n_support_)
    # scikit-learn's support_ counts the rows of positive weight only; ours are rows of X.
    kept = np.arange(len(X)) if sw is None else np.flatnonzero(np.asarray(sw) > 0)
    assert_array_equal(ours.support_, kept[theirs.support_])
    assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=1e-3 * ours.C)
    assert_allclose(ours.intercept_, theirs.intercept_, atol=1e-3 * _range(p_theirs))


@pytest.mark.parametrize("data, settings", CASES, ids=[f"{d}-{s}" for d, s in CASES])
def test_the_model_is_scikit_learns(data, settings):
    X, y = DATA[data]()
    ours = SVR(**settings, **TIGHT).fit(X, y)
    theirs = sklearn.svm.SVR(**settings, **TIGHT).fit(X, y)
    _assert_same_model(ours, theirs, X)
    assert ours.dual_coef_.shape == theirs.dual_coef_.shape
    assert ours.intercept_.shape == (1,) and ours.fit_status_ == 0
    assert ours.score(X, y) == pytest.approx(r2_score(y, theirs.predict(X)), abs=1e-3)
    if settings["kernel"] == "linear":
        assert_allclose(ours.coef_, theirs.coef_, atol=1e-3 * np.abs(theirs.coef_).max())
    else:
        with pytest.raises(AttributeError, match="only available when using a linear kernel"):
            ours.coef_


@pytest.mark.parametrize("data, settings", [CASES[0], CASES[4], CASES[6]],
                         ids=["diabetes-rbf", "friedman1-rbf", "regression-linear"])
@pytest.mark.parametrize("kind", ["real", "integer"])
def test_the_weighted_model_is_scikit_learns(data, settings, kind):
    X, y = DATA[data]()
    rng = np.random.RandomState(0)
    sw = rng.uniform(0.1, 3.0, len(y)) if kind == "real" else rng.randint(0, 4, len(y))
    ours = SVR(**settings, **TIGHT).fit(X, y, sample_weight=sw)
    theirs = sklearn.svm.SVR(**settings, **TIGHT).fit(X, y, sample_weight=sw)
    _assert_same_model(ours, theirs, X, sw)
    assert not np.isin(ours.support_, np.flatnonzero(sw == 0)).any()


@pytest.mark.parametrize("kernel", ["rbf", "linear"])
def test_integer_weights_give_the_model_of_repeated_rows_and_ones_the_unweighted(kernel):
    X, y = _diabetes()
    sw = np.random.RandomState(3).randint(0, 4, len(y))
    repeated = np.repeat(np.arange(len(y)), sw)
    kw = dict(kernel=kernel, gamma=0.1, **TIGHT)
    weighted = SVR(**kw).fit(X, y, sample_weight=sw)
    copies = SVR(**kw).fit(X[repeated], y[repeated])
    p = copies.predict(X)
    assert np.abs(weighted.predict(X) - p).max() <= 1e-3 * _range(p)
    plain = SVR(**kw).fit(X, y)
    ones = SVR(**kw).fit(X, y, sample_weight=np.ones(len(y)))
    assert_array_equal(ones.dual_coef_, plain.dual_coef_)
    assert_array_equal(ones.intercept_, plain.intercept_)


def test_precomputed_and_callable_kernels_give_the_kernels_model():
    X, y = _diabetes()
    gamma = 0.1
    rbf = SVR(gamma=gamma, **TIGHT).fit(X, y)
    pre = SVR(kernel="precomputed", **TIGHT).fit(rbf_kernel(X, gamma=gamma), y)
    call = SVR(kernel=lambda A, B: rbf_kernel(A, B, gamma=gamma), **TIGHT).fit(X, y)
    Q = X[:50]
    expected = rbf.predict(Q)
    assert_allclose(pre.predict(rbf_kernel(Q, X, gamma=gamma)), expected, atol=1e-9)
    assert_allclose(call.predict(Q), expected, atol=1e-9)
    assert_array_equal(pre.support_, rbf.support_)
    assert pre.support_vectors_.shape == (len(pre.support_), 0)
    with pytest.raises(ValueError, match="expecting 442 features"):
        pre.predict(rbf_kernel(Q, X[:10]))


def test_max_iter_stops_and_warns():
    X, y = _friedman()
    with pytest.warns(ConvergenceWarning, match=r"max_iter=5\)"):
        est = SVR(C=100.0, max_iter=5).fit(X, y)
    assert est.fit_status_ == 1 and est.n_iter_ == 5
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        assert SVR().fit(X, y).fit_status_ == 0


def test_pickles_round_trip_and_damaged_ones_are_refused():
    X, y = _diabetes()
    est = SVR(C=3.0).fit(X, y)
    again = pickle.loads(pickle.dumps(est))
    assert_array_equal(again.predict(X), est.predict(X))
    state = est.__getstate__()
    state["dual_coef_"] = state["dual_coef_"][:, :-1]
    with pytest.raises(ValueError, match=r"SVR: the pickled state is damaged: 'dual_coef_'"):
        SVR().__setstate__(state)


BAD = [
    ({"C": 0.0}, None, "The 'C' parameter of SVR must be a float in the range"),
    ({"epsilon": -1.0}, None, "The 'epsilon' parameter of SVR must be a float in the range"),
    ({"kernel": "cosine"}, None, "The 'kernel' parameter of SVR must be"),
    ({}, np.r_[-1.0, np.ones(441)], "Negative values in data passed to sample_weight"),
    ({}, np.ones(3), r"sample_weight.shape == \(3,\), expected \(442,\)"),
    ({"kernel": "precomputed"}, None, "Precomputed matrix must be a square matrix"),
]


@pytest.mark.parametrize("settings, weights, message", BAD,
                         ids=["C", "epsilon", "kernel", "negative", "length", "square"])
def test_errors_are_refused_and_the_model_kept(settings, weights, message):
    X, y = _diabetes()
    est = SVR().fit(X[:100], y[:100])
    before = est.dual_coef_.copy()
    est.set_params(**settings)
    with pytest.raises(ValueError, match=message):
        est.fit(X, y, sample_weight=weights)
    assert_array_equal(est.dual_coef_, before)
    with pytest.raises(ValueError, match="Input y contains NaN"):
        SVR().fit(X, np.r_[np.nan, y[1:]])
