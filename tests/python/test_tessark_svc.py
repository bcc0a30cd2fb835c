"""SVC against scikit-learn's SVC on the data sets that ship with it: the same one-vs-one
model (decision values, support vectors, dual coefficients, intercepts), the same answers
in every decision shape, and probabilities by pairwise coupling."""
import pickle
import warnings

import numpy as np
import pytest
import sklearn.svm
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import (load_breast_cancer, load_digits, load_iris, load_wine,
                              make_classification)
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics.pairwise import linear_kernel, rbf_kernel
from sklearn.preprocessing import StandardScaler

from tessark import _package_module as pm
from tessark.svm import SVC

TIGHT = {"tol": 1e-8}


def _standardised(loader):
    X, y = loader(return_X_y=True)
    return StandardScaler().fit_transform(X), y


def _imbalanced():
    X, y = make_classification(n_samples=600, n_features=12, n_informative=6, n_classes=3,
                               weights=[0.8, 0.15, 0.05], random_state=0)
    return X, y


DATA = {
    "iris": lambda: load_iris(return_X_y=True),
    "wine": lambda: _standardised(load_wine),
    "digits": lambda: _standardised(load_digits),
    "breast_cancer": lambda: _standardised(load_breast_cancer),
    "imbalanced": _imbalanced,
}

CASES = [
    ("iris", {"kernel": "rbf"}),
    ("iris", {"kernel": "linear", "C": 10.0}),
    ("wine", {"kernel": "rbf", "gamma": "auto"}),
    ("wine", {"kernel": "poly", "degree": 2, "coef0": 1.0}),
    ("digits", {"kernel": "rbf"}),
    ("digits", {"kernel": "linear", "C": 0.1}),
    ("breast_cancer", {"kernel": "rbf", "C": 3.0}),
    ("breast_cancer", {"kernel": "linear"}),
    ("imbalanced", {"kernel": "rbf", "C": 0.5, "gamma": 0.05}),
    ("imbalanced", {"kernel": "poly", "degree": 3}),
]


def _range(values):
    return values.max() - values.min()


@pytest.mark.parametrize("data, settings", CASES, ids=[f"{d}-{s}" for d, s in CASES])
def test_the_one_vs_one_model_is_scikit_learns(data, settings):
    X, y = DATA[data]()
    kw = dict(settings, decision_function_shape="ovo", **TIGHT)
    ours = SVC(**kw).fit(X, y)
    theirs = sklearn.svm.SVC(**kw).fit(X, y)
    d_ours, d_theirs = ours.decision_function(X), theirs.decision_function(X)
    assert d_ours.shape == d_theirs.shape
    assert np.abs(d_ours - d_theirs).max() <= 1e-3 * _range(d_theirs)
    assert_allclose(ours.intercept_, theirs.intercept_, atol=1e-3 * _range(d_theirs))
    assert_array_equal(ours.predict(X), theirs.predict(X))
    if data != "iris":  # iris repeats samples: which copy is the support vector is open
        assert_array_equal(ours.n_support_, theirs.n_support_)
        assert_array_equal(ours.support_, theirs.support_)
        assert_allclose(ours.support_vectors_, theirs.support_vectors_)
        assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=1e-4 * ours.C)
    if settings["kernel"] == "linear":
        assert_allclose(ours.coef_, theirs.coef_, atol=1e-3 * np.abs(theirs.coef_).max())
    assert ours.n_iter_.shape == theirs.n_iter_.shape and ours.fit_status_ == 0


@pytest.mark.parametrize("data", ["iris", "wine", "digits", "imbalanced"])
def test_ovr_values_and_predictions_are_scikit_learns(data):
    X, y = DATA[data]()
    for break_ties in (False, True):
        kw = dict(decision_function_shape="ovr", break_ties=break_ties, **TIGHT)
        ours, theirs = SVC(**kw).fit(X, y), sklearn.svm.SVC(**kw).fit(X, y)
        d_theirs = theirs.decision_function(X)
        assert np.abs(ours.decision_function(X) - d_theirs).max() <= 1e-3 * _range(d_theirs)
        assert_array_equal(ours.predict(X), theirs.predict(X))


def test_two_classes_answer_with_scikit_learns_signs():
    X, y = _standardised(load_breast_cancer)
    labels = np.array(["benign", "malignant"])[y]
    ours = SVC(kernel="linear", **TIGHT).fit(X, labels)
    theirs = sklearn.svm.SVC(kernel="linear", **TIGHT).fit(X, labels)
    d = theirs.decision_function(X)
    assert ours.decision_function(X).shape == d.shape == (len(X),)
    assert np.abs(ours.decision_function(X) - d).max() <= 1e-3 * _range(d)
    assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=1e-4)
    assert_allclose(ours.intercept_, theirs.intercept_, atol=1e-4)
    assert_allclose(ours.coef_, theirs.coef_, atol=1e-3 * np.abs(theirs.coef_).max())
    assert_array_equal(ours.predict(X), theirs.predict(X))


def test_precomputed_and_callable_kernels_give_the_kernels_model():
    X, y = load_iris(return_X_y=True)
    train, test = slice(0, None, 2), slice(1, None, 2)
    gamma = 0.3
    named = SVC(kernel="rbf", gamma=gamma, **TIGHT).fit(X[train], y[train])
    precomputed = SVC(kernel="precomputed", **TIGHT).fit(rbf_kernel(X[train], gamma=gamma),
                                                         y[train])
    called = SVC(kernel=lambda A, B: rbf_kernel(A, B, gamma=gamma), **TIGHT).fit(X[train],
                                                                                y[train])
    expected = named.decision_function(X[test])
    assert_allclose(precomputed.decision_function(rbf_kernel(X[test], X[train], gamma=gamma)),
                    expected, atol=1e-6)
    assert_allclose(called.decision_function(X[test]), expected, atol=1e-6)
    assert_array_equal(precomputed.support_, named.support_)
    assert precomputed.support_vectors_.shape == (len(named.support_), 0)
    theirs = sklearn.svm.SVC(kernel=linear_kernel).fit(X[train], y[train])
    ours = SVC(kernel=linear_kernel).fit(X[train], y[train])
    assert_array_equal(ours.predict(X[test]), theirs.predict(X[test]))


@pytest.mark.parametrize("kernel", ["rbf", "precomputed"])
def test_coef_exists_for_the_linear_kernel_only(kernel):
    X, y = load_iris(return_X_y=True)
    model = SVC(kernel=kernel).fit(X @ X.T if kernel == "precomputed" else X, y)
    assert not hasattr(model, "coef_")
    with pytest.raises(AttributeError, match="linear kernel"):
        model.coef_


def test_the_sigmoid_kernel_reaches_scikit_learns_accuracy():
    # The sigmoid kernel is not positive semi-definite: the dual has local optima and two
    # solvers may end in different ones, so only the quality is compared.
    X, y = _standardised(load_wine)
    ours = SVC(kernel="sigmoid").fit(X, y).score(X, y)
    theirs = sklearn.svm.SVC(kernel="sigmoid").fit(X, y).score(X, y)
    assert ours >= theirs - 0.02


def _coupling_reference(r):
    """The minimiser of sum_i sum_{j != i} (r_ji p_i - r_ij p_j)^2 subject to sum p = 1,
    from its optimality conditions as one linear system."""
    k = len(r)
    Q = np.zeros((k, k))
    for t in range(k):
        for j in range(k):
            if j != t:
                Q[t, t] += r[j, t] ** 2
                Q[t, j] = -r[j, t] * r[t, j]
    A = np.block([[2 * Q, np.ones((k, 1))], [np.ones((1, k)), np.zeros((1, 1))]])
    return np.linalg.solve(A, np.r_[np.zeros(k), 1.0])[:k]


@pytest.mark.parametrize("k, seed", [(2, 0), (3, 1), (5, 2), (10, 3)])
def test_pairwise_coupling_solves_the_coupling_problem(k, seed):
    rng = np.random.default_rng(seed)
    upper = np.triu(rng.uniform(0.02, 0.98, size=(k, k)), 1)
    r = upper + np.tril(1.0 - upper.T, -1)
    p = pm.couple_pairwise(r)
    assert_allclose(p.sum(), 1.0, atol=1e-12)
    assert_allclose(p, _coupling_reference(r), atol=2e-3)
    # Consistent pairwise probabilities (r_ij = p_i / (p_i + p_j)) give p back.
    truth = rng.dirichlet(np.ones(k))
    consistent = truth[:, None] / (truth[:, None] + truth[None, :])
    assert_allclose(pm.couple_pairwise(consistent), truth, atol=1e-3)


@pytest.mark.parametrize("data", ["iris", "wine", "digits", "breast_cancer"])
def test_probabilities_are_close_to_scikit_learns(data):
    # The calibration folds are drawn by another generator than libsvm's, so the sigmoids
    # differ a little: the probabilities agree loosely, their argmax almost everywhere.
    X, y = DATA[data]()
    ours = SVC(probability=True, random_state=0).fit(X, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # probability=True is deprecated
        theirs = sklearn.svm.SVC(probability=True, random_state=0).fit(X, y)
    p_ours, p_theirs = ours.predict_proba(X), theirs.predict_proba(X)
    assert_allclose(p_ours.sum(axis=1), 1.0, atol=1e-12)
    assert np.mean(p_ours.argmax(axis=1) == p_theirs.argmax(axis=1)) >= 0.97
    assert np.mean(np.abs(p_ours - p_theirs)) < 0.03
    assert ours.probA_.shape == ours.intercept_.shape
    assert np.all(ours.probA_ < 0)  # larger decision values favour the pair's first class
    assert_allclose(ours.predict_log_proba(X[:5]), np.log(p_ours[:5]))
    again = SVC(probability=True, random_state=0).fit(X, y)
    assert_array_equal(again.probA_, ours.probA_)


def test_max_iter_stops_each_pair_and_warns():
    X, y = _standardised(load_digits)
    with pytest.warns(ConvergenceWarning, match="max_iter=5"):
        model = SVC(max_iter=5).fit(X, y)
    assert model.fit_status_ == 1 and model.n_iter_.max() == 5
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        assert SVC().fit(X, y).fit_status_ == 0


def test_pickles_round_trip_and_damaged_ones_are_refused():
    X, y = load_wine(return_X_y=True)
    model = SVC(probability=True, random_state=0).fit(X, y)
    loaded = pickle.loads(pickle.dumps(model))
    assert_array_equal(loaded.predict_proba(X), model.predict_proba(X))
    damages = {
        "dual_coef_": lambda s: s.__setitem__("dual_coef_", s["dual_coef_"][:, :-1]),
        "intercept_": lambda s: s["intercept_"].__setitem__(0, np.nan),
        "support_": lambda s: s["support_"].__setitem__(0, 10**6),
        "n_support_": lambda s: s.__setitem__("n_support_", s["n_support_"][:2]),
        "probA_": lambda s: s.__setitem__("probA_", np.full(3, np.inf)),
    }
    for name, damage in damages.items():
        state = pickle.loads(pickle.dumps(model)).__getstate__()
        damage(state)
        fresh = SVC.__new__(SVC)
        with pytest.raises(ValueError, match=name):
            fresh.__setstate__(state)


@pytest.mark.parametrize("kernel", ["rbf", "poly"])
def test_kernel_values_that_overflow_are_refused_and_the_model_kept(kernel):
    X, y = load_iris(return_X_y=True)
    model = SVC(kernel=kernel, gamma=1.0).fit(X, y)
    before = model.decision_function(X)
    huge = X.copy()
    huge[:, 1] *= 1e300
    with pytest.raises(ValueError, match="kernel values of X overflowed"):
        model.fit(huge, y)
    assert_array_equal(model.decision_function(X), before)


def test_assigned_attributes_are_read_as_they_stand():
    X, y = load_iris(return_X_y=True)
    model = SVC(kernel="linear", decision_function_shape="ovo").fit(X, y)
    before = model.decision_function(X)
    model.intercept_ = model.intercept_ + 1.0
    assert_allclose(model.decision_function(X), before + 1.0)
