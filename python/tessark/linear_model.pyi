from typing import Any, Literal, Optional

from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from ._typing import ArrayLike, Float64Array, Labels

class _LinearRegressor(RegressorMixin, BaseEstimator):
    coef_: Float64Array
    intercept_: float
    n_features_in_: int
    feature_names_in_: Labels
    def fit(self, X: ArrayLike, y: ArrayLike) -> "_LinearRegressor": ...
    def predict(self, X: ArrayLike) -> Float64Array: ...

class LinearRegression(_LinearRegressor):
    solver: Literal["svd", "qr", "lu"]
    def __init__(self, *, solver: Literal["svd", "qr", "lu"] = "svd") -> None: ...

class Ridge(_LinearRegressor):
    alpha: float
    def __init__(self, alpha: float = 1.0) -> None: ...

class Lasso(_LinearRegressor):
    alpha: float
    max_iter: int
    tol: float
    solver: Literal["fista", "admm"]
    admm_rho: float
    def __init__(
        self,
        alpha: float = 1.0,
        *,
        max_iter: int = 10000,
        tol: float = 1e-4,
        solver: Literal["fista", "admm"] = "fista",
        admm_rho: float = 1.0,
    ) -> None: ...

class ElasticNet(_LinearRegressor):
    alpha: float
    l1_ratio: float
    max_iter: int
    tol: float
    solver: Literal["fista", "admm"]
    admm_rho: float
    def __init__(
        self,
        alpha: float = 1.0,
        *,
        l1_ratio: float = 0.5,
        max_iter: int = 10000,
        tol: float = 1e-4,
        solver: Literal["fista", "admm"] = "fista",
        admm_rho: float = 1.0,
    ) -> None: ...

class LogisticRegression(ClassifierMixin, BaseEstimator):
    penalty: Optional[Literal["l2", "l1", "elasticnet"]]
    C: float
    l1_ratio: Optional[float]
    fit_intercept: bool
    tol: float
    max_iter: int
    solver: Literal["lbfgs", "newton-cg", "owlqn", "fista", "sag", "saga", "newton-cholesky"]
    history_size: int
    warm_start: bool
    random_state: Any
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
        solver: Literal["lbfgs", "newton-cg", "owlqn", "fista", "sag", "saga", "newton-cholesky"] = "lbfgs",
        history_size: int = 10,
        warm_start: bool = False,
        random_state: Any = None,
    ) -> None: ...
    def fit(self, X: ArrayLike, y: ArrayLike) -> "LogisticRegression": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
    def predict_log_proba(self, X: ArrayLike) -> Float64Array: ...
    def decision_function(self, X: ArrayLike) -> Float64Array: ...
