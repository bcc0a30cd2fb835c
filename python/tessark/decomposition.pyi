from typing import Literal, Optional, Union

from sklearn.base import BaseEstimator, ClassNamePrefixFeaturesOutMixin, TransformerMixin

from ._typing import ArrayLike, Float64Array, Labels, RandomState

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
    components_: Float64Array
    explained_variance_: Float64Array
    explained_variance_ratio_: Float64Array
    singular_values_: Float64Array
    mean_: Float64Array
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
    def fit(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> "PCA": ...
    def fit_transform(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> Float64Array: ...
    def transform(self, X: ArrayLike) -> Float64Array: ...
    def inverse_transform(self, X: ArrayLike) -> Float64Array: ...
    def get_covariance(self) -> Float64Array: ...
    def get_precision(self) -> Float64Array: ...
    def score_samples(self, X: ArrayLike) -> Float64Array: ...
    def score(self, X: ArrayLike, y: Optional[ArrayLike] = None) -> float: ...
