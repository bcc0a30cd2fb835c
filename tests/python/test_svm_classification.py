import math
import os

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, make_classification
from sklearn.model_selection import train_test_split
from sklearn.svm import SVC

import c_tessark_core as tc

from conftest import run_child


def cancer_split(random_state):
    """Breast-cancer split, standardised on the training part, labels -1/+1."""
    X, y = load_breast_cancer(return_X_y=True)
    y = np.where(y == 1, 1.0, -1.0)
    X_tr, X_te, y_tr, y_te = train_test_split(X, y, test_size=0.25, random_state=random_state)
    mean, std = X_tr.mean(axis=0), X_tr.std(axis=0)
    return (X_tr - mean) / std, (X_te - mean) / std, y_tr, y_te


@pytest.fixture(scope="module")
def cancer():
    return cancer_split(9)


def fitted(X, y, kernel="rbf", **kw):
    model = tc.SVMClassification(kw.pop("C", 1.0), kw.pop("tol", 1e-3), kw.pop("max_passes", 5),
                                 kernel, **kw)
    model.fit(X, y)
    return model


# The solver must reach the optimum rather than stop where its first-choice partners cannot
# move: on every split the accuracy is within 2 points of libsvm's exact solution, and a
# refit gives the same model. Our polynomial kernel has no gamma factor, so SVC's is 1.
@pytest.mark.parametrize("random_state", range(5))
@pytest.mark.parametrize("kernel, degree, coef0", [("linear", 3, 0.0), ("poly", 2, 1.0),
                                                   ("poly", 3, 0.0), ("rbf", 3, 0.0)])
def test_accuracy_close_to_sklearn_svc(random_state, kernel, degree, coef0):
    X_tr, X_te, y_tr, y_te = cancer_split(random_state)
    model = fitted(X_tr, y_tr, kernel, degree=degree, coef0=coef0)
    gamma = 1.0 if kernel == "poly" else model.getGamma()
    reference = SVC(kernel=kernel, C=1.0, gamma=gamma, degree=degree, coef0=coef0, tol=1e-3)
    reference.fit(X_tr, y_tr)
    ours = np.mean(model.predict(X_te) == y_te)
    assert abs(ours - reference.score(X_te, y_te)) <= 0.02 + 1e-12
    assert abs(np.mean(model.predict(X_tr) == y_tr) - reference.score(X_tr, y_tr)) <= 0.02 + 1e-12
    scores = model.predict_score(X_te)
    np.testing.assert_array_equal(model.predict(X_te), np.where(scores < 0, -1.0, 1.0))
    model.fit(X_tr, y_tr)
    np.testing.assert_array_equal(model.predict_score(X_te), scores)


def benchmark_split():
    """The benchmark's data: 3,000 training and 2,000 held-out samples of 20 features."""
    X, y = make_classification(n_samples=5000, n_features=20, n_informative=10, random_state=0)
    y = np.where(y == 1, 1.0, -1.0)
    return X[:3000], X[3000:], y[:3000], y[3000:]


# Training stops when no pair of samples violates the optimality conditions by more than a
# fraction of tol, so the model is the dual optimum whatever path the solver took: libsvm,
# run to a far tighter tolerance, gives the same decision values to 1e-3 of their range and
# the same held-out accuracy.
@pytest.mark.parametrize("data", ["breast-cancer", "benchmark"])
@pytest.mark.parametrize("kernel", ["linear", "poly", "rbf"])
def test_decision_values_are_the_dual_optimum(data, kernel):
    X_tr, X_te, y_tr, y_te = cancer_split(9) if data == "breast-cancer" else benchmark_split()
    model = fitted(X_tr, y_tr, kernel, degree=3, coef0=0.0)
    gamma = 1.0 if kernel == "poly" else model.getGamma()
    reference = SVC(kernel=kernel, C=1.0, gamma=gamma, degree=3, coef0=0.0, tol=1e-6)
    expected = reference.fit(X_tr, y_tr).decision_function(X_te)
    scores = model.predict_score(X_te)
    assert np.max(np.abs(scores - expected)) <= 1e-3 * np.ptp(expected)
    assert np.mean(model.predict(X_te) == y_te) == reference.score(X_te, y_te)


@pytest.mark.parametrize("approx", [False, True])
def test_probabilities_are_the_calibrated_decision_values(cancer, approx):
    X_tr, X_te, y_tr, _ = cancer
    model = fitted(X_tr, y_tr, "linear", approx_kernel=approx)
    calibrator = tc.LogisticRegression()
    calibrator.fit(model.predict_score(X_tr)[:, None], (y_tr > 0).astype(float))
    expected = calibrator.predict_proba(model.predict_score(X_te)[:, None])
    proba = model.predict_proba(X_te)
    assert proba.shape == (len(X_te), 2)
    np.testing.assert_allclose(proba, expected, rtol=1e-6, atol=1e-9)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-12)


def test_gamma_is_derived_from_all_values(cancer):
    X_tr, _, y_tr, _ = cancer
    raw = X_tr * 3.0 + 1.0
    model = tc.SVMClassification(1.0, 1e-3, 5, "rbf")
    assert model.getGamma() == 0.0
    model.fit(raw, y_tr)
    assert model.getGamma() == pytest.approx(1.0 / (raw.shape[1] * raw.var()), rel=1e-10)
    fixed = fitted(raw, y_tr, "rbf", gamma_scale=False, gamma=0.25)
    assert fixed.getGamma() == 0.25
    constant = fitted(np.ones((6, 2)), np.array([1.0, -1, 1, -1, 1, -1]))
    assert constant.getGamma() == 0.5


def test_approximate_mode_is_reproducible_and_scale_free(cancer):
    X_tr, X_te, y_tr, _ = cancer
    first = fitted(X_tr, y_tr, "linear", approx_kernel=True)
    scores = first.predict_score(X_te)
    first.fit(X_tr, y_tr)
    np.testing.assert_array_equal(first.predict_score(X_te), scores)
    np.testing.assert_array_equal(fitted(X_tr, y_tr, "linear", approx_kernel=True)
                                  .predict_score(X_te), scores)
    # gamma follows the data's scale, so the features of rescaled data are the same.
    scaled = fitted(X_tr * 8.0, y_tr, "linear", approx_kernel=True)
    np.testing.assert_allclose(scaled.predict_score(X_te * 8.0), scores, rtol=1e-7, atol=1e-7)


def random_feature_map(X_tr, n_features=100):
    """The feature map drawn from MT19937 seeded with 42, rebuilt with NumPy: uniform variates
    from two 32-bit words, normal variates by the polar method, then the offsets."""
    words = iter(np.random.RandomState(42).randint(0, 2**32, size=200_000, dtype=np.uint64)
                 .tolist())

    def uniform():
        u = (next(words) + next(words) * 2.0**32) / 2.0**64
        return u if u < 1.0 else 1.0 - 2.0**-53

    saved = []

    def normal():
        if saved:
            return saved.pop()
        while True:
            x, y = 2.0 * uniform() - 1.0, 2.0 * uniform() - 1.0
            r2 = x * x + y * y
            if 0.0 < r2 <= 1.0:
                break
        f = math.sqrt(-2.0 * math.log(r2) / r2)
        saved.append(x * f)
        return y * f

    m = X_tr.shape[1]
    gamma = 1.0 / (m * X_tr.var())
    W = np.array([math.sqrt(2.0 * gamma) * normal() for _ in range(n_features * m)])
    b = np.array([uniform() * 2.0 * math.pi for _ in range(n_features)])
    W = W.reshape(n_features, m)
    return lambda X: math.sqrt(2.0 / n_features) * np.cos(X @ W.T + b)


# In approximate mode the model is a linear SVM on the random features: libsvm trained on the
# same features reaches the same solution.
def test_approximate_mode_matches_a_linear_svm_on_the_same_features(cancer):
    X_tr, X_te, y_tr, y_te = cancer
    ours = fitted(X_tr, y_tr, "linear", approx_kernel=True)
    features = random_feature_map(X_tr)
    theirs = SVC(kernel="linear", C=1.0).fit(features(X_tr), y_tr)
    ours_scores = ours.predict_score(X_te)
    theirs_scores = theirs.decision_function(features(X_te))
    assert np.corrcoef(ours_scores, theirs_scores)[0, 1] > 0.9999
    np.testing.assert_allclose(ours_scores, theirs_scores, atol=0.01)
    assert np.mean(ours.predict(X_te) == np.where(theirs_scores >= 0, 1.0, -1.0)) >= 0.98


def test_unfitted_kernel_model_scores_zero():
    X = np.arange(12.0).reshape(4, 3)
    for kernel in ["rbf", "poly"]:
        model = tc.SVMClassification(1.0, 1e-3, 5, kernel)
        assert not model.check_initialize()
        np.testing.assert_array_equal(model.predict_score(X), np.zeros(4))
        np.testing.assert_array_equal(model.predict(X), np.ones(4))  # a score of 0 is +1
        np.testing.assert_array_equal(model.predict_proba(X), np.full((4, 2), 0.5))


def test_constructor_defaults_and_getters():
    model = tc.SVMClassification(C=2.5, tol=0.01, max_passes=7, kernel="poly")
    assert (model.getC(), model.getTol(), model.getMaxPasses(), model.getKernel()) == (
        2.5, 0.01, 7, "poly")
    assert (model.getGamma(), model.getCoef0(), model.getDegree(), model.getApproxKernel()) == (
        0.0, 0.0, 3, False)
    custom = tc.SVMClassification(1.0, 1e-3, 5, "rbf", False, 0.7, 1.5, 2, True)
    assert (custom.getGamma(), custom.getCoef0(), custom.getDegree(),
            custom.getApproxKernel()) == (0.7, 1.5, 2, True)
    assert isinstance(model, tc.ClassificationBase)
    with pytest.raises(TypeError):
        tc.SVMClassification(1.0, 1e-3, 5)
    with pytest.raises(TypeError):
        tc.SVMClassification(1.0, 1e-3, 5.0, "rbf")


def test_unsupported_kernel_fails_at_fit():
    model = tc.SVMClassification(1.0, 1e-3, 5, "sigmoid")
    X = np.array([[0.0, 1.0], [1.0, 0.0], [2.0, 2.0]])
    with pytest.raises(ValueError, match="^Unsupported kernel type$"):
        model.fit(X, np.array([1.0, -1.0, 1.0]))
    assert model.check_initialize()
    np.testing.assert_array_equal(model.predict(X), np.ones(3))


@pytest.mark.parametrize("X, y, message", [
    (np.ones((3, 2)), np.array([1.0, 0.0, 1.0]), "fit: labels must be -1 or +1"),
    (np.ones((3, 2)), np.array([1.0, 2.0, -1.0]), "fit: labels must be -1 or +1"),
    (np.array([[1.0, np.nan], [0.0, 1.0]]), np.array([1.0, -1.0]),
     "fit: X contains NaN or infinity"),
    (np.empty((0, 2)), np.empty(0), "fit: X has no samples"),
    (np.empty((3, 0)), np.array([1.0, -1.0, 1.0]), "fit: X has no features"),
])
def test_bad_training_input_keeps_the_model(cancer, X, y, message):
    X_tr, X_te, y_tr, _ = cancer
    model = fitted(X_tr[:80], y_tr[:80])
    before = model.predict_score(X_te)
    with pytest.raises(ValueError) as err:
        model.fit(X, y)
    assert str(err.value) == message
    np.testing.assert_array_equal(model.predict_score(X_te), before)


@pytest.mark.parametrize("kernel, approx", [("rbf", False), ("linear", False), ("rbf", True)])
def test_prediction_input_is_checked(cancer, kernel, approx):
    X_tr, X_te, y_tr, _ = cancer
    fresh = tc.SVMClassification(1.0, 1e-3, 5, kernel, approx_kernel=approx)
    if kernel == "linear" or approx:
        with pytest.raises(ValueError, match="call fit first"):
            fresh.predict(X_te)
    model = fitted(X_tr, y_tr, kernel, approx_kernel=approx)
    for method in [model.predict, model.predict_proba, model.predict_score]:
        with pytest.raises(ValueError, match="^X has 29 features, but the model was fitted "
                                             "with 30$"):
            method(X_te[:, :29])
    with pytest.raises(RuntimeError, match="^X must be 2-dimensional$"):
        model.predict_score(X_te[0])
    with pytest.raises(RuntimeError, match="^predict: X must be a 2-dimensional array$"):
        model.predict(X_te[0])
    assert model.predict_score(X_te[:0]).shape == (0,)


def test_degenerate_training_sets_end():
    """Each of these once meant a sweep loop that never counts a pass."""
    result = run_child("""
        import numpy as np
        import c_tessark_core as tc
        cases = [
            (np.array([[1.0, 2.0]]), np.array([1.0])),                      # one sample
            (np.arange(8.0).reshape(4, 2), np.ones(4)),                     # one class
            (np.array([[-3.0], [-2.0], [2.0], [3.0]]), np.array([-1.0, -1, 1, 1])),
            (np.zeros((5, 2)), np.array([1.0, -1, 1, -1, 1])),             # identical rows
            # labels unrelated to the features: small steps that could go on for ever
            (np.random.default_rng(0).normal(size=(80, 3)),
             np.where(np.random.default_rng(1).random(80) < 0.5, 1.0, -1.0)),
        ]
        for kernel in ["linear", "poly", "rbf"]:
            for X, y in cases:
                model = tc.SVMClassification(1.0, 1e-3, 5, kernel)
                model.fit(X, y)
                assert np.all(np.isfinite(model.predict_proba(X)))
        print("done")
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done"


def test_kernel_cache_beyond_memory_is_refused():
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    n = int(np.sqrt(physical / 16.0)) + 1
    X = np.linspace(-1.0, 1.0, n)[:, None]
    y = np.where(X[:, 0] > 0, 1.0, -1.0)
    model = tc.SVMClassification(1.0, 1e-3, 5, "rbf")
    with pytest.raises(ValueError, match="kernel cache"):
        model.fit(X, y)
    np.testing.assert_array_equal(model.predict(X[:3]), np.ones(3))
