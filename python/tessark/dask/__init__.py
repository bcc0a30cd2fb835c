"""tessark on a Dask cluster.

The estimators here take dask arrays or dask DataFrames split by rows and run on the
active scheduler (a ``distributed.Client`` when one is active: a ``LocalCluster`` or a
real cluster by its scheduler address). Each block of rows is reduced to a small summary
by the native core on the worker that holds it, and the client combines the summaries in
block order, so a result never depends on scheduling. On NumPy input they behave as the
estimators of the same name elsewhere in ``tessark``.

Install with ``pip install tessark-core[dask]``.
"""
from __future__ import annotations

from .cluster import KMeans
from .decomposition import PCA
from .ensemble import RandomForestClassifier, RandomForestRegressor
from .linear_model import LinearRegression, LogisticRegression, Ridge

__all__ = [
    "KMeans",
    "LinearRegression",
    "LogisticRegression",
    "PCA",
    "RandomForestClassifier",
    "RandomForestRegressor",
    "Ridge",
]
