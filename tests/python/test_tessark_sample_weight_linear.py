"""Sample and class weights of the linear models and LogisticRegression: the model
scikit-learn fits with the same weights, the model of the rows repeated as often as
their integer weights say, the unweighted model for weights all one, and the refusal of
weights that mean nothing, the previous model kept. Dask weights split like X give the
in-memory weighted model."""
import warnings

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn import linear_model as sk
from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris, load_wine

import tessark.linear_model as tk


def _standardised(X):
    return (X - X.mean(axis=0)) / X.std(axis=0)


def _diabetes():
    return load_diabetes(return_X_y=True)


def _diabetes_two_targets():
    X, y = load_diabetes(return_X_y=True)
    return X, np.column_stack([y, np.sqrt(y) * 3.0])


def _diabetes_wide():
    # Fewer samples than features: the kernel form of the solvers.
    X, y = load_diabetes(return_X_y=True)
    X = np.hstack([X, X[:, :6] ** 2, X[:, :6] * X[:, 1:7]])
    return X[:15], y[:15]


def _breast_cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return _standardised(X), y


def _iris():
    # Standardised: raw iris leaves the multinomial loss so flat along some directions
    # that a gradient bound of 1e-10 pins the coefficients only to about 1e-6.
    X, y = load_iris(return_X_y=True)
    return _standardised(X), y


def _wine():
    X, y = load_wine(return_X_y=True)
    return _standardised(X), y


TIGHT = {"tol": 1e-10, "max_iter": 100_000}

# (id, tessark/scikit-learn class name, settings, data, scikit-learn's model reached at
# rtol; None where scikit-learn's own solver does not reach the optimum tightly).
CASES = [
    ("ols-svd", "LinearRegression", {}, _diabetes, 1e-9),
    ("ols-lu", "LinearRegression", {"solver": "lu"}, _diabetes, 1e-9),
    ("ols-origin", "LinearRegression", {"fit_intercept": False}, _diabetes, 1e-9),
    ("ols-positive", "LinearRegression", {"positive": True}, _diabetes, 1e-7),
    ("ols-two-targets", "LinearRegression", {}, _diabetes_two_targets, 1e-9),
    ("ols-wide", "LinearRegression", {}, _diabetes_wide, 1e-7),
    ("ridge", "Ridge", {"alpha": 0.1}, _diabetes, 1e-9),
    ("ridge-origin", "Ridge", {"alpha": 0.1, "fit_intercept": False}, _diabetes, 1e-9),
    ("ridge-alpha-per-target", "Ridge", {"alpha": np.array([0.1, 3.0])},
     _diabetes_two_targets, 1e-9),
    ("ridge-wide", "Ridge", {"alpha": 0.01}, _diabetes_wide, 1e-8),
    ("ridge-cholesky", "Ridge", {"alpha": 1.0, "solver": "cholesky"}, _diabetes, 1e-9),
    # scikit-learn's positive ridge (L-BFGS-B) stops about 1% short of the optimum.
    ("ridge-positive", "Ridge", {"alpha": 0.1, "positive": True}, _diabetes, None),
    ("lasso", "Lasso", {"alpha": 0.05, **TIGHT}, _diabetes, 1e-7),
    ("lasso-gram", "Lasso", {"alpha": 0.05, "precompute": True, **TIGHT}, _diabetes, 1e-7),
    ("lasso-wide", "Lasso", {"alpha": 0.5, **TIGHT}, _diabetes_wide, 1e-6),
    ("lasso-positive", "Lasso", {"alpha": 0.05, "positive": True, **TIGHT}, _diabetes, 1e-7),
    ("lasso-two-targets", "Lasso", {"alpha": 0.05, **TIGHT}, _diabetes_two_targets, 1e-7),
    ("enet", "ElasticNet", {"alpha": 0.01, "l1_ratio": 0.3, **TIGHT}, _diabetes, 1e-7),
    ("enet-origin", "ElasticNet", {"alpha": 0.01, "l1_ratio": 0.7, "fit_intercept": False,
                                   **TIGHT}, _diabetes, 1e-7),
    ("logistic-lbfgs", "LogisticRegression", TIGHT, _breast_cancer, 1e-4),
    ("logistic-newton", "LogisticRegression", {"solver": "newton-cg", **TIGHT},
     _breast_cancer, 1e-5),
    ("logistic-no-intercept", "LogisticRegression", {"fit_intercept": False, **TIGHT},
     _breast_cancer, 1e-4),
    ("logistic-strong", "LogisticRegression", {"C": 0.01, **TIGHT}, _breast_cancer, 1e-5),
    ("logistic-multinomial", "LogisticRegression", TIGHT, _iris, 1e-4),
    ("logistic-wine", "LogisticRegression", {"solver": "newton-cg", **TIGHT}, _wine, 1e-4),
    ("logistic-balanced", "LogisticRegression", {"class_weight": "balanced", **TIGHT},
     _breast_cancer, 1e-4),
    ("logistic-dict", "LogisticRegression", {"class_weight": {0: 3.0, 2: 0.5}, **TIGHT},
     _iris, 1e-4),
    # The penalties with an L1 term: scikit-learn's saga needs far more iterations to
    # reach them tightly than a test affords, so repeated rows are their reference.
    ("logistic-l1", "LogisticRegression", {"penalty": "l1", "solver": "saga", "C": 0.5,
                                           **TIGHT}, _breast_cancer, None),
    ("logistic-enet-owlqn", "LogisticRegression",
     {"penalty": "elasticnet", "l1_ratio": 0.5, "solver": "owlqn", "C": 0.5, **TIGHT},
     _breast_cancer, None),
    ("logistic-l1-fista", "LogisticRegression", {"penalty": "l1", "solver": "fista", "C": 0.5,
                                                 **TIGHT}, _iris, None),
]
IDS = [case[0] for case in CASES]


def _weights(n, seed=0):
    """Integer weights 0 to 3: zeros drop rows, the others repeat them."""
    return np.random.RandomState(seed).randint(0, 4, size=n).astype(np.float64)


def _fit(module, name, settings, X, y, **fit_params):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return getattr(module, name)(**settings).fit(X, y, **fit_params)


def _learned(model):
    return np.atleast_1d(model.coef_), np.atleast_1d(model.intercept_)


def _scale(reference):
    return max(np.abs(reference).max(), 1.0)


@pytest.mark.parametrize("case_id, name, settings, data, rtol",
                         [c for c in CASES if c[4] is not None],
                         ids=[c[0] for c in CASES if c[4] is not None])
def test_weighted_fit_is_scikit_learns(case_id, name, settings, data, rtol):
    X, y = data()
    weights = _weights(X.shape[0]) + 0.25 * _weights(X.shape[0], seed=1)
    ours = _fit(tk, name, settings, X, y, sample_weight=weights)
    # The settings scikit-learn has (its LinearRegression has no solver to choose).
    known = getattr(sk, name)().get_params()
    reference = {k: v for k, v in settings.items() if k in known}
    if reference.get("class_weight") == "balanced":
        # Current scikit-learn counts the classes over the sample weights, older versions
        # without them: the current weights are handed to either as sample weights.
        classes, indices = np.unique(y, return_inverse=True)
        counts = np.bincount(indices, weights=weights)
        weights = weights * (weights.sum() / (len(classes) * counts))[indices]
        del reference["class_weight"]
    theirs = _fit(sk, name, reference, X, y, sample_weight=weights)
    for mine, reference in zip(_learned(ours), _learned(theirs)):
        assert_allclose(mine, reference, rtol=0, atol=rtol * _scale(reference))
    if hasattr(theirs, "dual_gap_"):
        assert np.all(np.asarray(ours.dual_gap_) >= 0)


@pytest.mark.parametrize("case_id, name, settings, data, rtol", CASES, ids=IDS)
def test_integer_weights_repeat_rows(case_id, name, settings, data, rtol):
    X, y = data()
    weights = _weights(X.shape[0])
    repeats = weights.astype(int)
    weighted = _fit(tk, name, settings, X, y, sample_weight=weights)
    repeated = _fit(tk, name, settings, np.repeat(X, repeats, axis=0),
                    np.repeat(y, repeats, axis=0))
    for mine, reference in zip(_learned(weighted), _learned(repeated)):
        assert_allclose(mine, reference, rtol=0, atol=1e-6 * _scale(reference))


@pytest.mark.parametrize("case_id, name, settings, data, rtol", CASES, ids=IDS)
def test_unit_weights_give_the_unweighted_model_exactly(case_id, name, settings, data, rtol):
    X, y = data()
    plain = _fit(tk, name, settings, X, y)
    unit = _fit(tk, name, settings, X, y, sample_weight=np.ones(X.shape[0]))
    for mine, reference in zip(_learned(unit), _learned(plain)):
        assert_array_equal(mine, reference)


@pytest.mark.parametrize("name", ["Lasso", "ElasticNet"])
def test_coordinate_descent_rescales_the_weights(name):
    # scikit-learn rescales the weights to sum to n_samples: a common factor changes
    # nothing, and the duality gap and iterations are those of the rescaled problem.
    X, y = _diabetes()
    weights = _weights(X.shape[0]) + 0.5
    settings = {"alpha": 0.02, "tol": 1e-8, "max_iter": 10_000}
    once = _fit(tk, name, settings, X, y, sample_weight=weights)
    scaled = _fit(tk, name, settings, X, y, sample_weight=7.0 * weights)
    theirs = _fit(sk, name, settings, X, y, sample_weight=weights)
    assert_allclose(scaled.coef_, once.coef_, rtol=1e-12, atol=1e-9)
    assert once.dual_gap_ < settings["tol"] * np.var(y) * 10
    assert abs(once.n_iter_ - theirs.n_iter_) <= max(3, theirs.n_iter_ // 5)


BAD_WEIGHTS = [
    ("short", lambda n: np.ones(n - 1), "sample_weight.shape"),
    ("two-dimensional", lambda n: np.ones((n, 1)), "1D array or scalar"),
    ("nan", lambda n: np.r_[np.nan, np.ones(n - 1)], "NaN or infinity"),
    ("infinite", lambda n: np.r_[np.inf, np.ones(n - 1)], "NaN or infinity"),
    ("negative", lambda n: np.r_[-1.0, np.ones(n - 1)], "Negative values"),
    ("all-zero", lambda n: np.zeros(n), "at least one non-zero"),
    ("text", lambda n: np.array(["a"] * n), "must hold numbers"),
]


@pytest.mark.parametrize("name, data", [
    ("LinearRegression", _diabetes), ("Ridge", _diabetes), ("Lasso", _diabetes),
    ("ElasticNet", _diabetes), ("LogisticRegression", _breast_cancer)])
@pytest.mark.parametrize("kind, make, message", BAD_WEIGHTS, ids=[b[0] for b in BAD_WEIGHTS])
def test_bad_weights_are_refused_and_the_model_kept(name, data, kind, make, message):
    X, y = data()
    model = _fit(tk, name, {}, X, y)
    coef, intercept = (np.copy(a) for a in _learned(model))
    with pytest.raises(ValueError, match=message):
        model.fit(X[:50], y[:50], sample_weight=make(50))
    assert_array_equal(_learned(model)[0], coef)
    assert_array_equal(_learned(model)[1], intercept)
    assert model.n_features_in_ == X.shape[1]


def test_class_weights_zeroing_every_sample_are_refused():
    X, y = _breast_cancer()
    with pytest.raises(ValueError, match="all zero"):
        tk.LogisticRegression(class_weight={0: 0.0, 1: 0.0}).fit(X, y)


def test_a_number_weighs_every_sample():
    X, y = _diabetes()
    assert_allclose(tk.Ridge(alpha=1.0).fit(X, y, sample_weight=2.0).coef_,
                    tk.Ridge(alpha=0.5).fit(X, y).coef_, rtol=1e-10)


def test_weights_of_any_layout_and_dtype():
    X, y = _diabetes()
    weights = _weights(X.shape[0])
    reference = tk.Ridge(alpha=0.1).fit(X, y, sample_weight=weights).coef_
    for variant in (weights.astype(np.int32), list(weights), weights[::-1].copy()[::-1],
                    np.asfortranarray(X)):
        if isinstance(variant, np.ndarray) and variant.ndim == 2:
            coef = tk.Ridge(alpha=0.1).fit(variant, y, sample_weight=weights).coef_
        else:
            coef = tk.Ridge(alpha=0.1).fit(X, y, sample_weight=variant).coef_
        assert_allclose(coef, reference, rtol=1e-12)


# --- dask -----------------------------------------------------------------------------


DASK_CASES = [
    ("LinearRegression", {}, _diabetes),
    ("LinearRegression", {"fit_intercept": False}, _diabetes_two_targets),
    ("Ridge", {"alpha": 0.1}, _diabetes),
    ("Ridge", {"alpha": 0.1, "positive": True}, _diabetes),
    ("LogisticRegression", TIGHT, _breast_cancer),
    ("LogisticRegression", {"solver": "newton-cg", "class_weight": "balanced", **TIGHT},
     _wine),
]


@pytest.mark.parametrize("name, settings, data", DASK_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(DASK_CASES)])
def test_dask_weights_split_like_x_give_the_in_memory_model(name, settings, data):
    da = pytest.importorskip("dask.array")
    import tessark.dask as td

    X, y = data()
    weights = _weights(X.shape[0]) + 0.5
    rows = (X.shape[0] // 4) + 1
    dX = da.from_array(X, chunks=(rows, X.shape[1]))
    dy = da.from_array(y, chunks=(rows,) + y.shape[1:])
    # The weights split differently from X: they are rechunked to its rows.
    dw = da.from_array(weights, chunks=rows // 2 + 1)
    distributed = _fit(td, name, settings, dX, dy, sample_weight=dw)
    local = _fit(tk, name, settings, X, y, sample_weight=weights)
    for mine, reference in zip(_learned(distributed), _learned(local)):
        assert_allclose(mine, reference, rtol=0, atol=1e-6 * _scale(reference))


@pytest.mark.parametrize("name, data", [("Ridge", _diabetes),
                                        ("LogisticRegression", _breast_cancer)])
def test_dask_refuses_bad_weights_and_keeps_the_model(name, data):
    da = pytest.importorskip("dask.array")
    import tessark.dask as td

    X, y = data()
    dX = da.from_array(X, chunks=(100, X.shape[1]))
    dy = da.from_array(y, chunks=100)
    model = _fit(td, name, {}, dX, dy)
    coef = np.copy(model.coef_)
    for weights, message in ((np.zeros(X.shape[0]), "at least one non-zero"),
                             (np.r_[-1.0, np.ones(X.shape[0] - 1)], "Negative values")):
        with pytest.raises(ValueError, match=message):
            model.fit(dX, dy, sample_weight=da.from_array(weights, chunks=100))
        assert_array_equal(model.coef_, coef)
