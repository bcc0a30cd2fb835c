"""LogisticRegression on data as users hold it: scipy.sparse csr and csc matrices (and
arrays) give the model of the dense fit, float32 gives float32 coefficients and outputs
and the predictions of float64, and bad sparse input is refused with the model kept."""
import threading

import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_allclose
from sklearn.datasets import load_breast_cancer, load_digits
from sklearn.linear_model import LogisticRegression as SkLogisticRegression
from sklearn.preprocessing import StandardScaler

from tessark.linear_model import LogisticRegression

TIGHT = dict(tol=1e-10, max_iter=5000)


def _digits_binary_features():
    """Digits thresholded into 0/1 pixels: sparse, with columns that are all zero."""
    X, y = load_digits(return_X_y=True)
    return (X > 8).astype(np.float64), y


def _random_sparse():
    """A scipy.sparse.random matrix at 5% density, labels from a sparse coefficient vector
    through the logistic link."""
    rng = np.random.default_rng(3)
    X = sp.random(600, 80, density=0.05, format="csr", random_state=4)
    w = np.zeros(80)
    w[rng.choice(80, 12, replace=False)] = rng.normal(scale=4.0, size=12)
    p = 1.0 / (1.0 + np.exp(-(X @ w - 0.2)))
    return X, (rng.random(600) < p).astype(int)


def _data(name):
    if name == "digits10":
        X, y = _digits_binary_features()
        return sp.csr_matrix(X), y
    if name == "digits2":
        X, y = _digits_binary_features()
        return sp.csr_matrix(X), (y >= 5).astype(int)
    return _random_sparse()


SETTINGS = [
    ("lbfgs-l2", dict(solver="lbfgs")),
    ("newton-cg-l2", dict(solver="newton-cg", C=0.3)),
    ("lbfgs-none-no-intercept", dict(solver="lbfgs", penalty=None, fit_intercept=False, C=1.0)),
    ("owlqn-l1", dict(solver="owlqn", penalty="l1", C=0.5)),
    ("fista-elasticnet", dict(solver="fista", penalty="elasticnet", l1_ratio=0.4)),
    ("saga-l1", dict(solver="saga", penalty="l1", C=2.0)),
    ("balanced", dict(solver="lbfgs", class_weight="balanced")),
]


@pytest.mark.parametrize("data", ["digits2", "digits10", "random"])
@pytest.mark.parametrize("label,settings", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_sparse_csr_csc_and_dense_give_one_model(data, label, settings):
    X, y = _data(data)
    if data.startswith("digits"):
        if settings.get("penalty", "l2") is None:
            pytest.skip("the unpenalised fit of separable digits has no minimum")
        # Thresholded digits are ill-conditioned at C = 1: L-BFGS needs thousands of
        # steps whose rounding leaves two dense layouts apart by 1e-5. A stronger
        # penalty makes the minimum well defined.
        settings = dict(settings, C=0.05 * settings.get("C", 1.0))
    weights = np.random.default_rng(1).uniform(0.2, 2.0, X.shape[0])
    dense = LogisticRegression(**settings, **TIGHT).fit(X.toarray(), y, sample_weight=weights)
    for Xs in (X.tocsr(), X.tocsc(), sp.csr_array(X)):
        model = LogisticRegression(**settings, **TIGHT).fit(Xs, y, sample_weight=weights)
        # Up to where the solvers stop: the gradient bound leaves weak directions of the
        # weights free by ~1e-6 (two dense layouts differ as much).
        assert_allclose(model.coef_, dense.coef_, rtol=1e-5, atol=1e-5)
        assert_allclose(model.intercept_, dense.intercept_, rtol=1e-5, atol=1e-5)
        for method in ("predict_proba", "decision_function", "predict_log_proba"):
            assert_allclose(getattr(model, method)(Xs), getattr(dense, method)(X.toarray()),
                            rtol=1e-5, atol=1e-5)
        np.testing.assert_array_equal(model.predict(Xs), dense.predict(X.toarray()))
        assert model.score(Xs, y) == dense.score(X.toarray(), y)


@pytest.mark.parametrize("data", ["digits2", "digits10"])
def test_sparse_fit_matches_scikit_learn(data):
    X, y = _data(data)
    ours = LogisticRegression(C=0.05, **TIGHT).fit(X.tocsc(), y)
    theirs = SkLogisticRegression(C=0.05, **TIGHT).fit(X, y)
    # Both stop at a gradient bound, not at the exact minimum: their probabilities agree
    # to about 1e-6 (the rounding of the build moves that by as much again).
    assert_allclose(ours.predict_proba(X), theirs.predict_proba(X), atol=5e-6)
    assert_allclose(ours.coef_, theirs.coef_, atol=1e-4 * np.abs(theirs.coef_).max())


def _breast_cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return StandardScaler().fit_transform(X), y


@pytest.mark.parametrize("solver", ["lbfgs", "newton-cg", "owlqn", "proximal-newton"])
@pytest.mark.parametrize("multiclass", [False, True])
def test_float32_gives_float32_arrays_and_the_float64_predictions(solver, multiclass):
    if multiclass:
        X, y = load_digits(return_X_y=True)
        X = X / 16.0
    else:
        X, y = _breast_cancer()
    penalty = "l1" if solver in ("owlqn", "proximal-newton") else "l2"
    settings = dict(solver=solver, penalty=penalty, C=0.1, tol=1e-8, max_iter=3000)
    X32 = X.astype(np.float32)
    single = LogisticRegression(**settings).fit(X32, y)
    double = LogisticRegression(**settings).fit(X32.astype(np.float64), y)
    # scikit-learn 1.9 keeps float32 for every solver (1.6 widened lbfgs's to float64).
    for attribute in ("coef_", "intercept_"):
        assert getattr(single, attribute).dtype == np.float32
        assert_allclose(getattr(single, attribute), getattr(double, attribute), rtol=1e-4,
                        atol=1e-4)
    for method in ("predict_proba", "decision_function", "predict_log_proba"):
        out = getattr(single, method)(X32)
        assert out.dtype == np.float32
        assert_allclose(out, getattr(double, method)(X), rtol=1e-4, atol=1e-4)
        # float64 samples on a float32 model give float64, as in scikit-learn.
        assert getattr(single, method)(X).dtype == np.float64
    agree = np.mean(single.predict(X32) == double.predict(X))
    assert agree > 0.998
    # Sparse float32 too: the dense float32 model. With an L1 penalty on the ten digits the
    # minimum is flat along correlated pixels, and the solvers stop up to ~1e-3 apart
    # there, depending on the order of their sums.
    sparse = LogisticRegression(**settings).fit(sp.csr_matrix(X32), y)
    assert sparse.coef_.dtype == np.float32
    loose = penalty == "l1" and multiclass
    assert_allclose(sparse.coef_, single.coef_, rtol=1e-4, atol=2e-3 if loose else 1e-4)
    assert sparse.predict_proba(sp.csc_matrix(X32)).dtype == np.float32


def test_float32_fit_reads_strided_and_fortran_views():
    X, y = _breast_cancer()
    X32 = X.astype(np.float32)
    reference = LogisticRegression(**TIGHT).fit(X32, y)
    for view in (np.asfortranarray(X32), np.repeat(X32, 2, axis=1)[:, ::2]):
        model = LogisticRegression(**TIGHT).fit(view, y)
        assert_allclose(model.coef_, reference.coef_, rtol=1e-6, atol=1e-6)


def test_bad_sparse_input_is_refused_and_the_model_kept():
    X, y = _data("digits2")
    model = LogisticRegression().fit(X, y)
    coef = model.coef_.copy()
    # Other formats are converted: COO and LIL give the csr model.
    assert_allclose(LogisticRegression().fit(X.tocoo(), y).coef_, coef, atol=1e-12)
    bad = X.copy()
    bad.data[5] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        model.fit(bad, y)
    np.testing.assert_array_equal(model.coef_, coef)
    with pytest.raises(ValueError, match="NaN"):
        model.predict_proba(bad)
    with pytest.raises(ValueError, match="features"):
        model.predict(X[:, :10])
    with pytest.raises(ValueError, match="features"):
        model.decision_function(sp.hstack([X, X]).tocsr())
    np.testing.assert_array_equal(model.coef_, coef)
    # Unsorted indices with duplicates are read as their sums, the caller's matrix kept.
    coo = X.tocoo()
    doubled = sp.csr_matrix((np.r_[coo.data, coo.data] / 2, (np.r_[coo.row, coo.row],
                                                             np.r_[coo.col, coo.col])),
                            shape=X.shape)
    doubled.has_canonical_format = False
    assert_allclose(model.predict_proba(doubled), model.predict_proba(X), atol=1e-12)


def test_threads_predict_sparse_at_once():
    X, y = _data("digits10")
    model = LogisticRegression(max_iter=300).fit(X, y)
    expected = model.predict_proba(X)
    results = [None] * 8
    csc = X.tocsc()

    def work(t):
        results[t] = model.predict_proba(X if t % 2 else csc)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert_allclose(r, expected, atol=1e-13)


def test_dask_sparse_and_float32_blocks_give_the_in_memory_model():
    dask = pytest.importorskip("dask")
    import dask.array as da

    from tessark.dask import LogisticRegression as DaskLogisticRegression

    X, y = _data("digits10")
    with dask.config.set(scheduler="sync"):
        for data in (X, X.toarray().astype(np.float32)):
            blocks = da.from_array(data, chunks=(500, -1), asarray=False)
            labels = da.from_array(y, chunks=500)
            model = DaskLogisticRegression(C=0.05, **TIGHT).fit(blocks, labels)
            local = LogisticRegression(C=0.05, **TIGHT).fit(data, y)
            assert_allclose(model.coef_, local.coef_, rtol=1e-5, atol=1e-5)
            assert model.coef_.dtype == local.coef_.dtype
            proba = model.predict_proba(blocks)
            proba = proba.compute() if hasattr(proba, "compute") else proba
            assert_allclose(proba, local.predict_proba(data), atol=1e-5)
