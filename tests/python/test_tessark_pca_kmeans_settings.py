"""PCA and KMeans settings against scikit-learn itself, on data sets that ship with it."""
import warnings

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn import cluster as sk_cluster
from sklearn import config_context
from sklearn import decomposition as sk_decomposition
from sklearn.datasets import load_diabetes, load_digits, load_iris, load_wine, make_blobs
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import GridSearchCV, cross_val_score

from tessark.cluster import KMeans
from tessark.decomposition import PCA


def _digits_wide():
    # 40 samples of 64 features: more features than samples, some of them constant.
    return load_digits().data[:40]


DATA = {
    "iris": lambda: load_iris().data,
    "wine": lambda: load_wine().data,
    "diabetes": lambda: load_diabetes().data,
    "digits": lambda: load_digits().data,
    "digits_wide": _digits_wide,
}

# (data, n_components, solver): components compared where their variances are separated.
PCA_CASES = [
    ("iris", None, "full"), ("iris", 2, "covariance_eigh"), ("iris", 3, "arpack"),
    ("iris", 2, "randomized"), ("wine", 5, "full"), ("wine", 5, "covariance_eigh"),
    ("wine", 4, "arpack"), ("wine", 3, "randomized"), ("wine", 0.95, "full"),
    ("diabetes", 6, "auto"), ("diabetes", "mle", "full"), ("diabetes", 0.5, "covariance_eigh"),
    ("digits", 10, "full"), ("digits", 10, "covariance_eigh"), ("digits", 8, "randomized"),
    ("digits", 10, "arpack"), ("digits_wide", 10, "full"), ("digits_wide", 10, "randomized"),
    ("digits_wide", 10, "covariance_eigh"), ("digits_wide", 5, "auto"),
]


@pytest.mark.parametrize("whiten", [False, True])
@pytest.mark.parametrize("data, n_components, solver", PCA_CASES)
def test_pca_equals_sklearn(data, n_components, solver, whiten):
    X = DATA[data]()
    settings = dict(n_components=n_components, svd_solver=solver, whiten=whiten, random_state=0)
    ours = PCA(**settings).fit(X)
    theirs = sk_decomposition.PCA(**settings).fit(X)
    assert ours.n_components_ == theirs.n_components_
    # The randomized range finder draws the same test matrix; its few power iterations
    # leave both sides near the exact axes, not on them.
    atol = 1e-6 if solver == "randomized" else 1e-8
    assert_allclose(ours.components_, theirs.components_, atol=atol)
    scale = theirs.explained_variance_[0]
    for name in ("explained_variance_", "singular_values_"):
        assert_allclose(getattr(ours, name), getattr(theirs, name), rtol=1e-8, atol=1e-10 * scale)
    assert_allclose(ours.explained_variance_ratio_, theirs.explained_variance_ratio_,
                    rtol=1e-8, atol=1e-12)
    assert_allclose(ours.noise_variance_, theirs.noise_variance_, rtol=1e-6, atol=1e-10 * scale)
    assert_allclose(ours.mean_, theirs.mean_, rtol=1e-12)
    Z = ours.transform(X)
    assert_allclose(Z, theirs.transform(X), atol=atol * 1e3 * np.abs(Z).max())
    assert_allclose(ours.fit_transform(X), Z, atol=1e-8 * np.abs(Z).max())
    assert_allclose(ours.inverse_transform(Z), theirs.inverse_transform(theirs.transform(X)),
                    atol=1e-6 * np.abs(X).max())
    if theirs.noise_variance_ > 1e-8 * scale:
        assert_allclose(ours.get_covariance(), theirs.get_covariance(),
                        rtol=1e-6, atol=1e-8 * scale)
        assert_allclose(ours.score(X), theirs.score(X), rtol=1e-6)
        assert_allclose(ours.score_samples(X[:5]), theirs.score_samples(X[:5]), rtol=1e-6)


def test_pca_variances_never_below_zero_and_signs_fixed():
    X = load_iris().data
    X = np.hstack([X, X[:, :2] + X[:, 2:], X[:, :1]])  # rank 4 in 7 features
    for solver in ("full", "covariance_eigh", "arpack", "randomized"):
        model = PCA(n_components=6, svd_solver=solver, random_state=0).fit(X)
        assert np.all(model.explained_variance_ >= 0.0), solver
        largest = np.argmax(np.abs(model.components_), axis=1)
        assert np.all(model.components_[np.arange(6), largest] > 0), solver


@pytest.mark.parametrize("shape, n_components, solver", [
    ((2000, 20), 5, "covariance_eigh"), ((200, 50), 5, "full"), ((600, 700), 10, "randomized"),
    ((600, 700), 600, "full"), ((600, 700), 0.9, "full"), ((600, 700), "mle", "full"),
])
def test_pca_auto_chooses_as_sklearn(shape, n_components, solver):
    rng = np.random.RandomState(0)
    X = rng.normal(size=shape)
    if n_components == "mle" and shape[0] < shape[1]:
        with pytest.raises(ValueError, match="only supported if n_samples >= n_features"):
            PCA(n_components).fit(X)
        return
    assert PCA(n_components)._solver_for(*shape) == solver
    ours = PCA(n_components, random_state=0).fit(X)
    theirs = sk_decomposition.PCA(n_components, random_state=0).fit(X)
    assert ours.n_components_ == theirs.n_components_
    assert_allclose(ours.explained_variance_[:5], theirs.explained_variance_[:5], rtol=1e-6)


@pytest.mark.parametrize("settings, message", [
    ({"n_components": 4, "svd_solver": "arpack"},
     "n_components=4 must be strictly less than min(n_samples, n_features)=4 with "
     "svd_solver='arpack'"),
    ({"n_components": 5, "svd_solver": "full"},
     "n_components=5 must be between 0 and min(n_samples, n_features)=4 with "
     "svd_solver='full'"),
    ({"n_components": 5, "svd_solver": "randomized"},
     "n_components=5 must be between 1 and min(n_samples, n_features)=4 with "
     "svd_solver='randomized'"),
    ({"n_components": "mle", "svd_solver": "randomized"},
     "n_components='mle' cannot be a string with svd_solver='randomized'"),
])
def test_pca_refuses_what_sklearn_refuses(settings, message):
    X = load_iris().data
    with pytest.raises(ValueError) as ours:
        PCA(**settings).fit(X)
    with pytest.raises(ValueError) as theirs:
        sk_decomposition.PCA(**settings).fit(X)
    assert str(ours.value) == str(theirs.value) == message


def test_pca_model_selection_and_pandas_output():
    X = load_digits().data[:500]
    search = GridSearchCV(PCA(), {"n_components": [5, 10, 20]}, cv=3).fit(X)
    reference = GridSearchCV(sk_decomposition.PCA(), {"n_components": [5, 10, 20]}, cv=3).fit(X)
    assert search.best_params_ == reference.best_params_
    assert_allclose(cross_val_score(PCA(10), X, cv=3), cross_val_score(
        sk_decomposition.PCA(10), X, cv=3), rtol=1e-6)
    model = PCA(3).fit(X)
    assert_array_equal(model.get_feature_names_out(),
                       sk_decomposition.PCA(3).fit(X).get_feature_names_out())
    frame = PCA(3).set_output(transform="pandas").fit(X).transform(X)
    assert list(frame.columns) == ["pca0", "pca1", "pca2"]
    with config_context(transform_output="pandas"):
        assert list(PCA(2).fit_transform(X).columns) == ["pca0", "pca1"]
        assert list(KMeans(3, random_state=0).fit(X).transform(X).columns) == [
            "kmeans0", "kmeans1", "kmeans2"]


# KMeans ---------------------------------------------------------------------------------


def _blobs():
    return make_blobs(n_samples=3000, centers=6, n_features=5, random_state=3)[0]


KMEANS_DATA = {"iris": lambda: load_iris().data, "wine": lambda: load_wine().data,
               "blobs": _blobs, "digits": lambda: load_digits().data[:800]}


@pytest.mark.parametrize("tol", [1e-4, 0.0])
@pytest.mark.parametrize("data, k", [("iris", 3), ("wine", 4), ("blobs", 6), ("digits", 10)])
def test_kmeans_from_an_init_array_gives_sklearns_centres(data, k, tol):
    X = KMEANS_DATA[data]()
    init = X[np.random.RandomState(k).permutation(len(X))[:k]]
    ours = KMeans(k, init=init, algorithm="lloyd", tol=tol).fit(X)
    theirs = sk_cluster.KMeans(k, init=init, algorithm="lloyd", tol=tol).fit(X)
    assert_allclose(ours.cluster_centers_, theirs.cluster_centers_, rtol=1e-12, atol=1e-12)
    assert_array_equal(ours.labels_, theirs.labels_)
    assert_allclose(ours.inertia_, theirs.inertia_, rtol=1e-10)
    # the accelerated iterations reach the same clusters when they run to the end
    if tol == 0.0:
        for algorithm in ("elkan", "hamerly"):
            other = KMeans(k, init=init, algorithm=algorithm, tol=0.0).fit(X)
            assert_array_equal(other.labels_, theirs.labels_)


@pytest.mark.parametrize("algorithm", ["lloyd", "elkan", "hamerly"])
@pytest.mark.parametrize("data, k", [("iris", 5), ("wine", 6)])
def test_kmeans_refills_empty_clusters_as_sklearn(data, k, algorithm):
    # Two initial centres far beyond the data are left empty by the first assignment:
    # each takes the sample farthest from its centre, which leaves its own cluster.
    X = KMEANS_DATA[data]()
    far = np.abs(X).max() * 100.0
    init = np.vstack([X[np.random.RandomState(k).permutation(len(X))[:k - 2]],
                      np.full((1, X.shape[1]), far), np.full((1, X.shape[1]), -far)])
    ours = KMeans(k, init=init, algorithm=algorithm, tol=0.0).fit(X)
    theirs = sk_cluster.KMeans(k, init=init, algorithm="lloyd", tol=0.0).fit(X)
    assert_allclose(ours.cluster_centers_, theirs.cluster_centers_, rtol=1e-12, atol=1e-12)
    assert_array_equal(ours.labels_, theirs.labels_)


def test_kmeans_plus_plus_seeds_as_well_as_sklearns():
    # Greedy k-means++ misses a blob now and then, on either side: over 40 seeds, ours
    # lands on the best clustering about as often as scikit-learn's does.
    X, _ = make_blobs(n_samples=20000, n_features=20, centers=16, random_state=0)
    seeded = dict(max_iter=1, algorithm="lloyd")
    ours = [KMeans(16, random_state=s, **seeded).fit(X).inertia_ for s in range(40)]
    theirs = [sk_cluster.KMeans(16, random_state=s, **seeded).fit(X).inertia_ for s in range(40)]
    best = min(ours + theirs)
    assert sum(v <= best * 1.001 for v in ours) >= sum(v <= best * 1.001 for v in theirs) - 3
    # at the defaults the fit converges as fast, and repeats itself given random_state
    model = KMeans(16, random_state=1).fit(X)
    assert model.inertia_ <= best * 1.001 and model.n_iter_ <= 3
    assert_array_equal(KMeans(16, random_state=1).fit(X).cluster_centers_, model.cluster_centers_)


def test_kmeans_random_and_callable_init_with_n_init_auto():
    X = load_iris().data
    calls = []

    def pick(X, k, random_state):
        calls.append(k)
        return X[random_state.permutation(len(X))[:k]]

    model = KMeans(3, init=pick, random_state=0).fit(X)
    assert len(calls) == 10  # "auto" runs a callable ten times, as for "random"
    theirs = sk_cluster.KMeans(3, n_init=10, random_state=0).fit(X)
    assert_allclose(model.inertia_, theirs.inertia_, rtol=1e-6)
    random = KMeans(3, init="random", random_state=0).fit(X)
    assert_allclose(random.inertia_, theirs.inertia_, rtol=1e-6)


def test_kmeans_warnings_and_errors_as_sklearn():
    X = load_iris().data
    with pytest.warns(RuntimeWarning, match="performing only one init"):
        KMeans(3, init=X[:3], n_init=3).fit(X)
    with pytest.warns(ConvergenceWarning, match=r"Number of distinct clusters \(2\) found"):
        KMeans(3, random_state=0).fit(np.repeat(X[:2], 10, axis=0))
    for init, message in [(X[:2], "does not match the number of clusters 3"),
                          (X[:3, :2], "does not match the number of features of the data 4")]:
        with pytest.raises(ValueError, match=message):
            KMeans(3, init=init).fit(X)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model = KMeans(3, random_state=0, copy_x=False, verbose=0).fit(X)
    assert_array_equal(model.get_feature_names_out(), ["kmeans0", "kmeans1", "kmeans2"])
