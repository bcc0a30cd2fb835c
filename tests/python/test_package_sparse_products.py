"""The package's products of scipy.sparse matrices with dense ones: read in place in
every compressed format, index width and value type, equal to SciPy's products, and a
broken structure refused before any entry is read."""
import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_allclose
from sklearn.datasets import load_digits

from tessark import _package_module as package_module


def _digits(fmt, dtype, wide):
    X, _ = load_digits(return_X_y=True)
    X = np.where(X > 8, X, 0.0)  # about a third of the entries stored
    matrix = sp.csr_matrix(X.astype(dtype)).asformat(fmt)
    if wide:
        matrix.indices = matrix.indices.astype(np.int64)
        matrix.indptr = matrix.indptr.astype(np.int64)
    return matrix


@pytest.mark.parametrize("fmt", ["csr", "csc"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("wide", [False, True])
def test_products_match_scipy(fmt, dtype, wide):
    X = _digits(fmt, dtype, wide)
    rng = np.random.default_rng(0)
    B = rng.normal(size=(X.shape[1], 3))
    A = rng.normal(size=(X.shape[0], 4))
    dense = X.toarray().astype(np.float64)
    assert_allclose(package_module.sparse_times(X, B), dense @ B, rtol=1e-12, atol=1e-10)
    assert_allclose(package_module.sparse_transpose_times(X, A), dense.T @ A, rtol=1e-12,
                    atol=1e-10)


def test_sparse_arrays_are_read_like_matrices():
    X = _digits("csr", np.float64, False)
    B = np.ones((X.shape[1], 1))
    assert_allclose(package_module.sparse_times(sp.csr_array(X), B), X @ B)


def _broken(kind):
    X = _digits("csr", np.float64, False)
    if kind == "index past the columns":
        X.indices[5] = X.shape[1] + 3
    elif kind == "negative index":
        X.indices[5] = -1
    elif kind == "unsorted row":
        start = X.indptr[10]
        X.indices[start], X.indices[start + 1] = X.indices[start + 1], X.indices[start]
    elif kind == "indptr past the data":
        X.indptr[-1] += 10
    elif kind == "falling indptr":
        X.indptr[3] = X.indptr[4] + 1
    return X


@pytest.mark.parametrize("kind", ["index past the columns", "negative index", "unsorted row",
                                  "indptr past the data", "falling indptr"])
def test_a_broken_structure_is_refused(kind):
    X = _broken(kind)
    with pytest.raises(ValueError, match="structure is broken"):
        package_module.sparse_times(X, np.ones((X.shape[1], 1)))


@pytest.mark.parametrize("make, message", [
    (lambda: sp.coo_matrix(np.eye(3)), "csr or csc"),
    (lambda: sp.csr_matrix(np.eye(3, dtype=np.int64)), "float64"),
    (lambda: np.eye(3), "scipy.sparse"),
])
def test_other_inputs_are_refused(make, message):
    with pytest.raises(ValueError, match=message):
        package_module.sparse_times(make(), np.ones((3, 1)))


def test_operand_rows_must_match():
    X = _digits("csc", np.float64, False)
    with pytest.raises(ValueError, match="rows"):
        package_module.sparse_times(X, np.ones((X.shape[1] + 1, 2)))
