from typing import Any, Dict, List, Literal, Optional, Union

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from ._typing import ArrayLike, Float64Array, Labels

# scipy.sparse matrices and arrays (csr and csc read in place, other formats converted).
_SparseMatrix = Any
# float64, or float32 after a fit of float32 X.
_FloatArray = np.ndarray

class _LinearRegressor(RegressorMixin, BaseEstimator):
    coef_: _FloatArray
    intercept_: Union[np.float64, np.float32, _FloatArray]
    n_features_in_: int
    feature_names_in_: Labels
    def fit(
        self,
        X: Union[ArrayLike, _SparseMatrix],
        y: ArrayLike,
        sample_weight: Optional[Union[ArrayLike, float]] = None,
    ) -> "_LinearRegressor": ...
    def predict(self, X: Union[ArrayLike, _SparseMatrix]) -> _FloatArray: ...

class LinearRegression(_LinearRegressor):
    fit_intercept: bool
    copy_X: bool
    n_jobs: Optional[int]
    positive: bool
    solver: Literal["svd", "qr", "lu"]
    def __init__(
        self,
        *,
        fit_intercept: bool = True,
        copy_X: bool = True,
        n_jobs: Optional[int] = None,
        positive: bool = False,
        solver: Literal["svd", "qr", "lu"] = "svd",
    ) -> None: ...

_LogisticSolver = Literal[
    "lbfgs", "newton-cg", "owlqn", "fista", "proximal-newton", "sag", "saga", "newton-cholesky"
]
_RidgeSolver = Literal["auto", "svd", "cholesky", "lsqr", "sparse_cg", "sag", "saga", "lbfgs"]

class Ridge(_LinearRegressor):
    alpha: Union[float, Float64Array]
    fit_intercept: bool
    copy_X: bool
    max_iter: Optional[int]
    tol: float
    solver: _RidgeSolver
    positive: bool
    random_state: Any
    n_iter_: Float64Array
    def __init__(
        self,
        alpha: Union[float, Float64Array] = 1.0,
        *,
        fit_intercept: bool = True,
        copy_X: bool = True,
        max_iter: Optional[int] = None,
        tol: float = 1e-4,
        solver: _RidgeSolver = "auto",
        positive: bool = False,
        random_state: Any = None,
    ) -> None: ...

class Lasso(_LinearRegressor):
    alpha: float
    fit_intercept: bool
    precompute: Union[bool, ArrayLike]
    copy_X: bool
    max_iter: int
    tol: float
    warm_start: bool
    positive: bool
    random_state: Any
    selection: Literal["cyclic", "random"]
    solver: Literal["cd", "fista", "admm"]
    admm_rho: float
    @property
    def sparse_coef_(self) -> _SparseMatrix: ...
    dual_gap_: Union[np.float64, Float64Array]
    n_iter_: Union[int, List[int]]
    def __init__(
        self,
        alpha: float = 1.0,
        *,
        fit_intercept: bool = True,
        precompute: Union[bool, ArrayLike] = False,
        copy_X: bool = True,
        max_iter: int = 1000,
        tol: float = 1e-4,
        warm_start: bool = False,
        positive: bool = False,
        random_state: Any = None,
        selection: Literal["cyclic", "random"] = "cyclic",
        solver: Literal["cd", "fista", "admm"] = "cd",
        admm_rho: float = 1.0,
    ) -> None: ...

class ElasticNet(_LinearRegressor):
    alpha: float
    l1_ratio: float
    fit_intercept: bool
    precompute: Union[bool, ArrayLike]
    copy_X: bool
    max_iter: int
    tol: float
    warm_start: bool
    positive: bool
    random_state: Any
    selection: Literal["cyclic", "random"]
    solver: Literal["cd", "fista", "admm"]
    admm_rho: float
    @property
    def sparse_coef_(self) -> _SparseMatrix: ...
    dual_gap_: Union[np.float64, Float64Array]
    n_iter_: Union[int, List[int]]
    def __init__(
        self,
        alpha: float = 1.0,
        *,
        l1_ratio: float = 0.5,
        fit_intercept: bool = True,
        precompute: Union[bool, ArrayLike] = False,
        copy_X: bool = True,
        max_iter: int = 1000,
        tol: float = 1e-4,
        warm_start: bool = False,
        positive: bool = False,
        random_state: Any = None,
        selection: Literal["cyclic", "random"] = "cyclic",
        solver: Literal["cd", "fista", "admm"] = "cd",
        admm_rho: float = 1.0,
    ) -> None: ...

class LogisticRegression(ClassifierMixin, BaseEstimator):
    penalty: Optional[Literal["l2", "l1", "elasticnet"]]
    C: float
    l1_ratio: Optional[float]
    fit_intercept: bool
    tol: float
    max_iter: int
    solver: _LogisticSolver
    history_size: int
    warm_start: bool
    random_state: Any
    class_weight: Optional[Union[Dict[Any, float], Literal["balanced"]]]
    classes_: Labels
    coef_: Float64Array
    intercept_: Float64Array
    n_iter_: Optional[Float64Array]
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        penalty: Optional[Literal["l2", "l1", "elasticnet"]] = "l2",
        *,
        C: float = 1.0,
        l1_ratio: Optional[float] = None,
        fit_intercept: bool = True,
        tol: float = 1e-4,
        max_iter: int = 100,
        solver: _LogisticSolver = "lbfgs",
        history_size: int = 10,
        warm_start: bool = False,
        random_state: Any = None,
        class_weight: Optional[Union[Dict[Any, float], Literal["balanced"]]] = None,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[Union[ArrayLike, float]] = None
    ) -> "LogisticRegression": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
    def predict_log_proba(self, X: ArrayLike) -> Float64Array: ...
    def decision_function(self, X: ArrayLike) -> Float64Array: ...
