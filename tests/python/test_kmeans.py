import numpy as np
import pytest
from sklearn.cluster import KMeans as SkKMeans
from sklearn.datasets import load_iris, make_blobs
from sklearn.metrics import adjusted_rand_score

import c_tessark_core as tc

ALGORITHMS = [tc.KMeansAlgorithm.STANDARD, tc.KMeansAlgorithm.ELKAN, tc.KMeansAlgorithm.HAMERLY]
VARIANTS = [(a, kd) for a in ALGORITHMS for kd in (False, True)]
VARIANT_IDS = [f"{a.name}{'-kdtree' if kd else ''}" for a, kd in VARIANTS]


def centroids(model, m):
    """The stored column-major centroids as a (k, m) array."""
    values = np.asarray(model.get_centroids())
    return values.reshape(m, -1).T


def nearest(X, C):
    d = ((X[:, None, :] - C[None, :, :]) ** 2).sum(axis=2)
    return d.argmin(axis=1), d.min(axis=1)


def inertia(X, C):
    return nearest(X, C)[1].sum()


@pytest.fixture(scope="module")
def blobs():
    # Far apart, so that k-means++ practically always seeds one centroid per blob.
    centers = np.array([[0, 0, 0, 0], [1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 1]], float) * 1000
    X, y = make_blobs(n_samples=240, centers=centers, cluster_std=1.0, random_state=3)
    return X, y


@pytest.fixture(scope="module")
def iris():
    return load_iris().data


@pytest.mark.parametrize("algorithm, kdtree", VARIANTS, ids=VARIANT_IDS)
def test_blobs_partition_and_inertia_match_sklearn(blobs, algorithm, kdtree):
    X, y = blobs
    sk = SkKMeans(4, n_init=1, random_state=0).fit(X)
    model = tc.KMeans(4, 100, 0.0, algorithm, kdtree)
    labels = model.fit_predict(X)
    assert adjusted_rand_score(labels, y) == 1.0
    assert adjusted_rand_score(labels, sk.labels_) == 1.0
    C = centroids(model, X.shape[1])
    # Converged: every centroid is the mean of its cluster, as scikit-learn's are.
    for c in range(4):
        np.testing.assert_allclose(C[c], X[labels == c].mean(axis=0), rtol=1e-12, atol=1e-12)
    assert inertia(X, C) == pytest.approx(sk.inertia_, rel=1e-9)


@pytest.mark.parametrize("algorithm, kdtree", VARIANTS, ids=VARIANT_IDS)
def test_iris_reaches_a_fixed_point_as_good_as_sklearn(iris, algorithm, kdtree):
    X = iris
    sk = SkKMeans(3, n_init=10, random_state=0).fit(X)
    best = np.inf
    # Seeding is random: a single run may settle in another local optimum, so the
    # comparison takes the best of several, as scikit-learn's n_init does (ten keeps the
    # chance that every run lands in a poor optimum negligible).
    for _ in range(10):
        model = tc.KMeans(3, 300, 0.0, algorithm, kdtree)
        labels = model.fit_predict(X)
        C = centroids(model, 4)
        np.testing.assert_array_equal(labels, nearest(X, C)[0])
        for c in range(3):
            np.testing.assert_allclose(C[c], X[labels == c].mean(axis=0), rtol=1e-12)
        best = min(best, inertia(X, C))
    assert best <= sk.inertia_ * 1.01


@pytest.mark.parametrize("kdtree", [False, True])
def test_predict_and_transform_agree_with_a_full_scan(iris, kdtree):
    X = iris
    model = tc.KMeans(8, 5, 0.0, tc.STANDARD, kdtree)
    model.fit(X)
    C = centroids(model, 4)
    queries = np.r_[X, X + 0.37, X[::-1] * 1.1]
    dist = model.transform(queries)
    assert dist.shape == (len(queries), 8)
    reference = np.sqrt(((queries[:, None, :] - C[None]) ** 2).sum(axis=2))
    np.testing.assert_allclose(dist, reference, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(model.predict(queries), reference.argmin(axis=1))
    np.testing.assert_array_equal(model.fit_predict(X), model.predict(X))
    np.testing.assert_array_equal(model.fit_transform(X), model.transform(X))


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("max_iter", [0, -3])
def test_no_iterations_leaves_kmeanspp_seeds(iris, algorithm, max_iter):
    model = tc.KMeans(5, max_iter, 1e-4, algorithm)
    assert not model.check_initialize() and model.get_centroids() == []
    model.fit(iris)
    assert model.check_initialize()
    C = centroids(model, 4)
    # Every seed is a sample, and k-means++ never picks a sample that is already a seed
    # while another has positive weight.
    rows = {tuple(r) for r in iris}
    assert all(tuple(c) in rows for c in C)
    assert len({tuple(c) for c in C}) == 5


@pytest.mark.parametrize("algorithm, kdtree", VARIANTS, ids=VARIANT_IDS)
def test_degenerate_shapes(algorithm, kdtree):
    rng = np.random.default_rng(7)
    X = rng.normal(size=(30, 3))
    one = tc.KMeans(1, 10, 0.0, algorithm, kdtree)
    one.fit(X)  # a single centroid becomes the mean of everything
    np.testing.assert_allclose(centroids(one, 3)[0], X.mean(axis=0), rtol=1e-12)
    np.testing.assert_array_equal(one.predict(X), np.zeros(30))

    single = tc.KMeans(1, 10, 0.0, algorithm, kdtree)
    single.fit(X[4:5])
    np.testing.assert_array_equal(centroids(single, 3)[0], X[4])

    # Three distinct points, five clusters: coinciding centroids, emptied clusters are
    # reseeded from the samples; every sample sits on a centroid.
    few = np.repeat(X[:3], 4, axis=0)
    many = tc.KMeans(5, 20, 0.0, algorithm, kdtree)
    labels = many.fit_predict(few)
    assert set(labels) <= set(range(5))
    rows = {tuple(r) for r in X[:3]}
    assert all(tuple(c) in rows for c in centroids(many, 3))
    np.testing.assert_array_equal(many.transform(few).min(axis=1), np.zeros(12))

    # No features at all: every distance is 0.
    empty = tc.KMeans(2, 10, 0.0, algorithm, kdtree)
    labels = empty.fit_predict(np.empty((6, 0)))
    assert labels.shape == (6,) and set(labels) <= {0, 1}
    assert empty.get_centroids() == []
    np.testing.assert_array_equal(empty.transform(np.empty((6, 0))), np.zeros((6, 2)))


NOT_FITTED = "KMeans: the model is not fitted yet; call fit first"
FEATURES = "KMeans: X has a different number of features than the data the model was fitted on"
CLUSTERS = "KMeans: n_clusters must be at least 1 and at most the number of samples"
NOT_FINITE = "KMeans: X contains NaN or infinity"


def _with(value, at=(2, 1)):
    X = np.arange(24.0).reshape(8, 3)
    X[at] = value
    return X


@pytest.mark.parametrize(
    "k, X, message",
    [
        (2, np.empty((0, 3)), "KMeans: X must have at least one sample"),
        (0, np.ones((5, 2)), CLUSTERS),
        (-4, np.ones((5, 2)), CLUSTERS),
        (6, np.ones((5, 2)), CLUSTERS),
        (2, _with(np.nan), NOT_FINITE),
        (2, _with(np.inf), NOT_FINITE),
        (2, _with(-np.inf), NOT_FINITE),
    ],
)
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_fit_errors_keep_the_previous_model(k, X, message, algorithm):
    model = tc.KMeans(k, 10, 0.0, algorithm)
    with pytest.raises(ValueError) as err:
        model.fit(X)
    assert str(err.value) == message
    assert not model.check_initialize() and model.get_centroids() == []


def test_predict_errors():
    X = np.arange(24.0).reshape(8, 3)
    model = tc.KMeans(2, 10, 0.0)
    for call in (model.predict, model.transform):
        with pytest.raises(ValueError) as err:
            call(X)
        assert str(err.value) == NOT_FITTED
    model.fit(X)
    before = model.get_centroids()
    for call in (model.predict, model.transform):
        for bad, message in [(X[:, :2], FEATURES), (np.ones((2, 4)), FEATURES),
                             (_with(np.nan), NOT_FINITE)]:
            with pytest.raises(ValueError) as err:
                call(bad)
            assert str(err.value) == message
    for bad in [np.empty((0, 3)), _with(np.inf)]:
        with pytest.raises(ValueError):
            model.fit(bad)
    assert model.get_centroids() == before
    assert model.predict(np.empty((0, 3))).shape == (0,)
    assert model.transform(np.empty((0, 3))).size == 0


def test_unknown_algorithm_is_refused():
    model = tc.KMeans(2, 10, 0.0, tc.KMeansAlgorithm(7))
    with pytest.raises(RuntimeError, match="^KMeans: unknown algorithm$"):
        model.fit(np.arange(8.0).reshape(4, 2))
    assert not model.check_initialize()


def test_python_surface():
    assert isinstance(tc.KMeans(2, 1, 0.0), tc.UnsupervisedEstimatorBase)
    assert [int(a) for a in ALGORITHMS] == [0, 1, 2]
    assert tc.STANDARD is tc.KMeansAlgorithm.STANDARD and tc.HAMERLY is tc.KMeansAlgorithm.HAMERLY
    assert str(tc.KMeansAlgorithm.ELKAN) == "KMeansAlgorithm.ELKAN"
    doc = tc.KMeans.__init__.__doc__
    assert "algorithm: c_tessark_core.KMeansAlgorithm = <KMeansAlgorithm.STANDARD: 0>" in doc
    assert "use_kdtree: bool = False" in doc
    model = tc.KMeans(n_clusters=2, max_iter=3, tol=0.5, use_kdtree=True)
    with pytest.raises(TypeError):
        tc.KMeans(2, 3, 0.5, 1)  # an int is no KMeansAlgorithm
    with pytest.raises(TypeError):
        tc.KMeans(2.0, 3, 0.5)
    with pytest.raises(TypeError):
        model.fit(X=np.ones((3, 2)))
    assert not hasattr(model, "predict_proba")


@pytest.mark.parametrize("algorithm, kdtree", VARIANTS, ids=VARIANT_IDS)
def test_overflowing_distances_still_label_every_sample(algorithm, kdtree):
    # Finite values whose squared distances overflow to infinity: no distance is below
    # the largest double, yet every sample must land in a real cluster.
    X = np.array([[1e300, 0.0], [-1e300, 0.0], [0.0, 1e300], [0.0, -1e300], [1.0, 2.0]])
    model = tc.KMeans(3, 10, 0.0, algorithm, kdtree)
    labels = model.fit_predict(X)
    assert set(labels) <= {0, 1, 2}
    assert model.transform(X).shape == (5, 3)
