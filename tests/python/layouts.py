"""The same matrix in the memory layouts a caller can hand in: the estimators read each in
place (or gather it) and must learn the same model from all of them."""
import numpy as np


def _reversed(X):
    # Negative strides on both axes, same values.
    return np.ascontiguousarray(X[::-1, ::-1])[::-1, ::-1]


def _every_other_column(X):
    # Neither rows nor columns contiguous.
    return np.repeat(X, 2, axis=1)[:, ::2]


def _every_other_row_of_fortran(X):
    return np.asfortranarray(np.repeat(X, 2, axis=0))[::2]


LAYOUTS = {
    "C": np.ascontiguousarray,
    "F": np.asfortranarray,
    "negative strides": _reversed,
    "strided columns": _every_other_column,
    "strided rows": _every_other_row_of_fortran,
}
