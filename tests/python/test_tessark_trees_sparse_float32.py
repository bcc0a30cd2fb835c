"""Trees and forests on sparse (csr, csc) and float32 input: the same trees as the dense
float64 fit of the same values, scikit-learn's dtypes for every fitted array and output,
clear errors for bad input with the previous model kept, concurrent predictions, and the
dask forests on sparse and float32 blocks."""
import threading

import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_array_equal
from sklearn import ensemble as sk_ensemble
from sklearn import tree as sk_tree
from sklearn.datasets import load_diabetes, load_digits

from tessark.ensemble import (
    ExtraTreesClassifier,
    ExtraTreesRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
)
from tessark.tree import DecisionTreeClassifier, DecisionTreeRegressor

CLASSIFIERS = {
    "tree": lambda: DecisionTreeClassifier(random_state=0),
    "forest": lambda: RandomForestClassifier(n_estimators=5, random_state=0),
    "extra": lambda: ExtraTreesClassifier(n_estimators=5, random_state=0),
}
REGRESSORS = {
    "tree": lambda: DecisionTreeRegressor(random_state=0),
    "forest": lambda: RandomForestRegressor(n_estimators=5, random_state=0),
    "extra": lambda: ExtraTreesRegressor(n_estimators=5, random_state=0),
}


def _digits():
    """Thresholded digits as csr (about a third of the values stored), ten classes."""
    X, y = load_digits(return_X_y=True)
    return sp.csr_matrix((X > 8).astype(np.float64)), y


def _random_sparse():
    """scipy.sparse.random values, 5% stored, labels from three of the features."""
    X = sp.random(600, 40, density=0.05, format="csr", random_state=0,
                  data_rvs=np.random.default_rng(0).standard_normal)
    dense = X.toarray()
    y = (dense[:, 0] + dense[:, 1] - dense[:, 2] > 0).astype(int)
    return X, y


def _diabetes_sparse():
    """Diabetes with the values below their feature's median dropped (stored as absent)."""
    X, y = load_diabetes(return_X_y=True)
    X = np.where(X > np.median(X, axis=0), X, 0.0)
    return sp.csr_matrix(X), y


CLASS_DATA = {"digits": _digits, "random": _random_sparse}


def _same_trees(a, b):
    """Node for node the same trees (every tree of a forest)."""
    trees_a = getattr(a, "estimators_", [a])
    trees_b = getattr(b, "estimators_", [b])
    assert len(trees_a) == len(trees_b)
    for ta, tb in zip(trees_a, trees_b):
        for name in ("feature", "threshold", "children_left", "children_right", "value",
                     "n_node_samples", "weighted_n_node_samples", "missing_go_to_left"):
            assert_array_equal(getattr(ta.tree_, name), getattr(tb.tree_, name), err_msg=name)


@pytest.mark.parametrize("data", list(CLASS_DATA))
@pytest.mark.parametrize("kind", list(CLASSIFIERS))
@pytest.mark.parametrize("fmt", ["csr", "csc"])
def test_sparse_classifier_is_the_dense_model(data, kind, fmt):
    X, y = CLASS_DATA[data]()
    X = X.asformat(fmt)
    dense = X.toarray()
    ours = CLASSIFIERS[kind]().fit(X, y)
    reference = CLASSIFIERS[kind]().fit(dense, y)
    _same_trees(ours, reference)
    for method in ("predict", "predict_proba", "apply"):
        assert_array_equal(getattr(ours, method)(X), getattr(reference, method)(dense))
    path, dense_path = ours.decision_path(X), reference.decision_path(dense)
    if isinstance(path, tuple):
        assert_array_equal(path[1], dense_path[1])
        path, dense_path = path[0], dense_path[0]
    assert (path != dense_path).nnz == 0
    assert ours.score(X, y) == reference.score(dense, y)


@pytest.mark.parametrize("kind", list(REGRESSORS))
@pytest.mark.parametrize("fmt", ["csr", "csc"])
def test_sparse_regressor_is_the_dense_model(kind, fmt):
    X, y = _diabetes_sparse()
    X = X.asformat(fmt)
    dense = X.toarray()
    ours = REGRESSORS[kind]().fit(X, y)
    reference = REGRESSORS[kind]().fit(dense, y)
    _same_trees(ours, reference)
    assert_array_equal(ours.predict(X), reference.predict(dense))
    assert_array_equal(ours.apply(X), reference.apply(dense))


@pytest.mark.parametrize("kind", list(CLASSIFIERS))
def test_sparse_weights_and_stored_nan_as_on_dense(kind):
    X, y = _random_sparse()
    X = X.tocsr(copy=True)
    X.data[::7] = np.nan  # stored NaN, as missing values
    weights = np.random.default_rng(1).integers(0, 4, X.shape[0]).astype(float)
    settings = dict(class_weight="balanced")
    ours = CLASSIFIERS[kind]().set_params(**settings).fit(X, y, sample_weight=weights)
    reference = CLASSIFIERS[kind]().set_params(**settings).fit(X.toarray(), y,
                                                                sample_weight=weights)
    _same_trees(ours, reference)
    assert_array_equal(ours.predict_proba(X.tocsc()), reference.predict_proba(X.toarray()))


def test_sparse_several_outputs_as_on_dense():
    X, y = _digits()
    Y = np.column_stack([y, y % 2])
    ours = DecisionTreeClassifier(random_state=0).fit(X, Y)
    reference = DecisionTreeClassifier(random_state=0).fit(X.toarray(), Y)
    _same_trees(ours, reference)
    assert_array_equal(ours.predict(X), reference.predict(X.toarray()))


@pytest.mark.parametrize("kind", list(CLASSIFIERS))
def test_float32_grows_the_trees_of_its_values_with_scikit_learns_dtypes(kind):
    X, y = load_digits(return_X_y=True)
    X32 = (X / 7.0).astype(np.float32)  # values float32 rounding changes
    ours = CLASSIFIERS[kind]().fit(X32, y)
    reference = CLASSIFIERS[kind]().fit(X32.astype(np.float64), y)
    _same_trees(ours, reference)
    theirs = {"tree": sk_tree.DecisionTreeClassifier,
              "forest": sk_ensemble.RandomForestClassifier,
              "extra": sk_ensemble.ExtraTreesClassifier}[kind]()
    theirs.set_params(random_state=0).fit(X32, y)
    probe_ours, probe_theirs = getattr(ours, "estimators_", [ours])[0], \
        getattr(theirs, "estimators_", [theirs])[0]
    assert probe_ours.tree_.threshold.dtype == probe_theirs.tree_.threshold.dtype
    assert probe_ours.tree_.value.dtype == probe_theirs.tree_.value.dtype
    assert ours.feature_importances_.dtype == theirs.feature_importances_.dtype
    assert ours.predict_proba(X32).dtype == theirs.predict_proba(X32).dtype
    assert_array_equal(ours.predict_proba(X32), reference.predict_proba(X32.astype(np.float64)))
    assert_array_equal(ours.apply(X32), reference.apply(X32.astype(np.float64)))


@pytest.mark.parametrize("kind", list(REGRESSORS))
def test_float32_regressor_outputs_as_scikit_learn(kind):
    X, y = load_diabetes(return_X_y=True)
    X32 = X.astype(np.float32)
    ours = REGRESSORS[kind]().fit(X32, y)
    reference = REGRESSORS[kind]().fit(X32.astype(np.float64), y)
    _same_trees(ours, reference)
    theirs = sk_tree.DecisionTreeRegressor(random_state=0).fit(X32, y)
    assert ours.predict(X32).dtype == theirs.predict(X32).dtype
    assert_array_equal(ours.predict(X32), reference.predict(X32.astype(np.float64)))


@pytest.mark.parametrize("kind", list(CLASSIFIERS))
def test_bad_sparse_input_is_refused_and_the_model_kept(kind):
    X, y = _random_sparse()
    model = CLASSIFIERS[kind]().fit(X, y)
    before = model.predict_proba(X)
    # Other formats are converted.
    assert_array_equal(model.predict_proba(X.tocoo()), before)
    with pytest.raises(ValueError, match="features"):
        model.predict(X[:, :-1])
    bad = X.copy()
    bad.data[0] = np.inf
    with pytest.raises(ValueError, match="[Ii]nfinity"):
        model.fit(bad, y)
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        model.fit(X[:-1], y)
    assert_array_equal(model.predict_proba(X), before)


def test_threads_predict_on_sparse_input_at_once():
    X, y = _digits()
    model = RandomForestClassifier(n_estimators=10, random_state=0).fit(X, y)
    expected = model.predict_proba(X)
    results, errors = [], []

    def work(fmt):
        try:
            for _ in range(3):
                results.append(model.predict_proba(X.asformat(fmt)))
        except Exception as error:  # noqa: BLE001 - reported by the assertion below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(fmt,)) for fmt in ("csr", "csc") * 2]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 12
    for result in results:
        assert_array_equal(result, expected)


def test_many_row_blocks_join_in_order():
    # More rows than one routing block of 2,000 features holds: the blocks join in order.
    rng = np.random.default_rng(0)
    X = sp.random(1500, 2000, density=0.01, format="csr", random_state=1)
    y = rng.integers(0, 3, 1500)
    model = DecisionTreeClassifier(max_depth=8, random_state=0).fit(X, y)
    dense = X.toarray()
    assert_array_equal(model.apply(X), model.apply(dense))
    assert (model.decision_path(X) != model.decision_path(dense)).nnz == 0
    assert_array_equal(model.predict_proba(X.astype(np.float32)),
                       model.predict_proba(dense.astype(np.float32)))


class TestDask:
    dask = pytest.importorskip("dask")
    da = pytest.importorskip("dask.array")

    @pytest.fixture(autouse=True)
    def synchronous(self):
        with self.dask.config.set(scheduler="synchronous"):
            yield

    def _blocks(self, X, rows=400):
        return self.da.from_array(X, chunks=(rows, X.shape[1]), asarray=False)

    # name -> (data, rows per block, the prediction compared)
    CASES = {
        "RandomForestClassifier": (_digits, 400, "predict_proba"),
        "RandomForestRegressor": (_diabetes_sparse, 150, "predict"),
    }

    @pytest.mark.parametrize("name", list(CASES))
    @pytest.mark.parametrize("kind", ["sparse", "float32"])
    def test_forest_is_the_in_memory_forest(self, name, kind):
        import tessark.dask as td
        from tessark import ensemble

        make, rows, method = self.CASES[name]
        X, y = make()
        X = X if kind == "sparse" else X.toarray().astype(np.float32)
        settings = dict(n_estimators=5, random_state=3)
        reference = getattr(ensemble, name)(**settings).fit(X, y)
        model = getattr(td, name)(**settings, n_groups=2).fit(
            self._blocks(X, rows), self.da.from_array(y, chunks=rows))
        _same_trees(model, reference)
        assert_array_equal(getattr(model, method)(self._blocks(X, rows)).compute(),
                           getattr(reference, method)(X))
