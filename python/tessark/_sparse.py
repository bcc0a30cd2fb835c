"""Sparse input as the native code reads it: scipy.sparse matrices and arrays in
compressed rows or columns, each row's (or column's) indices sorted and distinct."""
from __future__ import annotations

import scipy.sparse as sp

#: The formats the native code reads in place; others are converted by the validation.
COMPRESSED = ("csr", "csc")


def is_sparse(X) -> bool:
    """True for a scipy.sparse matrix or array."""
    return sp.issparse(X)


def canonical(X):
    """X itself when its indices are sorted and distinct, else a copy that sums its
    duplicate entries and sorts them (the caller's matrix is never reordered in place)."""
    if X.has_canonical_format:
        return X
    X = X.copy()
    X.sum_duplicates()
    return X


__all__ = ["COMPRESSED", "canonical", "is_sparse"]
