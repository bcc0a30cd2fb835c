"""Clustering: k-means."""
from __future__ import annotations

import numpy as np
from sklearn.base import BaseEstimator, ClusterMixin, TransformerMixin
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_is_fitted

from ._base import (
    INT32_MAX,
    NativeStateMixin,
    check_choice,
    check_int,
    check_positive,
    package_module,
    keep_model_on_failure,
    native_enum,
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
    n_init : int, default=1
        Number of seeded runs; the run with the lowest inertia is kept.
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
            # The native fit refuses NaN and infinity itself.
            X = validate_data(self, X, check_finite=False)
            check_int(self.n_clusters, "n_clusters", 1)
            check_int(self.n_init, "n_init", 1)
            check_int(self.max_iter, "max_iter", 1)
            check_positive(self.tol, "tol", allow_zero=True)
            check_choice(self.algorithm, "algorithm", tuple(_ALGORITHMS))
            if X.shape[0] < self.n_clusters:
                raise ValueError(
                    f"n_samples={X.shape[0]} should be >= n_clusters={self.n_clusters}."
                )
            rng = None if self.random_state is None else check_random_state(self.random_state)
            best = None
            for _ in range(self.n_init):
                run = self._run(X, rng)
                if best is None or run[2] < best[2]:
                    best = run
            model, labels, inertia = best
            k, m = self.n_clusters, X.shape[1]
            self._native = model
            # The native centroids are feature-major: feature j of centroid c at j*k + c.
            self.cluster_centers_ = np.asarray(model.get_centroids()).reshape(m, k).T.copy()
            self.labels_ = labels
            self.inertia_ = inertia
            self.n_iter_ = int(model.n_iter())
        return self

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

