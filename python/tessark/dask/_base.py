"""What the distributed estimators share: the choice between the local fit (NumPy input)
and the distributed one (dask input), the single-machine estimator's checks of the data,
and lazy predictions on dask input."""
from __future__ import annotations

import copy
import inspect
import re
from typing import Dict, Tuple

import numpy as np

from .._base import keep_model_on_failure, validate_data
from .._sparse import COMPRESSED, is_sparse
from ._blocks import feature_names, is_dask, map_rows, row_blocks, weight_blocks


class DaskEstimatorMixin:
    """Put before a ``tessark`` estimator class: ``fit`` runs the class's own fit on
    in-memory input and ``_fit_dask(X, y)`` on dask input; the methods named in
    ``_lazy_methods`` return lazy dask arrays on dask input."""

    #: method name -> "shape" of one sample's output: () or the name of an attribute
    #: whose length is the number of output columns.
    _lazy_methods: dict = {}

    #: Whether a dask y may hold several targets (columns).
    _dask_multi_output = False
    # Whether float32 dask blocks reach _fit_dask as they are (else as float64).
    _dask_float32 = False

    def fit(self, X, y=None, sample_weight=None):
        """Fit on in-memory data, or on dask data across the active scheduler.

        Parameters
        ----------
        X : array-like, dask array or dask DataFrame of shape (n_samples, n_features)
            Training data; dask input is read block by block of rows.
        y : array-like, dask array or dask Series of shape (n_samples,), optional
            Targets, where the estimator takes them.
        sample_weight : array-like, dask array or float, optional
            One weight per sample, where the estimator takes them: with dask X, a dask
            array is split at X's row blocks.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        weighted = {} if sample_weight is None else {"sample_weight": sample_weight}
        if not (is_dask(X) or is_dask(y) or is_dask(sample_weight)):
            return super().fit(X, y, **weighted) if y is not None else super().fit(X, **weighted)
        with keep_model_on_failure(self):
            self._validate_params()
            names = feature_names(X)
            X, y = row_blocks(X, y, multi_output=self._dask_multi_output,
                              keep_float32=self._dask_float32)
            self._check_not_empty(X, y)
            if sample_weight is None:
                self._fit_dask(X, y)
            else:
                self._fit_dask(X, y, sample_weight=weight_blocks(sample_weight, X))
            self.n_features_in_ = int(X.shape[1])
            if names is not None:
                self.feature_names_in_ = names
            elif hasattr(self, "feature_names_in_"):
                del self.feature_names_in_
            self._finish_dask(X)
        return self

    def _finish_dask(self, X) -> None:
        """Attributes that need the whole fitted model (lazy training labels)."""

    def _shippable(self):
        """A copy of the fitted model without lazy attributes, to send to workers."""
        clone = copy.copy(self)
        clone.__dict__ = {k: v for k, v in self.__dict__.items() if not is_dask(v)}
        return clone

    @classmethod
    def _local_class(cls):
        """The in-memory estimator class this one extends."""
        return next(
            c for c in cls.__mro__ if c.__module__.startswith("tessark.")
            and not c.__module__.startswith("tessark.dask")
        )

    def _local(self):
        """An unfitted estimator of the in-memory class with the same settings (those of
        them the in-memory class takes)."""
        local_class = self._local_class()
        names = local_class._get_param_names()
        return local_class(**{k: v for k, v in self.get_params().items() if k in names})

    def _check_not_empty(self, X, y) -> None:
        # The in-memory estimator's own error for an empty array.
        if X.shape[0] == 0 or X.shape[1] == 0:
            targets = () if y is None else (np.empty(0),)
            self._local().fit(np.empty(X.shape), *targets)

    def _lazy(self, method: str, X):
        spec = self._lazy_methods[method]
        tail: Tuple[int, ...] = () if spec == () else (len(getattr(self, spec)),)
        dtype = self._lazy_dtype(method)
        return map_rows(self._shippable(), method, X, tail, dtype)

    def _lazy_dtype(self, method: str):
        return np.float64


# A NumPy-style section title, underlined.
_SECTION = re.compile(r"^(\w[\w ]*)\n-+\n", re.MULTILINE)


def _sections(doc: str) -> Dict[str, str]:
    """The NumPy-style sections of a docstring, by title."""
    parts = _SECTION.split(inspect.cleandoc(doc))
    return {parts[i]: parts[i + 1].strip("\n") for i in range(1, len(parts), 2)}


def sibling_docstring(local_class, *, parameters: str = "", attributes: str = "",
                      examples: str = ""):
    """A class decorator giving a dask class its docstring: the class's own docstring as
    the introduction, then the Parameters and Attributes of its in-memory sibling
    ``local_class`` followed by its own, and its own Examples. The sibling's entries are
    the one description of those settings."""

    def decorate(cls):
        sibling = _sections(local_class.__doc__)
        out = [inspect.cleandoc(cls.__doc__)]
        for title, own in (("Parameters", parameters), ("Attributes", attributes)):
            body = sibling[title]
            if own:
                body += "\n" + inspect.cleandoc(own)
            out.append(f"{title}\n{'-' * len(title)}\n{body}")
        if examples:
            out.append("Examples\n--------\n" + inspect.cleandoc(examples))
        cls.__doc__ = "\n\n".join(out) + "\n"
        return cls

    return decorate


def lazy_method(name: str):
    """A method that answers dask input with a lazy dask array computed block by block on
    the workers, and in-memory input as the in-memory estimator does."""

    def method(self, X, *args, **kwargs):
        if is_dask(X):
            return self._lazy(name, X)
        return getattr(super(DaskEstimatorMixin, self), name)(X, *args, **kwargs)

    method.__name__ = name
    method.__doc__ = (
        f"``{name}`` of the fitted model; on a dask array or DataFrame a lazy dask array,\n"
        "computed block by block with the model sent to each worker once.\n\n"
        "Parameters\n----------\nX : array-like, dask array or dask DataFrame\n    Samples.\n\n"
        "Returns\n-------\nresult : ndarray or dask array\n    One row per sample.\n"
    )
    return method


def validated_block(shipped_local, X_block, y_block=None, n_features=None, **kwargs):
    """The in-memory estimator's checks on one block (NaN, infinity, dtype), with the same
    messages; and the block's feature count against the others'. ``shipped_local`` is the
    in-memory estimator as a ``ShippedModel``; the checks run on this thread's copy."""
    from ._blocks import check_block

    local = shipped_local.model()
    if n_features is not None:
        check_block(X_block if is_sparse(X_block) else np.asarray(X_block), n_features)
    if is_sparse(X_block) and local.__sklearn_tags__().input_tags.sparse:
        kwargs.setdefault("accept_sparse", COMPRESSED)
    # Where the in-memory fit leaves NaN and infinity to its native model, the block gets
    # the native model's message.
    native_checks = getattr(local, "_native_checks_finite", False)
    if native_checks:
        kwargs["check_finite"] = False
    if y_block is None:
        X, y = validate_data(local, X_block, **kwargs), None
    else:
        X, y = validate_data(local, X_block, y_block, **kwargs)
    if native_checks and not _all_finite(X):
        raise ValueError(local._non_finite_message)
    return X, y


#: Rows checked at a time for NaN and infinity, so that the check's mask stays small
#: whatever the block's size.
_FINITE_CHECK_ROWS = 65_536


def _all_finite(X) -> bool:
    if is_sparse(X):
        return bool(np.isfinite(X.data).all())
    return all(np.isfinite(X[start:start + _FINITE_CHECK_ROWS]).all()
               for start in range(0, X.shape[0], _FINITE_CHECK_ROWS))


__all__ = ["DaskEstimatorMixin", "lazy_method", "sibling_docstring", "validated_block"]
