"""Samples converted once for several native fits (tessark._package_module.TrainingMatrix), and the
fitted summaries the package reads from native code instead of recomputing them: k-means
labels and inertia (from a labelling pass, or out of the fit itself), PCA's total
variance."""
import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits, load_iris, load_wine

from tessark import _package_module as tk


def _layouts(X):
    """The same matrix as C-ordered, Fortran-ordered and a strided view."""
    wide = np.zeros((X.shape[0], 2 * X.shape[1]))
    wide[:, ::2] = X
    return {"C": np.ascontiguousarray(X), "F": np.asfortranarray(X), "strided": wide[:, ::2]}


@pytest.mark.parametrize("layout", ["C", "F", "strided"])
def test_means_match_numpy_in_every_layout(layout):
    X, _ = load_diabetes(return_X_y=True)
    X = _layouts(X + 5.0)[layout]
    data = tk.TrainingMatrix(X)
    assert (data.n_samples, data.n_features) == X.shape
    assert_allclose(tk.column_means(X), X.mean(axis=0), rtol=1e-13, atol=0)


def test_prepared_fits_equal_fits_on_the_array():
    X, y = load_iris(return_X_y=True)
    labels = 2.0 * (y == 2) - 1.0
    prepared, direct = (tk.SVMClassification(1.0, 1e-3, 100, "rbf") for _ in range(2))
    prepared.fit_prepared(tk.TrainingMatrix(X), labels)
    # In column-major order, the layout of the prepared copy, the direct fit reads its
    # values in the same order.
    direct.fit(np.asfortranarray(X), labels)
    assert_array_equal(prepared.predict_score(X), direct.predict_score(X))


@pytest.mark.parametrize("layout", ["C", "F", "strided"])
def test_centred_fit_equals_the_fit_of_the_centred_copy(layout):
    X, y = load_diabetes(return_X_y=True)
    X = _layouts(X * 10.0 + 3.0)[layout]
    means = tk.column_means(X)
    shifted, direct = (tk.ElasticnetRegression(1.0, 1.0, 500, 1e-8) for _ in range(2))
    shifted.fit_centred(X, y - y.mean(), means)
    direct.fit(np.asfortranarray(X - means), y - y.mean())
    assert_allclose(shifted.get_weights(), direct.get_weights(), rtol=1e-10, atol=1e-12)
    assert_allclose(shifted.get_bias(), direct.get_bias(), atol=1e-10)


def test_centred_fit_refuses_bad_input_and_keeps_its_model():
    X, y = load_diabetes(return_X_y=True)
    model = tk.ElasticnetRegression(1.0, 1.0, 500, 1e-8)
    model.fit_centred(X, y, tk.column_means(X))
    weights = model.get_weights()
    bad = X.copy()
    bad[3, 2] = np.nan
    with pytest.raises(ValueError, match="NaN or infinity"):
        model.fit_centred(bad, y, tk.column_means(X))
    with pytest.raises(ValueError, match="one value per feature"):
        model.fit_centred(X, y, np.zeros(3))
    with pytest.raises(ValueError, match="y holds 5 values"):
        model.fit_centred(X, y[:5], tk.column_means(X))
    assert_array_equal(model.get_weights(), weights)


@pytest.mark.parametrize("solver", ["LBFGS", "NEWTON"])
def test_centring_on_the_fly_equals_a_fit_on_the_centred_copy(solver):
    # Scaled so that both solvers converge well within their caps, and shifted far from
    # zero so that the shift of the scores counts.
    X, y = load_breast_cancer(return_X_y=True)
    X = X / X.std(axis=0) + 10.0
    labels = y.astype(float)
    means = tk.LogisticRegression().fit_centred(X, labels)
    assert_allclose(means, X.mean(axis=0), rtol=1e-14)
    centred = X - means

    def objective(model):
        w, b = np.asarray(model.get_weights()), model.get_bias()
        z = centred @ w + b
        return np.sum(np.logaddexp(0.0, z) - labels * z) + 0.5 * (w @ w + b * b)

    reference = tk.LogisticRegression(getattr(tk, solver), 1.0, 1e-6, 500)
    reference.fit(centred, labels)
    assert reference.n_iter() < 500
    for layout, array in _layouts(X).items():
        model = tk.LogisticRegression(getattr(tk, solver), 1.0, 1e-6, 500)
        assert_array_equal(model.fit_centred(array, labels, means), means)
        assert 0 < model.n_iter() < 500
        assert_allclose(objective(model), objective(reference), rtol=1e-13, err_msg=layout)
        assert_allclose(model.get_weights(), reference.get_weights(), atol=1e-6, err_msg=layout)


def test_centring_on_the_fly_rejects_bad_offsets_and_keeps_the_model():
    X, y = load_iris(return_X_y=True)
    labels = (y == 2).astype(float)
    model = tk.LogisticRegression()
    model.fit_centred(X, labels)
    weights = model.get_weights()
    for offsets, message in [(np.zeros(3), "one value per feature"),
                             (np.zeros((1, 4)), "one value per feature"),
                             (np.array([0.0, np.inf, 0.0, 0.0]), "finite")]:
        with pytest.raises(ValueError, match=message):
            model.fit_centred(X, labels, offsets)
        assert model.get_weights() == weights
    for offsets in (None, np.zeros(4)):
        with pytest.raises(ValueError, match="NaN"):
            model.fit_centred(np.where(X > 7.0, np.nan, X), labels, offsets)
        assert model.get_weights() == weights


def test_kmeans_labels_and_inertia_match_numpy():
    X, _ = load_digits(return_X_y=True)
    data = tk.TrainingMatrix(X)
    model = tk.KMeans(10, 100, 1e-6, tk.HAMERLY)
    model.set_random_seed(0)
    model.fit(X)
    labels, inertia = model.labels_and_inertia(data)
    assert labels.dtype == np.int32
    assert_array_equal(labels, model.predict(X))
    centres = np.asarray(model.get_centroids()).reshape(X.shape[1], 10).T
    assert_allclose(inertia, ((X - centres[labels]) ** 2).sum(), rtol=1e-12)


# Digits; points on a small integer grid, where many distances tie exactly; and samples
# without cluster structure, where the bounds rule nothing out.
_KMEANS_DATA = {
    "digits": lambda: load_digits(return_X_y=True)[0],
    "ties": lambda: np.random.default_rng(0).integers(0, 3, size=(2000, 2)).astype(float),
    "noise": lambda: np.random.default_rng(1).normal(size=(5000, 8)),
}


@pytest.mark.parametrize("data", sorted(_KMEANS_DATA))
@pytest.mark.parametrize("algorithm", ["STANDARD", "ELKAN", "HAMERLY"])
@pytest.mark.parametrize("use_kdtree", [False, True])
def test_kmeans_fit_labelled_equals_a_labelling_pass(data, algorithm, use_kdtree):
    X = _KMEANS_DATA[data]()
    # An iteration cap that ends the fit after an update, a tolerance that stops it early,
    # a run to convergence and a fit that only seeds.
    for k, max_iter, tol in [(9, 3, 0.0), (9, 300, 1e-3), (9, 300, 0.0), (5, 0, 0.0)]:
        model = tk.KMeans(k, max_iter, tol, tk.KMeansAlgorithm.__members__[algorithm],
                          use_kdtree)
        model.set_random_seed(4)
        labels, inertia = model.fit_labelled(X)
        expected_labels, expected_inertia = model.labels_and_inertia(tk.TrainingMatrix(X))
        assert labels.dtype == np.int32
        assert_array_equal(labels, expected_labels)
        assert inertia == expected_inertia


def test_pca_total_variance_matches_numpy():
    X, _ = load_wine(return_X_y=True)
    model = tk.PCA(2)
    assert model.total_variance() == 0.0
    model.fit(X)
    assert_allclose(model.total_variance(), X.var(axis=0, ddof=1).sum(), rtol=1e-12)


def test_bad_input_raises_value_error():
    with pytest.raises(ValueError, match="2-dimensional"):
        tk.TrainingMatrix(np.zeros(3))
    assert tk.TrainingMatrix(np.empty((0, 3))).n_samples == 0
    assert_array_equal(tk.column_means(np.empty((0, 3))), np.zeros(3))
    with pytest.raises(ValueError, match="y holds 2 values"):
        tk.SVMClassification(1.0, 1e-3, 100, "rbf").fit_prepared(
            tk.TrainingMatrix(np.ones((4, 2))), np.ones(2))
