"""Several outputs of a classification tree grown natively as one: the layout of the
stacked rows and classes, and the way back to each output's terms."""
from __future__ import annotations

import numpy as np


def impurity_scale(criterion: str, outputs: int) -> float:
    """How much smaller an impurity difference is on the stacked rows of ``outputs``
    outputs (see :class:`OutputLayout`) than the same difference of the outputs' mean
    impurity: Gini's by the factor ``outputs``, entropy's not at all."""
    return float(outputs) if outputs > 1 and criterion == "gini" else 1.0


def has_several_outputs(y) -> bool:
    """True for a y of two dimensions with more than one column: an array-like with a
    shape, or a list of rows. Read without NumPy's functions, which some array-likes
    refuse."""
    shape = getattr(y, "shape", None)
    if shape is not None:
        return len(shape) == 2 and shape[1] > 1
    if isinstance(y, (list, tuple)) and len(y) > 0:
        first = y[0]
        return isinstance(first, (list, tuple, np.ndarray)) and len(first) > 1
    return False


class OutputLayout:
    """Several outputs grown natively as one classification: the rows of X are stacked
    once per output, and copy j of a row is labelled with its class of output j moved past
    the classes of outputs 0 .. j-1. Every split sends all copies of a row the same way, so
    each node's class counts are the outputs' counts side by side, and the impurity of those
    counts differs from the mean of the outputs' impurities by a constant and a positive
    factor: the splits and leaves are those of the mean of the outputs' impurities.

    Parameters
    ----------
    classes : list of ndarray
        The classes of each output.
    criterion : str
        The estimator's criterion.
    """

    def __init__(self, classes, criterion):
        self.sizes = [len(c) for c in classes]
        self.offsets = np.concatenate([[0], np.cumsum(self.sizes)]).astype(np.intp)
        self.outputs = len(classes)
        self.criterion = criterion

    def stacked_targets(self, indices):
        """Labels of the stacked rows: output j's class indices moved past the earlier
        outputs' classes, copy after copy."""
        moved = indices + self.offsets[:-1][np.newaxis, :]
        return moved.T.reshape(-1).astype(np.float64)

    def split_fractions(self, stacked):
        """Each output's class fractions from fractions over the stacked classes: a list of
        k arrays (n, classes of output j), each row summing to 1 (0 where nothing was
        counted)."""
        stacked = np.asarray(stacked, dtype=np.float64)
        total = self.offsets[-1]
        if stacked.shape[1] < total:  # classes above the largest one a model saw
            stacked = np.hstack([stacked, np.zeros((stacked.shape[0], total - stacked.shape[1]))])
        parts = []
        for j in range(self.outputs):
            part = stacked[:, self.offsets[j]:self.offsets[j + 1]]
            sums = part.sum(axis=1, keepdims=True)
            parts.append(np.divide(part, sums, out=np.zeros_like(part), where=sums > 0))
        return parts

    def mean_impurity(self, stacked):
        """The mean of the outputs' impurities, from the impurity of the stacked counts."""
        k = self.outputs
        stacked = np.asarray(stacked, dtype=np.float64)
        if self.criterion == "gini":
            return k * (stacked - (1.0 - 1.0 / k))
        return stacked - np.log(k)

    def node_arrays(self, arrays):
        """A native tree's node arrays in scikit-learn's terms of several outputs."""
        arrays = dict(arrays)
        k = self.outputs
        per_output = self.split_fractions(np.asarray(arrays["value"])[:, 0, :])
        value = np.zeros((len(per_output[0]), k, max(self.sizes)))
        for j, part in enumerate(per_output):
            value[:, j, :part.shape[1]] = part
        arrays["value"] = value
        arrays["impurity"] = np.maximum(self.mean_impurity(arrays["impurity"]), 0.0)
        arrays["n_node_samples"] = np.asarray(arrays["n_node_samples"]) // k
        arrays["weighted_n_node_samples"] = np.asarray(arrays["weighted_n_node_samples"]) / k
        return arrays
