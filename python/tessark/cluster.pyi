from typing import Callable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt
from scipy.sparse import sparray, spmatrix
from sklearn.base import (
    BaseEstimator,
    ClassNamePrefixFeaturesOutMixin,
    ClusterMixin,
    TransformerMixin,
)

from ._typing import ArrayLike, Labels, RandomState

# Dense arrays, or scipy.sparse matrices and arrays (csr and csc read in place).
_Data = Union[ArrayLike, spmatrix, sparray]
# float32 for float32 input, as scikit-learn keeps it; float64 otherwise.
_FloatArray = npt.NDArray[Union[np.float32, np.float64]]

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
    cluster_centers_: _FloatArray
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
        self, X: _Data, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> "KMeans": ...
    def fit_predict(
        self, X: _Data, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> npt.NDArray[np.int32]: ...
    def fit_transform(
        self, X: _Data, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> _FloatArray: ...
    def predict(self, X: _Data) -> npt.NDArray[np.int32]: ...
    def transform(self, X: _Data) -> _FloatArray: ...
    def score(
        self, X: _Data, y: Optional[ArrayLike] = None,
        sample_weight: Optional[ArrayLike] = None,
    ) -> float: ...
