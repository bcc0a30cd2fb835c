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


def many_chunk_regression():
    """A regression problem with enough rows that the normal equations are summed over many
    chunks: features of unequal scale away from zero, a linear target with noise."""
    rng = np.random.default_rng(3)
    X = rng.normal(size=(40_000, 12)) * np.linspace(0.5, 20.0, 12) + 3.0
    return X, X @ rng.normal(size=12) - 2.0 + rng.normal(size=len(X))
