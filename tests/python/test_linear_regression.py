import numpy as np
import pytest

import c_tessark_core as tc
from layouts import LAYOUTS, many_chunk_regression

MODES = [tc.LinearDecompositionMode.LU, tc.LinearDecompositionMode.QR, tc.LinearDecompositionMode.SVD]


def params(model):
    return np.r_[model.get_weights(), model.get_bias()]


def lstsq(X, y):
    A = np.c_[X, np.ones(len(X))]
    return np.linalg.lstsq(A, y, rcond=None)[0]


@pytest.mark.parametrize("mode", MODES)
def test_matches_numpy_lstsq_on_diabetes(diabetes, mode):
    X, y = diabetes
    model = tc.LinearRegression(mode)
    model.fit(X, y)
    np.testing.assert_allclose(params(model), lstsq(X, y), rtol=1e-8)
    np.testing.assert_allclose(model.predict(X), np.c_[X, np.ones(len(X))] @ lstsq(X, y), rtol=1e-9)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("mode", MODES)
def test_every_memory_layout_matches_numpy_lstsq(diabetes, mode, layout):
    for X, y in [diabetes, many_chunk_regression()]:
        model = tc.LinearRegression(mode)
        model.fit(LAYOUTS[layout](X), y)
        reference = lstsq(X, y)
        np.testing.assert_allclose(params(model), reference, rtol=1e-8)
        np.testing.assert_allclose(model.predict(LAYOUTS[layout](X)),
                                   np.c_[X, np.ones(len(X))] @ reference, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("m", [1, 9, 10, 25])
def test_exact_linear_data_is_recovered(rng, mode, m):
    X = rng.normal(size=(200, m))
    w = rng.normal(size=m)
    y = X @ w - 1.5
    model = tc.LinearRegression(mode=mode)
    model.fit(X, y)
    np.testing.assert_allclose(model.get_weights(), w, atol=1e-10)
    assert model.get_bias() == pytest.approx(-1.5, abs=1e-10)
    np.testing.assert_allclose(model.predict(X), y, atol=1e-9)


def test_svd_minimum_norm_solutions(rng):
    X = rng.normal(size=(50, 3))
    X = np.c_[X, X[:, 1]]  # a repeated column
    y = rng.normal(size=50)
    model = tc.LinearRegression(tc.SVD)
    model.fit(X, y)
    w = model.get_weights()
    assert w[1] == pytest.approx(w[3], rel=1e-10)
    np.testing.assert_allclose(params(model), lstsq(X, y), rtol=1e-9)

    few = rng.normal(size=(4, 7))  # fewer samples than m + 1
    y_few = rng.normal(size=4)
    model.fit(few, y_few)
    np.testing.assert_allclose(params(model), lstsq(few, y_few), rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(model.predict(few), y_few, atol=1e-10)


@pytest.mark.parametrize(
    "mode, X, message",
    [
        (tc.QR, np.arange(21.0).reshape(3, 7) ** 2,
         "Q^T * Y の計算に失敗しました (LAPACKE_dormqr returned -5)"),
        (tc.LU, np.ones((6, 2)), "Cholesky 分解に失敗しました (LAPACKE_dpotrf returned 2)"),
        (tc.QR, np.zeros((5, 1)), "上三角系の解法に失敗しました (LAPACKE_dtrtrs returned 1)"),
        # Identical rows: R's last diagonal entry is rounding, not an exact zero.
        (tc.QR, np.tile([[0.3, 1.7, -2.9]], (6, 1)),
         "上三角系の解法に失敗しました (LAPACKE_dtrtrs returned 2)"),
        (tc.LinearDecompositionMode(3), np.eye(4), "未対応の分解モード"),
    ],
)
def test_solver_failures_keep_previous_model(mode, X, message):
    model = tc.LinearRegression(mode)
    good = np.array([[0.0], [1.0], [2.0], [4.0]])
    if int(mode) < 3:
        model.fit(good, np.array([1.0, 3.0, 5.0, 9.0]))
    before = params(model)
    with pytest.raises(RuntimeError) as err:
        model.fit(X, np.arange(float(len(X))))
    assert str(err.value) == message
    np.testing.assert_array_equal(params(model), before)


def test_argument_errors(diabetes):
    X, y = diabetes
    model = tc.LinearRegression()
    assert model.get_weights() == [] and model.get_bias() == 0.0
    with pytest.raises(ValueError) as err:
        model.predict(X)
    assert str(err.value) == "特徴量の次元が学習済みモデルと一致しません"
    model.fit(X, y)
    with pytest.raises(ValueError, match="^特徴量の次元が学習済みモデルと一致しません$"):
        model.predict(X[:, :5])
    for bad in [np.empty((0, 3)), np.empty((3, 0))]:
        with pytest.raises(ValueError, match="^X の次元が不正です$"):
            model.fit(bad, np.ones(len(bad)))
        with pytest.raises(ValueError, match="^X の次元が不正です$"):
            model.predict(bad)
    bad = X.copy()
    bad[3, 2] = np.nan
    before = params(model)
    with pytest.raises(ValueError, match="NaN"):
        model.fit(bad, y)
    np.testing.assert_array_equal(params(model), before)


def test_default_mode_is_lu():
    assert tc.LinearRegression.__init__.__doc__.count("<LinearDecompositionMode.LU: 0>") == 1
