"""The linear regressors' scikit-learn settings, each compared with scikit-learn's own
model on data sets that ship with it: the coordinate descent's duality-gap stop, fits
without intercept, several targets, penalties down to zero on wide or collinear data."""
import warnings

import numpy as np
import pytest
import sklearn.linear_model as sk
from numpy.testing import assert_allclose
from scipy.optimize import nnls
from sklearn.datasets import load_diabetes, make_regression
from sklearn.exceptions import ConvergenceWarning

import tessark.linear_model as ts


def diabetes():
    return load_diabetes(return_X_y=True)


def uncentred():
    # Features far from zero: the intercept is large and the fit must centre to find it.
    X, y = load_diabetes(return_X_y=True)
    return X * 50.0 + 20.0, y * 3.0 - 1000.0


def wide():
    return make_regression(50, 100, random_state=0)


def objective(X, y, coef, intercept, alpha, l1_ratio):
    r = y - X @ coef - intercept
    return (r @ r / (2 * len(y)) + alpha * l1_ratio * np.abs(coef).sum()
            + 0.5 * alpha * (1 - l1_ratio) * coef @ coef)


CD_CASES = [
    # (class name, settings, data)
    ("Lasso", {"alpha": 0.1}, diabetes),
    ("Lasso", {"alpha": 0.01, "fit_intercept": False}, diabetes),
    ("Lasso", {"alpha": 0.5, "positive": True}, diabetes),
    ("Lasso", {"alpha": 0.3, "selection": "random", "random_state": 0}, uncentred),
    ("Lasso", {"alpha": 0.05, "precompute": True}, uncentred),
    ("Lasso", {"alpha": 0.5}, wide),
    ("ElasticNet", {"alpha": 0.01, "l1_ratio": 0.7}, diabetes),
    ("ElasticNet", {"alpha": 0.1, "l1_ratio": 0.2, "fit_intercept": False}, diabetes),
    ("ElasticNet", {"alpha": 0.02, "positive": True, "selection": "random"}, diabetes),
    ("ElasticNet", {"alpha": 1.0, "l1_ratio": 0.9}, wide),
]


@pytest.mark.parametrize("name, settings, data", CD_CASES)
def test_coordinate_descent_matches_scikit_learn(name, settings, data):
    X, y = data()
    tight = dict(settings, tol=1e-12, max_iter=100_000)
    ours = getattr(ts, name)(**tight).fit(X, y)
    theirs = getattr(sk, name)(**tight).fit(X, y)
    scale = np.abs(theirs.coef_).max()
    assert_allclose(ours.coef_, theirs.coef_, rtol=1e-6, atol=1e-6 * scale)
    assert_allclose(ours.intercept_, theirs.intercept_, rtol=1e-6, atol=1e-6 * abs(y).max())
    assert isinstance(ours.intercept_, np.float64)
    # At the default tol both stop within the gap bound, which bounds how far each is
    # from the optimum: the objectives agree to the larger of the two gaps.
    ours = getattr(ts, name)(**settings).fit(X, y)
    theirs = getattr(sk, name)(**settings).fit(X, y)
    yc = y - y.mean() if ours.fit_intercept else y
    assert ours.dual_gap_ <= 1e-4 * yc @ yc / len(y)
    l1_ratio = settings.get("l1_ratio", 1.0)
    alpha = settings["alpha"]
    gap = max(ours.dual_gap_, theirs.dual_gap_)
    assert abs(objective(X, y, ours.coef_, ours.intercept_, alpha, l1_ratio)
               - objective(X, y, theirs.coef_, theirs.intercept_, alpha, l1_ratio)) <= gap
    assert ours.n_iter_ >= 1


def test_dual_gap_reported_as_scikit_learn_reports_it():
    X, y = diabetes()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        ours = ts.Lasso(alpha=0.1, max_iter=3).fit(X, y)
        theirs = sk.Lasso(alpha=0.1, max_iter=3).fit(X, y)
    # three cyclic sweeps from zero reach the same point on both sides
    assert_allclose(ours.coef_, theirs.coef_, rtol=1e-9)
    assert_allclose(ours.dual_gap_, theirs.dual_gap_, rtol=1e-6)


def test_toy_slope_is_exact_at_the_default_tol():
    X, y = np.array([[-1.0], [0.0], [1.0]]), np.array([-1.0, 0.0, 1.0])
    model = ts.Lasso(alpha=1e-8).fit(X, y)
    assert_allclose(model.coef_, [1.0], atol=1e-7)
    assert_allclose(model.predict([[2.0], [3.0]]), [2.0, 3.0], atol=1e-6)


@pytest.mark.parametrize("cls", [ts.Lasso, ts.ElasticNet])
def test_stopping_at_max_iter_warns_and_counts(cls):
    X, y = diabetes()
    with pytest.warns(ConvergenceWarning, match="max_iter=2"):
        model = cls(alpha=0.001, max_iter=2).fit(X, y)
    assert model.n_iter_ == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        cls(alpha=0.001, max_iter=100_000).fit(X, y)


def test_warm_start_continues_from_the_previous_fit():
    X, y = diabetes()
    model = ts.ElasticNet(alpha=0.01, tol=1e-10, max_iter=100_000, warm_start=True).fit(X, y)
    first = model.n_iter_
    model.fit(X, y)
    assert model.n_iter_ < first
    cold = ts.ElasticNet(alpha=0.01, tol=1e-10, max_iter=100_000).fit(X, y)
    assert_allclose(model.coef_, cold.coef_, rtol=1e-6)


@pytest.mark.parametrize("solver", ["fista", "admm"])
def test_first_order_solvers_end_at_the_same_gap(solver):
    X, y = diabetes()
    ours = ts.Lasso(alpha=0.1, solver=solver, tol=1e-10).fit(X, y)
    theirs = sk.Lasso(alpha=0.1, tol=1e-10).fit(X, y)
    assert_allclose(ours.coef_, theirs.coef_, rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize("cls", [ts.Lasso, ts.ElasticNet, ts.Ridge, ts.LinearRegression])
def test_several_targets_are_fitted_one_by_one(cls):
    X, y = diabetes()
    Y = np.column_stack([y, -2.0 * y + 5.0, X[:, 0]])
    model = cls().fit(X, Y)
    assert model.coef_.shape == (3, X.shape[1]) and model.intercept_.shape == (3,)
    for k in range(3):
        single = cls().fit(X, Y[:, k])
        assert_allclose(model.coef_[k], single.coef_, rtol=1e-6, atol=1e-9)
        assert_allclose(model.intercept_[k], single.intercept_, rtol=1e-6, atol=1e-9)
    assert_allclose(model.predict(X[:5]), X[:5] @ model.coef_.T + model.intercept_, rtol=1e-10)
    theirs = getattr(sk, cls.__name__)().fit(X, Y)
    assert_allclose(model.coef_, theirs.coef_, rtol=1e-4, atol=1e-4 * abs(theirs.coef_).max())


DIRECT_CASES = [
    # (class name, settings, data)
    ("Ridge", {"alpha": 1.0, "fit_intercept": False}, diabetes),
    ("Ridge", {"alpha": 0.0}, diabetes),
    ("Ridge", {"alpha": 1e-16}, wide),
    ("Ridge", {"alpha": 0.0}, wide),
    ("Ridge", {"alpha": 2.0, "fit_intercept": False}, wide),
    ("Ridge", {"alpha": 0.5, "solver": "lsqr"}, uncentred),
    ("Ridge", {"alpha": 0.5, "solver": "svd"}, uncentred),
    ("LinearRegression", {}, wide),
    ("LinearRegression", {"fit_intercept": False}, diabetes),
    ("LinearRegression", {"fit_intercept": False}, wide),
]


@pytest.mark.parametrize("name, settings, data", DIRECT_CASES)
def test_direct_solves_match_scikit_learn(name, settings, data):
    X, y = data()
    ours = getattr(ts, name)(**settings).fit(X, y)
    if settings.get("alpha") == 0.0:
        # scikit-learn's least squares: the minimum-norm solution
        theirs = sk.LinearRegression(fit_intercept=settings.get("fit_intercept", True))
    else:
        theirs = getattr(sk, name)(**settings)
    theirs.fit(X, y)
    scale = np.abs(theirs.coef_).max()
    assert_allclose(ours.coef_, theirs.coef_, rtol=1e-6, atol=1e-7 * scale)
    assert_allclose(ours.intercept_, theirs.intercept_, atol=1e-6 * max(1.0, abs(y).max()))
    assert isinstance(ours.intercept_, np.float64)


def test_collinear_least_squares_is_the_minimum_norm_solution():
    X, y = diabetes()
    X = np.column_stack([X, X[:, :3] * 2.0 - X[:, 3:6]])
    for model in (ts.LinearRegression(), ts.LinearRegression(fit_intercept=False),
                  ts.Ridge(alpha=0.0)):
        model.fit(X, y)
        Xc = X - X.mean(axis=0) if model.fit_intercept else X
        yc = y - y.mean() if model.fit_intercept else y
        expected = np.linalg.lstsq(Xc, yc, rcond=None)[0]
        assert_allclose(model.coef_, expected, rtol=1e-6, atol=1e-6 * abs(expected).max())


def test_ridge_alpha_per_target():
    X, y = diabetes()
    Y = np.column_stack([y, y[::-1]])
    ours = ts.Ridge(alpha=np.array([0.1, 3.0])).fit(X, Y)
    theirs = sk.Ridge(alpha=np.array([0.1, 3.0])).fit(X, Y)
    assert_allclose(ours.coef_, theirs.coef_, rtol=1e-8)
    with pytest.raises(ValueError, match="do not correspond"):
        ts.Ridge(alpha=np.array([0.1, 3.0, 1.0])).fit(X, Y)


@pytest.mark.parametrize("solver", ["svd", "qr", "lu"])
def test_affinely_collinear_least_squares_matches_scikit_learn(solver):
    # A duplicated column, a constant one and a shifted copy: [X, 1] is rank deficient,
    # and scikit-learn's answer is the minimum-norm solution of the centred problem.
    X, y = uncentred()
    X = np.column_stack([X, X[:, 0], np.full(len(y), 7.0), X[:, 1] + 3.0])
    ours = ts.LinearRegression(solver=solver).fit(X, y)
    theirs = sk.LinearRegression().fit(X, y)
    assert_allclose(ours.coef_, theirs.coef_, rtol=1e-6, atol=1e-6 * abs(theirs.coef_).max())
    assert_allclose(ours.intercept_, theirs.intercept_, rtol=1e-6)
    assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-8)


@pytest.mark.parametrize("data", [diabetes, uncentred])
@pytest.mark.parametrize("alpha", [1e-16, 1e-12, 1e-3])
def test_ridge_with_a_tiny_alpha_on_collinear_features(alpha, data):
    X, y = data()
    X = np.column_stack([X, X[:, :3] * 2.0 - X[:, 3:6]])
    Xc, yc = X - X.mean(axis=0), y - y.mean()
    # the ridge solution from the SVD, the collinear directions (singular values at the
    # level of rounding) left out
    U, s, Vt = np.linalg.svd(Xc, full_matrices=False)
    factor = np.where(s > 1e-10 * s[0], s / (s**2 + alpha), 0.0)
    expected = Vt.T @ (factor * (U.T @ yc))
    model = ts.Ridge(alpha=alpha).fit(X, y)
    assert_allclose(model.coef_, expected, atol=1e-8 * abs(expected).max())
    assert_allclose(model.intercept_, y.mean() - X.mean(axis=0) @ expected, rtol=1e-8)


POSITIVE_CASES = [
    # (class name, settings, data)
    ("LinearRegression", {}, diabetes),
    ("LinearRegression", {"fit_intercept": False}, uncentred),
    ("Ridge", {"alpha": 0.1}, diabetes),
    ("Ridge", {"alpha": 3.0, "fit_intercept": False}, wide),
]


@pytest.mark.parametrize("name, settings, data", POSITIVE_CASES)
def test_positive_least_squares_and_ridge_match_nnls(name, settings, data):
    X, y = data()
    model = getattr(ts, name)(positive=True, **settings).fit(X, y)
    fit_intercept = settings.get("fit_intercept", True)
    Xc = X - X.mean(axis=0) if fit_intercept else X
    yc = y - y.mean() if fit_intercept else y
    # ridge as least squares on X stacked over sqrt(alpha) I, solved by SciPy's NNLS
    root = np.sqrt(settings.get("alpha", 0.0))
    A = np.vstack([Xc, root * np.eye(X.shape[1])])
    expected = nnls(A, np.concatenate([yc, np.zeros(X.shape[1])]), maxiter=10_000)[0]
    assert (model.coef_ >= 0).all() and (expected == 0).any()
    assert_allclose(model.coef_, expected, rtol=1e-6, atol=1e-6 * abs(expected).max())
    if fit_intercept:
        assert_allclose(model.intercept_, y.mean() - X.mean(axis=0) @ expected, rtol=1e-6)


def test_positive_ridge_refuses_solvers_without_bounds():
    X, y = diabetes()
    with pytest.raises(ValueError, match="does not fit positive weights"):
        ts.Ridge(positive=True, solver="cholesky").fit(X, y)
