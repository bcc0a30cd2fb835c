"""What every estimator of the package shares: input validation, seeds, label encoding,
keeping the previous model when a fit fails, and pickling through the native state."""
from __future__ import annotations

import contextlib
import inspect
import numbers
import os
from typing import Any, Dict, Iterator, List, Optional, Tuple

import numpy as np
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_array

try:  # scikit-learn >= 1.6
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # pragma: no cover - older scikit-learn keeps it as a method

    def _validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)


from . import _package_module as package_module
from ._publishing import publish_through

#: Version of the dictionary that ``__getstate__`` writes. Raise it whenever the layout
#: changes, and keep reading the older layouts.
STATE_FORMAT = 1
_FORMAT_KEY = "_tessark_state_format"
_NATIVE_KEY = "_tessark_native_state"

# The native settings are 32-bit integers; "no limit" is the largest of them.
INT32_MAX = np.iinfo(np.int32).max


# scikit-learn 1.6 renamed the switch of the finite check.
_FINITE_SWITCH = (
    "ensure_all_finite"
    if "ensure_all_finite" in inspect.signature(check_array).parameters
    else "force_all_finite"
)


def validate_data(
    estimator, X, y="no_validation", *, reset: bool = True, check_finite: bool = True, **kwargs
):
    """scikit-learn's validation for float64 input: dense, finite, two-dimensional.

    With ``reset`` it records ``n_features_in_`` (and ``feature_names_in_`` for a
    DataFrame); without, it checks X against them. ``check_finite=False`` leaves X's
    values unscanned, for native fits that refuse NaN and infinity themselves (with a
    ValueError naming them): scanning a large X twice costs a pass over memory;
    ``check_finite="allow-nan"`` refuses infinity and lets NaN through."""
    kwargs.setdefault("dtype", np.float64)
    if check_finite is not True:  # False, or "allow-nan" to refuse infinity alone
        kwargs[_FINITE_SWITCH] = check_finite
    validated = _validate_data(estimator, X, y, reset=reset, **kwargs)
    if kwargs.get("y_numeric"):
        # scikit-learn converts only object targets; strings would reach the native fit.
        X, y = validated
        validated = X, np.asarray(y, dtype=np.float64)
    return validated


def native_seed(random_state) -> int:
    """A native seed (0 .. 2**31 - 2) drawn from ``random_state``, or -1 for None, which
    leaves the native code drawing from the system's random device."""
    if random_state is None:
        return -1
    return int(check_random_state(random_state).randint(INT32_MAX))


def unlimited(value: Optional[int]) -> int:
    """A count setting where None means no limit, as the native 32-bit integer: None and
    anything larger become the largest one."""
    return INT32_MAX if value is None else int(min(value, INT32_MAX))


def native_count(minimum: int) -> Interval:
    """The constraint of an integer setting the native code holds in 32 bits: ``minimum``
    up to 2**31 - 1, so a larger one is refused with a message naming the setting."""
    return Interval(numbers.Integral, minimum, INT32_MAX, closed="both")


def encode_labels(y) -> Tuple[np.ndarray, np.ndarray]:
    """``classes_`` (sorted distinct labels) and each sample's index into it."""
    if isinstance(y, np.ndarray) and y.ndim == 1 and y.dtype.kind in "biu" and y.size:
        counted = _encode_small_integers(y)
        if counted is not None:
            return counted
    check_classification_targets(y)
    classes, indices = np.unique(y, return_inverse=True)
    return classes, indices.reshape(-1)


def _encode_small_integers(y: np.ndarray) -> Optional[Tuple[np.ndarray, np.ndarray]]:
    """What ``np.unique(y, return_inverse=True)`` gives for integer (or boolean) labels,
    found by counting in one pass instead of sorting. Integer labels are always valid
    classification targets; None when their range is too wide to count, or when so many
    distinct values could mean a regression target, which scikit-learn's check warns of."""
    lowest, highest = int(y.min()), int(y.max())
    bounds = np.iinfo(np.intp)
    if lowest < bounds.min or highest > bounds.max or highest - lowest > 2 * y.size + 1024:
        return None
    shifted = y.astype(np.intp) - np.intp(lowest)
    present = np.bincount(shifted) > 0
    classes = (np.flatnonzero(present) + lowest).astype(y.dtype)
    if 2 * len(classes) > y.size:
        return None
    if len(classes) == len(present):  # every value in the range occurs
        return classes, shifted
    return classes, (np.cumsum(present) - 1)[shifted]


def require_two_classes(classes: np.ndarray) -> None:
    """Raises ValueError, in scikit-learn's words, when the training labels hold a single
    class."""
    if len(classes) < 2:
        raise ValueError(
            "This estimator needs samples of at least 2 classes in the data, but the "
            f"data contain only one class: {classes[0]!r}"
        )


def physical_memory() -> float:
    """The machine's physical memory in bytes (infinity where the system does not say)."""
    try:
        return float(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE"))
    except (AttributeError, OSError, ValueError):  # pragma: no cover - not on Linux
        return float("inf")


def require_class_scores_fit(n_samples: int, n_classes: int) -> None:
    """Raises ValueError when one score per sample and class (what a classifier with one
    model per class computes to predict its training data) cannot fit in memory. With as
    many classes as samples that is quadratic: a million distinct labels would otherwise
    start a million fits."""
    needed = 8.0 * n_samples * n_classes
    available = physical_memory()
    if needed > available:
        raise ValueError(
            f"{n_classes} classes in {n_samples} samples: one score per sample and class "
            f"needs {needed / 2**30:.0f} GiB, more than this machine's memory "
            f"({available / 2**30:.0f} GiB). Are the labels a regression target?"
        )


@contextlib.contextmanager
def keep_model_on_failure(estimator) -> Iterator[None]:
    """Runs a fit; if it raises (a bad input, KeyboardInterrupt, ...), the estimator gets
    back every attribute it had before, so the previous model stays whole."""
    saved = dict(estimator.__dict__)
    try:
        yield
    except BaseException:
        estimator.__dict__.clear()
        estimator.__dict__.update(saved)
        raise



class LogProbaMixin:
    """``predict_log_proba`` from ``predict_proba``, for the package's classifiers."""

    def predict_log_proba(self, X):
        """Logarithm of :meth:`predict_proba`.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        log_proba : ndarray of shape (n_samples, n_classes), or a list of such arrays
            Columns follow ``classes_``; a class of probability 0 gets ``-inf``. A model
            of several outputs gives one array per output, as ``predict_proba`` does.
        """
        proba = self.predict_proba(X)
        with np.errstate(divide="ignore"):
            if isinstance(proba, list):
                return [np.log(p) for p in proba]
            return np.log(proba)

class NativeStateMixin:
    """Pickling for estimators that keep native models in ``self._native``.

    ``_native`` is one native model or a list of them (one-vs-rest). The pickled state
    is a plain dictionary: the parameters, the fitted attributes, the native models'
    exported states and a format number; never raw memory."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        publish_through(cls)

    def _new_native_for_state(self):  # pragma: no cover - every estimator defines it
        """An unfitted native model of the right class, ready for ``set_state``."""
        raise NotImplementedError

    def __getstate__(self) -> Dict[str, Any]:
        state = dict(super().__getstate__())
        native = state.pop("_native", None)
        state[_FORMAT_KEY] = STATE_FORMAT
        if native is not None:
            if isinstance(native, list):
                state[_NATIVE_KEY] = [_export(model) for model in native]
            else:
                state[_NATIVE_KEY] = _export(native)
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        state = dict(state)
        fmt = state.pop(_FORMAT_KEY, None)
        if not isinstance(fmt, int) or fmt < 1:
            raise ValueError(f"{type(self).__name__}: the pickled state has no valid format number")
        if fmt > STATE_FORMAT:
            raise ValueError(
                f"{type(self).__name__} was saved by a newer tessark (state format {fmt}); "
                f"this version reads formats up to {STATE_FORMAT}: upgrade tessark to load it"
            )
        native_state = state.pop(_NATIVE_KEY, None)
        if not _holds_fitted_models(native_state):
            # Learned attributes without the native models they describe cannot predict:
            # the estimator loads unfitted, so using it raises NotFittedError.
            state = {k: v for k, v in state.items() if not _is_learned(k)}
            native_state = None
        super().__setstate__(state)
        if native_state is None:
            return
        if isinstance(native_state, list):
            self._native = [self._import(s) for s in native_state]
        else:
            self._native = self._import(native_state)

    def _import(self, native_state: Dict[str, Any]):
        model = self._new_native_for_state()
        model.set_state(native_state)
        return model


def _is_learned(name: str) -> bool:
    """A fitted attribute, by scikit-learn's convention (``coef_``, not ``__dict__``)."""
    return name.endswith("_") and not name.startswith("__")


def _holds_fitted_models(native_state) -> bool:
    """Whether a pickled native state holds fitted models: one state or a non-empty list
    of them, none of which says it is unfitted."""
    states = native_state if isinstance(native_state, list) else [native_state]
    return bool(states) and all(
        isinstance(s, dict) and s.get("fitted", True) is not False for s in states
    )


def _export(model) -> Dict[str, Any]:
    return model.get_state()


def native_enum(enum_type, name: str):
    """The member ``name`` of a native enumeration (for example ``"LBFGS"``)."""
    return enum_type.__members__[name]


def seed_native(model, random_state) -> None:
    """Seeds a native model's random draws (k-means++ seeding, bootstraps, feature
    subsets); None keeps them drawn from the system's random device."""
    seed = native_seed(random_state)
    if seed >= 0:
        model.set_random_seed(seed)


def linear_native(native, weights, bias):
    """``native``, a native linear model, set to predict ``X @ weights + bias``: the one
    place that knows the layout of the native linear models' state."""
    native.set_state({"fitted": True, "weights": np.asarray(weights, dtype=np.float64),
                      "bias": float(bias)})
    return native


def stack_columns(columns: List[np.ndarray]) -> np.ndarray:
    """The 1-D arrays as the columns of one 2-D array; (0, 0) for no columns."""
    return np.column_stack(columns) if columns else np.empty((0, 0))


__all__ = [
    "INT32_MAX",
    "NativeStateMixin",
    "package_module",
    "encode_labels",
    "keep_model_on_failure",
    "linear_native",
    "native_count",
    "native_enum",
    "native_seed",
    "require_class_scores_fit",
    "require_two_classes",
    "seed_native",
    "unlimited",
    "validate_data",
]
