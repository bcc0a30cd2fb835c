from typing import Callable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt
from sklearn.base import (
    BaseEstimator,
    ClassNamePrefixFeaturesOutMixin,
    ClusterMixin,
    TransformerMixin,
)

from ._typing import ArrayLike, Float64Array, Labels, RandomState

_Init = Union[Literal["k-means++", "random"], Callable[..., ArrayLike], ArrayLike]

class KMeans(ClassNamePrefixFeaturesOutMixin, ClusterMixin, TransformerMixin, BaseEstimator):
    n_clusters: int
    init: _Init
    n_init: Union[int, Literal["auto"]]
    max_iter: int
    tol: float
    verbose: int
    random_state: RandomState
    copy_x: bool
    algorithm: Literal["hamerly", "elkan", "lloyd"]
    use_kdtree: bool
    cluster_centers_: Float64Array
    labels_: npt.NDArray[np.int32]
    inertia_: float
    n_iter_: int
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        n_clusters: int = 8,
        *,
        init: _Init = "k-means++",
        n_init: Union[int, Literal["auto"]] = "auto",
        max_iter: int = 300,
        tol: float = 1e-4,
        verbose: int = 0,
        random_state: RandomState = None,
        copy_x: bool = True,
        algorithm: Literal["hamerly", "elkan", "lloyd"] = "hamerly",
        use_kdtree: bool = False,
    ) -> None: ...
    def fit(
        self, X: ArrayLike, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> "KMeans": ...
    def fit_predict(
        self, X: ArrayLike, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> npt.NDArray[np.int32]: ...
    def fit_transform(
        self, X: ArrayLike, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> Float64Array: ...
    def predict(self, X: ArrayLike) -> npt.NDArray[np.int32]: ...
    def transform(self, X: ArrayLike) -> Float64Array: ...
    def score(
        self, X: ArrayLike, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> float: ...
