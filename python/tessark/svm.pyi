from typing import Literal, Union

from sklearn.base import BaseEstimator, ClassifierMixin

from ._typing import ArrayLike, Float64Array, Labels

class SVC(ClassifierMixin, BaseEstimator):
    C: float
    kernel: Literal["rbf", "linear", "poly"]
    degree: int
    gamma: Union[Literal["scale", "auto"], float]
    coef0: float
    tol: float
    probability: bool
    max_passes: int
    approx_kernel: bool
    classes_: Labels
    n_features_in_: int
    feature_names_in_: Labels
    def __init__(
        self,
        C: float = 1.0,
        *,
        kernel: Literal["rbf", "linear", "poly"] = "rbf",
        degree: int = 3,
        gamma: Union[Literal["scale", "auto"], float] = "scale",
        coef0: float = 0.0,
        tol: float = 1e-3,
        probability: bool = False,
        max_passes: int = 100,
        approx_kernel: bool = False,
    ) -> None: ...
    def fit(self, X: ArrayLike, y: ArrayLike) -> "SVC": ...
    def predict(self, X: ArrayLike) -> Labels: ...
    def decision_function(self, X: ArrayLike) -> Float64Array: ...
    def predict_proba(self, X: ArrayLike) -> Float64Array: ...
