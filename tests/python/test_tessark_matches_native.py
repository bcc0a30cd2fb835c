"""Each package estimator gives the predictions of the class of c_tessark_core it wraps,
with the settings converted as the package documents, on data sets shipped with
scikit-learn."""
import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_diabetes, load_iris, load_wine

import c_tessark_core as core
from tessark import _package_module as package_core
from tessark.cluster import KMeans
from tessark.decomposition import PCA
from tessark.ensemble import RandomForestClassifier
from tessark.linear_model import ElasticNet, Lasso, LinearRegression, LogisticRegression, Ridge
from tessark.svm import SVC
from tessark.tree import DecisionTreeClassifier

INT32_MAX = 2**31 - 1


def _diabetes():
    return load_diabetes(return_X_y=True)


def _iris_two_classes():
    # versicolor against virginica: the pair that is not separable
    X, y = load_iris(return_X_y=True)
    keep = y > 0
    return X[keep], y[keep]


def _wine():
    return load_wine(return_X_y=True)


def _native_elastic_net(X, y):
    n = len(y)
    model = core.ElasticnetRegression(0.01 * n * 0.7, 0.01 * n * 0.3, 10000, 1e-4)
    x_mean, y_mean = X.mean(axis=0), y.mean()
    model.fit(X - x_mean, y - y_mean)
    return model.predict(X - x_mean) + y_mean


def _native_logistic(X, y):
    model = core.LogisticRegression(core.LogisticRegressionSolverType.LBFGS, 1.0 / 2.0, 1e-4, 100)
    offset = X.mean(axis=0)
    model.fit(X - offset, (y == 2).astype(float))
    return np.where(model.predict(X - offset) > 0, 2, 1)


def _native_svc(X, y):
    model = core.SVMClassification(1.0, 1e-3, 100, "rbf")
    model.fit(X, np.where(y == 2, 1.0, -1.0))
    return np.where(model.predict(X) > 0, 2, 1)


def _native_tree(X, y):
    model = core.DecisionTreeClassification(
        4, 2, 255, max_leaf_nodes=INT32_MAX, max_features=X.shape[1]
    )
    model.fit(X, y.astype(float))
    return model.predict(X)


def _native_forest(X, y):
    model = core.RandomForestClassification(
        15, INT32_MAX, 1, 2, 0.0, INT32_MAX, 255, core.Criterion.Gini,
        core.SplitAlgorithm.Standard, X.shape[1],
        # the seed the package draws from random_state=3
        random_seed=int(np.random.RandomState(3).randint(INT32_MAX)),
    )
    model.fit(X, y.astype(float))
    return model.predict(X)


def _native_pca(X, y):
    model = core.PCA(3)
    model.fit(X)
    return model.transform(X)[:, ::-1]


def _native_lasso(X, y):
    model = core.LassoRegression(0.1 * len(y), 10000, 1e-4)
    model.fit(X, y)
    return model.predict(X)


def _native_linear(X, y):
    model = core.LinearRegression(mode=core.LinearDecompositionMode.QR)
    model.fit(X, y)
    return model.predict(X)


def _native_ridge(X, y):
    model = core.RidgeRegression(0.5)
    model.fit(X, y)
    return model.predict(X)


CASES = [
    ("linear", _diabetes, LinearRegression(solver="qr"), _native_linear),
    ("ridge", _diabetes, Ridge(alpha=0.5), _native_ridge),
    ("lasso", _diabetes, Lasso(alpha=0.1), _native_lasso),
    ("elastic net", _diabetes, ElasticNet(alpha=0.01, l1_ratio=0.7), _native_elastic_net),
    ("logistic", _iris_two_classes, LogisticRegression(C=2.0), _native_logistic),
    ("svc", _iris_two_classes, SVC(), _native_svc),
    ("tree", _wine, DecisionTreeClassifier(max_depth=4), _native_tree),
    ("forest", _wine, RandomForestClassifier(15, max_features=None, random_state=3), _native_forest),
    ("pca", _wine, PCA(n_components=3), _native_pca),
]


@pytest.mark.parametrize("name, data, estimator, native", CASES, ids=[c[0] for c in CASES])
def test_package_predicts_as_native_class(name, data, estimator, native):
    X, y = data()
    fitted = estimator.fit(X, y)
    ours = fitted.transform(X) if name == "pca" else fitted.predict(X)
    theirs = native(X, y)
    if ours.dtype.kind == "f":
        assert_allclose(ours, theirs, rtol=1e-12, atol=1e-12)
    else:
        assert_array_equal(ours, theirs)


def test_kmeans_labels_as_native_class_with_the_same_seed():
    # seeding k-means++ needs the package's own binding of the same class
    X, _ = load_iris(return_X_y=True)
    ours = KMeans(n_clusters=3, random_state=7).fit(X)
    model = package_core.KMeans(3, 300, 1e-4, package_core.KMeansAlgorithm.HAMERLY)
    model.set_random_seed(int(np.random.RandomState(7).randint(INT32_MAX)))
    model.fit(X)
    assert_array_equal(ours.labels_, model.predict(X))
    assert_allclose(ours.cluster_centers_, np.reshape(model.get_centroids(), (4, 3)).T)
