"""Tessark: classical estimators implemented natively, with scikit-learn's conventions.

The estimators live in modules laid out as scikit-learn's:

- ``tessark.linear_model``: LinearRegression, Ridge, Lasso, ElasticNet, LogisticRegression
- ``tessark.cluster``: KMeans
- ``tessark.decomposition``: PCA
- ``tessark.tree``: DecisionTreeClassifier, DecisionTreeRegressor
- ``tessark.ensemble``: RandomForestClassifier, RandomForestRegressor, ExtraTreesClassifier,
  ExtraTreesRegressor
- ``tessark.svm``: SVC, SVR

``tessark.utils.all_estimators()`` lists them all, with their kinds.
"""
from . import cluster, decomposition, ensemble, linear_model, svm, tree, utils
from ._version import __version__

__all__ = [
    "__version__",
    "cluster",
    "decomposition",
    "ensemble",
    "linear_model",
    "svm",
    "tree",
    "utils",
]
