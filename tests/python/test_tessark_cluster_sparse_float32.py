"""KMeans on sparse input and KMeans and PCA on float32 input: the model of the dense
float64 fit of the same data (the same labels, the inertia and centroids up to rounding),
float32 fitted arrays and outputs where scikit-learn gives them, clear errors on bad input
with the previous model kept, and many threads predicting at once."""
import threading

import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_digits, load_iris
from sklearn.decomposition import PCA as SkPCA

from tessark.cluster import KMeans
from tessark.decomposition import PCA


def _digits_binary():
    X, _ = load_digits(return_X_y=True)
    # Integer pixels thresholded: many samples tie on distances, which the greedy seeding and
    # the assignment must break alike on sparse and dense data.
    return sp.csr_matrix((X > 8).astype(float))


def _random_sparse():
    return sp.random(400, 60, density=0.15, format="csr", random_state=3) * 5.0


SPARSE = {"digits": _digits_binary, "random": _random_sparse}
FORMATS = {
    "csr": lambda X: X.tocsr(),
    "csc": lambda X: X.tocsc(),
    "csr_array": lambda X: sp.csr_array(X),
    "coo": lambda X: X.tocoo(),
}


def _weights(n):
    return np.random.RandomState(7).randint(0, 4, size=n).astype(float)


def _random_init(X, k, random_state):
    rows = random_state.permutation(X.shape[0])[:k]
    return X[rows]


@pytest.mark.parametrize("data", list(SPARSE))
@pytest.mark.parametrize("fmt", list(FORMATS))
@pytest.mark.parametrize("init", ["k-means++", "random", "array", "callable"])
@pytest.mark.parametrize("algorithm", ["lloyd", "hamerly"])
@pytest.mark.parametrize("weighted", [False, True])
def test_sparse_fit_is_the_dense_model(data, fmt, init, algorithm, weighted):
    X = SPARSE[data]()
    dense = X.toarray()
    k = 6
    if init == "array":
        init = dense[np.random.RandomState(0).permutation(X.shape[0])[:k]]
    elif init == "callable":
        init = _random_init
    w = _weights(X.shape[0]) if weighted else None
    n_init = 2 if isinstance(init, str) and init == "random" else "auto"
    settings = dict(n_clusters=k, init=init, algorithm=algorithm, random_state=0, n_init=n_init)
    ours = KMeans(**settings).fit(FORMATS[fmt](X), sample_weight=w)
    reference = KMeans(**settings).fit(dense, sample_weight=w)
    assert_array_equal(ours.labels_, reference.labels_)
    assert_allclose(ours.cluster_centers_, reference.cluster_centers_, rtol=1e-10, atol=1e-10)
    assert_allclose(ours.inertia_, reference.inertia_, rtol=1e-10)
    if algorithm == "lloyd":
        assert ours.n_iter_ == reference.n_iter_
    # Predictions and outputs of the sparse model on sparse data equal the dense ones.
    Xf = FORMATS[fmt](X)
    assert_array_equal(ours.predict(Xf), reference.predict(dense))
    assert_allclose(ours.transform(Xf), reference.transform(dense), rtol=1e-9, atol=1e-9)
    assert_allclose(ours.score(Xf, sample_weight=w), reference.score(dense, sample_weight=w),
                    rtol=1e-9)
    assert_array_equal(ours.fit_predict(Xf, sample_weight=w), ours.labels_)


def test_sparse_fit_is_scikit_learns_model():
    """With the same initial centroids, scikit-learn's Lloyd on the sparse data gives the
    same clusters."""
    from sklearn.cluster import KMeans as SkKMeans

    X = _digits_binary()
    init = X[:10].toarray()
    ours = KMeans(10, init=init, algorithm="lloyd", tol=1e-4).fit(X)
    theirs = SkKMeans(10, init=init, algorithm="lloyd", tol=1e-4, n_init=1).fit(X)
    assert_array_equal(ours.labels_, theirs.labels_)
    assert_allclose(ours.cluster_centers_, theirs.cluster_centers_, rtol=1e-10, atol=1e-12)
    assert_allclose(ours.inertia_, theirs.inertia_, rtol=1e-10)


def _iris32():
    X, _ = load_iris(return_X_y=True)
    return X.astype(np.float32)


@pytest.mark.parametrize("layout", ["C", "F", "sparse"])
@pytest.mark.parametrize("algorithm", ["lloyd", "elkan"])
def test_kmeans_float32(layout, algorithm):
    X32 = _iris32()
    X64 = X32.astype(np.float64)
    data = sp.csr_matrix(X32) if layout == "sparse" else np.asarray(X32, order=layout)
    ours = KMeans(3, algorithm=algorithm, random_state=1).fit(data)
    reference = KMeans(3, algorithm=algorithm, random_state=1).fit(X64)
    assert ours.cluster_centers_.dtype == np.float32
    assert ours.transform(data).dtype == np.float32
    assert ours.fit_transform(data).dtype == np.float32
    assert ours.predict(data).dtype == np.int32
    assert_array_equal(ours.labels_, reference.labels_)
    assert_array_equal(ours.predict(data), reference.predict(X64))
    assert_allclose(ours.cluster_centers_, reference.cluster_centers_, rtol=1e-6)
    assert_allclose(ours.inertia_, reference.inertia_, rtol=1e-6)


@pytest.mark.parametrize("solver", ["covariance_eigh", "randomized", "full", "arpack"])
@pytest.mark.parametrize("sparse", [False, True])
def test_pca_float32_keeps_float32(solver, sparse):
    X, _ = load_digits(return_X_y=True)
    X32 = X.astype(np.float32)
    if sparse and solver == "full":
        pytest.skip("no sparse full solver")
    data = sp.csr_matrix(X32) if sparse else X32
    ours = PCA(5, svd_solver=solver, random_state=0).fit(data)
    reference = PCA(5, svd_solver=solver, random_state=0).fit(
        sp.csr_matrix(X32.astype(np.float64)) if sparse else X32.astype(np.float64))
    for name in ("components_", "mean_", "explained_variance_", "explained_variance_ratio_",
                 "singular_values_"):
        assert getattr(ours, name).dtype == np.float32, name
        assert_allclose(getattr(ours, name), getattr(reference, name), rtol=2e-5, atol=2e-5)
    projected = ours.transform(data)
    assert projected.dtype == np.float32
    assert_allclose(projected, reference.transform(X), rtol=1e-4, atol=1e-3)
    assert ours.inverse_transform(projected).dtype == np.float32
    # scikit-learn's own float32 model, as a reference nobody here wrote.
    theirs = SkPCA(5, svd_solver="full").fit(X32)
    assert_allclose(ours.explained_variance_, theirs.explained_variance_, rtol=1e-3)
    assert_allclose(np.abs(ours.components_ @ theirs.components_.T), np.eye(5), atol=2e-3)


def _bad_sparse(kind):
    X = _random_sparse()
    if kind == "nan":
        X = X.copy()
        X.data[3] = np.nan
    return X


@pytest.mark.parametrize("kind, error, message", [
    ("nan", ValueError, "NaN"),
    ("features", ValueError, "features"),
])
def test_bad_sparse_input_keeps_the_model(kind, error, message):
    X = _random_sparse()
    model = KMeans(4, random_state=0).fit(X)
    centers = model.cluster_centers_.copy()
    bad = _bad_sparse(kind) if kind == "nan" else sp.csr_matrix(X.toarray()[:, :10])
    with pytest.raises(error, match=message):
        if kind == "nan":
            model.fit(bad)
        else:
            model.predict(bad)
    assert_array_equal(model.cluster_centers_, centers)
    assert_array_equal(model.predict(X), model.labels_)


def test_threads_predict_sparse_at_once():
    X = _digits_binary()
    model = KMeans(10, random_state=0).fit(X)
    expected = model.predict(X)
    expected_distances = model.transform(X)
    failures = []

    def work():
        for _ in range(5):
            if not np.array_equal(model.predict(X), expected):
                failures.append("labels")
            if not np.array_equal(model.transform(X), expected_distances):
                failures.append("distances")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


# tessark.dask: blocks that are scipy.sparse matrices or float32 arrays.

@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=False, dashboard_address=":0",
        silence_logs=40)
    try:
        with distributed.Client(cluster) as c:
            yield c
    finally:
        cluster.close()


def _blocks(X, blocks=3):
    da = pytest.importorskip("dask.array")
    rows = -(-X.shape[0] // blocks)
    if sp.issparse(X):
        return da.from_array(X, chunks=(rows, X.shape[1]), asarray=False)
    return da.from_array(X, chunks=(rows, X.shape[1]))


@pytest.mark.parametrize("kind", ["csr", "csc", "float32"])
def test_dask_kmeans_on_sparse_and_float32_blocks(client, kind):
    import tessark.dask as td

    dense = _digits_binary().toarray()
    X = dense.astype(np.float32) if kind == "float32" else getattr(sp, kind + "_matrix")(dense)
    init = dense[np.random.RandomState(2).permutation(len(dense))[:6]]
    reference = KMeans(6, init=init, algorithm="lloyd").fit(dense)
    model = td.KMeans(6, init=init).fit(_blocks(X))
    expected = np.float32 if kind == "float32" else np.float64
    assert model.cluster_centers_.dtype == expected
    assert_allclose(model.cluster_centers_, reference.cluster_centers_, rtol=1e-5, atol=1e-6)
    assert_allclose(model.inertia_, reference.inertia_, rtol=1e-6)
    assert_array_equal(model.labels_.compute(), reference.labels_)
    assert_array_equal(model.predict(_blocks(X)).compute(), reference.labels_)
    # Seeded on a sample of the blocks, then iterated over all of them.
    seeded = td.KMeans(6, random_state=0).fit(_blocks(X))
    assert seeded.inertia_ <= KMeans(6, random_state=0).fit(dense).inertia_ * 1.05


@pytest.mark.parametrize("kind", ["csr", "float32", "float32_csr"])
def test_dask_pca_on_sparse_and_float32_blocks(client, kind):
    import tessark.dask as td

    X64, _ = load_digits(return_X_y=True)
    X = X64.astype(np.float32) if kind.startswith("float32") else X64
    if kind.endswith("csr"):
        X = sp.csr_matrix(X)
    reference = PCA(5, svd_solver="full").fit(X64)
    model = td.PCA(5).fit(_blocks(X))
    expected = np.float32 if kind.startswith("float32") else np.float64
    assert model.components_.dtype == expected
    assert_allclose(model.explained_variance_, reference.explained_variance_, rtol=1e-5)
    assert_allclose(np.abs(np.sum(model.components_ * reference.components_, axis=1)),
                    np.ones(5), atol=1e-5)
