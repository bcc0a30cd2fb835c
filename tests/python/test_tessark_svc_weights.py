"""SVC's sample_weight and class_weight against scikit-learn's SVC with the same weights,
against the data with rows repeated, and the weights' checks."""
import numpy as np
import pytest
import sklearn.svm
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_breast_cancer, load_iris, load_wine
from sklearn.preprocessing import StandardScaler

from tessark.svm import SVC

TIGHT = {"tol": 1e-8}


def _standardised(loader):
    X, y = loader(return_X_y=True)
    return StandardScaler().fit_transform(X), y


DATA = {
    "iris": lambda: _standardised(load_iris),
    "wine": lambda: _standardised(load_wine),
    "breast_cancer": lambda: _standardised(load_breast_cancer),
}


def _weights(kind, y):
    """Sample weights of a few shapes: spread-out reals, integers with zeros among them."""
    rng = np.random.RandomState(len(y))
    if kind == "real":
        return rng.uniform(0.1, 3.0, len(y))
    return rng.randint(0, 4, len(y)).astype(float)


CASES = [
    ("iris", {"kernel": "rbf"}, "real", None),
    ("iris", {"kernel": "linear", "C": 5.0}, "integer", None),
    ("wine", {"kernel": "rbf", "gamma": "auto"}, "integer", None),
    ("wine", {"kernel": "poly", "degree": 2, "coef0": 1.0}, None, "balanced"),
    ("wine", {"kernel": "rbf"}, "real", {0: 3.0, 2: 0.5}),
    ("breast_cancer", {"kernel": "rbf", "C": 3.0}, "real", None),
    ("breast_cancer", {"kernel": "linear"}, None, {0: 4.0}),
    ("breast_cancer", {"kernel": "sigmoid", "gamma": 0.01}, "integer", "balanced"),
    # scikit-learn's precomputed kernel misreads the matrix once rows of weight 0 are
    # dropped: positive weights only (test_zero_weights_leave_the_rows_out covers them).
    ("iris", {"kernel": "precomputed"}, "real", "balanced"),
]


def _rows_of(support, sw):
    """scikit-learn's support_ counts the rows of positive weight only; ours are rows of X
    (as its support_vectors_ are)."""
    return support if sw is None else np.flatnonzero(sw > 0)[support]


def _range(values):
    return values.max() - values.min()


@pytest.mark.parametrize("data, settings, weights, class_weight", CASES,
                         ids=[f"{d}-{s}-{w}-{c}" for d, s, w, c in CASES])
def test_the_weighted_model_is_scikit_learns(data, settings, weights, class_weight):
    X, y = DATA[data]()
    if settings["kernel"] == "precomputed":
        X = X @ X.T
    sw = None if weights is None else _weights(weights, y)
    kw = dict(settings, class_weight=class_weight, decision_function_shape="ovo", **TIGHT)
    ours = SVC(**kw).fit(X, y, sample_weight=sw)
    theirs = sklearn.svm.SVC(**kw).fit(X, y, sample_weight=sw)
    d_ours, d_theirs = ours.decision_function(X), theirs.decision_function(X)
    assert np.abs(d_ours - d_theirs).max() <= 1e-3 * _range(d_theirs)
    assert_array_equal(ours.n_support_, theirs.n_support_)
    assert_array_equal(ours.support_, _rows_of(theirs.support_, sw))
    assert_allclose(ours.class_weight_, theirs.class_weight_, rtol=1e-12)
    if sw is not None:
        # A row of weight 0 is left out of the problem: never a support vector.
        assert not np.isin(ours.support_, np.flatnonzero(sw == 0)).any()


@pytest.mark.parametrize("data, kernel", [("wine", "rbf"), ("breast_cancer", "linear"),
                                          ("iris", "poly")])
def test_integer_weights_give_the_model_of_repeated_rows(data, kernel):
    X, y = DATA[data]()
    sw = _weights("integer", y)
    repeated = np.repeat(np.arange(len(y)), sw.astype(int))
    # gamma from the weighted data would differ from the repeated data's: fix it.
    kw = dict(kernel=kernel, gamma=0.1, decision_function_shape="ovo", **TIGHT)
    weighted = SVC(**kw).fit(X, y, sample_weight=sw)
    copies = SVC(**kw).fit(X[repeated], y[repeated])
    d = copies.decision_function(X)
    assert np.abs(weighted.decision_function(X) - d).max() <= 1e-3 * _range(d)
    assert_array_equal(weighted.predict(X), copies.predict(X))


def test_zero_weights_leave_the_rows_out():
    X, y = DATA["iris"]()
    sw = _weights("integer", y)
    kept = sw > 0
    kw = dict(kernel="linear", class_weight="balanced", decision_function_shape="ovo", **TIGHT)
    weighted = SVC(**kw).fit(X, y, sample_weight=sw)
    # The same class weights (they count the samples of weight 0 too) on the rows kept.
    dropped = SVC(**dict(kw, class_weight=dict(enumerate(weighted.class_weight_))))
    dropped.fit(X[kept], y[kept], sample_weight=sw[kept])
    assert_allclose(weighted.decision_function(X), dropped.decision_function(X), atol=1e-9)
    assert_array_equal(weighted.support_, np.flatnonzero(kept)[dropped.support_])
    G = X @ X.T
    precomputed = SVC(**dict(kw, kernel="precomputed")).fit(G, y, sample_weight=sw)
    assert_allclose(precomputed.decision_function(G), weighted.decision_function(X),
                    atol=1e-6)


@pytest.mark.parametrize("settings", [{}, {"kernel": "linear"}, {"probability": True}])
def test_unit_weights_give_exactly_the_unweighted_model(settings):
    X, y = DATA["wine"]()
    kw = dict(settings, random_state=0)
    plain = SVC(**kw).fit(X, y)
    ones = SVC(**kw).fit(X, y, sample_weight=np.ones(len(y)))
    listed = SVC(class_weight={0: 1.0, 1: 1.0, 2: 1.0}, **kw).fit(X, y)
    for other in (ones, listed):
        assert_array_equal(other.dual_coef_, plain.dual_coef_)
        assert_array_equal(other.intercept_, plain.intercept_)
        assert_array_equal(other.support_, plain.support_)
        assert_array_equal(other.probA_, plain.probA_)
    assert_array_equal(plain.class_weight_, np.ones(3))


def test_weighted_probabilities_follow_the_weights():
    # The folds are our own draws, so the sigmoids are close to scikit-learn's, not equal:
    # the weighted probabilities must be as close to its weighted ones as the unweighted.
    X, y = DATA["breast_cancer"]()
    sw = _weights("real", y)
    ours = SVC(probability=True, random_state=0).fit(X, y, sample_weight=sw)
    theirs = sklearn.svm.SVC(probability=True, random_state=0).fit(X, y, sample_weight=sw)
    assert np.abs(ours.predict_proba(X) - theirs.predict_proba(X)).mean() < 0.02


BAD_WEIGHTS = [
    (np.ones(3), r"sample_weight.shape == \(3,\), expected \(178,\)"),
    (np.ones((178, 1)), "Sample weights must be 1D array or scalar"),
    (np.r_[np.nan, np.ones(177)], "Input sample_weight contains NaN or infinity"),
    (np.r_[-1.0, np.ones(177)], "Negative values in data passed to sample_weight"),
    (np.zeros(178), "Sample weights must contain at least one non-zero number"),
]


@pytest.mark.parametrize("weights, message", BAD_WEIGHTS,
                         ids=["length", "shape", "nan", "negative", "all-zero"])
def test_bad_weights_are_refused_and_the_model_kept(weights, message):
    X, y = DATA["wine"]()
    est = SVC().fit(X[::2], y[::2])
    before = est.dual_coef_.copy()
    with pytest.raises(ValueError, match=message):
        est.fit(X, y, sample_weight=weights)
    assert_array_equal(est.dual_coef_, before)
    assert est.shape_fit_ == X[::2].shape


def test_weights_that_leave_one_class_or_misspell_one_are_refused():
    X, y = DATA["wine"]()
    with pytest.raises(ValueError, match="all samples with positive weights belong to the "
                                         "same class"):
        SVC().fit(X[y < 2], y[y < 2], sample_weight=(y[y < 2] == 0).astype(float))
    with pytest.raises(ValueError, match=r"The classes, \[2\], are not in class_weight"):
        SVC(class_weight={0: 1.0, 1: 2.0, 7: 1.0}).fit(X, y)
    with pytest.raises(ValueError, match="class_weight"):
        SVC(class_weight="unbalanced").fit(X, y)
