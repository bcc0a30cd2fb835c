"""The four linear regressors on data as users hold it: sparse csr and csc matrices give the
model of the same data made dense (and scikit-learn's), centred implicitly; float32 X
gives float32 fitted arrays where scikit-learn does, and the float64 fit's predictions up
to float32 rounding; bad sparse input is refused with the previous model kept."""
import threading

import numpy as np
import pytest
import scipy.sparse as sp
import sklearn.linear_model as sk
from numpy.testing import assert_allclose
from sklearn.datasets import load_diabetes, load_digits

from tessark.linear_model import ElasticNet, Lasso, LinearRegression, Ridge


def _digits():
    # thresholded: 0/1 features, several of them never set (rank-deficient X)
    X, y = load_digits(return_X_y=True)
    return sp.csr_matrix((X > 8).astype(np.float64)), y.astype(np.float64)


def _random_tall():
    X = sp.random(400, 30, density=0.15, format="csr", random_state=0) * 4.0
    w = np.random.default_rng(0).normal(size=30)
    y = X @ w + 3.0 + 0.1 * np.random.default_rng(1).normal(size=400)
    return X, y


def _random_wide():
    # more features than the Gram route takes: conjugate gradients (Ridge, least squares)
    X = sp.random(120, 2500, density=0.01, format="csr", random_state=2) * 3.0
    y = np.random.default_rng(3).normal(size=120) + 1.0
    return X, y


DATA = {"digits": _digits, "tall": _random_tall, "wide": _random_wide}

# (ours, scikit-learn's) at tolerances tight enough to pin the model
ESTIMATORS = {
    "ols": (lambda: LinearRegression(), lambda: sk.LinearRegression()),
    "ridge": (lambda: Ridge(alpha=1.0, tol=1e-12), lambda: sk.Ridge(alpha=1.0, tol=1e-12)),
    "ridge-positive": (lambda: Ridge(alpha=0.5, positive=True),
                       lambda: sk.Ridge(alpha=0.5, positive=True, tol=1e-12)),
    "lasso": (lambda: Lasso(alpha=0.01, tol=1e-12, max_iter=100_000),
              lambda: sk.Lasso(alpha=0.01, tol=1e-12, max_iter=100_000)),
    "enet": (lambda: ElasticNet(alpha=0.02, l1_ratio=0.3, tol=1e-12, max_iter=100_000),
             lambda: sk.ElasticNet(alpha=0.02, l1_ratio=0.3, tol=1e-12, max_iter=100_000)),
    "lasso-positive": (lambda: Lasso(alpha=0.01, positive=True, tol=1e-12, max_iter=100_000),
                       lambda: sk.Lasso(alpha=0.01, positive=True, tol=1e-12,
                                        max_iter=100_000)),
}


def _weights(n):
    return np.random.default_rng(7).integers(0, 4, size=n).astype(np.float64)


@pytest.mark.parametrize("data", list(DATA))
@pytest.mark.parametrize("name", list(ESTIMATORS))
@pytest.mark.parametrize("fit_intercept", [True, False])
@pytest.mark.parametrize("weighted", [False, True])
def test_sparse_fit_is_the_dense_model(data, name, fit_intercept, weighted):
    X, y = DATA[data]()
    dense = X.toarray()
    weights = _weights(X.shape[0]) if weighted else None
    ours, theirs = ESTIMATORS[name]
    reference = ours().set_params(fit_intercept=fit_intercept).fit(dense, y, weights)
    scale = np.abs(reference.predict(dense)).max()
    for fmt in ("csr", "csc"):
        model = ours().set_params(fit_intercept=fit_intercept).fit(X.asformat(fmt), y, weights)
        assert_allclose(model.predict(dense), reference.predict(dense), atol=1e-7 * scale)
        assert_allclose(model.predict(X.asformat(fmt)), reference.predict(dense),
                        atol=1e-7 * scale)
        assert np.shape(model.coef_) == np.shape(reference.coef_)
        assert np.shape(model.intercept_) == np.shape(reference.intercept_)
    if data != "wide":
        # scikit-learn's positive ridge (L-BFGS-B) stops at about 1e-5 relative
        tol = 1e-4 if name == "ridge-positive" else 1e-6
        sk_model = theirs().set_params(fit_intercept=fit_intercept).fit(dense, y, weights)
        assert_allclose(model.predict(dense), sk_model.predict(dense), atol=tol * scale)


@pytest.mark.parametrize("name", ["ols", "ridge", "lasso", "enet"])
def test_sparse_multi_output(name):
    X, y = _random_tall()
    Y = np.column_stack([y, -2.0 * y + 1.0, np.random.default_rng(0).normal(size=len(y))])
    ours, theirs = ESTIMATORS[name]
    model = ours().fit(X.tocsc(), Y)
    reference = theirs().fit(X.toarray(), Y)
    assert model.coef_.shape == reference.coef_.shape == (3, X.shape[1])
    assert_allclose(model.coef_, reference.coef_, atol=1e-7)
    assert_allclose(model.intercept_, reference.intercept_, atol=1e-7)
    assert_allclose(model.predict(X), reference.predict(X.toarray()), atol=1e-7)


def test_wide_least_squares_is_minimum_norm():
    X, y = _random_wide()
    model = LinearRegression().fit(X, y)
    Xc = X.toarray() - X.toarray().mean(axis=0)
    expected = np.linalg.lstsq(Xc, y - y.mean(), rcond=None)[0]
    assert_allclose(model.coef_, expected, atol=1e-8)


def test_sparse_coef_is_coef_in_compressed_rows():
    X, y = _digits()
    for model in (Lasso(alpha=0.05), ElasticNet(alpha=0.05)):
        model.fit(X, y)
        assert sp.issparse(model.sparse_coef_) and model.sparse_coef_.format == "csr"
        assert_allclose(model.sparse_coef_.toarray(), np.atleast_2d(model.coef_))
        assert model.sparse_coef_.nnz == np.count_nonzero(model.coef_)


@pytest.mark.parametrize("name", ["ols", "ridge", "lasso", "enet"])
@pytest.mark.parametrize("layout", ["dense", "csr", "wide"])
def test_float32_keeps_scikit_learns_dtypes(name, layout):
    if layout == "wide":
        X, y = _random_wide()
        X = X[:, :300].toarray()  # dense, fewer samples than features
    else:
        X, y = load_diabetes(return_X_y=True)
    X32 = X.astype(np.float32)
    if layout == "csr":
        X32 = sp.csr_matrix(X32)
    ours, theirs = ESTIMATORS[name]
    model = ours().fit(X32, y)
    reference = theirs().fit(X32, y)
    assert model.coef_.dtype == reference.coef_.dtype
    assert np.asarray(model.intercept_).dtype == np.asarray(reference.intercept_).dtype
    assert type(model.intercept_) is type(reference.intercept_)
    predictions = model.predict(X32)
    assert predictions.dtype == reference.predict(X32).dtype
    wide = ours().fit(X.astype(np.float64), y)
    expected = wide.predict(X.astype(np.float64))
    assert_allclose(predictions, expected, rtol=2e-4, atol=2e-4 * np.abs(expected).max())


@pytest.mark.parametrize("Model", [LinearRegression, Ridge, Lasso, ElasticNet])
def test_bad_sparse_input_keeps_the_model(Model):
    X, y = _random_tall()
    model = Model().fit(X, y)
    coef = np.copy(model.coef_)
    bad = X.copy()
    bad.data[3] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        model.fit(bad, y)
    assert_allclose(model.coef_, coef)
    with pytest.raises(ValueError, match="features"):
        model.predict(sp.random(5, X.shape[1] + 1, density=0.3, format="csr"))
    # other formats are converted, not refused
    assert_allclose(model.fit(X.tocoo(), y).coef_, coef, atol=1e-10)
    assert_allclose(model.predict(X.tolil()), model.predict(X), atol=1e-12)


def test_threads_predict_sparse_at_once():
    X, y = _random_tall()
    model = Ridge().fit(X, y)
    expected = model.predict(X)
    big = sp.vstack([X] * 50).tocsr()
    results, errors = [], []

    def run():
        try:
            results.append(model.predict(big))
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=run) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for r in results:
        assert_allclose(r, np.tile(expected, 50), rtol=0, atol=1e-12)


@pytest.mark.parametrize("name", ["LinearRegression", "Ridge"])
@pytest.mark.parametrize("layout", ["csr", "float32"])
@pytest.mark.parametrize("weighted", [False, True])
def test_dask_blocks_give_the_in_memory_model(name, layout, weighted):
    dask = pytest.importorskip("dask")
    import dask.array as da

    import tessark.dask as td
    import tessark.linear_model as local

    X, y = _digits()
    if layout == "float32":
        X = X.toarray().astype(np.float32)
    weights = _weights(X.shape[0]) if weighted else None
    blocks = da.from_array(X, chunks=(400, -1), asarray=False)
    with dask.config.set(scheduler="sync"):
        model = getattr(td, name)().fit(
            blocks, da.from_array(y, chunks=400),
            None if weights is None else da.from_array(weights, chunks=400))
        predictions = model.predict(blocks).compute()
    reference = getattr(local, name)().fit(X, y, weights)
    assert model.coef_.dtype == reference.coef_.dtype
    tol = 1e-4 if layout == "float32" else 1e-8
    assert_allclose(model.coef_, reference.coef_, atol=tol)
    assert_allclose(predictions, reference.predict(X), atol=tol * 10)


_CORES_CHILD = """
import os, sys
if sys.argv[1] == "one":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np, scipy.sparse as sp
from tessark.linear_model import ElasticNet, LinearRegression, Ridge
X = sp.random(3000, 2600, density=0.004, format="csr", random_state=0) * 3.0
y = np.asarray(X[:, :40].sum(axis=1)).ravel() + np.random.default_rng(0).normal(size=3000)
dense32 = np.random.default_rng(1).normal(size=(5000, 30)).astype(np.float32)
fits = [Ridge().fit(X, y), LinearRegression().fit(X[:, :500], y),
        ElasticNet(alpha=0.01).fit(X, y), Ridge().fit(dense32, dense32[:, 0] + 1.0)]
print("".join(np.asarray(np.append(f.coef_, f.intercept_), dtype=np.float64).tobytes().hex()
              for f in fits))
"""


def test_same_model_on_one_core_as_on_every_core():
    import subprocess
    import sys

    runs = [subprocess.run([sys.executable, "-c", _CORES_CHILD, cores], capture_output=True,
                           text=True, check=True).stdout for cores in ("one", "all")]
    assert runs[0] == runs[1]
