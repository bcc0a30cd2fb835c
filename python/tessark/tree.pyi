from typing import Literal, Optional, Union

from sklearn.base import BaseEstimator, ClassifierMixin

from ._typing import ArrayLike, Float64Array, Labels, RandomState

_Criterion = Literal["gini", "entropy", "log_loss"]
_MaxFeatures = Optional[Union[int, float, Literal["sqrt", "log2"]]]

class DecisionTreeClassifier(ClassifierMixin, BaseEstimator):
    criterion: _Criterion
    max_depth: Optional[int]
    min_samples_split: Union[int, float]
    min_samples_leaf: Union[int, float]
    max_features: _MaxFeatures
    random_state: RandomState
    max_leaf_nodes: Optional[int]
    min_impurity_decrease: float
    max_bins: int
    classes_: Labels
    n_classes_: int
    feature_importances_: Float64Array
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        *,
        criterion: _Criterion = "gini",
        max_depth: Optional[int] = None,
        min_samples_split: Union[int, float] = 2,
        min_samples_leaf: Union[int, float] = 1,
        max_features: _MaxFeatures = None,
        random_state: RandomState = None,
        max_leaf_nodes: Optional[int] = None,
        min_impurity_decrease: float = 0.0,
        max_bins: int = 255,
    ) -> None: ...
    def fit(self, X: ArrayLike, y: ArrayLike) -> "DecisionTreeClassifier": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
    def predict_log_proba(self, X: ArrayLike) -> Float64Array: ...
