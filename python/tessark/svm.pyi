from typing import Any, Callable, Dict, Literal, Optional, Tuple, Union

import numpy as np
import scipy.sparse
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from ._typing import ArrayLike, Float64Array, Labels

_Kernel = Union[Literal["linear", "poly", "rbf", "sigmoid", "precomputed"], Callable[..., Any]]

class SVC(ClassifierMixin, BaseEstimator):
    C: float
    kernel: _Kernel
    degree: int
    gamma: Union[Literal["scale", "auto"], float]
    coef0: float
    shrinking: bool
    probability: bool
    tol: float
    cache_size: float
    class_weight: Union[None, Literal["balanced"], Dict[Any, float]]
    max_iter: int
    decision_function_shape: Literal["ovo", "ovr"]
    break_ties: bool
    random_state: Union[None, int, np.random.RandomState]
    classes_: Labels
    support_: np.ndarray
    support_vectors_: Union[Float64Array, scipy.sparse.csr_matrix]
    n_support_: np.ndarray
    dual_coef_: Float64Array
    intercept_: Float64Array
    class_weight_: Float64Array
    probA_: Float64Array
    probB_: Float64Array
    fit_status_: int
    n_iter_: np.ndarray
    shape_fit_: Tuple[int, int]
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        *,
        C: float = 1.0,
        kernel: _Kernel = "rbf",
        degree: int = 3,
        gamma: Union[Literal["scale", "auto"], float] = "scale",
        coef0: float = 0.0,
        shrinking: bool = True,
        probability: bool = False,
        tol: float = 1e-3,
        cache_size: float = 200,
        class_weight: Union[None, Literal["balanced"], Dict[Any, float]] = None,
        max_iter: int = -1,
        decision_function_shape: Literal["ovo", "ovr"] = "ovr",
        break_ties: bool = False,
        random_state: Optional[Union[int, np.random.RandomState]] = None,
    ) -> None: ...
    @property
    def coef_(self) -> Union[Float64Array, scipy.sparse.csr_matrix]: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "SVC": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def decision_function(self, X: ArrayLike) -> Float64Array: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
    def predict_log_proba(self, X: ArrayLike) -> Float64Array: ...

class SVR(RegressorMixin, BaseEstimator):
    kernel: _Kernel
    degree: int
    gamma: Union[Literal["scale", "auto"], float]
    coef0: float
    tol: float
    C: float
    epsilon: float
    shrinking: bool
    cache_size: float
    max_iter: int
    support_: np.ndarray
    support_vectors_: Union[Float64Array, scipy.sparse.csr_matrix]
    n_support_: np.ndarray
    dual_coef_: Float64Array
    intercept_: Float64Array
    fit_status_: int
    n_iter_: int
    shape_fit_: Tuple[int, int]
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        *,
        kernel: _Kernel = "rbf",
        degree: int = 3,
        gamma: Union[Literal["scale", "auto"], float] = "scale",
        coef0: float = 0.0,
        tol: float = 1e-3,
        C: float = 1.0,
        epsilon: float = 0.1,
        shrinking: bool = True,
        cache_size: float = 200,
        max_iter: int = -1,
    ) -> None: ...
    @property
    def coef_(self) -> Union[Float64Array, scipy.sparse.csr_matrix]: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "SVR": ...
    def predict(self, X: ArrayLike) -> Float64Array: ...
