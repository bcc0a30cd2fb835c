"""Row blocks of dask collections: conversion of the inputs, one task per block, results
gathered in block order, and lazy block-by-block application of a fitted model.

Everything here runs on whatever scheduler dask is set to use; with a
``distributed.Client`` active, that is the cluster. Summaries are only ever combined after
every block's task has finished, so a fit never sees part of the data."""
from __future__ import annotations

import pickle
import threading
import uuid
from typing import Any, Callable, List, Optional, Sequence, Tuple

import numpy as np

try:
    import dask
    import dask.array as da
    from dask.base import is_dask_collection
except ImportError as error:  # pragma: no cover - exercised only without the extra
    raise ImportError(
        "tessark.dask needs dask: install it with `pip install tessark-core[dask]`"
    ) from error


def is_dask(data) -> bool:
    """True for a dask array, DataFrame or Series."""
    return is_dask_collection(data)


def _as_array(data, name: str):
    if isinstance(data, da.Array):
        return data
    if hasattr(data, "to_dask_array"):  # a dask DataFrame or Series
        return data.to_dask_array(lengths=True)
    if is_dask_collection(data):
        raise TypeError(f"{name} must be a dask array, DataFrame or Series, got {type(data)!r}")
    return da.from_array(np.asarray(data), chunks=-1)


def feature_names(X) -> Optional[np.ndarray]:
    """The column names of a dask DataFrame when they are all strings, as scikit-learn
    records them."""
    columns = getattr(X, "columns", None)
    if columns is None or not all(isinstance(c, str) for c in columns):
        return None
    return np.asarray(list(columns), dtype=object)


def _refuse_complex(array) -> None:
    # Converting to float64 would drop the imaginary part without a word; in-memory input
    # is refused with the same message.
    if array.dtype.kind == "c":
        raise ValueError("Complex data not supported")


def row_blocks(X, y=None, multi_output: bool = False) -> Tuple[Any, Any]:
    """X as a 2-D float64 (or float32, kept for the blocks' own validation to read or
    widen) dask array split by rows only (every block holds all the columns), and y as a 1-D dask array split at the same rows; with ``multi_output``, a
    2-D y of several columns stays 2-D, its blocks holding all the columns."""
    X = _as_array(X, "X")
    if X.ndim != 2:
        raise ValueError(f"Expected a 2D array, got an array of {X.ndim} dimension(s) instead.")
    _refuse_complex(X)
    if any(np.isnan(c) for c in X.chunks[0]):
        X = X.compute_chunk_sizes()
    if X.dtype not in (np.float64, np.float32):
        X = X.astype(np.float64)
    if len(X.chunks[1]) != 1:
        X = X.rechunk({1: -1})
    if y is None:
        return X, None
    y = _as_array(y, "y")
    if y.ndim == 2 and y.shape[1] == 1 and not multi_output:
        y = y[:, 0]
    if not (y.ndim == 1 or (multi_output and y.ndim == 2)):
        raise ValueError(f"y must be one-dimensional, got an array of shape {y.shape}")
    if y.ndim == 2 and len(y.chunks[1]) != 1:
        y = y.rechunk({1: -1})
    _refuse_complex(y)
    if any(np.isnan(c) for c in y.chunks[0]):
        y = y.compute_chunk_sizes()
    if y.shape[0] != X.shape[0]:
        raise ValueError(
            "Found input variables with inconsistent numbers of samples: "
            f"[{X.shape[0]}, {y.shape[0]}]"
        )
    if y.chunks[0] != X.chunks[0]:
        y = y.rechunk({0: X.chunks[0]})
    return X, y


def weight_blocks(sample_weight, X) -> Any:
    """``sample_weight`` as a 1-D float64 dask array split at X's rows (X from
    ``row_blocks``), or None when it is None. A number stands for that weight on every
    sample. The values are checked where the blocks are read: finite and not negative
    by ``check_weight_block`` in each block's task, not all zero once the blocks' totals
    are in."""
    if sample_weight is None:
        return None
    if np.isscalar(sample_weight):
        return da.full(X.shape[0], float(sample_weight), chunks=(X.chunks[0],))
    weights = _as_array(sample_weight, "sample_weight")
    if weights.ndim != 1:
        raise ValueError(
            f"Sample weights must be 1D array or scalar, got an array of shape {weights.shape}"
        )
    _refuse_complex(weights)
    if any(np.isnan(c) for c in weights.chunks[0]):
        weights = weights.compute_chunk_sizes()
    if weights.shape[0] != X.shape[0]:
        raise ValueError(f"sample_weight.shape == {weights.shape}, expected ({X.shape[0]},)!")
    if weights.dtype != np.float64:
        weights = weights.astype(np.float64)
    if weights.chunks[0] != X.chunks[0]:
        weights = weights.rechunk({0: X.chunks[0]})
    return weights


def check_weight_block(block) -> np.ndarray:
    """One block of sample weights as a contiguous float64 array, refused with the
    in-memory estimators' messages when a weight is not finite or negative."""
    block = np.ascontiguousarray(block, dtype=np.float64)
    if not np.isfinite(block).all():
        raise ValueError("Input sample_weight contains NaN or infinity.")
    if (block < 0).any():
        raise ValueError("Negative values in data passed to sample_weight")
    return block


def blocks(X) -> List[Any]:
    """The row blocks of a row-split array, as delayed values in row order."""
    return list(X.to_delayed().ravel())


def run_per_block(function: Callable, *arrays, extra: Sequence = ()) -> List[Any]:
    """function(block of each array..., *extra) for every row block, computed on the
    active scheduler; the results come back in block order, whichever order the tasks
    ran in. Raises whatever a block's task raised; nothing is returned unless every
    block's task succeeded."""
    per_array = [blocks(a) for a in arrays]
    call = dask.delayed(function, pure=False)
    tasks = [call(*parts, *extra) for parts in zip(*per_array)]
    return list(dask.compute(*tasks))


def shared(value) -> Any:
    """A value every block's task uses, put into the task graph once (one key), so it is
    sent to each worker once rather than with every task."""
    return dask.delayed(value, name=f"tessark-shared-{uuid.uuid4().hex}")


class ShippedModel:
    """A model as it travels to the workers: its pickled bytes, and on each worker one
    unpickled copy per thread that uses it.

    The worker that holds a graph value sends it to any other worker that asks, at any
    moment, from its event loop. A live model cannot be pickled while one of its native
    calls runs, and the failed transfer would leave the asking tasks waiting forever; nor
    can two threads run native calls on one model at once. Bytes can always be sent, and
    no two threads share a copy. The copies go when the worker drops the value."""

    def __init__(self, model=None, *, pickled: Optional[bytes] = None):
        if pickled is None:
            pickled = pickle.dumps(model, protocol=pickle.HIGHEST_PROTOCOL)
        self._pickled = pickled
        self._copies: dict = {}

    def __reduce__(self):
        return _shipped_from_bytes, (self._pickled,)

    def model(self):
        """The calling thread's own copy of the model."""
        thread = threading.get_ident()
        copy = self._copies.get(thread)
        if copy is None:
            copy = self._copies[thread] = pickle.loads(self._pickled)
        return copy


def _shipped_from_bytes(pickled: bytes) -> ShippedModel:
    return ShippedModel(pickled=pickled)


def shipped_model(model) -> Any:
    """The model for every block's task, put into the graph once as a ``ShippedModel``."""
    return shared(ShippedModel(model))


def map_rows(model, method: str, X, tail: Tuple[int, ...], dtype) -> Any:
    """Lazy model.method(block) over the row blocks of X: a dask array of shape
    (n_samples,) + tail. The model is shipped to the workers once."""
    X, _ = row_blocks(X)
    return map_blocks(model, method, blocks(X), X.chunks[0], tail, dtype)


def map_blocks(model, method: str, parts: Sequence, rows: Sequence[int],
               tail: Tuple[int, ...], dtype) -> Any:
    """Lazy model.method(part) over delayed row blocks of the given row counts, joined
    into one dask array of shape (sum(rows),) + tail."""
    model = shipped_model(model)
    apply = dask.delayed(_apply, pure=True)
    arrays = [
        da.from_delayed(apply(model, method, part, tail, dtype), shape=(count,) + tail,
                        dtype=dtype)
        for part, count in zip(parts, rows)
    ]
    if not arrays:
        return da.empty((0,) + tail, dtype=dtype)
    return da.concatenate(arrays, axis=0)


def _apply(shipped, method, block, tail, dtype):
    if np.shape(block)[0] == 0:
        return np.empty((0,) + tail, dtype=dtype)
    return getattr(shipped.model(), method)(block)


def check_block(block: np.ndarray, n_features: int) -> None:
    """A block whose feature count differs from the first block's is refused with
    scikit-learn's wording."""
    shape = getattr(block, "shape", np.shape(block))  # a scipy.sparse block has its own
    if len(shape) != 2 or shape[1] != n_features:
        got = shape[1] if len(shape) == 2 else len(shape)
        raise ValueError(
            f"X has {got} features, but the other partitions have {n_features} features: "
            "every partition must hold the same columns"
        )


__all__ = [
    "ShippedModel",
    "blocks",
    "check_block",
    "check_weight_block",
    "feature_names",
    "is_dask",
    "map_blocks",
    "map_rows",
    "row_blocks",
    "run_per_block",
    "shared",
    "shipped_model",
    "weight_blocks",
]
