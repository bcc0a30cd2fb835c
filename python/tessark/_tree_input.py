"""X as the trees' native calls read it: dense float64 or float32 as it lies, or a sparse
matrix in compressed rows or columns. Fits hand X over whole; routing reads float64 rows,
so float32 and sparse X are routed in blocks of rows made dense in turn (a fixed working
set, never a float64 copy of all of X)."""
from __future__ import annotations

import numpy as np
import scipy.sparse as sp

from ._sparse import COMPRESSED, canonical, is_sparse

#: Values in one block of rows made dense for routing.
_BLOCK_VALUES = 1 << 20

#: The input the trees accept, as keywords of scikit-learn's validation.
ACCEPTED = dict(accept_sparse=COMPRESSED, dtype=[np.float64, np.float32])


def tree_input(X):
    """Validated X ready for the native calls: sparse X with its indices sorted and
    distinct (a copy only when they are not), dense X as it is."""
    return canonical(X) if is_sparse(X) else X


def stacked_rows(X, copies: int):
    """``copies`` copies of X's rows one after another, sparse when X is."""
    if is_sparse(X):
        return canonical(sp.vstack([X] * copies, format=X.format))
    return np.vstack([X] * copies)


def _read_in_place(X) -> bool:
    return not is_sparse(X) and X.dtype == np.float64


def _dense_blocks(X):
    """X's rows in consecutive float64 blocks of about _BLOCK_VALUES values."""
    if is_sparse(X) and X.format != "csr":
        X = X.tocsr()  # rows sliced from compressed rows cost their own entries only
    n, m = X.shape
    step = max(256, _BLOCK_VALUES // max(m, 1))
    for first in range(0, n, step):
        block = X[first:first + step]
        yield block.toarray() if is_sparse(block) else np.asarray(block, dtype=np.float64)


def by_row_blocks(X, method):
    """``method(X)`` for a native routing call whose result holds one row (or one run of
    values) per sample, sample after sample; float32 and sparse X block by block."""
    if _read_in_place(X):
        return method(X)
    return np.concatenate([np.asarray(method(block)) for block in _dense_blocks(X)], axis=0)


def paths_by_row_blocks(X, method):
    """``method(X)`` for a native decision path, (indptr, indices, ...), joined block by
    block for float32 and sparse X (what follows indices is the same for every block)."""
    if _read_in_place(X):
        return method(X)
    indptr, indices, rest, offset = [np.zeros(1, dtype=np.int64)], [], (), 0
    for block in _dense_blocks(X):
        result = method(block)
        pointers = np.asarray(result[0], dtype=np.int64)
        indptr.append(pointers[1:] + offset)
        offset += int(pointers[-1])
        indices.append(np.asarray(result[1], dtype=np.int64))
        rest = tuple(result[2:])
    return (np.concatenate(indptr), np.concatenate(indices)) + rest


__all__ = ["ACCEPTED", "by_row_blocks", "paths_by_row_blocks", "stacked_rows", "tree_input"]
