"""One fitted model, many threads: a fit works on a private copy of the estimator and
publishes the result in one step; reading methods work on the model as published when
they start.

A fit runs on a shallow copy of the estimator (its own attribute dictionary, sharing the
values) and, when it succeeds, replaces the estimator's dictionary with the copy's in one
assignment. A reading method (``predict``, ``transform``, ...) runs on a view whose
dictionary is the one published when it was called. Published dictionaries are never
changed in place by a fit, so a prediction running beside a refit sees the old model or
the new one, whole, never a mix of both. A failed fit publishes nothing: the previous
model stays as it was. Two fits of one estimator at once are refused."""
from __future__ import annotations

import functools
import inspect
import threading
from typing import Callable, Set

from sklearn.utils._available_if import _AvailableIfDescriptor

#: Methods that learn: they run on a copy and publish it.
FITTING_METHODS = ("fit", "fit_transform", "fit_predict")
#: Methods that only read the fitted model.
READING_METHODS = (
    "predict",
    "predict_proba",
    "predict_log_proba",
    "decision_function",
    "transform",
    "inverse_transform",
    "score",
    "score_samples",
    "apply",
    "decision_path",
)

_fitting: Set[int] = set()
_fitting_lock = threading.Lock()


def _view(estimator, attributes: dict):
    """An estimator of the same class whose attribute dictionary is ``attributes``."""
    view = object.__new__(type(estimator))
    view.__dict__ = attributes
    return view


def fits_aside(method: Callable) -> Callable:
    """Runs a fitting method on a private copy of the estimator and publishes the copy's
    attributes in one step when it returns."""

    @functools.wraps(method)
    def fit_and_publish(self, *args, **kwargs):
        key = id(self)
        with _fitting_lock:
            if key in _fitting:
                raise RuntimeError(
                    f"{type(self).__name__}.{method.__name__}: another thread is fitting "
                    "this estimator; fits of one estimator cannot overlap"
                )
            _fitting.add(key)
        try:
            work = _view(self, dict(self.__dict__))
            result = method(work, *args, **kwargs)
            self.__dict__ = work.__dict__
        finally:
            with _fitting_lock:
                _fitting.discard(key)
        return self if result is work else result

    fit_and_publish._tessark_published = True
    return fit_and_publish


def reads_published(method: Callable) -> Callable:
    """Runs a reading method on the model published when it is called."""

    @functools.wraps(method)
    def read_published(self, *args, **kwargs):
        return method(_view(self, self.__dict__), *args, **kwargs)

    read_published._tessark_published = True
    return read_published


def publish_through(cls) -> None:
    """Wraps the fitting and reading methods ``cls`` has (its own or inherited), unless
    already wrapped. A method behind scikit-learn's ``available_if`` keeps its condition:
    the function inside the descriptor is wrapped."""
    for names, wrap in ((FITTING_METHODS, fits_aside), (READING_METHODS, reads_published)):
        for name in names:
            try:
                found = inspect.getattr_static(cls, name)
            except AttributeError:
                continue
            if inspect.isfunction(found):
                if not getattr(found, "_tessark_published", False):
                    setattr(cls, name, wrap(found))
            elif isinstance(found, _AvailableIfDescriptor):
                if not getattr(found.fn, "_tessark_published", False):
                    setattr(cls, name, _AvailableIfDescriptor(
                        wrap(found.fn), found.check, found.attribute_name))
