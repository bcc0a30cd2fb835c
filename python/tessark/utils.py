"""The package's estimators, listed the way scikit-learn's ``all_estimators`` lists its
own: every public class of the estimator modules, with its kind."""
from __future__ import annotations

import importlib
import inspect
from typing import List, Optional, Sequence, Tuple, Union

from sklearn.base import (
    BaseEstimator,
    ClassifierMixin,
    ClusterMixin,
    RegressorMixin,
    TransformerMixin,
)

__all__ = ["all_estimators", "estimator_kinds"]

#: The modules whose ``__all__`` holds the in-memory estimators.
ESTIMATOR_MODULES = (
    "tessark.linear_model",
    "tessark.cluster",
    "tessark.decomposition",
    "tessark.tree",
    "tessark.ensemble",
    "tessark.svm",
)
#: The module of the estimators that also take dask collections.
DASK_MODULE = "tessark.dask"

_KINDS = {
    "classifier": ClassifierMixin,
    "regressor": RegressorMixin,
    "cluster": ClusterMixin,
    "transformer": TransformerMixin,
}


def estimator_kinds(estimator) -> Tuple[str, ...]:
    """The kinds of an estimator class or instance, among "classifier", "regressor",
    "cluster" and "transformer" (k-means is both a clusterer and a transformer).

    Parameters
    ----------
    estimator : estimator class or instance
        One of the package's estimators.

    Returns
    -------
    kinds : tuple of str
        Its kinds, in the order above.
    """
    cls = estimator if inspect.isclass(estimator) else type(estimator)
    return tuple(kind for kind, mixin in _KINDS.items() if issubclass(cls, mixin))


def all_estimators(
    type_filter: Optional[Union[str, Sequence[str]]] = None, *, dask: bool = False
) -> List[Tuple[str, type]]:
    """The package's public estimator classes.

    Parameters
    ----------
    type_filter : {"classifier", "regressor", "cluster", "transformer"}, list of them or None, default=None
        Keep only the estimators of these kinds; None keeps all.
    dask : bool, default=False
        List the classes of ``tessark.dask`` (which needs dask installed) instead of the
        in-memory ones. Each bears the name of its in-memory sibling.

    Returns
    -------
    estimators : list of (name, class) tuples
        Sorted by name.
    """
    wanted = None
    if type_filter is not None:
        wanted = {type_filter} if isinstance(type_filter, str) else set(type_filter)
        unknown = wanted - set(_KINDS)
        if unknown:
            raise ValueError(
                f"type_filter must be among {sorted(_KINDS)} or None, got {sorted(unknown)}"
            )
    found = {}
    for module_name in (DASK_MODULE,) if dask else ESTIMATOR_MODULES:
        module = importlib.import_module(module_name)
        for name in module.__all__:
            cls = getattr(module, name)
            if inspect.isclass(cls) and issubclass(cls, BaseEstimator):
                found[name] = cls
    return [
        (name, cls) for name, cls in sorted(found.items())
        if wanted is None or wanted & set(estimator_kinds(cls))
    ]
