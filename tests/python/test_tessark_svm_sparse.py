"""SVC and SVR on scipy.sparse (csr, csc) and float32 samples: the same model as on dense
float64 samples, scikit-learn's model on the same sparse data, scikit-learn's dtypes of the
fitted arrays, clear errors that keep the previous model, and threads predicting at once."""
import threading

import numpy as np
import pytest
import scipy.sparse as sp
import sklearn.svm
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_diabetes, load_digits

from tessark.svm import SVC, SVR

TIGHT = {"tol": 1e-8}


def _digits(n=600):
    """load_digits thresholded to 0/1 pixels: sparse, as bag-of-words counts are."""
    X, y = load_digits(return_X_y=True)
    return (X[:n] > 8).astype(float), y[:n]


def _random_sparse(n=300, m=60, seed=0):
    """scipy.sparse.random samples at 10% density; labels from a sparse true weight vector."""
    rng = np.random.RandomState(seed)
    X = sp.random(n, m, density=0.1, format="csr", random_state=rng).toarray()
    w = np.where(rng.rand(m) < 0.3, rng.randn(m), 0.0)
    score = X @ w
    return X, (score > np.median(score)).astype(int), score


def _diabetes_sparse():
    """Diabetes with its smallest values set to zero: a sparse regression problem."""
    X, y = load_diabetes(return_X_y=True)
    X = np.where(np.abs(X) < 0.03, 0.0, X)
    return X, y / 100.0


LAYOUTS = {
    "csr": sp.csr_matrix,
    "csc": sp.csc_matrix,
    "csr_array": sp.csr_array,
    "coo": sp.coo_matrix,  # converted by the validation
}

SVC_CASES = [
    ("digits3", {"kernel": "linear", "C": 0.1}),
    ("digits3", {"kernel": "rbf", "C": 10.0}),
    ("digits3", {"kernel": "poly", "degree": 2, "coef0": 1.0}),
    ("digits3", {"kernel": "sigmoid", "gamma": 0.005, "coef0": -1.0}),
    ("digits", {"kernel": "rbf"}),
    ("random", {"kernel": "linear", "C": 10.0}),
    ("random", {"kernel": "rbf", "gamma": "auto", "C": 3.0}),
]


def _svc_data(name):
    if name == "random":
        X, y, _ = _random_sparse()
        return X, y
    X, y = _digits()
    if name == "digits3":
        keep = y < 3
        return X[keep], y[keep]
    return X, y


def _nearly_same_support(ours, ref):
    """The same support vectors but for a few of coefficient near 0, which either solver may
    leave in or out at its tolerance."""
    differ = np.setxor1d(ours, ref).size
    assert differ <= max(1, 0.01 * len(ref)), differ


def _same_model(dense, other, rtol=1e-6):
    assert_array_equal(other.support_, dense.support_)
    assert_array_equal(other.n_support_, dense.n_support_)
    scale = np.abs(dense.dual_coef_).max()
    assert_allclose(other.dual_coef_, dense.dual_coef_, rtol=0, atol=rtol * scale)
    assert_allclose(other.intercept_, dense.intercept_, rtol=0, atol=rtol * max(1.0, scale))


@pytest.mark.parametrize("layout", ["csr", "csc", "csr_array"])
@pytest.mark.parametrize("data, settings", SVC_CASES)
def test_svc_sparse_gives_the_dense_model(data, settings, layout):
    X, y = _svc_data(data)
    dense = SVC(**settings, **TIGHT).fit(X, y)
    Xs = LAYOUTS[layout](X)
    sparse = SVC(**settings, **TIGHT).fit(Xs, y)
    _same_model(dense, sparse)
    assert sp.issparse(sparse.support_vectors_) and sparse.support_vectors_.format == "csr"
    assert_allclose(sparse.support_vectors_.toarray(), dense.support_vectors_)
    expected = dense.decision_function(X)
    scale = np.abs(expected).max()
    # Sparse and dense queries against the sparse fit, sparse queries against the dense fit.
    for model, queries in ((sparse, Xs), (sparse, X), (dense, Xs)):
        assert_allclose(model.decision_function(queries), expected, atol=1e-6 * scale)
        assert_array_equal(model.predict(queries), dense.predict(X))
    assert sparse.score(Xs, y) == dense.score(X, y)


@pytest.mark.parametrize("data, settings", SVC_CASES)
def test_svc_sparse_matches_scikit_learn(data, settings):
    X, y = _svc_data(data)
    Xs = sp.csr_matrix(X)
    ours = SVC(**settings, tol=1e-6).fit(Xs, y)
    ref = sklearn.svm.SVC(**settings, tol=1e-6).fit(Xs, y)
    _nearly_same_support(ours.support_, ref.support_)
    expected = ref.decision_function(Xs)
    assert_allclose(ours.decision_function(Xs), expected, atol=2e-3 * np.abs(expected).max())
    if settings["kernel"] == "linear":
        assert sp.issparse(ours.coef_) and ours.coef_.format == "csr"
        assert_allclose(ours.coef_.toarray(), ref.coef_.toarray(),
                        atol=2e-3 * np.abs(ref.coef_.toarray()).max())


SVR_CASES = [
    {"kernel": "rbf", "C": 10.0, "epsilon": 0.05},
    {"kernel": "linear", "C": 1.0},
    {"kernel": "poly", "degree": 2, "gamma": 10.0, "coef0": 1.0},
]


@pytest.mark.parametrize("layout", ["csr", "csc"])
@pytest.mark.parametrize("settings", SVR_CASES)
def test_svr_sparse_gives_the_dense_model_and_scikit_learns(settings, layout):
    X, y = _diabetes_sparse()
    Xs = LAYOUTS[layout](X)
    dense = SVR(**settings, **TIGHT).fit(X, y)
    sparse = SVR(**settings, **TIGHT).fit(Xs, y)
    _same_model(dense, sparse)
    assert_allclose(sparse.predict(Xs), dense.predict(X), atol=1e-7)
    assert_allclose(sparse.predict(X), dense.predict(X), atol=1e-7)
    ref = sklearn.svm.SVR(**settings, tol=1e-6).fit(Xs, y)
    _nearly_same_support(sparse.support_, ref.support_)
    assert_allclose(sparse.predict(Xs), ref.predict(Xs), atol=2e-3 * np.ptp(y))
    if settings["kernel"] == "linear":
        assert sp.issparse(sparse.coef_)
        assert_allclose(sparse.coef_.toarray(), dense.coef_, atol=1e-7)


def test_weights_and_probabilities_on_sparse_samples():
    X, y = _svc_data("digits3")
    rng = np.random.RandomState(1)
    sw = rng.randint(0, 3, len(y)).astype(float)
    settings = dict(kernel="rbf", class_weight={0: 2.0}, probability=True, random_state=0,
                    **TIGHT)
    dense = SVC(**settings).fit(X, y, sample_weight=sw)
    sparse = SVC(**settings).fit(sp.csr_matrix(X), y, sample_weight=sw)
    _same_model(dense, sparse)
    assert_allclose(sparse.probA_, dense.probA_, rtol=1e-5)
    assert_allclose(sparse.predict_proba(sp.csc_matrix(X)), dense.predict_proba(X), atol=1e-6)
    Xr, yr = _diabetes_sparse()
    swr = rng.uniform(0.0, 2.0, len(yr))
    dense = SVR(**TIGHT).fit(Xr, yr, sample_weight=swr)
    sparse = SVR(**TIGHT).fit(sp.csr_matrix(Xr), yr, sample_weight=swr)
    _same_model(dense, sparse)


FLOAT32_CASES = [
    (SVC, {"kernel": "linear", "C": 0.1}),
    (SVC, {"kernel": "rbf"}),
    (SVC, {"kernel": "poly", "degree": 2}),
    (SVR, {"kernel": "rbf", "C": 10.0}),
]


@pytest.mark.parametrize("sparse", [False, True])
@pytest.mark.parametrize("Est, settings", FLOAT32_CASES)
def test_float32_samples_give_scikit_learns_dtypes_and_float64_predictions(Est, settings, sparse):
    if Est is SVR:
        X, y = _diabetes_sparse()
    else:
        X, y = _svc_data("digits3")
    X32 = X.astype(np.float32)
    make = sp.csr_matrix if sparse else np.asarray
    ours = Est(**settings, **TIGHT).fit(make(X32), y)
    ref = getattr(sklearn.svm, Est.__name__)(**settings).fit(make(X32), y)
    for name in ("support_vectors_", "dual_coef_", "intercept_"):
        assert getattr(ours, name).dtype == getattr(ref, name).dtype, name
    # The float32 values are exactly representable: the same model as the float64 fit.
    wide = Est(**settings, **TIGHT).fit(X32.astype(np.float64), y)
    _same_model(wide, ours)
    out = ours.predict(make(X32))
    assert out.dtype == ref.predict(make(X32)).dtype
    assert_allclose(out, wide.predict(X32.astype(np.float64)), atol=1e-6)


def test_gamma_scale_reads_sparse_and_float32_samples_as_dense_float64():
    X, y = _svc_data("random")
    dense = SVC().fit(X, y)
    for Xo in (sp.csr_matrix(X), sp.csc_matrix(X)):
        assert SVC().fit(Xo, y)._gamma == pytest.approx(dense._gamma, rel=1e-12)
    assert SVC().fit(X.astype(np.float32), y)._gamma == pytest.approx(
        SVC().fit(X.astype(np.float32).astype(np.float64), y)._gamma, rel=1e-12)


def test_bad_sparse_input_is_refused_and_keeps_the_model():
    X, y = _svc_data("digits3")
    model = SVC(kernel="rbf").fit(sp.csr_matrix(X), y)
    support = model.support_.copy()
    bad = sp.csr_matrix(X)
    bad.data[3] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        model.fit(bad, y)
    assert_array_equal(model.support_, support)
    with pytest.raises(ValueError, match="features"):
        model.predict(sp.csr_matrix(X[:, :-1]))
    with pytest.raises(ValueError, match="NaN"):
        model.predict(bad)
    # Other formats are converted; a precomputed kernel stays dense.
    assert_array_equal(model.predict(sp.coo_matrix(X)), model.predict(X))
    with pytest.raises(TypeError):
        SVC(kernel="precomputed").fit(sp.csr_matrix(X @ X.T), y)


def test_threads_predict_at_once_on_sparse_samples():
    X, y = _digits()
    Xs = sp.csr_matrix(X)
    model = SVC(kernel="rbf", probability=True, random_state=0).fit(Xs, y)
    expected = model.predict_proba(Xs)
    results = [None] * 4

    def work(t):
        results[t] = model.predict_proba(Xs if t % 2 else sp.csc_matrix(X))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert_array_equal(r, expected)


@pytest.mark.parametrize("Est, settings", [(SVC, {"kernel": "linear"}), (SVR, {"kernel": "rbf"})])
def test_a_sparse_fit_pickles_and_predicts_the_same(Est, settings):
    import pickle

    X, y = _svc_data("digits3")
    Xs = sp.csr_matrix(X)
    model = Est(**settings).fit(Xs, y)
    again = pickle.loads(pickle.dumps(model))
    assert sp.issparse(again.support_vectors_)
    assert_array_equal(again.predict(Xs), model.predict(Xs))
    broken = model.__getstate__()
    broken["support_vectors_"] = sp.csr_matrix(X[:3])
    with pytest.raises(ValueError, match="support_vectors_"):
        Est().__setstate__(broken)
