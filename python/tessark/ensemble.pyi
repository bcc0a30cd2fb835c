from typing import Any, Callable, Dict, List, Literal, Optional, Tuple, Union

from scipy.sparse import csr_matrix
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from ._typing import ArrayLike, Float64Array, Labels, RandomState
from .tree import (
    DecisionTreeClassifier,
    DecisionTreeRegressor,
    _Criterion,
    _IntArray,
    _MaxFeatures,
    _RegressionCriterion,
)

class RandomForestClassifier(ClassifierMixin, BaseEstimator):
    n_estimators: int
    criterion: _Criterion
    max_depth: Optional[int]
    min_samples_split: Union[int, float]
    min_samples_leaf: Union[int, float]
    min_weight_fraction_leaf: float
    max_features: _MaxFeatures
    max_leaf_nodes: Optional[int]
    min_impurity_decrease: float
    bootstrap: bool
    oob_score: Union[bool, Callable[..., float]]
    n_jobs: Optional[int]
    random_state: RandomState
    warm_start: bool
    class_weight: Optional[
        Union[Dict[Any, float], List[Dict[Any, float]], Literal["balanced", "balanced_subsample"]]
    ]
    max_bins: int
    ccp_alpha: float
    max_samples: Optional[Union[int, float]]
    classes_: Labels
    n_classes_: int
    @property
    def feature_importances_(self) -> Float64Array: ...
    estimators_: List[DecisionTreeClassifier]
    oob_score_: float
    oob_decision_function_: Float64Array
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        n_estimators: int = 100,
        *,
        criterion: _Criterion = "gini",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        min_weight_fraction_leaf: float = 0.0,
        max_features: _MaxFeatures = "sqrt",
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        bootstrap: bool = True,
        oob_score: Union[bool, Callable[..., float]] = False,
        n_jobs: Optional[int] = None,
        random_state: RandomState = None,
        warm_start: bool = False,
        class_weight: Optional[
            Union[
                Dict[Any, float], List[Dict[Any, float]], Literal["balanced", "balanced_subsample"]
            ]
        ] = None,
        max_bins: int = 255,
        ccp_alpha: float = 0.0,
        max_samples: Optional[Union[int, float]] = None,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "RandomForestClassifier": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
    def predict_log_proba(self, X: ArrayLike) -> Float64Array: ...
    def apply(self, X: ArrayLike) -> _IntArray: ...
    def decision_path(self, X: ArrayLike) -> Tuple[csr_matrix, _IntArray]: ...

class RandomForestRegressor(RegressorMixin, BaseEstimator):
    n_estimators: int
    criterion: _RegressionCriterion
    max_depth: Optional[int]
    min_samples_split: Union[int, float]
    min_samples_leaf: Union[int, float]
    min_weight_fraction_leaf: float
    max_features: _MaxFeatures
    max_leaf_nodes: Optional[int]
    min_impurity_decrease: float
    bootstrap: bool
    oob_score: Union[bool, Callable[..., float]]
    n_jobs: Optional[int]
    random_state: RandomState
    warm_start: bool
    max_bins: int
    ccp_alpha: float
    max_samples: Optional[Union[int, float]]
    n_outputs_: int
    @property
    def feature_importances_(self) -> Float64Array: ...
    estimators_: List[DecisionTreeRegressor]
    oob_score_: float
    oob_prediction_: Float64Array
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        n_estimators: int = 100,
        *,
        criterion: _RegressionCriterion = "squared_error",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        min_weight_fraction_leaf: float = 0.0,
        max_features: _MaxFeatures = 1.0,
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        bootstrap: bool = True,
        oob_score: Union[bool, Callable[..., float]] = False,
        n_jobs: Optional[int] = None,
        random_state: RandomState = None,
        warm_start: bool = False,
        max_bins: int = 255,
        ccp_alpha: float = 0.0,
        max_samples: Optional[Union[int, float]] = None,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "RandomForestRegressor": ...
    def predict(self, X: ArrayLike) -> Float64Array: ...
    def apply(self, X: ArrayLike) -> _IntArray: ...
    def decision_path(self, X: ArrayLike) -> Tuple[csr_matrix, _IntArray]: ...

class ExtraTreesRegressor(RandomForestRegressor):
    def __init__(
        self,
        n_estimators: int = 100,
        *,
        criterion: _RegressionCriterion = "squared_error",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        min_weight_fraction_leaf: float = 0.0,
        max_features: _MaxFeatures = 1.0,
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        bootstrap: bool = False,
        oob_score: Union[bool, Callable[..., float]] = False,
        n_jobs: Optional[int] = None,
        random_state: RandomState = None,
        warm_start: bool = False,
        max_bins: int = 255,
        ccp_alpha: float = 0.0,
        max_samples: Optional[Union[int, float]] = None,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "ExtraTreesRegressor": ...

class ExtraTreesClassifier(RandomForestClassifier):
    def __init__(
        self,
        n_estimators: int = 100,
        *,
        criterion: _Criterion = "gini",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        min_weight_fraction_leaf: float = 0.0,
        max_features: _MaxFeatures = "sqrt",
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        bootstrap: bool = False,
        oob_score: Union[bool, Callable[..., float]] = False,
        n_jobs: Optional[int] = None,
        random_state: RandomState = None,
        warm_start: bool = False,
        class_weight: Optional[
            Union[
                Dict[Any, float], List[Dict[Any, float]], Literal["balanced", "balanced_subsample"]
            ]
        ] = None,
        max_bins: int = 255,
        ccp_alpha: float = 0.0,
        max_samples: Optional[Union[int, float]] = None,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "ExtraTreesClassifier": ...
