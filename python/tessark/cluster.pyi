from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt
from sklearn.base import BaseEstimator, ClusterMixin, TransformerMixin

from ._typing import ArrayLike, Float64Array, Labels, RandomState

class KMeans(ClusterMixin, TransformerMixin, BaseEstimator):
    n_clusters: int
    n_init: Union[int, Literal["auto"]]
    max_iter: int
    tol: float
    algorithm: Literal["hamerly", "elkan", "lloyd"]
    use_kdtree: bool
    random_state: RandomState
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
        n_init: Union[int, Literal["auto"]] = 1,
        max_iter: int = 300,
        tol: float = 1e-4,
        algorithm: Literal["hamerly", "elkan", "lloyd"] = "hamerly",
        use_kdtree: bool = False,
        random_state: RandomState = None,
    ) -> None: ...
    def fit(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> "KMeans": ...
    def predict(self, X: ArrayLike) -> npt.NDArray[np.int32]: ...
    def transform(self, X: ArrayLike) -> Float64Array: ...
    def score(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> float: ...
