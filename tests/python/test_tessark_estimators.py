"""The package as a scikit-learn user meets it: settings with scikit-learn's meaning,
any labels, fitted attributes under scikit-learn's names, model selection tools."""
import itertools
import re

import numpy as np
import pytest
import sklearn
from numpy.testing import assert_allclose, assert_array_equal
from sklearn import cluster as sk_cluster
from sklearn import decomposition as sk_decomposition
from sklearn import linear_model as sk_linear
from sklearn.base import clone
from sklearn.utils import get_tags
from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits, load_iris, load_wine
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils._param_validation import InvalidParameterError

import tessark
import tessark._base
from tessark.cluster import KMeans
from tessark.decomposition import PCA
from tessark.ensemble import RandomForestClassifier
from tessark.linear_model import ElasticNet, Lasso, LinearRegression, LogisticRegression, Ridge
from tessark.svm import SVC
from tessark.tree import DecisionTreeClassifier

from estimator_recipes import estimators, quick

CLASSIFIERS = [cls for _, cls in estimators("classifier")]


def test_version_and_layout():
    assert isinstance(tessark.__version__, str)
    for module in ("linear_model", "cluster", "decomposition", "tree", "ensemble", "svm"):
        assert hasattr(tessark, module)


@pytest.mark.parametrize(
    "ours, theirs, atol",
    [
        (LinearRegression(), sk_linear.LinearRegression(), 1e-8),
        (Ridge(alpha=0.5), sk_linear.Ridge(alpha=0.5), 1e-8),
        (Lasso(alpha=0.1), sk_linear.Lasso(alpha=0.1, tol=1e-10, max_iter=100000), 0.05),
        (ElasticNet(alpha=0.01, l1_ratio=0.7),
         sk_linear.ElasticNet(alpha=0.01, l1_ratio=0.7, tol=1e-10, max_iter=100000), 0.05),
    ],
    ids=["linear", "ridge", "lasso", "elastic net"],
)
def test_regressors_solve_scikit_learns_objective(ours, theirs, atol):
    X, y = load_diabetes(return_X_y=True)
    ours.fit(X, y)
    theirs.fit(X, y)
    # diabetes weights run to several hundred: atol is far below their scale
    assert_allclose(ours.coef_, theirs.coef_, atol=atol)
    assert ours.intercept_ == pytest.approx(theirs.intercept_, abs=atol)
    assert ours.score(X, y) == pytest.approx(theirs.score(X, y), abs=1e-6)


@pytest.mark.parametrize("C", [0.1, 1.0, 10.0])
def test_logistic_regression_follows_scikit_learns_C(C):
    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    ours = LogisticRegression(C=C, max_iter=1000, tol=1e-10).fit(X, y)
    theirs = sk_linear.LogisticRegression(C=C, max_iter=1000, tol=1e-10).fit(X, y)
    assert_allclose(ours.coef_, theirs.coef_, atol=1e-5 * np.abs(theirs.coef_).max())
    assert_allclose(ours.intercept_, theirs.intercept_, rtol=1e-5)


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize(
    "labels",
    [np.array(["setosa", "versicolor", "virginica"]), np.array([-1, 1, 7]), np.array([0, 1, 2])],
    ids=["strings", "integers", "indices"],
)
def test_classifiers_take_any_labels_for_three_classes(cls, labels):
    X, y = load_iris(return_X_y=True)
    clf = quick(cls).fit(X, labels[y])
    assert_array_equal(clf.classes_, labels)
    assert np.mean(clf.predict(X) == labels[y]) > 0.9
    if hasattr(clf, "predict_proba"):
        proba = clf.predict_proba(X)
        assert proba.shape == (len(y), 3)
        assert_allclose(proba.sum(axis=1), 1.0)


@pytest.mark.parametrize(
    "y",
    [
        np.array([2, 0, 1, 1, 2]),  # every value of the range
        np.array([7, -3, 7, 100, -3, 7], dtype=np.int8),  # gaps, negatives, a narrow type
        np.array([True, False, True]),
        np.array([2**64 - 1, 0, 2**64 - 1], dtype=np.uint64),  # too wide a range to count
        np.arange(30) % 20,  # more classes than half the samples
    ],
)
@pytest.mark.filterwarnings("ignore:The number of unique classes")
def test_integer_labels_encode_as_numpy_unique_does(y):
    classes, indices = tessark._base.encode_labels(y)
    expected_classes, expected_indices = np.unique(y, return_inverse=True)
    assert classes.dtype == expected_classes.dtype
    assert_array_equal(classes, expected_classes)
    assert_array_equal(indices, expected_indices.reshape(-1))


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
def test_two_class_label_conventions_give_one_model(cls):
    """0/1, -1/+1 and strings are the same problem: the same predictions up to naming."""
    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    as_01 = quick(cls).fit(X, y).predict(X)
    as_pm = quick(cls).fit(X, 2 * y - 1).predict(X)
    as_str = quick(cls).fit(X, np.array(["no", "yes"])[y]).predict(X)
    assert np.mean(as_01 == y) > 0.9
    assert_array_equal(as_pm, 2 * as_01 - 1)
    assert_array_equal(as_str, np.array(["no", "yes"])[as_01])


def test_svc_probabilities_on_request():
    X, y = load_iris(return_X_y=True)
    assert not hasattr(SVC().fit(X, y), "predict_proba")
    proba = SVC(probability=True).fit(X, y).predict_proba(X)
    assert proba.shape == (150, 3)
    assert_allclose(proba.sum(axis=1), 1.0)


def test_svc_kernels_match_scikit_learn_accuracy():
    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    for kernel in ("rbf", "linear", "poly"):
        ours = SVC(kernel=kernel).fit(X, y).score(X, y)
        theirs = sklearn.svm.SVC(kernel=kernel).fit(X, y).score(X, y)
        assert ours == pytest.approx(theirs, abs=0.03), kernel


def test_kmeans_attributes_and_scikit_learn_inertia():
    X, _ = load_iris(return_X_y=True)
    km = KMeans(n_clusters=3, n_init=5, random_state=0).fit(X)
    assert km.cluster_centers_.shape == (3, 4)
    assert_array_equal(km.labels_, km.predict(X))
    distances = km.transform(X)
    assert_allclose(km.inertia_, np.sum(np.min(distances, axis=1) ** 2))
    reference = sk_cluster.KMeans(n_clusters=3, n_init=10, random_state=0).fit(X)
    assert km.inertia_ == pytest.approx(reference.inertia_, rel=1e-6)


@pytest.mark.parametrize("algorithm", ["lloyd", "elkan", "hamerly"])
def test_kmeans_algorithms_agree(algorithm):
    X, _ = load_wine(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    km = KMeans(n_clusters=3, algorithm=algorithm, n_init=10, random_state=0).fit(X)
    reference = sk_cluster.KMeans(n_clusters=3, n_init=10, random_state=0).fit(X)
    assert km.inertia_ == pytest.approx(reference.inertia_, rel=1e-6)


def test_pca_components_largest_variance_first():
    X, _ = load_wine(return_X_y=True)
    ours = PCA(n_components=4).fit(X)
    theirs = sk_decomposition.PCA(n_components=4).fit(X)
    assert_allclose(ours.explained_variance_, theirs.explained_variance_, rtol=1e-8)
    assert_allclose(ours.explained_variance_ratio_, theirs.explained_variance_ratio_, rtol=1e-8)
    assert_allclose(np.abs(ours.components_), np.abs(theirs.components_), atol=1e-8)
    assert_allclose(np.abs(ours.transform(X)), np.abs(theirs.transform(X)), atol=1e-6)
    assert_allclose(ours.fit_transform(X), ours.transform(X), atol=1e-9)
    full = PCA().fit(X)
    assert_allclose(full.inverse_transform(full.transform(X)), X, atol=1e-8)


def test_tree_and_forest_importances_and_proba():
    X, y = load_wine(return_X_y=True)
    for model in (DecisionTreeClassifier(max_depth=5, random_state=0),
                  RandomForestClassifier(n_estimators=30, random_state=0)):
        model.fit(X, y)
        assert model.feature_importances_.shape == (13,)
        assert model.feature_importances_.sum() == pytest.approx(1.0)
        assert model.predict_proba(X).shape == (len(y), 3)


def test_forest_predicts_the_class_of_highest_mean_probability():
    # Shallow trees keep mixed leaves, where a count of the trees' majority classes and the
    # trees' mean class fractions disagree on some samples: the forest follows the fractions,
    # as scikit-learn's does.
    X, y = load_wine(return_X_y=True)
    labels = np.array(["barolo", "grignolino", "barbera"])[y]
    model = RandomForestClassifier(n_estimators=9, max_depth=2, random_state=0).fit(X, labels)
    proba = model.predict_proba(X)
    assert_array_equal(model.predict(X), model.classes_[proba.argmax(axis=1)])
    majority = model.classes_[model._native.predict(X).astype(int)]
    assert np.any(majority != model.predict(X))


def _walked_proba(tree_states, X):
    """Mean class fractions of the leaves the rows of X reach, walked in NumPy from the
    exported node lists (the same sums in the same order as the native code), and each
    tree's majority class per row."""
    rows = np.arange(len(X))
    K = max(t["n_classes"] for t in tree_states)
    total, majority = np.zeros((len(X), K)), []
    for t in tree_states:
        node = np.zeros(len(X), dtype=np.intp)
        while not t["is_leaf"][node].all():
            left = X[rows, t["feature"][node]] <= t["threshold"][node]
            step = np.where(left, t["left"][node], t["right"][node])
            node = np.where(t["is_leaf"][node] == 1, node, step)
        total[:, : t["n_classes"]] += t["class_probabilities"].reshape(-1, t["n_classes"])[node]
        majority.append(t["predicted_class"][node])
    return total * (1.0 / len(tree_states)), np.array(majority)


def test_tree_routing_matches_a_walk_of_the_exported_nodes():
    # Every layout (rows read in place, gathered from columns or from a strided view) and a
    # row count that leaves partial groups: the native routing must reach the leaves a plain
    # walk reaches, so probabilities and both votes come out exactly the same.
    X, y = load_digits(return_X_y=True)
    forest = RandomForestClassifier(n_estimators=12, random_state=0).fit(X[:1200], y[:1200])
    tree = DecisionTreeClassifier(random_state=0).fit(X[:1200], y[:1200])
    wide = np.hstack([X, X])
    layouts = {"C": X, "F": np.asfortranarray(X), "strided": wide[:, ::2], "odd rows": X[1:998]}
    for name, Xl in layouts.items():
        proba, majority = _walked_proba(forest._native.get_state()["trees"], Xl)
        assert_array_equal(forest.predict_proba(Xl), proba, err_msg=name)
        assert_array_equal(forest.predict(Xl), forest.classes_[proba.argmax(axis=1)], err_msg=name)
        votes = np.apply_along_axis(np.bincount, 0, majority, minlength=proba.shape[1])
        assert_array_equal(forest._native.predict(Xl), votes.argmax(axis=0), err_msg=name)
        tree_proba, _ = _walked_proba([tree._native.get_state()], Xl)
        assert_array_equal(tree.predict_proba(Xl), tree_proba, err_msg=name)


@pytest.mark.parametrize("bad", [np.inf, -np.inf])
def test_forest_predict_refuses_infinity_as_predict_proba_does(bad):
    X, y = load_digits(return_X_y=True)
    model = RandomForestClassifier(n_estimators=5, random_state=0).fit(X, y)
    X = X.copy()
    X[-1, 5] = bad  # in the last block of rows
    with pytest.raises(ValueError) as proba_error:
        model.predict_proba(X)
    with pytest.raises(ValueError) as predict_error:
        model.predict(X)
    assert str(predict_error.value) == str(proba_error.value)
    with pytest.raises(ValueError, match="infinity"):
        model._native.predict_mean_class(X)


def test_pipeline_grid_search_and_cross_validation():
    X, y = load_iris(return_X_y=True)
    pipe = make_pipeline(StandardScaler(), SVC())
    search = GridSearchCV(pipe, {"svc__C": [0.1, 1.0, 10.0]}, cv=3).fit(X, y)
    assert search.best_score_ > 0.9
    assert search.best_estimator_.named_steps["svc"].C == search.best_params_["svc__C"]
    scores = cross_val_score(LogisticRegression(max_iter=500), X, y, cv=5)
    assert scores.mean() > 0.9


def test_params_clone_and_set_params():
    model = RandomForestClassifier(n_estimators=7, max_depth=3)
    assert model.get_params()["n_estimators"] == 7
    copy = clone(model).set_params(max_depth=5)
    assert copy.max_depth == 5 and model.max_depth == 3


def test_feature_names_from_a_dataframe():
    pd = pytest.importorskip("pandas")
    data = load_diabetes(as_frame=True)
    model = Ridge().fit(data.data, data.target)
    assert list(model.feature_names_in_) == list(data.data.columns)


def exact_message(text):
    """A regex matching exactly ``text``, where a set written ``{'a', 'b'}`` may list its
    members in any order (scikit-learn prints the options of a setting as a set)."""
    pattern = ""
    for i, part in enumerate(re.split(r"(\{[^}]*\})", text)):
        if i % 2 == 0:
            pattern += re.escape(part)
        else:
            members = part[1:-1].split(", ")
            pattern += "(?:" + "|".join(
                re.escape("{" + ", ".join(order) + "}")
                for order in itertools.permutations(members)) + ")"
    return "^" + pattern + "$"


@pytest.mark.parametrize(
    "model, message",
    [
        (Ridge(alpha=-1.0),
         "The 'alpha' parameter of Ridge must be a float in the range [0.0, inf) or an "
         "instance of 'numpy.ndarray'. Got -1.0 instead."),
        (Lasso(solver="sag"),
         "The 'solver' parameter of Lasso must be a str among {'cd', 'fista', 'admm'}. Got "
         "'sag' instead."),
        (LogisticRegression(C=-1.0),
         "The 'C' parameter of LogisticRegression must be a float in the range (0.0, inf]. "
         "Got -1.0 instead."),
        (KMeans(n_clusters=500), "n_samples=442 should be >= n_clusters=500."),
        (PCA(n_components=20),
         "n_components=20 must be between 0 and min(n_samples, n_features)=10 with "
         "svd_solver='covariance_eigh'"),
        (DecisionTreeClassifier(max_features="half"),
         "The 'max_features' parameter of DecisionTreeClassifier must be an int in the range "
         "[1, inf), a float in the range (0.0, 1.0], a str among {'sqrt', 'log2'} or None. "
         "Got 'half' instead."),
        (SVC(kernel="laplacian"),
         "The 'kernel' parameter of SVC must be a str among {'linear', 'poly', 'precomputed', "
         "'rbf', 'sigmoid'} or a callable. Got 'laplacian' instead."),
    ],
)
def test_bad_settings_raise_at_fit_and_keep_the_previous_model(model, message):
    X, y = load_diabetes(return_X_y=True)
    y = (y > np.median(y)).astype(int)
    good = clone(model).set_params(**_valid_params(model)).fit(X, y)
    before = dict(good.__dict__)
    bad = good.set_params(**{k: v for k, v in model.get_params().items()})
    with pytest.raises(ValueError, match=exact_message(message)):
        bad.fit(X, y)
    assert set(bad.__dict__) == set(before)
    for key, value in before.items():
        if key.endswith("_") and not key.startswith("_"):
            assert np.array_equal(np.asarray(getattr(bad, key)), np.asarray(value)), key


BEYOND_INT32 = 2**31

# Settings scikit-learn refuses, and counts beyond the native 32-bit integers: each is
# refused at fit by scikit-learn's error, a ValueError that names the setting.
REFUSED = [
    (DecisionTreeClassifier, "max_depth", 0),
    (RandomForestClassifier, "max_depth", 0),
    (RandomForestClassifier, "n_jobs", 0),
    (SVC, "probability", "yes"),
    (SVC, "probability", 2),
    (SVC, "max_iter", -2),
    (KMeans, "use_kdtree", "yes"),
    (KMeans, "n_init", 0),
    (Lasso, "tol", -1e-4),
    (ElasticNet, "l1_ratio", 1.5),
    (SVC, "C", 0.0),
    (SVC, "coef0", np.inf),
    (LogisticRegression, "C", np.nan),
    (LogisticRegression, "max_iter", BEYOND_INT32),
    (LogisticRegression, "history_size", BEYOND_INT32),
    (Lasso, "max_iter", BEYOND_INT32),
    (ElasticNet, "max_iter", BEYOND_INT32),
    (KMeans, "max_iter", BEYOND_INT32),
    (KMeans, "n_clusters", BEYOND_INT32),
    (DecisionTreeClassifier, "max_bins", BEYOND_INT32),
    (DecisionTreeClassifier, "min_samples_leaf", BEYOND_INT32),
    (DecisionTreeClassifier, "min_samples_split", BEYOND_INT32),
    (RandomForestClassifier, "n_estimators", BEYOND_INT32),
    (SVC, "decision_function_shape", "ovx"),
    (SVC, "degree", BEYOND_INT32),
]


@pytest.mark.parametrize("cls, setting, value", REFUSED,
                         ids=[f"{c.__name__}-{s}-{v!r}" for c, s, v in REFUSED])
def test_settings_out_of_range_are_refused_naming_the_setting(cls, setting, value):
    X, y = load_iris(return_X_y=True)
    model = quick(cls, **{setting: value})
    with pytest.raises(InvalidParameterError) as error:
        model.fit(X, y)
    assert isinstance(error.value, ValueError)
    assert str(error.value).startswith(f"The '{setting}' parameter of {cls.__name__} must be ")
    assert str(error.value).endswith(f"Got {value!r} instead.")
    assert not hasattr(model, "n_features_in_")


@pytest.mark.parametrize("cls, settings, same_as", [
    # limits beyond the native 32-bit range mean no limit
    (DecisionTreeClassifier, {"max_depth": 2**40, "max_leaf_nodes": 2**40}, {}),
    (RandomForestClassifier, {"max_depth": 2**40, "max_leaf_nodes": 2**40, "n_jobs": 2**40},
     {}),
    # scikit-learn's other spellings: fractions of the 150 iris samples, rounded up
    (DecisionTreeClassifier, {"min_samples_leaf": 0.099}, {"min_samples_leaf": 15}),
    (DecisionTreeClassifier, {"min_samples_split": 0.2}, {"min_samples_split": 30}),
    (KMeans, {"n_init": "auto"}, {"n_init": 1}),
])
def test_settings_in_scikit_learns_other_spellings(cls, settings, same_as):
    X, y = load_iris(return_X_y=True)
    reference = quick(cls, **same_as).fit(X, y)
    model = quick(cls, **settings).fit(X, y)
    assert_array_equal(model.predict(X), reference.predict(X))
    if cls is DecisionTreeClassifier:
        assert_array_equal(model.predict_proba(X), reference.predict_proba(X))


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize("setting, value", [("tol", 0.0), ("C", np.inf)])
def test_logistic_regression_takes_scikit_learns_limits(setting, value):
    # tol = 0 runs to max_iter unless the gradient vanishes; C = inf is no penalty.
    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    ours = LogisticRegression(max_iter=30, **{setting: value}).fit(X, y)
    theirs = sk_linear.LogisticRegression(max_iter=30, **{setting: value}).fit(X, y)
    assert np.mean(ours.predict(X) == theirs.predict(X)) > 0.97


def _valid_params(model):
    defaults = type(model)().get_params()
    return {k: v for k, v in defaults.items() if k in ("alpha", "solver", "C", "n_clusters",
                                                       "n_components", "max_features", "kernel")}


@pytest.mark.parametrize("cls", [cls for _, cls in estimators()], ids=lambda c: c.__name__)
def test_bad_input_raises_value_error(cls):
    # Trees take NaN (it goes to the side each split learned) and refuse infinity.
    allows_nan = get_tags(cls()).input_tags.allow_nan
    X, y = load_iris(return_X_y=True)
    X = X.copy()
    X[0, 0] = np.inf if allows_nan else np.nan
    with pytest.raises(ValueError, match="infinity" if allows_nan else "NaN"):
        quick(cls).fit(X, y)


@pytest.mark.parametrize("cls", [cls for _, cls in estimators()], ids=lambda c: c.__name__)
def test_another_number_of_features_is_refused(cls):
    X, y = load_iris(return_X_y=True)
    fitted = quick(cls).fit(X, y)
    method = fitted.predict if hasattr(fitted, "predict") else fitted.transform
    with pytest.raises(ValueError, match="X has 3 features, but .* is expecting 4 features"):
        method(np.ones((2, 3)))
