from typing import Any, Dict, List, Literal, Optional, Union

import numpy as np
import numpy.typing as npt
from scipy.sparse import csr_matrix
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils import Bunch

from ._typing import ArrayLike, Float64Array, Labels, RandomState

_IntArray = npt.NDArray[np.intp]

class TreeStructure:
    node_count: int
    capacity: int
    n_leaves: int
    max_depth: int
    n_features: int
    n_outputs: int
    n_classes: _IntArray
    children_left: _IntArray
    children_right: _IntArray
    feature: _IntArray
    threshold: Float64Array
    value: Float64Array
    impurity: Float64Array
    n_node_samples: _IntArray
    weighted_n_node_samples: Float64Array

_Criterion = Literal["gini", "entropy", "log_loss"]
_RegressionCriterion = Literal["squared_error", "friedman_mse", "poisson", "absolute_error"]
_MaxFeatures = Optional[Union[int, float, Literal["sqrt", "log2"]]]

class DecisionTreeClassifier(ClassifierMixin, BaseEstimator):
    criterion: _Criterion
    splitter: Literal["best", "random"]
    max_depth: Optional[int]
    min_samples_split: Union[int, float]
    min_samples_leaf: Union[int, float]
    min_weight_fraction_leaf: float
    max_features: _MaxFeatures
    random_state: RandomState
    max_leaf_nodes: Optional[int]
    min_impurity_decrease: float
    max_bins: int
    class_weight: Optional[Union[Dict[Any, float], List[Dict[Any, float]], Literal["balanced"]]]
    ccp_alpha: float
    classes_: Labels
    n_classes_: int
    @property
    def feature_importances_(self) -> Float64Array: ...
    @property
    def tree_(self) -> TreeStructure: ...
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        *,
        criterion: _Criterion = "gini",
        splitter: Literal["best", "random"] = "best",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        min_weight_fraction_leaf: float = 0.0,
        max_features: _MaxFeatures = None,
        random_state: RandomState = None,
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        max_bins: int = 255,
        class_weight: Optional[
            Union[Dict[Any, float], List[Dict[Any, float]], Literal["balanced"]]
        ] = None,
        ccp_alpha: float = 0.0,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "DecisionTreeClassifier": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
    def predict_log_proba(self, X: ArrayLike) -> Float64Array: ...
    def apply(self, X: ArrayLike) -> _IntArray: ...
    def decision_path(self, X: ArrayLike) -> csr_matrix: ...
    def get_depth(self) -> int: ...
    def get_n_leaves(self) -> int: ...
    def cost_complexity_pruning_path(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> Bunch: ...

class DecisionTreeRegressor(RegressorMixin, BaseEstimator):
    criterion: _RegressionCriterion
    splitter: Literal["best", "random"]
    max_depth: Optional[int]
    min_samples_split: Union[int, float]
    min_samples_leaf: Union[int, float]
    min_weight_fraction_leaf: float
    max_features: _MaxFeatures
    random_state: RandomState
    max_leaf_nodes: Optional[int]
    min_impurity_decrease: float
    max_bins: int
    ccp_alpha: float
    n_outputs_: int
    @property
    def feature_importances_(self) -> Float64Array: ...
    @property
    def tree_(self) -> TreeStructure: ...
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        *,
        criterion: _RegressionCriterion = "squared_error",
        splitter: Literal["best", "random"] = "best",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        min_weight_fraction_leaf: float = 0.0,
        max_features: _MaxFeatures = None,
        random_state: RandomState = None,
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        max_bins: int = 255,
        ccp_alpha: float = 0.0,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> "DecisionTreeRegressor": ...
    def predict(self, X: ArrayLike) -> Float64Array: ...
    def apply(self, X: ArrayLike) -> _IntArray: ...
    def decision_path(self, X: ArrayLike) -> csr_matrix: ...
    def get_depth(self) -> int: ...
    def get_n_leaves(self) -> int: ...
    def cost_complexity_pruning_path(
        self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None
    ) -> Bunch: ...
