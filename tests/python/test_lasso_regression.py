"""LassoRegression against scikit-learn's Lasso, the closed forms of its edge cases, and
its argument checks."""
import numpy as np
import pytest
from sklearn.linear_model import Lasso

import c_tessark_core as tc

FISTA, ADMM = tc.LassoSolverMode.FISTA, tc.LassoSolverMode.ADMM


def objective(X, y, w, b, lam, penalize_bias):
    """1/2 |X w + b - y|^2 + lam |w|_1 (+ lam |b| when the bias is penalised)."""
    l1 = np.abs(w).sum() + (abs(b) if penalize_bias else 0.0)
    return 0.5 * np.sum((X @ w + b - y) ** 2) + lam * l1


def sklearn_lasso(X, y, alpha, penalize_bias):
    """scikit-learn divides the squared error by n, so our lambda is n * alpha. A penalised
    bias is an ordinary coefficient of a column of ones fitted without an intercept."""
    if penalize_bias:
        ref = Lasso(alpha=alpha, fit_intercept=False, tol=1e-14, max_iter=1_000_000)
        ref.fit(np.c_[X, np.ones(len(X))], y)
        return ref.coef_[:-1], ref.coef_[-1]
    ref = Lasso(alpha=alpha, tol=1e-14, max_iter=1_000_000).fit(X, y)
    return ref.coef_, ref.intercept_


def fitted(model, X, y):
    model.fit(X, y)
    return np.asarray(model.get_weights()), model.get_bias()


@pytest.fixture(scope="module")
def standardised(diabetes):
    """Diabetes with unit-variance columns: the bias column and the features then have
    curvatures of the same size, and FISTA's fixed step suits all of them."""
    X, y = diabetes
    return X * np.sqrt(len(X)), y


@pytest.mark.parametrize("mode", [FISTA, ADMM])
@pytest.mark.parametrize(
    "data, alpha, penalize_bias",
    [
        ("diabetes", 0.1, False),
        ("diabetes", 1.0, False),
        ("diabetes", 0.1, True),
        ("diabetes", 2.0, True),
        ("standardised", 0.05, False),
        ("standardised", 5.0, True),
    ],
)
def test_matches_sklearn_lasso(request, mode, data, alpha, penalize_bias):
    X, y = request.getfixturevalue(data)
    n = len(y)
    model = tc.LassoRegression(n * alpha, 200_000, 1e-11, mode, 1.0, penalize_bias)
    w, b = fitted(model, X, y)
    w_ref, b_ref = sklearn_lasso(X, y, alpha, penalize_bias)
    np.testing.assert_allclose(w, w_ref, rtol=1e-6, atol=1e-4)
    assert b == pytest.approx(b_ref, rel=1e-6, abs=1e-4)
    # Exact zeros where scikit-learn has them: the proximal step, not rounding, sets them.
    assert np.array_equal(w == 0.0, w_ref == 0.0)
    ours = objective(X, y, w, b, n * alpha, penalize_bias)
    theirs = objective(X, y, w_ref, b_ref, n * alpha, penalize_bias)
    assert ours == pytest.approx(theirs, rel=1e-10)
    np.testing.assert_allclose(model.predict(X), X @ w + b, rtol=1e-12)


@pytest.mark.parametrize("mode", [FISTA, ADMM])
def test_zero_lambda_is_least_squares(standardised, mode):
    X, y = standardised
    A = np.c_[X, np.ones(len(X))]
    expected = np.linalg.lstsq(A, y, rcond=None)[0]
    w, b = fitted(tc.LassoRegression(0.0, 500_000, 1e-12, mode), X, y)
    np.testing.assert_allclose(np.r_[w, b], expected, rtol=1e-6, atol=1e-5)


@pytest.mark.parametrize("mode", [FISTA, ADMM])
@pytest.mark.parametrize("penalize_bias, lam", [(False, 5.0), (False, 1e6), (True, 5.0)])
def test_constant_target_with_centred_features(rng, mode, penalize_bias, lam):
    """With every column summing to zero only the bias can fit y = c. Unpenalised it is c
    for any lambda; penalised it is c - lambda / n, since the error is not divided by n."""
    n, c = 40, 3.0
    X = rng.normal(size=(n, 4))
    X -= X.mean(axis=0)
    model = tc.LassoRegression(lam, 100_000, 1e-12, mode, 1.0, penalize_bias)
    w, b = fitted(model, X, np.full(n, c))
    np.testing.assert_allclose(w, 0.0, atol=1e-9)
    assert b == pytest.approx(c - lam / n if penalize_bias else c, abs=1e-9)


def soft(v, t, penalize_bias):
    out = np.sign(v) * np.maximum(np.abs(v) - t, 0.0)
    if not penalize_bias:
        out[-1] = v[-1]
    return out


@pytest.mark.parametrize("penalize_bias", [False, True])
def test_one_iteration(diabetes, penalize_bias):
    """max_iter = 1: FISTA takes one proximal step from 0 with step 1 / lambda_max(A^T A);
    ADMM solves (A^T A + rho I) x = A^T y once and thresholds x at lambda / rho."""
    X, y = diabetes
    A = np.c_[X, np.ones(len(X))]
    G, q = A.T @ A, A.T @ y
    lam, rho = 30.0, 2.5
    s = 1.0 / np.linalg.eigvalsh(G)[-1]
    fista = tc.LassoRegression(lam, 1, 1e-9, FISTA, rho, penalize_bias)
    admm = tc.LassoRegression(lam, 1, 1e-9, ADMM, rho, penalize_bias)
    expected = {
        fista: soft(s * q, s * lam, penalize_bias),
        admm: soft(np.linalg.solve(G + rho * np.eye(len(G)), q), lam / rho, penalize_bias),
    }
    for model, beta in expected.items():
        w, b = fitted(model, X, y)
        np.testing.assert_allclose(np.r_[w, b], beta, rtol=1e-9, atol=1e-12)


def test_value_at_threshold_becomes_zero():
    """Integer data keep A^T y exact, so lambda = |A^T y|_0 puts the first value of the first
    FISTA step exactly on its threshold; it must become 0, not a tiny signed number."""
    X = np.array([[1.0, 2.0], [3.0, -1.0], [-2.0, 4.0], [5.0, 0.0]])
    y = np.array([2.0, -1.0, 3.0, 1.0])
    lam = abs(X[:, 0] @ y)
    w, _ = fitted(tc.LassoRegression(lam, 1, 1e-9), X, y)
    assert w[0] == 0.0 and w[1] != 0.0


@pytest.mark.parametrize(
    "args, message",
    [
        ((-1.0, 10, 1e-4), "lambda must be >= 0"),
        ((float("nan"), 10, 1e-4), "lambda must be >= 0"),
        ((1.0, 0, 1e-4), "max_iter must be > 0"),
        ((1.0, -5, 1e-4), "max_iter must be > 0"),
        ((1.0, 10, 0.0), "tol must be > 0"),
        ((1.0, 10, float("nan")), "tol must be > 0"),
        ((1.0, 10, 1e-4, ADMM, 0.0), "admm_rho must be > 0 and finite"),
        ((1.0, 10, 1e-4, FISTA, -1.0), "admm_rho must be > 0 and finite"),
        ((1.0, 10, 1e-4, ADMM, float("nan")), "admm_rho must be > 0 and finite"),
        ((1.0, 10, 1e-4, ADMM, float("inf")), "admm_rho must be > 0 and finite"),
    ],
)
def test_constructor_checks(args, message):
    with pytest.raises(ValueError) as err:
        tc.LassoRegression(*args)
    assert str(err.value) == message


def test_constructor_signature():
    with pytest.raises(TypeError):
        tc.LassoRegression(1.0, 10)  # tol is required
    with pytest.raises(TypeError):
        tc.LassoRegression(1.0, 10.0, 1e-4)  # max_iter is an int
    with pytest.raises(TypeError):
        tc.LassoRegression(1.0, 10, 1e-4, tc.ElasticNetSolverMode.FISTA)
    model = tc.LassoRegression(**{"lambda": 1.0, "max_iter": 10, "tol": 1e-4, "mode": ADMM})
    assert isinstance(model, tc.RegressionBase)


@pytest.mark.parametrize("mode", [FISTA, ADMM])
def test_errors_keep_the_previous_model(diabetes, mode):
    X, y = diabetes
    model = tc.LassoRegression(10.0, 1000, 1e-8, mode)
    assert model.get_weights() == [] and model.get_bias() == 0.0
    with pytest.raises(ValueError, match="^Feature dimension does not match the trained model$"):
        model.predict(X)
    model.fit(X, y)
    before = (model.get_weights(), model.get_bias())
    bad_y = y.copy()
    bad_y[3] = np.nan
    bad_X = X.copy()
    bad_X[5, 2] = -np.inf
    failures = [
        (lambda: model.fit(np.empty((0, 3)), np.empty(0)), "Invalid dimensions for X"),
        (lambda: model.fit(np.empty((5, 0)), np.zeros(5)), "Invalid dimensions for X"),
        (lambda: model.fit(X, y[:-1]), "fit: y holds 441 values but X has 442 rows"),
        (lambda: model.fit(X, bad_y), "Input contains NaN or infinity"),
        (lambda: model.fit(bad_X, y), "Input contains NaN or infinity"),
        (lambda: model.predict(X[:, :4]), "Feature dimension does not match the trained model"),
        (lambda: model.predict(np.empty((0, 10))), "Invalid dimensions for X"),
    ]
    for call, message in failures:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == message
    assert (model.get_weights(), model.get_bias()) == before
