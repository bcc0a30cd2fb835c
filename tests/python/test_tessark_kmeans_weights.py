"""KMeans with sample weights: scikit-learn's weighted model from the same start, whole
weights as repeated rows, unit weights as none, zero weights as removed rows, refused
weights, and the dask fit."""
import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.cluster import KMeans as SKKMeans
from sklearn.datasets import load_digits, load_iris, load_wine
from sklearn.exceptions import ConvergenceWarning

from tessark.cluster import KMeans

ALGORITHMS = ("lloyd", "elkan", "hamerly")


def iris():
    return load_iris(return_X_y=True)[0], 3


def wine():
    return load_wine(return_X_y=True)[0], 3


def digits():
    return load_digits(return_X_y=True)[0], 10


DATA = {"iris": iris, "wine": wine, "digits": digits}


def real_weights(n, seed=0):
    """Positive and zero weights, not whole numbers."""
    rng = np.random.RandomState(seed)
    w = rng.uniform(0.1, 3.0, size=n)
    w[rng.rand(n) < 0.15] = 0.0
    return w


def whole_weights(n, seed=0):
    return np.random.RandomState(seed).randint(0, 4, size=n).astype(np.float64)


def spread_init(X, k):
    """k samples spread over the data, as an init array."""
    return X[np.linspace(0, X.shape[0] - 1, k).astype(int)]


@pytest.mark.parametrize("data", sorted(DATA))
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_same_init_gives_scikit_learns_weighted_model(data, algorithm):
    X, k = DATA[data]()
    w = real_weights(X.shape[0])
    init = spread_init(X, k)
    ours = KMeans(k, init=init, algorithm=algorithm, tol=0.0).fit(X, sample_weight=w)
    ref = SKKMeans(k, init=init, n_init=1, algorithm="lloyd", tol=0.0).fit(X, sample_weight=w)
    assert_allclose(ours.cluster_centers_, ref.cluster_centers_, rtol=1e-10, atol=1e-10)
    assert_allclose(ours.inertia_, ref.inertia_, rtol=1e-10)
    assert_array_equal(ours.labels_, ref.labels_)
    assert_allclose(ours.score(X, sample_weight=w), ref.score(X, sample_weight=w), rtol=1e-10)


@pytest.mark.parametrize("data", sorted(DATA))
def test_weighted_kmeans_plus_plus_within_scikit_learns_seed_spread(data):
    X, k = DATA[data]()
    w = real_weights(X.shape[0], seed=1)
    theirs = [SKKMeans(k, random_state=s).fit(X, sample_weight=w).inertia_ for s in range(10)]
    ours = [KMeans(k, random_state=s).fit(X, sample_weight=w).inertia_ for s in range(10)]
    assert max(ours) <= max(theirs) * 1.02
    assert np.mean(ours) <= np.mean(theirs) * 1.02


def repeat_case(algorithm, init, data):
    X, k = DATA[data]()
    w = whole_weights(X.shape[0])
    init = spread_init(X, k) if init == "array" else init
    settings = dict(init=init, algorithm=algorithm, random_state=3)
    return X, w, KMeans(k, **settings), KMeans(k, **settings)


@pytest.mark.parametrize("data", ["iris", "wine"])
@pytest.mark.parametrize("init", ["k-means++", "array"])
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_whole_weights_give_the_model_of_repeated_rows(algorithm, init, data):
    X, w, weighted, repeated = repeat_case(algorithm, init, data)
    weighted.fit(X, sample_weight=w)
    repeated.fit(np.repeat(X, w.astype(int), axis=0))
    assert_allclose(weighted.cluster_centers_, repeated.cluster_centers_, rtol=1e-12, atol=1e-12)
    assert_allclose(weighted.inertia_, repeated.inertia_, rtol=1e-12)
    assert_array_equal(np.repeat(weighted.labels_, w.astype(int)), repeated.labels_)
    # A last update that moves the centroids by a rounding error or not at all.
    assert abs(weighted.n_iter_ - repeated.n_iter_) <= 1


@pytest.mark.parametrize("data", ["iris", "wine"])
@pytest.mark.parametrize("init", ["k-means++", "array"])
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_zero_weights_remove_their_rows(algorithm, init, data):
    X, _, weighted, removed = repeat_case(algorithm, init, data)
    w = real_weights(X.shape[0], seed=2)
    kept = w > 0
    weighted.fit(X, sample_weight=w)
    removed.fit(X[kept], sample_weight=w[kept])
    assert_allclose(weighted.cluster_centers_, removed.cluster_centers_, rtol=1e-12, atol=1e-12)
    assert_allclose(weighted.inertia_, removed.inertia_, rtol=1e-12)
    assert_array_equal(weighted.labels_[kept], removed.labels_)


@pytest.mark.parametrize("init", ["k-means++", "random", "array"])
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_unit_weights_give_the_unweighted_model_exactly(algorithm, init):
    X, k = wine()
    init = spread_init(X, k) if init == "array" else init
    plain = KMeans(k, init=init, algorithm=algorithm, random_state=5).fit(X)
    unit = KMeans(k, init=init, algorithm=algorithm, random_state=5)
    unit.fit(X, sample_weight=np.ones(X.shape[0]))
    assert_array_equal(unit.cluster_centers_, plain.cluster_centers_)
    assert unit.inertia_ == plain.inertia_
    assert_array_equal(unit.labels_, plain.labels_)


def test_fit_predict_fit_transform_and_score_read_the_weights():
    X, k = iris()
    w = real_weights(X.shape[0], seed=4)
    model = KMeans(k, random_state=0)
    labels = model.fit_predict(X, sample_weight=w)
    assert_array_equal(labels, model.labels_)
    assert_allclose(model.score(X, sample_weight=w), -model.inertia_, rtol=1e-12)
    distances = KMeans(k, random_state=0).fit_transform(X, sample_weight=w)
    assert_allclose(distances, model.transform(X))


BAD_WEIGHTS = {
    "too few": (lambda n: np.ones(n - 1), "shape"),
    "two-dimensional": (lambda n: np.ones((n, 1)), "1D"),
    "NaN": (lambda n: np.r_[np.nan, np.ones(n - 1)], "NaN"),
    "infinite": (lambda n: np.r_[np.inf, np.ones(n - 1)], "NaN or infinity"),
    "negative": (lambda n: np.r_[-1.0, np.ones(n - 1)], "Negative"),
    "all zero": (lambda n: np.zeros(n), "non-zero"),
}


@pytest.mark.parametrize("case", sorted(BAD_WEIGHTS))
def test_bad_weights_are_refused_and_the_model_kept(case):
    X, k = iris()
    make, message = BAD_WEIGHTS[case]
    model = KMeans(k, random_state=0).fit(X)
    centers, labels = model.cluster_centers_.copy(), model.labels_.copy()
    with pytest.raises(ValueError, match=message):
        model.fit(X[:, :2], sample_weight=make(X.shape[0]))
    assert_array_equal(model.cluster_centers_, centers)
    assert_array_equal(model.labels_, labels)
    assert model.n_features_in_ == X.shape[1]


def test_random_init_with_too_few_weighted_samples_is_refused():
    X, k = iris()
    w = np.zeros(X.shape[0])
    w[:2] = [1.0, 2.0]
    with pytest.raises(ValueError, match="positive weight"):
        KMeans(k, init="random", random_state=0).fit(X, sample_weight=w)


def test_fewer_weighted_samples_than_clusters_still_gives_finite_centroids():
    X, k = iris()
    w = np.zeros(X.shape[0])
    w[[0, 70]] = [1.0, 2.0]
    for algorithm in ALGORITHMS:
        model = KMeans(k, algorithm=algorithm, random_state=0)
        with pytest.warns(ConvergenceWarning, match="distinct clusters"):
            model.fit(X, sample_weight=w)
        assert np.isfinite(model.cluster_centers_).all()
        assert model.inertia_ == pytest.approx(0.0, abs=1e-12)


class TestDask:
    da = pytest.importorskip("dask.array")

    @pytest.mark.parametrize("weights_as", ["dask", "numpy"])
    def test_dask_weighted_fit_equals_the_in_memory_one(self, weights_as):
        import tessark.dask as td

        X, k = wine()
        w = real_weights(X.shape[0], seed=6)
        init = spread_init(X, k)
        dX = self.da.from_array(X, chunks=40)
        dw = self.da.from_array(w, chunks=40) if weights_as == "dask" else w
        local = KMeans(k, init=init, algorithm="lloyd", tol=0.0).fit(X, sample_weight=w)
        remote = td.KMeans(k, init=init, tol=0.0).fit(dX, sample_weight=dw)
        assert_allclose(remote.cluster_centers_, local.cluster_centers_, rtol=1e-10, atol=1e-10)
        assert_allclose(remote.inertia_, local.inertia_, rtol=1e-10)
        assert_array_equal(np.asarray(remote.labels_), local.labels_)

    def test_dask_kmeans_plus_plus_seeds_by_weight(self):
        import tessark.dask as td

        X, k = iris()
        w = whole_weights(X.shape[0], seed=7)
        dX = self.da.from_array(X, chunks=50)
        model = td.KMeans(k, random_state=0).fit(dX, sample_weight=self.da.from_array(w, 50))
        ref = SKKMeans(k, random_state=0).fit(X, sample_weight=w)
        assert model.inertia_ <= ref.inertia_ * 1.05

    @pytest.mark.parametrize("case", ["all zero", "negative", "too few"])
    def test_dask_bad_weights_are_refused_and_the_model_kept(self, case):
        import tessark.dask as td

        X, k = iris()
        make, message = BAD_WEIGHTS[case]
        dX = self.da.from_array(X, chunks=50)
        model = td.KMeans(k, random_state=0).fit(dX)
        centers = model.cluster_centers_.copy()
        with pytest.raises(ValueError, match=message):
            model.fit(dX, sample_weight=self.da.from_array(make(X.shape[0]), chunks=50))
        assert_array_equal(model.cluster_centers_, centers)
