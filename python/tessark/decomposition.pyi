from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt
from scipy.sparse import sparray, spmatrix
from sklearn.base import BaseEstimator, ClassNamePrefixFeaturesOutMixin, TransformerMixin

from ._typing import ArrayLike, Float64Array, Labels, RandomState

# Dense arrays, or scipy.sparse matrices and arrays (csr and csc read in place).
_Data = Union[ArrayLike, spmatrix, sparray]
# float32 for float32 input, as scikit-learn keeps it; float64 otherwise.
_FloatArray = npt.NDArray[Union[np.float32, np.float64]]

class PCA(ClassNamePrefixFeaturesOutMixin, TransformerMixin, BaseEstimator):
    n_components: Optional[Union[int, float, Literal["mle"]]]
    copy: bool
    whiten: bool
    svd_solver: Literal["auto", "full", "covariance_eigh", "arpack", "randomized"]
    tol: float
    iterated_power: Union[int, Literal["auto"]]
    n_oversamples: int
    power_iteration_normalizer: Literal["auto", "QR", "LU", "none"]
    random_state: RandomState
    components_: _FloatArray
    explained_variance_: _FloatArray
    explained_variance_ratio_: _FloatArray
    singular_values_: _FloatArray
    mean_: _FloatArray
    n_components_: int
    noise_variance_: float
    n_samples_: int
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        n_components: Optional[Union[int, float, Literal["mle"]]] = None,
        *,
        copy: bool = True,
        whiten: bool = False,
        svd_solver: Literal["auto", "full", "covariance_eigh", "arpack", "randomized"] = "auto",
        tol: float = 0.0,
        iterated_power: Union[int, Literal["auto"]] = "auto",
        n_oversamples: int = 10,
        power_iteration_normalizer: Literal["auto", "QR", "LU", "none"] = "auto",
        random_state: RandomState = None,
    ) -> None: ...
    def fit(self, X: _Data, y: Optional[ArrayLike] = None) -> "PCA": ...
    def fit_transform(self, X: _Data, y: Optional[ArrayLike] = None) -> _FloatArray: ...
    def transform(self, X: _Data) -> _FloatArray: ...
    def inverse_transform(self, X: ArrayLike) -> _FloatArray: ...
    def get_covariance(self) -> Float64Array: ...
    def get_precision(self) -> Float64Array: ...
    def score_samples(self, X: ArrayLike) -> Float64Array: ...
    def score(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> float: ...
