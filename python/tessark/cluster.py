"""Clustering: k-means."""
from __future__ import annotations

from numbers import Integral, Real

import numpy as np
from sklearn.base import BaseEstimator, ClusterMixin, TransformerMixin
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._base import (
    INT32_MAX,
    NativeStateMixin,
    keep_model_on_failure,
    native_count,
    native_enum,
    package_module,
    validate_data,
)

__all__ = ["KMeans"]

_ALGORITHMS = {"lloyd": "STANDARD", "elkan": "ELKAN", "hamerly": "HAMERLY"}


class KMeans(NativeStateMixin, ClusterMixin, TransformerMixin, BaseEstimator):
    """K-means clustering with k-means++ seeding.

    Parameters
    ----------
    n_clusters : int, default=8
        Number of clusters.
    n_init : "auto" or int, default=1
        Number of seeded runs; the run with the lowest inertia is kept. "auto" is one
        run, as scikit-learn's "auto" is with k-means++ seeding.
    max_iter : int, default=300
        Iteration cap of one run.
    tol : float, default=1e-4
        "lloyd" stops when the centroids move by less than this in total (sum of the
        Euclidean distances moved); every algorithm stops when no label changes.
    algorithm : {"hamerly", "elkan", "lloyd"}, default="hamerly"
        Hamerly's and Elkan's iterations skip distances that the triangle inequality
        rules out and give the same clusters as "lloyd", the plain iteration.
    use_kdtree : bool, default=False
        "lloyd" finds nearest centroids through a k-d tree (helps with many clusters).
    random_state : int, RandomState instance or None, default=None
        Seeds k-means++; an int makes fits reproducible. None draws from the system's
        random device.

    Attributes
    ----------
    cluster_centers_ : ndarray of shape (n_clusters, n_features)
        Centroids.
    labels_ : ndarray of shape (n_samples,)
        Cluster index of each training sample.
    inertia_ : float
        Sum of squared distances of the training samples to their centroids.
    n_iter_ : int
        Centroid updates made by the kept run.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names, when X was a DataFrame with string column names.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from tessark.cluster import KMeans
    >>> X, _ = load_iris(return_X_y=True)
    >>> KMeans(n_clusters=3, random_state=0).fit(X).cluster_centers_.shape
    (3, 4)
    """

    # The native fit refuses NaN and infinity itself, with this message.
    _native_checks_finite = True
    _non_finite_message = "KMeans: X contains NaN or infinity"

    _parameter_constraints: dict = {
        "n_clusters": [native_count(1)],
        "n_init": [StrOptions({"auto"}), Interval(Integral, 1, None, closed="left")],
        "max_iter": [native_count(1)],
        "tol": [Interval(Real, 0, None, closed="left")],
        "algorithm": [StrOptions(set(_ALGORITHMS))],
        "use_kdtree": ["boolean"],
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        n_clusters=8,
        *,
        n_init=1,
        max_iter=300,
        tol=1e-4,
        algorithm="hamerly",
        use_kdtree=False,
        random_state=None,
    ):
        self.n_clusters = n_clusters
        self.n_init = n_init
        self.max_iter = max_iter
        self.tol = tol
        self.algorithm = algorithm
        self.use_kdtree = use_kdtree
        self.random_state = random_state

    def _new_native_for_state(self):
        return package_module.KMeans(1, 1, 0.0)

    def fit(self, X, y=None):
        """Compute the clusters.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training data.
        y : None
            Ignored.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            # The native fit refuses NaN and infinity itself.
            X = validate_data(self, X, check_finite=False)
            self._check_n_samples(X.shape[0])
            rng = None if self.random_state is None else check_random_state(self.random_state)
            best = None
            for _ in range(self._n_runs()):
                run = self._run(X, rng)
                if best is None or run[2] < best[2]:
                    best = run
            model, labels, inertia = best
            self._native = model
            self.cluster_centers_ = self._centroids_of(model, X.shape[1])
            self.labels_ = labels
            self.inertia_ = inertia
            self.n_iter_ = int(model.n_iter())
        return self

    def _check_n_samples(self, n_samples: int) -> None:
        if n_samples < self.n_clusters:
            raise ValueError(f"n_samples={n_samples} should be >= n_clusters={self.n_clusters}.")

    def _n_runs(self) -> int:
        return 1 if self.n_init == "auto" else int(self.n_init)

    # The native centroids are feature-major: feature j of centroid c at j * k + c.
    @staticmethod
    def _centroids_of(model, n_features: int) -> np.ndarray:
        """``cluster_centers_`` (one row per centroid) of a fitted native model."""
        return np.asarray(model.get_centroids()).reshape(n_features, -1).T.copy()

    def _native_from_learned(self, centroids, n_iter: int):
        """A fitted native model with these centroids (one row each), for fits that learn
        them without a native fit (the dask fit)."""
        k, m = centroids.shape
        native = package_module.KMeans(k, int(self.max_iter), float(self.tol))
        native.set_state({
            "fitted": True, "n_clusters": int(k), "n_features": int(m),
            "centroids": np.ascontiguousarray(centroids.T).ravel(), "n_iter": int(n_iter),
        })
        return native

    def _run(self, X, rng):
        model = package_module.KMeans(
            int(self.n_clusters),
            int(self.max_iter),
            float(self.tol),
            native_enum(package_module.KMeansAlgorithm, _ALGORITHMS[self.algorithm]),
            bool(self.use_kdtree),
        )
        if rng is not None:
            model.set_random_seed(int(rng.randint(INT32_MAX)))
        # The fit reads X where it lies and gives the labels and inertia of its last
        # assignment, as predict and a labelling pass would give them.
        labels, inertia = model.fit_labelled(X)
        return model, labels, inertia

    def predict(self, X):
        """Index of the nearest centroid of each sample.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            Cluster indices.
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False)
        return self._native.predict(X).astype(np.int32)

    def transform(self, X):
        """Euclidean distance of each sample to every centroid.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        distances : ndarray of shape (n_samples, n_clusters)
            Distances.
        """
        check_is_fitted(self)
        X = validate_data(self, X, reset=False)
        return self._native.transform(X)

    def score(self, X, y=None):
        """Opposite of the inertia of X under the fitted centroids.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples.
        y : None
            Ignored.

        Returns
        -------
        score : float
            Minus the sum of squared distances to the nearest centroids.
        """
        distances = self.transform(X)
        return -float(np.sum(np.min(distances, axis=1) ** 2))

