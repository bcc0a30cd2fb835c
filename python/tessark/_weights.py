"""Sample and class weights as every estimator of the package reads them: checked once,
in scikit-learn's terms, and handed to the native fits as one float64 weight per sample."""
from __future__ import annotations

import numbers
from typing import Optional

import numpy as np


def check_sample_weight(sample_weight, n_samples: int) -> Optional[np.ndarray]:
    """``sample_weight`` as a C-contiguous float64 array of ``n_samples`` weights, or None
    when it is None.

    A number stands for that weight on every sample. Raises ValueError when the weights
    are not one per sample, not finite, negative, or all zero: a fit on them would have
    no meaning."""
    if sample_weight is None:
        return None
    if isinstance(sample_weight, numbers.Number):
        weights = np.full(n_samples, sample_weight, dtype=np.float64)
    else:
        original = np.asarray(sample_weight)
        if original.dtype.kind not in "biuf":
            raise ValueError(
                f"sample_weight must hold numbers, got an array of dtype {original.dtype}"
            )
        weights = np.ascontiguousarray(original, dtype=np.float64)
        if weights.ndim != 1:
            raise ValueError(
                f"Sample weights must be 1D array or scalar, got an array of shape "
                f"{weights.shape}"
            )
        if weights.shape[0] != n_samples:
            raise ValueError(
                f"sample_weight.shape == {weights.shape}, expected ({n_samples},)!"
            )
    if not np.isfinite(weights).all():
        raise ValueError("Input sample_weight contains NaN or infinity.")
    if (weights < 0).any():
        raise ValueError("Negative values in data passed to sample_weight")
    if n_samples and not weights.any():
        raise ValueError("Sample weights must contain at least one non-zero number.")
    return weights


def class_weights(class_weight, classes: np.ndarray, y_indices: np.ndarray,
                  sample_weight: Optional[np.ndarray] = None) -> np.ndarray:
    """One weight per class (in the order of ``classes``) for ``class_weight``: None (all
    ones), a dict from label to weight (labels it leaves out weigh one), or ``'balanced'``,
    n_samples / (n_classes * count of the class), with the counts and n_samples summed
    over ``sample_weight`` when it is given. ``y_indices`` is each sample's index into
    ``classes``."""
    n_classes = len(classes)
    if class_weight is None:
        return np.ones(n_classes)
    if isinstance(class_weight, str):
        if class_weight != "balanced":
            raise ValueError(
                f"class_weight must be 'balanced', a dict or None, got {class_weight!r}"
            )
        counts = np.bincount(y_indices, weights=sample_weight, minlength=n_classes)
        total = counts.sum()
        with np.errstate(divide="ignore"):
            weights = total / (n_classes * counts.astype(np.float64))
        # A class no sample (or only zero weights) carries gets no weight to give.
        return np.where(counts > 0, weights, 0.0)
    if not isinstance(class_weight, dict):
        raise ValueError(
            f"class_weight must be 'balanced', a dict or None, got {type(class_weight)!r}"
        )
    weights = np.ones(n_classes)
    listed = np.zeros(n_classes, dtype=bool)
    for label, weight in class_weight.items():
        found = np.flatnonzero(classes == label) if n_classes else []
        if len(found):
            weights[found[0]] = float(weight)
            listed[found[0]] = True
    # Labels the training data lacks are fine beside a weight for every class, but beside
    # an unlisted class they are most likely the user's misspelling of it.
    if len(class_weight) > listed.sum() and not listed.all():
        raise ValueError(
            f"The classes, {classes[~listed].tolist()}, are not in class_weight"
        )
    if not np.isfinite(weights).all() or (weights < 0).any():
        raise ValueError("class_weight values must be finite and not negative")
    return weights


def per_sample_weights(sample_weight: Optional[np.ndarray], class_weight,
                       classes: np.ndarray, y_indices: np.ndarray) -> Optional[np.ndarray]:
    """Each sample's weight with its class's weight multiplied in: None when there are
    neither sample weights nor class weights. ``sample_weight`` is already checked."""
    if class_weight is None:
        return sample_weight
    per_class = class_weights(class_weight, classes, y_indices, sample_weight)
    weights = per_class[y_indices]
    if sample_weight is not None:
        weights = weights * sample_weight
    return np.ascontiguousarray(weights, dtype=np.float64)


__all__ = ["check_sample_weight", "class_weights", "per_sample_weights"]
