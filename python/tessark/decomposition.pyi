from typing import Optional

from sklearn.base import BaseEstimator, TransformerMixin

from ._typing import ArrayLike, Float64Array, Labels

class PCA(TransformerMixin, BaseEstimator):
    n_components: Optional[int]
    components_: Float64Array
    explained_variance_: Float64Array
    explained_variance_ratio_: Float64Array
    mean_: Float64Array
    n_components_: int
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(self, n_components: Optional[int] = None) -> None: ...
    def fit(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> "PCA": ...
    def fit_transform(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> Float64Array: ...
    def transform(self, X: ArrayLike) -> Float64Array: ...
    def inverse_transform(self, X: ArrayLike) -> Float64Array: ...
