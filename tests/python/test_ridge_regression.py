import numpy as np
import pytest
from sklearn.linear_model import Ridge

import c_tessark_core as tc
from layouts import LAYOUTS, many_chunk_regression


@pytest.mark.parametrize("lam", [1e-3, 0.5, 10.0, 1e4])
def test_matches_sklearn_ridge(diabetes, lam):
    X, y = diabetes
    model = tc.RidgeRegression(lam)
    model.fit(X, y)
    reference = Ridge(alpha=lam, solver="cholesky").fit(X, y)
    np.testing.assert_allclose(model.get_weights(), reference.coef_, rtol=1e-7, atol=1e-8)
    assert model.get_bias() == pytest.approx(reference.intercept_, rel=1e-10)
    np.testing.assert_allclose(model.predict(X), reference.predict(X), rtol=1e-9)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_every_memory_layout_matches_sklearn_ridge(diabetes, layout):
    for X, y in [diabetes, many_chunk_regression()]:
        model = tc.RidgeRegression(0.5)
        model.fit(LAYOUTS[layout](X), y)
        reference = Ridge(alpha=0.5, solver="cholesky").fit(X, y)
        np.testing.assert_allclose(model.get_weights(), reference.coef_, rtol=1e-7, atol=1e-8)
        assert model.get_bias() == pytest.approx(reference.intercept_, rel=1e-9)
        expected = reference.predict(X)
        np.testing.assert_allclose(model.predict(LAYOUTS[layout](X)), expected, rtol=1e-9,
                                   atol=1e-12 * np.abs(expected).max())


def test_bias_with_zero_features(rng):
    X = np.zeros((30, 3))
    y = rng.normal(loc=4.0, size=30)
    free = tc.RidgeRegression(2.0)
    free.fit(X, y)
    assert free.get_weights() == [0.0, 0.0, 0.0]
    assert free.get_bias() == pytest.approx(y.mean(), rel=1e-12)
    penalised = tc.RidgeRegression(2.0, True)
    penalised.fit(X, y)
    assert penalised.get_bias() == pytest.approx(y.sum() / (30 + 2.0), rel=1e-12)


def test_penalized_bias_solves_the_full_system(diabetes):
    X, y = diabetes
    lam = 3.0
    A = np.c_[X, np.ones(len(X))]
    expected = np.linalg.solve(A.T @ A + lam * np.eye(A.shape[1]), A.T @ y)
    model = tc.RidgeRegression(lam, penalize_bias=True)
    model.fit(X, y)
    np.testing.assert_allclose(np.r_[model.get_weights(), model.get_bias()], expected, rtol=1e-8)


def test_identical_columns_get_equal_weights(rng):
    X = rng.normal(size=(40, 2))
    X = np.c_[X, X[:, 0]]
    model = tc.RidgeRegression(0.1)
    model.fit(X, rng.normal(size=40))
    w = model.get_weights()
    assert w[0] == pytest.approx(w[2], rel=1e-9)


def test_larger_lambda_shrinks_weights(diabetes):
    X, y = diabetes
    norms = []
    for lam in [0.01, 0.1, 1.0, 10.0, 100.0, 1e4]:
        model = tc.RidgeRegression(lam)
        model.fit(X, y)
        norms.append(np.linalg.norm(model.get_weights()))
    assert all(a > b for a, b in zip(norms, norms[1:]))


@pytest.mark.parametrize("lam", [0.0, -1.0])
def test_lambda_must_be_positive(lam):
    with pytest.raises(ValueError) as err:
        tc.RidgeRegression(lam)
    assert str(err.value) == "lambda must be > 0"


def test_constructor_needs_lambda():
    with pytest.raises(TypeError):
        tc.RidgeRegression()
    with pytest.raises(TypeError):
        tc.RidgeRegression("1.0")


def test_nan_lambda_fails_at_fit(diabetes):
    X, y = diabetes
    model = tc.RidgeRegression(float("nan"))
    with pytest.raises(RuntimeError, match="^Cholesky factorization failed in ridge regression$"):
        model.fit(X, y)
    assert model.get_weights() == []


def test_argument_errors(diabetes):
    X, y = diabetes
    model = tc.RidgeRegression(1.0)
    with pytest.raises(ValueError, match="^Feature dimension does not match the trained model$"):
        model.predict(X)
    model.fit(X, y)
    before = model.get_weights()
    with pytest.raises(ValueError, match="^Feature dimension does not match the trained model$"):
        model.predict(X[:, :3])
    with pytest.raises(ValueError, match="^Invalid dimensions for X$"):
        model.fit(np.empty((0, 3)), np.empty(0))
    with pytest.raises(ValueError, match="^Invalid dimensions for X$"):
        model.predict(np.empty((0, 10)))
    bad = y.copy()
    bad[0] = np.inf
    with pytest.raises(ValueError, match="^Input contains NaN or infinity$"):
        model.fit(X, bad)
    assert model.get_weights() == before
