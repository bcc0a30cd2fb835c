import math
import re

import numpy as np
import pytest
from scipy.optimize import minimize
from scipy.special import expit
from sklearn.datasets import load_breast_cancer, load_digits, load_iris

import c_tessark_core as tc
import tessark._package_module as tk

SOLVERS = [tc.LBFGS, tc.NEWTON, tc.CD]


def standardise(X):
    return (X - X.mean(axis=0)) / X.std(axis=0)


@pytest.fixture(scope="module")
def cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return standardise(X), y.astype(float)


@pytest.fixture(scope="module")
def iris_pair():
    """Versicolor against virginica: two classes that overlap."""
    X, y = load_iris(return_X_y=True)
    keep = y > 0
    return standardise(X[keep]), (y[keep] == 2).astype(float)


def params(model):
    return np.r_[model.get_weights(), model.get_bias()]


def objective(X, y, lam, theta):
    """Summed log-loss (not divided by n) plus 0.5 lambda |theta|^2, bias penalised."""
    A = np.c_[X, np.ones(len(X))]
    p = expit(A @ theta)
    loss = -np.sum(y * np.log(p + 1e-15) + (1 - y) * np.log(1 + 1e-15 - p))
    return loss + 0.5 * lam * theta @ theta


def scipy_minimum(X, y, lam):
    A = np.c_[X, np.ones(len(X))]

    def f(theta):
        p = expit(A @ theta)
        return objective(X, y, lam, theta), A.T @ (p - y) + lam * theta

    def hess(theta):
        p = expit(A @ theta)
        return (A * (p * (1 - p))[:, None]).T @ A + lam * np.eye(A.shape[1])

    res = minimize(f, np.zeros(A.shape[1]), jac=True, hess=hess, method="trust-exact",
                   options={"gtol": 1e-10})
    assert np.linalg.norm(f(res.x)[1]) < 1e-6
    return res.x


@pytest.mark.parametrize("solver", [tc.LBFGS, tc.NEWTON])
@pytest.mark.parametrize("data, lam", [("cancer", 0.1), ("cancer", 1.0), ("cancer", 10.0),
                                       ("iris_pair", 0.01), ("iris_pair", 1.0),
                                       ("digits_low_high", 1.0)])
def test_reaches_the_scipy_minimum(request, solver, data, lam):
    X, y = request.getfixturevalue(data)
    model = tc.LogisticRegression(solver, lam, maxIter=1000)
    model.fit(X, y)
    reference = scipy_minimum(X, y, lam)
    theta = params(model)
    assert np.max(np.abs(theta - reference)) <= 1e-5 * np.max(np.abs(reference))
    assert objective(X, y, lam, theta) == pytest.approx(objective(X, y, lam, reference),
                                                         rel=1e-12)
    proba = model.predict_proba(X)
    np.testing.assert_allclose(proba[:, 1], expit(np.c_[X, np.ones(len(X))] @ theta), rtol=1e-12)
    np.testing.assert_array_equal(model.predict(X), (X @ theta[:-1] + theta[-1] >= 0) * 1.0)


def test_cd_trains_exactly_like_lbfgs(cancer):
    X, y = cancer
    lbfgs, cd = tc.LogisticRegression(tc.LBFGS), tc.LogisticRegression(tc.CD)
    lbfgs.fit(X, y)
    cd.fit(X, y)
    np.testing.assert_array_equal(params(cd), params(lbfgs))


def test_lambda_keyword_and_defaults(iris_pair):
    X, y = iris_pair
    by_keyword = tc.LogisticRegression(**{"lambda": 0.5, "history_size": 5})
    by_position = tc.LogisticRegression(tc.LBFGS, 0.5, 1e-6, 100, 1.0, 0.5, 1e-4, 5, 1)
    by_keyword.fit(X, y)
    by_position.fit(X, y)
    np.testing.assert_array_equal(params(by_keyword), params(by_position))
    assert tc.LogisticRegressionSolverType.__members__ == {
        "LBFGS": tc.LBFGS, "NEWTON": tc.NEWTON, "CD": tc.CD}
    assert [int(s) for s in SOLVERS] == [0, 1, 2]
    assert isinstance(by_keyword, tc.ClassificationBase)
    keywords = re.findall(r"(\w+): [^=,]+ = ([^,)]+)", tc.LogisticRegression.__init__.__doc__)
    assert keywords == [
        ("solver", "<LogisticRegressionSolverType.LBFGS: 0>"), ("lambda", "1.0"), ("tol", "1e-06"),
        ("maxIter", "100"), ("ls_alpha_init", "1.0"), ("ls_rho", "0.5"), ("ls_c", "0.0001"),
        ("history_size", "10"), ("lbfgs_k", "1")]
    for bad in [{"solver": 0}, {"maxIter": 1.5}, {"history_size": 2.0}]:
        with pytest.raises(TypeError):
            tc.LogisticRegression(**bad)


def test_probabilities_and_labels_agree(cancer):
    X, y = cancer
    model = tc.LogisticRegression(tc.NEWTON, 0.1)
    model.fit(X, y)
    proba, labels = model.predict_proba(X), model.predict(X)
    assert proba.shape == (len(X), 2)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-15)
    np.testing.assert_array_equal(labels, (proba[:, 1] > 0.5) * 1.0)
    assert np.mean(labels == y) > 0.97


@pytest.mark.parametrize("solver", SOLVERS)
def test_zero_iterations_leave_a_zero_model_scoring_exactly_zero(cancer, solver):
    X, y = cancer
    model = tc.LogisticRegression(solver, maxIter=0)
    model.fit(X, y)
    assert model.get_weights() == [0.0] * X.shape[1] and model.get_bias() == 0.0
    # A score of exactly 0 is class 1 with probability one half.
    np.testing.assert_array_equal(model.predict(X[:5]), np.ones(5))
    np.testing.assert_array_equal(model.predict_proba(X[:5]), np.full((5, 2), 0.5))


@pytest.mark.parametrize("solver", [tc.LBFGS, tc.NEWTON])
@pytest.mark.parametrize("label", [0.0, 1.0])
def test_single_class_keeps_a_finite_bias(rng, solver, label):
    X = rng.normal(size=(40, 3))
    y = np.full(40, label)
    model = tc.LogisticRegression(solver, 1.0, maxIter=500)
    model.fit(X, y)
    reference = scipy_minimum(X, y, 1.0)
    np.testing.assert_allclose(params(model), reference, rtol=1e-5, atol=1e-7)
    assert math.isfinite(model.get_bias()) and (model.get_bias() > 0) == (label == 1.0)
    np.testing.assert_array_equal(model.predict(X), y)


def test_bias_only_model_without_features():
    y = np.array([1.0, 1.0, 1.0, 0.0])
    model = tc.LogisticRegression(tc.NEWTON, 1.0)
    model.fit(np.empty((4, 0)), y)
    # The minimum of 3 log(1 + e^-b) + log(1 + e^b) + b^2 / 2 solves 3 (1 - p) - p = b.
    p = expit(model.get_bias())
    assert model.get_weights() == []
    assert 3 * (1 - p) - p == pytest.approx(model.get_bias(), abs=1e-9)
    np.testing.assert_allclose(model.predict_proba(np.empty((2, 0))), [[1 - p, p]] * 2)


def test_fresh_model():
    model = tc.LogisticRegression()
    assert model.get_weights() == [] and model.get_bias() == 0.0


@pytest.mark.parametrize("method", ["predict", "predict_proba"])
@pytest.mark.parametrize("fitted_m, X, message", [
    (None, np.zeros((3, 2)), "LogisticRegression is not fitted: call fit before predicting"),
    (2, np.zeros((3, 3)), "Feature dimension does not match the trained model"),
    (2, np.zeros((3, 1)), "Feature dimension does not match the trained model"),
    (0, np.zeros((3, 1)), "Feature dimension does not match the trained model"),
])
def test_prediction_needs_the_fitted_feature_count(method, fitted_m, X, message):
    model = tc.LogisticRegression()
    if fitted_m is not None:
        model.fit(np.ones((4, fitted_m)), np.array([0.0, 1.0, 1.0, 0.0]))
    with pytest.raises(ValueError) as err:
        getattr(model, method)(X)
    assert str(err.value) == message


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("settings, message", [
    ({"history_size": 0}, "history_size must be at least 1"),
    ({"history_size": -4}, "history_size must be at least 1"),
    ({"ls_rho": 1.0}, "ls_rho must lie strictly between 0 and 1"),
    ({"ls_rho": 1.5}, "ls_rho must lie strictly between 0 and 1"),
    ({"ls_rho": 0.0}, "ls_rho must lie strictly between 0 and 1"),
    ({"ls_rho": -0.5}, "ls_rho must lie strictly between 0 and 1"),
    ({"ls_rho": float("nan")}, "ls_rho must lie strictly between 0 and 1"),
    ({"ls_alpha_init": float("nan")}, "ls_alpha_init must be finite"),
    ({"ls_alpha_init": float("inf")}, "ls_alpha_init must be finite"),
])
def test_unusable_line_search_settings_are_refused(iris_pair, solver, settings, message):
    X, y = iris_pair
    model = tc.LogisticRegression(solver, **settings)
    if solver == tc.NEWTON and "history_size" in settings:
        model.fit(X, y)  # Newton-CG keeps no history
        assert len(model.get_weights()) == X.shape[1]
        return
    with pytest.raises(ValueError) as err:
        model.fit(X, y)
    assert str(err.value) == message
    assert model.get_weights() == []


def test_failures_keep_the_previous_model(iris_pair):
    X, y = iris_pair
    model = tc.LogisticRegression()
    model.fit(X, y)
    before = params(model)
    bad_X = X.copy()
    bad_X[3, 1] = np.nan
    bad_y = y.copy()
    bad_y[0] = np.inf
    for args, error, message in [
        ((bad_X, y), ValueError, "Input contains NaN or infinity"),
        ((X, bad_y), ValueError, "Input contains NaN or infinity"),
        ((X, y[:10]), ValueError, None),
        ((X[0], y), RuntimeError, "fit: X must be a 2-dimensional array"),
    ]:
        with pytest.raises(error) as err:
            model.fit(*args)
        if message:
            assert str(err.value) == message
        np.testing.assert_array_equal(params(model), before)

    unknown = tc.LogisticRegression(tc.LogisticRegressionSolverType(3))
    with pytest.raises(RuntimeError, match=r"^Unknown solver type\.$"):
        unknown.fit(X, y)
    assert unknown.get_weights() == []


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf])
def test_a_non_finite_value_is_found_wherever_it_lies(digits_low_high, order, value):
    # The first, the last and a middle sample, in a feature of the first vector of eight, of
    # the last one, and both ends.
    X, y = digits_low_high
    for i, j in [(0, 0), (len(X) - 1, X.shape[1] - 1), (900, 37), (1, 63), (1796, 5)]:
        bad = np.array(X, order=order)
        bad[i, j] = value
        with pytest.raises(ValueError, match=r"^Input contains NaN or infinity$"):
            tc.LogisticRegression().fit(bad, y)


def test_failed_line_searches_warn_only_under_newton(iris_pair, capfd):
    X, y = iris_pair
    # An Armijo constant this large rejects every step: the first search gives up, which
    # ends training at the start, warning once under Newton-CG.
    for solver, expected in [(tc.NEWTON, 1), (tc.LBFGS, 0)]:
        model = tc.LogisticRegression(solver, maxIter=2, ls_c=1e12)
        model.fit(X, y)
        assert np.all(params(model) == 0.0)
        err = capfd.readouterr().err
        assert err == "Warning: Line search did not converge after 50 iterations.\n" * expected


def test_newton_with_a_huge_first_step_ends(cancer, capfd):
    # Every trial starts far out and overflows; the search gives up after 50 trials and
    # training ends at the last point it accepted, the start.
    X, y = cancer
    model = tc.LogisticRegression(tc.NEWTON, ls_alpha_init=1e300, maxIter=3)
    model.fit(X, y)
    assert "Warning: Line search did not converge" in capfd.readouterr().err
    assert np.all(params(model) == 0.0)


def full_loop_lbfgs(X, y, lam, max_iter=100, history=10):
    """L-BFGS as it ran before it stopped on rounding: the gradient-norm test (here never
    met) and the iteration cap are its only ends, and a line search that gives up moves by
    its last step times rho. Returns the final parameters."""
    A = np.c_[X, np.ones(len(X))]

    def f(theta):
        p = expit(A @ theta)
        return objective(X, y, lam, theta), A.T @ (p - y) + lam * theta

    x = np.zeros(A.shape[1])
    fx, g = f(x)
    pairs = []
    for _ in range(max_iter):
        q = g.copy()
        alphas = []
        for s, t, rho in reversed(pairs):
            a = rho * (s @ q)
            q -= a * t
            alphas.append(a)
        if pairs:
            s, t, _ = pairs[-1]
            q *= (s @ t) / (t @ t)
        for (s, t, rho), a in zip(pairs, reversed(alphas)):
            q += (a - rho * (t @ q)) * s
        direction = -q
        dg, alpha = g @ direction, 1.0
        while True:
            f_new, g_new = f(x + alpha * direction)
            if f_new <= fx + 1e-4 * alpha * dg:
                break
            alpha *= 0.5
            if alpha < 1e-10:
                break
        x_new = x + alpha * direction
        s, t = x_new - x, g_new - g
        if s @ t > 1e-10:
            pairs = (pairs + [(s, t, 1.0 / (s @ t))])[-history:]
        x, g, fx = x_new, g_new, f_new
    return x


@pytest.fixture(scope="module")
def digits_low_high():
    """Digits 0-4 against 5-9, pixel values scaled to [0, 1]."""
    X, y = load_digits(return_X_y=True)
    return X / 16.0, (y >= 5).astype(float)


@pytest.mark.parametrize("data, lam, stops_early", [("cancer", 10.0, True),
                                                    ("digits_low_high", 10.0, True),
                                                    ("cancer", 1.0, False)])
def test_stopping_on_rounding_keeps_the_full_loops_objective(request, data, lam, stops_early):
    # A gradient-norm bound below what rounding leaves: the old loop ran to its cap, L-BFGS
    # now stops once its steps change the value by rounding only, at the same objective. Where
    # the loop still makes progress at its cap, it runs to the cap as before.
    X, y = request.getfixturevalue(data)
    reference = objective(X, y, lam, full_loop_lbfgs(X, y, lam))
    model = tk.LogisticRegression(tk.LBFGS, lam, tol=1e-300)
    model.fit(X, y)
    assert objective(X, y, lam, np.r_[model.get_weights(), model.get_bias()]) == pytest.approx(
        reference, rel=1e-9)
    assert (model.n_iter() < 100) == stops_early


def test_row_order_and_strided_input_train_the_same_model(cancer):
    # C order is read in place row by row, a reversed view backwards through negative
    # strides, and columns with gaps between them are copied: one model, to rounding.
    X, y = cancer
    wide = np.zeros((len(X), 2 * X.shape[1]))
    wide[:, ::2] = X
    for solver in [tc.NEWTON, tc.LBFGS]:
        reference = tc.LogisticRegression(solver, 0.5)
        reference.fit(np.asfortranarray(X), y)
        for X_in, y_in in [(np.ascontiguousarray(X), y), (wide[:, ::2], y), (X[::-1], y[::-1])]:
            model = tc.LogisticRegression(solver, 0.5)
            model.fit(X_in, y_in)
            np.testing.assert_allclose(params(model), params(reference), rtol=1e-6, atol=1e-9)
            assert objective(X, y, 0.5, params(model)) == pytest.approx(
                objective(X, y, 0.5, params(reference)), rel=1e-13)
