"""The package module's classes come from the same descriptions as the core module's
(src/binding_common): the same adapters, with the same checks and the same in-place reads,
run with the lock released. These tests hold the package module to the core module where
the two used to differ."""
import textwrap

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer

import c_tessark_core as tc
from conftest import run_child
from layouts import LAYOUTS
from tessark import _package_module as tk

# Supervised classes with constructor arguments valid in both modules.
SUPERVISED = {
    "LinearRegression": lambda mod: mod.LinearRegression(),
    "RidgeRegression": lambda mod: mod.RidgeRegression(1.0),
    "LassoRegression": lambda mod: mod.LassoRegression(1.0, 100, 1e-6),
    "ElasticnetRegression": lambda mod: mod.ElasticnetRegression(1.0, 1.0, 100, 1e-6),
    "LogisticRegression": lambda mod: mod.LogisticRegression(),
    "SVMClassification": lambda mod: mod.SVMClassification(1.0, 1e-3, 2, "linear"),
    "DecisionTreeClassification": lambda mod: mod.DecisionTreeClassification(4, 2, 16),
    "RandomForestClassification": lambda mod: mod.RandomForestClassification(
        3, 4, 1, 2, 0.0, 100, 16, mod.Gini, mod.Standard, 4, random_seed=1),
}


@pytest.fixture(scope="module")
def cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return np.asfortranarray(X[:120]), y[:120].astype(float)


@pytest.mark.parametrize("name", sorted(SUPERVISED))
@pytest.mark.parametrize("y", [None, 3.0], ids=["None", "number"])
def test_fit_refuses_a_missing_y_with_the_core_modules_message(cancer, name, y):
    X, _ = cancer
    messages = []
    for module in (tc, tk):
        model = SUPERVISED[name](module)
        with pytest.raises(ValueError) as error:
            model.fit(X, y)
        messages.append(str(error.value))
    assert messages[0] == messages[1] == (
        "fit: y is missing or not an array (got None or a single value); pass one value per "
        f"row of X ({len(X)} rows)")


def test_prepared_fit_refuses_a_missing_y_as_fit_does(cancer):
    X, _ = cancer
    with pytest.raises(ValueError, match="^fit: y is missing or not an array"):
        tk.SVMClassification(1.0, 1e-3, 2, "linear").fit_prepared(tk.TrainingMatrix(X), None)


def seeded_kmeans():
    model = tk.KMeans(4, 50, 1e-8, tk.HAMERLY)
    model.set_random_seed(3)
    return model


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_fit_transform_and_fit_predict_equal_fit_then_transform_or_predict(cancer, layout):
    X = LAYOUTS[layout](cancer[0])
    pca = tk.PCA(3)
    pca.fit(X)
    reference = pca.transform(X)
    assert tk.PCA(3).fit_transform(X).tobytes() == reference.tobytes()
    core = tc.PCA(3).fit_transform(X)
    np.testing.assert_array_equal(core, reference)

    kmeans = seeded_kmeans()
    kmeans.fit(X)
    labels, distances = kmeans.predict(X), kmeans.transform(X)
    assert seeded_kmeans().fit_predict(X).tobytes() == labels.tobytes()
    assert seeded_kmeans().fit_transform(X).tobytes() == distances.tobytes()


# Peak memory of fit_transform / fit_predict on a Fortran-ordered X of 128 MB built without
# temporaries: reading X in place adds far less than a copy of X would.
PEAK_PROBE = """
import resource
import numpy as np
from tessark import _package_module as tk

def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

rng = np.random.default_rng(0)
n, m = 400_000, 40
X = np.empty((n, m), order="F")
for j in range(m):
    X[:, j] = rng.normal(size=n)
model = {model}
model.fit(X[:1000])
before = peak_mib()
model.{method}(X)
print((peak_mib() - before) / (X.nbytes / 2**20))
"""


@pytest.mark.parametrize("model, method", [
    ("tk.PCA(1)", "fit_transform"),
    ("tk.KMeans(2, 2, 0.0)", "fit_predict"),
])
def test_fit_transform_and_fit_predict_take_no_copy_of_x(model, method):
    result = run_child(PEAK_PROBE.format(model=model, method=method))
    assert result.returncode == 0, result.stderr
    # A copy of X would raise the peak by X's size (ratio 1 or more).
    assert float(result.stdout) < 0.5


def test_objects_never_initialised_refuse_their_methods():
    result = run_child(textwrap.dedent("""
        import numpy as np
        from tessark import _package_module as tk
        X = np.ones((4, 2))
        for cls, call in [(tk.KMeans, lambda o: o.fit(X)),
                          (tk.LinearRegression, lambda o: o.get_weights()),
                          (tk.PCA, lambda o: o.get_state()),
                          (tk.TrainingMatrix, lambda o: o.n_samples)]:
            obj = cls.__new__(cls)
            try:
                call(obj)
            except TypeError as err:
                assert "never initialised" in str(err), (cls, err)
            else:
                raise AssertionError(f"{cls.__name__} ran on an uninitialised object")
        print("ok")
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
