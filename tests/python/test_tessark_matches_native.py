"""Each package estimator gives the predictions of the class of c_tessark_core it wraps,
with the settings converted as the package documents, on data sets shipped with
scikit-learn."""
import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn.datasets import load_iris

from estimator_recipes import RECIPES, estimators
from tessark import _package_module as package_module
from tessark.cluster import KMeans

INT32_MAX = 2**31 - 1

CASES = [(name, cls) for name, cls in estimators() if RECIPES[name].native is not None]


@pytest.mark.parametrize("name, cls", CASES, ids=[name for name, _ in CASES])
def test_package_predicts_as_native_class(name, cls):
    case = RECIPES[name].native
    X, y = case.data()
    fitted = cls(**case.settings).fit(X, y)
    ours = fitted.predict(X) if hasattr(fitted, "predict") else fitted.transform(X)
    theirs = case.reference(X, y)
    if ours.dtype.kind == "f":
        assert_allclose(ours, theirs, rtol=1e-12, atol=1e-12)
    else:
        assert_array_equal(ours, theirs)


def test_kmeans_labels_as_native_class_with_the_same_seed():
    # seeding k-means++ needs the package's own binding of the same class
    X, _ = load_iris(return_X_y=True)
    ours = KMeans(n_clusters=3, random_state=7).fit(X)
    model = package_module.KMeans(3, 300, 1e-4, package_module.KMeansAlgorithm.HAMERLY)
    model.set_greedy_seeding()
    model.set_random_seed(int(np.random.RandomState(7).randint(INT32_MAX)))
    model.fit(X)
    assert_array_equal(ours.labels_, model.predict(X))
    assert_allclose(ours.cluster_centers_, np.reshape(model.get_centroids(), (4, 3)).T)
