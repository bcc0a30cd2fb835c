"""ElasticnetRegression against scikit-learn's ElasticNet and the closed forms of its edge
cases, its handling of negative penalties, and its argument checks."""
import numpy as np
import pytest
from sklearn.linear_model import ElasticNet

import c_tessark_core as tc

FISTA, ADMM = tc.ElasticNetSolverMode.FISTA, tc.ElasticNetSolverMode.ADMM


def fitted(model, X, y):
    model.fit(X, y)
    return np.asarray(model.get_weights()), model.get_bias()


def test_module_level_modes_are_the_elastic_net_members():
    assert tc.FISTA is tc.ElasticNetSolverMode.FISTA and tc.ADMM is tc.ElasticNetSolverMode.ADMM
    assert tc.FISTA != tc.LassoSolverMode.FISTA
    assert [int(v) for v in (tc.LassoSolverMode.FISTA, tc.LassoSolverMode.ADMM)] == [0, 1]
    assert int(tc.ADMM) == 1 and tc.ElasticNetSolverMode(0) == FISTA


@pytest.mark.parametrize("mode", [FISTA, ADMM])
@pytest.mark.parametrize("alpha, l1_ratio", [(0.1, 0.5), (1.0, 0.9), (0.05, 0.2)])
def test_matches_sklearn_elastic_net(diabetes, mode, alpha, l1_ratio):
    """scikit-learn divides the squared error by n: lambda1 = n alpha l1_ratio and
    lambda2 = n alpha (1 - l1_ratio). It leaves the intercept out of the L2 term, which we
    include; the diabetes columns are centred, so the problem splits: the weights are
    scikit-learn's and the bias is n mean(y) / (n + lambda2)."""
    X, y = diabetes
    n = len(y)
    lambda1, lambda2 = n * alpha * l1_ratio, n * alpha * (1 - l1_ratio)
    model = tc.ElasticnetRegression(lambda1, lambda2, 200_000, 1e-11, mode)
    w, b = fitted(model, X, y)
    ref = ElasticNet(alpha=alpha, l1_ratio=l1_ratio, tol=1e-14, max_iter=1_000_000).fit(X, y)
    np.testing.assert_allclose(w, ref.coef_, rtol=1e-6, atol=1e-4)
    assert np.array_equal(w == 0.0, ref.coef_ == 0.0)
    assert b == pytest.approx(n * y.mean() / (n + lambda2), rel=1e-9)
    np.testing.assert_allclose(model.predict(X), X @ w + b, rtol=1e-12)


@pytest.mark.parametrize("mode", [FISTA, ADMM])
def test_penalised_bias_matches_sklearn_without_intercept(diabetes, mode):
    """With the bias in both penalties it is an ordinary coefficient of a column of ones."""
    X, y = diabetes
    n, alpha, l1_ratio = len(y), 0.2, 0.7
    model = tc.ElasticnetRegression(
        n * alpha * l1_ratio, n * alpha * (1 - l1_ratio), 200_000, 1e-11, mode, 1.0, True
    )
    w, b = fitted(model, X, y)
    ref = ElasticNet(alpha=alpha, l1_ratio=l1_ratio, fit_intercept=False, tol=1e-14,
                     max_iter=1_000_000).fit(np.c_[X, np.ones(n)], y)
    np.testing.assert_allclose(np.r_[w, b], ref.coef_, rtol=1e-6, atol=1e-4)


@pytest.mark.parametrize("mode", [FISTA, ADMM])
@pytest.mark.parametrize("penalize_bias", [False, True])
def test_zero_lambda2_is_lasso(diabetes, mode, penalize_bias):
    X, y = diabetes
    lasso_mode = tc.LassoSolverMode(int(mode))
    for max_iter in [1, 50, 100_000]:
        ours = tc.ElasticnetRegression(40.0, 0.0, max_iter, 1e-9, mode, 2.0, penalize_bias)
        lasso = tc.LassoRegression(40.0, max_iter, 1e-9, lasso_mode, 2.0, penalize_bias)
        assert fitted(ours, X, y)[0].tolist() == fitted(lasso, X, y)[0].tolist()
        assert ours.get_bias() == lasso.get_bias()


@pytest.mark.parametrize("mode", [FISTA, ADMM])
@pytest.mark.parametrize("lambda2", [5.0, -2.0])
def test_zero_lambda1_is_ridge_with_penalised_bias(diabetes, mode, lambda2):
    """lambda1 = 0 solves (A^T A + lambda2 I) beta = A^T y, also for a negative lambda2 that
    keeps the matrix positive definite (unit-variance columns: smallest eigenvalue 3.8)."""
    X, y = diabetes
    X = X * np.sqrt(len(X))
    A = np.c_[X, np.ones(len(X))]
    assert np.linalg.eigvalsh(A.T @ A)[0] + lambda2 > 0
    expected = np.linalg.solve(A.T @ A + lambda2 * np.eye(A.shape[1]), A.T @ y)
    w, b = fitted(tc.ElasticnetRegression(0.0, lambda2, 500_000, 1e-12, mode), X, y)
    np.testing.assert_allclose(np.r_[w, b], expected, rtol=1e-6, atol=1e-4)


@pytest.mark.parametrize("mode", [FISTA, ADMM])
def test_too_negative_lambda2_is_refused_at_fit(diabetes, mode):
    """A^T A + lambda2 I with a negative eigenvalue leaves the objective unbounded below;
    FISTA would diverge and ADMM return garbage, so fit refuses and keeps the model."""
    X, y = diabetes
    model = tc.ElasticnetRegression(1.0, -0.5, 1000, 1e-8, mode)
    model.fit(X[:, :1], y)  # one centred unit-norm column: A^T A = diag(1, n)
    before = (model.get_weights(), model.get_bias())
    with pytest.raises(ValueError, match="^lambda2 is too negative"):
        model.fit(X, y)
    assert (model.get_weights(), model.get_bias()) == before


def test_negative_lambdas_are_accepted_by_the_constructor():
    tc.ElasticnetRegression(-1.0, -2.0, 10, 1e-4)
    with pytest.raises(ValueError, match="^lambda must be >= 0$"):
        tc.LassoRegression(-1.0, 10, 1e-4)


def test_bias_shrinks_through_the_l2_term(rng):
    n = 30
    X = np.zeros((n, 2))
    y = rng.normal(loc=5.0, size=n)
    for mode in [FISTA, ADMM]:
        w, b = fitted(tc.ElasticnetRegression(3.0, 10.0, 10_000, 1e-12, mode), X, y)
        assert w.tolist() == [0.0, 0.0]
        assert b == pytest.approx(y.sum() / (n + 10.0), rel=1e-10)


@pytest.mark.parametrize(
    "args, message",
    [
        ((1.0, 1.0, 0, 1e-4), "max_iter must be > 0"),
        ((1.0, 1.0, 10, -1e-4), "tol must be > 0"),
        ((1.0, 1.0, 10, float("nan")), "tol must be > 0"),
        ((float("nan"), 1.0, 10, 1e-4), "lambda1 must be finite"),
        ((float("-inf"), 1.0, 10, 1e-4), "lambda1 must be finite"),
        ((1.0, float("nan"), 10, 1e-4), "lambda2 must be finite"),
        ((1.0, float("inf"), 10, 1e-4), "lambda2 must be finite"),
        ((1.0, 1.0, 10, 1e-4, ADMM, 0.0), "admm_rho must be > 0 and finite"),
        ((1.0, 1.0, 10, 1e-4, FISTA, float("nan")), "admm_rho must be > 0 and finite"),
    ],
)
def test_constructor_checks(args, message):
    with pytest.raises(ValueError) as err:
        tc.ElasticnetRegression(*args)
    assert str(err.value) == message


def test_errors_keep_the_previous_model(diabetes):
    X, y = diabetes
    model = tc.ElasticnetRegression(10.0, 1.0, 1000, 1e-8, ADMM)
    assert model.get_weights() == [] and model.get_bias() == 0.0
    with pytest.raises(TypeError):
        tc.ElasticnetRegression(1.0, 1.0, 10, 1e-4, tc.LassoSolverMode.ADMM)
    model.fit(X, y)
    before = (model.get_weights(), model.get_bias())
    bad = X.copy()
    bad[0, 0] = np.nan
    failures = [
        (lambda: model.fit(np.empty((0, 2)), np.empty(0)), "Invalid dimensions for X"),
        (lambda: model.fit(bad, y), "Input contains NaN or infinity"),
        (lambda: model.predict(X[:, :9]), "Feature dimension does not match the trained model"),
        (lambda: model.predict(np.empty((0, 10))), "Invalid dimensions for X"),
    ]
    for call, message in failures:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == message
    assert (model.get_weights(), model.get_bias()) == before
