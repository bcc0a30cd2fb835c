"""PCA of sparse input, centred implicitly: the model scikit-learn's PCA fits on the same
data made dense, for every solver that takes sparse input, both compressions and the
other scipy.sparse formats."""
import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_allclose
from sklearn.datasets import load_digits
from sklearn.decomposition import PCA as SkPCA

from tessark.decomposition import PCA


def _digits():
    X, _ = load_digits(return_X_y=True)
    return sp.csr_matrix(np.where(X > 8, X, 0.0))  # about a third stored


def _random_wide():
    # fewer samples than features: the randomized finder works on the transpose
    return sp.random(60, 150, density=0.1, format="csr", random_state=0) * 10.0


DATA = {"digits": _digits, "wide": _random_wide}


@pytest.mark.parametrize("data", list(DATA))
@pytest.mark.parametrize("fmt", ["csr", "csc", "coo"])
@pytest.mark.parametrize("solver", ["covariance_eigh", "arpack", "randomized", "auto"])
def test_sparse_fit_is_the_dense_model(data, fmt, solver):
    X = DATA[data]().asformat(fmt)
    dense = X.toarray()
    nc = 8
    ours = PCA(nc, svd_solver=solver, random_state=0).fit(X)
    # scikit-learn's dense "full" is the exact reference for every exact solver; its dense
    # "randomized" with the same seed draws the same test matrix.
    reference = PCA if solver == "randomized" else SkPCA
    theirs = reference(nc, svd_solver="randomized" if solver == "randomized" else "full",
                       random_state=0).fit(dense)
    assert_allclose(ours.mean_, dense.mean(axis=0), rtol=1e-13, atol=1e-13)
    assert_allclose(ours.components_, theirs.components_, atol=1e-10)
    assert_allclose(ours.explained_variance_, theirs.explained_variance_, rtol=1e-11)
    assert_allclose(ours.explained_variance_ratio_, theirs.explained_variance_ratio_, rtol=1e-10)
    assert_allclose(ours.transform(X), theirs.transform(dense), atol=1e-9)
    assert_allclose(ours.fit_transform(X), theirs.transform(dense), atol=1e-9)


def _wide_tfidf_like():
    # more than a thousand features: "arpack" iterates instead of taking the covariance
    X = sp.random(300, 1500, density=0.02, format="csr", random_state=1)
    X.data = np.round(X.data * 5.0) + 1.0
    return X


@pytest.mark.parametrize("data", [_digits, _wide_tfidf_like])
@pytest.mark.parametrize("fmt", ["csr", "csc"])
def test_arpack_is_scikit_learns_exact_truncated_model(data, fmt):
    X = data().asformat(fmt)
    ours = PCA(6, svd_solver="arpack", random_state=0).fit(X)
    theirs = SkPCA(6, svd_solver="arpack", random_state=0).fit(X)
    assert_allclose(ours.explained_variance_, theirs.explained_variance_, rtol=1e-10)
    assert_allclose(ours.noise_variance_, theirs.noise_variance_, rtol=1e-10)
    assert_allclose(ours.components_, theirs.components_, atol=1e-6)


def test_a_dense_fit_transforms_sparse_input_and_back():
    X = _digits()
    model = PCA(5, whiten=True).fit(X.toarray())
    assert_allclose(model.transform(X), model.transform(X.toarray()), atol=1e-10)


@pytest.mark.parametrize("value", [np.nan, np.inf])
def test_non_finite_sparse_values_are_refused(value):
    X = _digits()
    X.data[3] = value
    with pytest.raises(ValueError, match="NaN|infinity"):
        PCA(3).fit(X)


def test_full_solver_refuses_sparse_input_and_keeps_the_model():
    X = _digits()
    model = PCA(3).fit(X)
    before = model.components_.copy()
    with pytest.raises(TypeError, match="full"):
        model.set_params(svd_solver="full").fit(X)
    assert_allclose(model.components_, before)


def test_unsorted_indices_are_read_as_the_sorted_matrix():
    X = _digits()
    shuffled = X.copy()
    for row in range(shuffled.shape[0]):  # reverse each row's entries
        start, end = shuffled.indptr[row], shuffled.indptr[row + 1]
        shuffled.indices[start:end] = shuffled.indices[start:end][::-1].copy()
        shuffled.data[start:end] = shuffled.data[start:end][::-1].copy()
    shuffled.has_sorted_indices = False
    indices = shuffled.indices.copy()
    assert_allclose(PCA(4).fit(shuffled).components_, PCA(4).fit(X).components_, atol=1e-12)
    np.testing.assert_array_equal(shuffled.indices, indices)  # the caller's matrix untouched


def test_dask_blocks_of_sparse_rows_give_the_in_memory_model():
    dask = pytest.importorskip("dask")
    import dask.array as da

    from tessark.dask import PCA as DaskPCA

    X = _digits()
    blocks = da.from_array(X, chunks=(400, -1), asarray=False)
    with dask.config.set(scheduler="sync"):
        model = DaskPCA(5).fit(blocks)
        projected = model.transform(blocks).compute()
        bad = X.copy()
        bad.data[7] = np.nan
        with pytest.raises(ValueError, match="NaN"):
            DaskPCA(5).fit(da.from_array(bad, chunks=(400, -1), asarray=False))
    reference = PCA(5, svd_solver="covariance_eigh").fit(X)
    assert_allclose(model.components_, reference.components_, atol=1e-12)
    assert_allclose(model.explained_variance_, reference.explained_variance_, rtol=1e-12)
    assert_allclose(projected, reference.transform(X), atol=1e-10)
