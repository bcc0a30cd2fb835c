"""The package's regression tree and forests against scikit-learn's on the data sets that
ship with it: held-out R² within scikit-learn's seed-to-seed spread, the same fully grown
tree, pruning path and out-of-bag score, integer weights against repeated rows, several
outputs, NaN, warm starts, export, pickling and refused input."""
import pickle

import numpy as np
import pytest
from sklearn import ensemble as sk_ensemble
from sklearn import tree as sk_tree
from sklearn.datasets import (
    load_breast_cancer,
    load_diabetes,
    load_wine,
    make_friedman1,
    make_regression,
)
from sklearn.model_selection import train_test_split

from tessark.ensemble import ExtraTreesClassifier, ExtraTreesRegressor, RandomForestRegressor
from tessark.tree import DecisionTreeRegressor

SEEDS = range(5)


def diabetes():
    return load_diabetes(return_X_y=True)


def friedman1():
    return make_friedman1(n_samples=2000, noise=1.0, random_state=0)


def regression():
    return make_regression(n_samples=1000, n_features=12, n_informative=6, noise=10.0,
                           random_state=0)


DATA = {"diabetes": diabetes, "friedman1": friedman1, "regression": regression}


def split(name):
    X, y = DATA[name]()
    return train_test_split(X, y, test_size=0.3, random_state=0)


def held_out_r2(cls, params, data):
    X_train, X_test, y_train, y_test = data
    return np.array([cls(random_state=s, **params).fit(X_train, y_train).score(X_test, y_test)
                     for s in SEEDS])


# (ours, scikit-learn's, settings, data sets): each criterion of the tree, the forests.
R2_CASES = {
    "tree squared_error": (DecisionTreeRegressor, sk_tree.DecisionTreeRegressor,
                           {"max_features": 0.5, "min_samples_leaf": 5}, DATA),
    "tree poisson": (DecisionTreeRegressor, sk_tree.DecisionTreeRegressor,
                     {"criterion": "poisson", "max_features": 0.5, "min_samples_leaf": 5},
                     ("diabetes", "friedman1")),
    "tree absolute_error": (DecisionTreeRegressor, sk_tree.DecisionTreeRegressor,
                            {"criterion": "absolute_error", "max_features": 0.5,
                             "min_samples_leaf": 5}, ("diabetes", "regression")),
    "tree depth 6": (DecisionTreeRegressor, sk_tree.DecisionTreeRegressor,
                     {"max_depth": 6, "max_features": 0.7}, DATA),
    "forest": (RandomForestRegressor, sk_ensemble.RandomForestRegressor,
               {"n_estimators": 30}, DATA),
    "forest poisson": (RandomForestRegressor, sk_ensemble.RandomForestRegressor,
                       {"n_estimators": 30, "criterion": "poisson"}, ("diabetes",)),
    "forest sqrt features, max_samples": (
        RandomForestRegressor, sk_ensemble.RandomForestRegressor,
        {"n_estimators": 30, "max_features": "sqrt", "max_samples": 0.5}, DATA),
    "extra trees": (ExtraTreesRegressor, sk_ensemble.ExtraTreesRegressor,
                    {"n_estimators": 30}, DATA),
}


@pytest.mark.parametrize("case", list(R2_CASES))
def test_held_out_r2_within_scikit_learns_spread(case):
    ours, theirs, params, names = R2_CASES[case]
    for name in names:
        data = split(name)
        mine = held_out_r2(ours, params, data)
        reference = held_out_r2(theirs, params, data)
        spread = max(reference.std(), mine.std(), 0.005)
        assert abs(mine.mean() - reference.mean()) <= 3 * spread, (name, mine, reference)


@pytest.mark.parametrize("load", [load_wine, load_breast_cancer])
def test_extra_trees_classifier_accuracy_within_scikit_learns_spread(load):
    X, y = load(return_X_y=True)
    data = train_test_split(X, y, test_size=0.3, random_state=0)
    params = {"n_estimators": 30}
    mine = held_out_r2(ExtraTreesClassifier, params, data)  # accuracy, for a classifier
    reference = held_out_r2(sk_ensemble.ExtraTreesClassifier, params, data)
    spread = max(reference.std(), mine.std(), 0.005)
    assert abs(mine.mean() - reference.mean()) <= 3 * spread, (mine, reference)
    forest = ExtraTreesClassifier(n_estimators=5, random_state=0).fit(X, y)
    assert not forest.bootstrap
    assert all(tree.splitter == "random" for tree in forest.estimators_)


@pytest.mark.parametrize("name", ["diabetes", "friedman1"])
def test_fully_grown_tree_on_sorted_values_is_scikit_learns(name):
    X, y = DATA[name]()
    ours = DecisionTreeRegressor(max_bins=100_000).fit(X, y)
    theirs = sk_tree.DecisionTreeRegressor(random_state=0).fit(X, y)
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-12, atol=1e-12)
    assert ours.get_n_leaves() == theirs.get_n_leaves()
    assert ours.get_depth() == theirs.get_depth()
    # The root's arrays, laid out as scikit-learn's.
    assert ours.tree_.value.shape == (ours.tree_.node_count, 1, 1)
    np.testing.assert_allclose(ours.tree_.impurity[0], theirs.tree_.impurity[0], rtol=1e-10)
    np.testing.assert_allclose(ours.tree_.value[0], theirs.tree_.value[0], rtol=1e-12)


def test_absolute_error_tree_is_scikit_learns():
    X, y = diabetes()
    weights = np.random.default_rng(2).integers(1, 4, size=len(y)).astype(float)
    for sample_weight in (None, weights):
        ours = DecisionTreeRegressor(criterion="absolute_error", max_depth=4).fit(
            X, y, sample_weight=sample_weight)
        theirs = sk_tree.DecisionTreeRegressor(criterion="absolute_error", max_depth=4,
                                               random_state=0).fit(X, y,
                                                                   sample_weight=sample_weight)
        np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-12)
        # scikit-learn 1.6 measures some weighted nodes' deviation about another
        # weighted median than the one it predicts: their impurities differ by a little.
        np.testing.assert_allclose(ours.tree_.impurity, theirs.tree_.impurity,
                                   rtol=1e-9 if sample_weight is None else 1e-2)


def test_pruning_path_and_pruned_tree_are_scikit_learns():
    X, y = diabetes()
    settings = {"max_depth": 6}
    ours = DecisionTreeRegressor(max_bins=100_000, **settings)
    theirs = sk_tree.DecisionTreeRegressor(random_state=0, **settings)
    path = ours.cost_complexity_pruning_path(X, y)
    reference = theirs.cost_complexity_pruning_path(X, y)
    np.testing.assert_allclose(path.ccp_alphas, reference.ccp_alphas, rtol=1e-7, atol=1e-9)
    np.testing.assert_allclose(path.impurities, reference.impurities, rtol=1e-9)
    # Equal splits of correlated features (s1, s2) may go to either: their credit moves
    # between them, the rest stays.
    grown = ours.fit(X, y)
    np.testing.assert_allclose(grown.feature_importances_, theirs.fit(X, y).feature_importances_,
                               atol=0.03)
    middle = len(path.ccp_alphas) // 2
    alpha = (path.ccp_alphas[middle] + path.ccp_alphas[middle + 1]) / 2
    pruned = ours.set_params(ccp_alpha=alpha).fit(X, y)
    theirs_pruned = theirs.set_params(ccp_alpha=alpha).fit(X, y)
    assert pruned.get_n_leaves() == theirs_pruned.get_n_leaves()
    np.testing.assert_allclose(pruned.predict(X), theirs_pruned.predict(X), rtol=1e-12)


@pytest.mark.parametrize("params", [{}, {"max_bins": 16}, {"max_bins": 100_000},
                                    {"splitter": "random", "random_state": 2},
                                    {"min_weight_fraction_leaf": 0.05}])
def test_integer_weights_grow_the_tree_of_repeated_rows(params):
    X, y = diabetes()
    weights = np.random.default_rng(0).integers(0, 4, size=len(y))
    weighted = DecisionTreeRegressor(**params).fit(X, y, sample_weight=weights)
    repeated = DecisionTreeRegressor(**params).fit(np.repeat(X, weights, axis=0),
                                                   np.repeat(y, weights))
    np.testing.assert_allclose(weighted.predict(X), repeated.predict(X), rtol=1e-12)
    np.testing.assert_allclose(weighted.tree_.weighted_n_node_samples,
                               repeated.tree_.weighted_n_node_samples)


def test_weighted_tree_is_scikit_learns():
    X, y = diabetes()
    weights = np.random.default_rng(1).random(len(y)) + 0.1
    ours = DecisionTreeRegressor(max_bins=100_000, max_depth=5).fit(X, y, sample_weight=weights)
    theirs = sk_tree.DecisionTreeRegressor(max_depth=5, random_state=0).fit(
        X, y, sample_weight=weights)
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-10)


def test_several_outputs_are_scikit_learns():
    X, y = diabetes()
    Y = np.column_stack([y, np.log(y), X[:, 0] * 100])
    ours = DecisionTreeRegressor(max_bins=100_000, max_depth=5).fit(X, Y)
    theirs = sk_tree.DecisionTreeRegressor(max_depth=5, random_state=0).fit(X, Y)
    assert ours.n_outputs_ == 3
    assert ours.tree_.value.shape == (ours.tree_.node_count, 3, 1)
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-10)
    forest = RandomForestRegressor(n_estimators=10, random_state=0).fit(X, Y)
    assert forest.predict(X).shape == (len(y), 3)
    # A single column stays two-dimensional for the fit and one-dimensional out, as
    # scikit-learn's.
    assert DecisionTreeRegressor().fit(X, y[:, None]).predict(X).shape == (len(y),)


def test_out_of_bag_score_near_scikit_learns():
    X, y = friedman1()
    ours = RandomForestRegressor(oob_score=True, random_state=0).fit(X, y)
    theirs = sk_ensemble.RandomForestRegressor(oob_score=True, random_state=0).fit(X, y)
    assert abs(ours.oob_score_ - theirs.oob_score_) < 0.02
    assert ours.oob_prediction_.shape == (len(y),)
    # R² of the out-of-bag prediction, as scikit-learn's.
    from sklearn.metrics import r2_score
    assert ours.oob_score_ == pytest.approx(r2_score(y, ours.oob_prediction_))


def test_warm_start_adds_the_trees_of_one_fit():
    X, y = diabetes()
    grown = RandomForestRegressor(n_estimators=6, random_state=3, warm_start=True).fit(X, y)
    grown.set_params(n_estimators=12).fit(X, y)
    whole = RandomForestRegressor(n_estimators=12, random_state=3).fit(X, y)
    assert len(grown.estimators_) == 12
    np.testing.assert_array_equal(grown.predict(X), whole.predict(X))
    with pytest.warns(UserWarning, match="does not fit new trees"):
        grown.fit(X, y)


def test_forest_repeats_with_a_seed_and_its_trees_predict_alone():
    X, y = diabetes()
    a = RandomForestRegressor(n_estimators=8, random_state=0).fit(X, y)
    b = RandomForestRegressor(n_estimators=8, random_state=0).fit(X, y)
    np.testing.assert_array_equal(a.predict(X), b.predict(X))
    mean = np.mean([tree.predict(X) for tree in a.estimators_], axis=0)
    np.testing.assert_allclose(a.predict(X), mean, rtol=1e-12)
    assert a.apply(X).shape == (len(y), 8)
    indicator, ptr = a.decision_path(X)
    assert indicator.shape == (len(y), ptr[-1])
    assert a.feature_importances_.sum() == pytest.approx(1.0)


def test_nan_goes_where_the_training_samples_went():
    X, y = diabetes()
    X = X.copy()
    X[np.random.default_rng(0).random(X.shape) < 0.1] = np.nan
    X_train, X_test, y_train, y_test = train_test_split(X, y, random_state=0)
    ours = RandomForestRegressor(n_estimators=30, random_state=0).fit(X_train, y_train)
    theirs = sk_ensemble.RandomForestRegressor(n_estimators=30, random_state=0).fit(
        X_train, y_train)
    assert abs(ours.score(X_test, y_test) - theirs.score(X_test, y_test)) < 0.05
    tree = DecisionTreeRegressor(max_bins=100_000).fit(X_train, y_train)
    np.testing.assert_allclose(tree.predict(X_train), y_train)  # distinct rows: exact fit


def test_tree_apply_paths_and_exports():
    X, y = diabetes()
    tree = DecisionTreeRegressor(max_depth=3).fit(X, y)
    leaves = tree.apply(X)
    assert set(leaves) <= set(np.flatnonzero(tree.tree_.children_left == -1))
    path = tree.decision_path(X)
    assert path.shape == (len(y), tree.tree_.node_count)
    assert (path[np.arange(len(y)), leaves] == 1).all()
    text = sk_tree.export_text(tree)
    assert "value:" in text
    import matplotlib
    matplotlib.use("Agg")
    assert sk_tree.plot_tree(tree)


@pytest.mark.parametrize("estimator", [DecisionTreeRegressor(max_depth=4),
                                       RandomForestRegressor(n_estimators=5, random_state=0),
                                       ExtraTreesRegressor(n_estimators=5, random_state=0)])
def test_pickle_round_trip(estimator):
    X, y = diabetes()
    estimator.fit(X, y)
    loaded = pickle.loads(pickle.dumps(estimator))
    np.testing.assert_array_equal(loaded.predict(X), estimator.predict(X))
    np.testing.assert_array_equal(loaded.feature_importances_, estimator.feature_importances_)


@pytest.mark.parametrize("params, y_of, message", [
    ({"criterion": "absolute_errors"}, lambda y: y, "criterion"),
    ({"criterion": "poisson"}, lambda y: y - 200.0, "negative"),
    ({"criterion": "poisson"}, lambda y: np.zeros_like(y), "Sum of y is not positive"),
    ({}, lambda y: np.where(np.arange(len(y)) == 3, np.nan, y), "NaN"),
])
@pytest.mark.parametrize("cls", [DecisionTreeRegressor, RandomForestRegressor])
def test_refused_fits_keep_the_previous_model(cls, params, y_of, message):
    X, y = diabetes()
    estimator = cls(random_state=0).fit(X, y) if cls is DecisionTreeRegressor else \
        cls(n_estimators=3, random_state=0).fit(X, y)
    before = estimator.predict(X)
    with pytest.raises(ValueError, match=message):
        estimator.set_params(**params).fit(X, y_of(y))
    np.testing.assert_array_equal(estimator.predict(X), before)
