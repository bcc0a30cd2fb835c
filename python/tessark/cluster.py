"""Clustering: k-means."""
from __future__ import annotations

import warnings
from numbers import Integral, Real

import numpy as np
from sklearn.base import (
    BaseEstimator,
    ClassNamePrefixFeaturesOutMixin,
    ClusterMixin,
    TransformerMixin,
)
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_array, check_random_state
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
from ._sparse import COMPRESSED, canonical, is_sparse
from ._weights import check_sample_weight

__all__ = ["KMeans"]

_ALGORITHMS = {"lloyd": "STANDARD", "elkan": "ELKAN", "hamerly": "HAMERLY"}


class KMeans(
    NativeStateMixin, ClassNamePrefixFeaturesOutMixin, ClusterMixin, TransformerMixin,
    BaseEstimator,
):
    """K-means clustering.

    Parameters
    ----------
    n_clusters : int, default=8
        Number of clusters.
    init : {"k-means++", "random"}, callable or array-like of shape (n_clusters, n_features), \
default="k-means++"
        Initial centroids. "k-means++" is greedy k-means++, computed natively: each
        centroid is the best (least inertia) of 2 + ln(n_clusters) samples drawn with
        probability proportional to their squared distance to the centroids chosen so far.
        "random" takes n_clusters distinct samples at random; a callable is called as
        ``init(X, n_clusters, random_state)`` and returns the centroids; an array gives
        them.
    n_init : "auto" or int, default="auto"
        Number of seeded runs; the run with the lowest inertia is kept. "auto" is one run
        for "k-means++" and an array, ten for "random" and a callable. An array always
        gives one run.
    max_iter : int, default=300
        Iteration cap of one run.
    tol : float, default=1e-4
        "lloyd" stops when the squared movements of the centroids sum to at most ``tol``
        times the mean variance of the features, as scikit-learn's does, or when no label
        changes; "elkan" and "hamerly" run until no label changes.
    verbose : int, default=0
        Print the inertia of each run.
    copy_x : bool, default=True
        Accepted for compatibility: X is never modified.
    algorithm : {"hamerly", "elkan", "lloyd"}, default="hamerly"
        Hamerly's and Elkan's iterations skip distances that the triangle inequality
        rules out and give the same clusters as "lloyd", the plain iteration. Sparse and
        float32 X always run the plain iteration (read in place, a block of rows at a
        time, distances as ``|x|^2 - 2 x.c + |c|^2``); for "elkan" and "hamerly" it runs
        until no label changes, which gives the clusters they would give.
    use_kdtree : bool, default=False
        "lloyd" finds nearest centroids through a k-d tree (helps with many clusters).
    random_state : int, RandomState instance or None, default=None
        Seeds the initialisation; an int makes fits reproducible. None draws k-means++ from
        the system's random device.

    Attributes
    ----------
    cluster_centers_ : ndarray of shape (n_clusters, n_features)
        Centroids (float32 when X was float32, as ``transform``'s output).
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

    Warns
    -----
    ConvergenceWarning
        When the fit finds fewer distinct clusters than ``n_clusters`` (duplicate samples).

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
        "init": [StrOptions({"k-means++", "random"}), callable, "array-like"],
        "n_init": [StrOptions({"auto"}), Interval(Integral, 1, None, closed="left")],
        "max_iter": [native_count(1)],
        "tol": [Interval(Real, 0, None, closed="left")],
        "verbose": ["verbose"],
        "copy_x": ["boolean"],
        "algorithm": [StrOptions(set(_ALGORITHMS))],
        "use_kdtree": ["boolean"],
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        n_clusters=8,
        *,
        init="k-means++",
        n_init="auto",
        max_iter=300,
        tol=1e-4,
        verbose=0,
        random_state=None,
        copy_x=True,
        algorithm="hamerly",
        use_kdtree=False,
    ):
        self.n_clusters = n_clusters
        self.init = init
        self.n_init = n_init
        self.max_iter = max_iter
        self.tol = tol
        self.verbose = verbose
        self.copy_x = copy_x
        self.algorithm = algorithm
        self.use_kdtree = use_kdtree
        self.random_state = random_state

    def _new_native_for_state(self):
        return package_module.KMeans(1, 1, 0.0)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.sparse = True
        return tags

    @property
    def _n_features_out(self):
        return self.cluster_centers_.shape[0]

    def fit(self, X, y=None, sample_weight=None):
        """Compute the clusters.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data (csr or csc read in place, csc converted to csr once; float32
            read where it lies).
        y : None
            Ignored.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample (all one when None): the centroids are weighted means,
            the inertia a weighted sum, and the seeding draws samples by weight. A sample
            of whole weight w gives the model of w copies of it; zero weight removes it.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            # The native fit refuses NaN and infinity itself.
            X = _validated(self, X, reset=True)
            self._check_n_samples(X.shape[0])
            sample_weight = check_sample_weight(sample_weight, X.shape[0])
            init = self._checked_init(X)
            if _read_by_rows(X):
                return self._fit_rows(X, init, sample_weight)
            seeded_natively = isinstance(init, str) and init == "k-means++"
            rng = (None if self.random_state is None and seeded_natively
                   else check_random_state(self.random_state))
            # scikit-learn's tol is relative to the mean variance of the features (weighted
            # here, so that whole weights act as repeated samples). Only the standard
            # iteration reads it: the others run until no label changes.
            tol = 0.0
            if self.algorithm == "lloyd" and X.size:
                tol = _mean_variance(X, sample_weight) * float(self.tol)
            best = None
            for run_index in range(self._n_runs()):
                run = self._run(X, rng, init, tol, sample_weight)
                if self.verbose:
                    print(f"Run {run_index}: inertia {run[2]}")
                if best is None or run[2] < best[2]:
                    best = run
            model, labels, inertia = best
            self._publish(model, self._centroids_of(model, X.shape[1]), labels, inertia,
                          int(model.n_iter()))
        return self

    def _publish(self, model, centers, labels, inertia, n_iter):
        """Sets the fitted attributes, warning when clusters were left empty."""
        distinct = int(np.count_nonzero(np.bincount(labels, minlength=self.n_clusters)))
        if distinct < self.n_clusters:
            warnings.warn(
                f"Number of distinct clusters ({distinct}) found smaller than "
                f"n_clusters ({self.n_clusters}). Possibly due to duplicate points in X.",
                ConvergenceWarning, stacklevel=3)
        self._native = model
        self.cluster_centers_ = centers
        self.labels_ = labels
        self.inertia_ = float(inertia)
        self.n_iter_ = int(n_iter)

    def _fit_rows(self, X, init, sample_weight):
        """The fit of sparse (csr) or float32 X, read a block of rows at a time."""
        seeded_natively = isinstance(init, str) and init == "k-means++"
        rng = (None if self.random_state is None and seeded_natively
               else check_random_state(self.random_state))
        # The relative tol is scaled natively by the features' mean variance; the
        # iterations that run until no label changes take 0.
        tol = float(self.tol) if self.algorithm == "lloyd" else 0.0
        best = None
        for run_index in range(self._n_runs()):
            seed, centers = -1, None
            if seeded_natively:
                seed = -1 if rng is None else int(rng.randint(INT32_MAX))
            else:
                centers = self._initial_centers(X, init, rng, sample_weight)
            run = package_module.kmeans_rows_fit(
                X, int(self.n_clusters), int(self.max_iter), tol, seed, centers, sample_weight)
            if self.verbose:
                print(f"Run {run_index}: inertia {run[2]}")
            if best is None or run[2] < best[2]:
                best = run
        centers, labels, inertia, n_iter = best
        model = self._native_from_learned(centers, n_iter)
        self._publish(model, centers.astype(X.dtype, copy=False), labels, inertia, n_iter)
        return self

    def _initial_centers(self, X, init, rng, sample_weight):
        """The initial centroids of one run for init "random", a callable or an array."""
        if isinstance(init, str):  # "random": distinct samples
            centers = X[_random_rows(X.shape[0], self.n_clusters, rng, sample_weight)]
            return centers.toarray() if is_sparse(centers) else centers
        if callable(init):
            centers = init(X, self.n_clusters, random_state=rng)
            centers = check_array(centers, dtype=np.float64, copy=True, order="C",
                                  accept_sparse=COMPRESSED)
            centers = centers.toarray() if is_sparse(centers) else centers
            self._check_centers(centers, X)
            return centers
        return init

    def _check_n_samples(self, n_samples: int) -> None:
        if n_samples < self.n_clusters:
            raise ValueError(f"n_samples={n_samples} should be >= n_clusters={self.n_clusters}.")

    def _checked_init(self, X):
        """The init setting, an array of initial centroids checked against X."""
        init = self.init
        if isinstance(init, str) or callable(init):
            return init
        centers = check_array(init, dtype=np.float64, copy=True, order="C")
        self._check_centers(centers, X)
        if self.n_init != "auto" and int(self.n_init) != 1:
            warnings.warn(
                "Explicit initial center position passed: performing only one init in "
                f"{type(self).__name__} instead of n_init={self.n_init}.",
                RuntimeWarning, stacklevel=3)
        return centers

    def _check_centers(self, centers, X):
        if centers.shape[0] != self.n_clusters:
            raise ValueError(
                f"The shape of the initial centers {centers.shape} does not match the number "
                f"of clusters {self.n_clusters}.")
        if centers.shape[1] != X.shape[1]:
            raise ValueError(
                f"The shape of the initial centers {centers.shape} does not match the number "
                f"of features of the data {X.shape[1]}.")

    def _n_runs(self) -> int:
        if not (isinstance(self.init, str) or callable(self.init)):
            return 1
        if self.n_init != "auto":
            return int(self.n_init)
        return 10 if (callable(self.init) or self.init == "random") else 1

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

    def fit_predict(self, X, y=None, sample_weight=None):
        """Compute the clusters and give each training sample's cluster.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data (csr or csc read in place, csc converted to csr once; float32
            read where it lies).
        y : None
            Ignored.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample, as :meth:`fit` reads it.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            Cluster indices.
        """
        return self.fit(X, sample_weight=sample_weight).labels_

    def fit_transform(self, X, y=None, sample_weight=None):
        """Compute the clusters and give each training sample's distances to them.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data (csr or csc read in place, csc converted to csr once; float32
            read where it lies).
        y : None
            Ignored.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample, as :meth:`fit` reads it.

        Returns
        -------
        distances : ndarray of shape (n_samples, n_clusters)
            Euclidean distance of each sample to every centroid.
        """
        return self.fit(X, sample_weight=sample_weight).transform(X)

    def _run(self, X, rng, init, tol, sample_weight=None):
        model = package_module.KMeans(
            int(self.n_clusters),
            int(self.max_iter),
            tol,
            native_enum(package_module.KMeansAlgorithm, _ALGORITHMS[self.algorithm]),
            bool(self.use_kdtree),
        )
        model.set_squared_shift_tolerance(True)
        # An empty cluster moves to the sample farthest from its centroid, as in
        # scikit-learn.
        model.set_farthest_relocation(True)
        if isinstance(init, str) and init == "k-means++":
            model.set_greedy_seeding()
            if rng is not None:
                model.set_random_seed(int(rng.randint(INT32_MAX)))
        else:
            if isinstance(init, str):  # "random": distinct samples
                centers = X[_random_rows(X.shape[0], self.n_clusters, rng, sample_weight)]
            elif callable(init):
                centers = check_array(init(X, self.n_clusters, random_state=rng),
                                      dtype=np.float64, copy=True, order="C")
                self._check_centers(centers, X)
            else:
                centers = init
            model.set_initial_centroids(centers)
        # The fit reads X where it lies and gives the labels and inertia of its last
        # assignment, as predict and a labelling pass would give them.
        labels, inertia = model.fit_labelled(X, sample_weight)
        return model, labels, inertia

    def predict(self, X):
        """Index of the nearest centroid of each sample.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            Cluster indices.
        """
        check_is_fitted(self)
        X = _validated(self, X, reset=False)
        if _read_by_rows(X):
            return package_module.kmeans_rows_nearest(X, self._native_centers())[0]
        return self._native.predict(X).astype(np.int32)

    def transform(self, X):
        """Euclidean distance of each sample to every centroid.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        distances : ndarray of shape (n_samples, n_clusters)
            Distances.
        """
        check_is_fitted(self)
        X = _validated(self, X, reset=False)
        if _read_by_rows(X):
            distances = package_module.kmeans_rows_distances(X, self._native_centers())
            return distances.astype(X.dtype, copy=False)
        return self._native.transform(X)

    def _native_centers(self):
        """The fitted centroids as the native model holds them (float64, one row each)."""
        return self._centroids_of(self._native, self.cluster_centers_.shape[1])

    def score(self, X, y=None, sample_weight=None):
        """Opposite of the inertia of X under the fitted centroids.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.
        y : None
            Ignored.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample's squared distance (all one when None).

        Returns
        -------
        score : float
            Minus the (weighted) sum of squared distances to the nearest centroids.
        """
        check_is_fitted(self)
        X = _validated(self, X, reset=False)
        if _read_by_rows(X):
            squared = package_module.kmeans_rows_nearest(X, self._native_centers())[1]
        else:
            squared = np.min(self._native.transform(X), axis=1) ** 2
        sample_weight = check_sample_weight(sample_weight, squared.shape[0])
        if sample_weight is not None:
            squared = squared * sample_weight
        return -float(np.sum(squared))


def _validated(estimator, X, reset):
    """X validated for KMeans: dense float64 or float32, or scipy.sparse in csr (csc is
    converted once, as the rows are read one by one), indices sorted and distinct."""
    X = validate_data(estimator, X, reset=reset, check_finite=False, accept_sparse=COMPRESSED,
                      dtype=[np.float64, np.float32])
    if is_sparse(X):
        X = canonical(X.tocsr() if X.format == "csc" else X)
    return X


def _read_by_rows(X) -> bool:
    """True for the data that the row-block k-means reads: sparse, or float32."""
    return is_sparse(X) or X.dtype == np.float32


def _mean_variance(X, sample_weight) -> float:
    """The mean over the features of their variances, weighted by sample_weight when it is
    given."""
    if sample_weight is None:
        return float(np.mean(np.var(X, axis=0)))
    mean = np.average(X, axis=0, weights=sample_weight)
    return float(np.mean(np.average((X - mean) ** 2, axis=0, weights=sample_weight)))


def _random_rows(n_samples: int, n_clusters: int, rng, sample_weight):
    """Indices of n_clusters distinct samples for init="random": drawn uniformly when the
    weights are all equal (or absent), otherwise as scikit-learn draws them with weights,
    without replacement with probability proportional to the weight."""
    if sample_weight is None or np.all(sample_weight == sample_weight[0]):
        return rng.permutation(n_samples)[:n_clusters]
    if np.count_nonzero(sample_weight) < n_clusters:
        raise ValueError(
            f'init="random" needs at least n_clusters={n_clusters} samples of positive '
            f"weight, got {np.count_nonzero(sample_weight)}.")
    return rng.choice(n_samples, size=n_clusters, replace=False,
                      p=sample_weight / sample_weight.sum())

