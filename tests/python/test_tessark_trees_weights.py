"""Sample and class weights on the package's tree and forest: scikit-learn's weighted
trees on its own data sets, integer weights against repeated rows, unit weights against no
weights, the forest's weighted accuracy, refused weights, and the dask forest."""
import pickle

import numpy as np
import pytest
from sklearn import ensemble as sk_ensemble
from sklearn import tree as sk_tree
from sklearn.datasets import load_breast_cancer, load_digits, load_iris, load_wine
from sklearn.model_selection import train_test_split

from tessark.ensemble import RandomForestClassifier
from tessark.tree import DecisionTreeClassifier

TREE_ARRAYS = ("children_left", "children_right", "feature", "threshold", "impurity",
               "weighted_n_node_samples", "value", "missing_go_to_left")


def integer_weights(n, seed=0, high=4):
    """Weights 0 .. high-1, a quarter of them zero."""
    return np.random.default_rng(seed).integers(0, high, size=n)


def assert_same_tree(a, b, arrays=TREE_ARRAYS):
    """The same nodes; a split's value, summed from its children's weights, may differ from
    the counted one in the last bit."""
    for name in arrays:
        if name == "value":
            np.testing.assert_allclose(a.tree_.value, b.tree_.value, rtol=1e-15, atol=0)
        else:
            np.testing.assert_array_equal(getattr(a.tree_, name), getattr(b.tree_, name),
                                          err_msg=name)


def with_nan(X, seed=0, share=0.05):
    X = X.copy()
    X[np.random.default_rng(seed).random(X.shape) < share] = np.nan
    return X


def two_outputs(y):
    return np.column_stack([y, (y + np.arange(len(y))) % 2])


# Data and settings on which integer weights must grow the tree of the repeated rows,
# node for node: every split search (bins of one value each, quantile bins, each node's
# own equal-width bins, random thresholds), drawn feature subsets, NaN, several outputs,
# leaf limits and pruning.
REPEAT_CASES = {
    "wine gini": (load_wine, {}, None),
    "wine entropy": (load_wine, {"criterion": "entropy"}, None),
    "iris log_loss": (load_iris, {"criterion": "log_loss"}, None),
    "breast_cancer quantile bins": (load_breast_cancer, {"max_bins": 16}, None),
    "breast_cancer node bins": (load_breast_cancer, {"max_bins": 1024, "max_depth": 6}, None),
    "digits sqrt features": (load_digits, {"max_features": "sqrt", "random_state": 3}, None),
    "wine random splitter": (load_wine, {"splitter": "random", "random_state": 1}, None),
    "wine NaN": (load_wine, {}, with_nan),
    "iris two outputs": (load_iris, {}, "outputs"),
    "wine leaf limits": (load_wine, {"min_samples_leaf": 3, "min_weight_fraction_leaf": 0.05},
                         None),
    "breast_cancer pruned": (load_breast_cancer, {"ccp_alpha": 0.005}, None),
}


def repeat_case(name):
    load, settings, change = REPEAT_CASES[name]
    X, y = load(return_X_y=True)
    if change == "outputs":
        y = two_outputs(y)
    elif change is not None:
        X = change(X)
    return X, y, settings


@pytest.mark.parametrize("name", list(REPEAT_CASES))
def test_integer_weights_grow_the_tree_of_the_repeated_rows(name):
    X, y, settings = repeat_case(name)
    if "min_samples_leaf" in settings:
        # scikit-learn's leaf size counts rows, which repeating changes: compare the
        # weight bound alone.
        settings = {k: v for k, v in settings.items() if k != "min_samples_leaf"}
    w = integer_weights(len(X))
    weighted = DecisionTreeClassifier(**settings).fit(X, y, sample_weight=w)
    repeated = DecisionTreeClassifier(**settings).fit(X.repeat(w, axis=0), y.repeat(w, axis=0))
    assert_same_tree(weighted, repeated)
    for a, b in zip(np.hsplit(np.hstack(weighted.predict_proba(X)), 1),
                    np.hsplit(np.hstack(repeated.predict_proba(X)), 1)):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("name", list(REPEAT_CASES))
def test_unit_weights_grow_the_unweighted_tree(name):
    X, y, settings = repeat_case(name)
    weighted = DecisionTreeClassifier(**settings).fit(X, y, sample_weight=np.ones(len(X)))
    plain = DecisionTreeClassifier(**settings).fit(X, y)
    assert_same_tree(weighted, plain, TREE_ARRAYS + ("n_node_samples",))
    np.testing.assert_array_equal(weighted.feature_importances_, plain.feature_importances_)


@pytest.mark.parametrize("settings", [
    {}, {"max_samples": 0.5, "min_weight_fraction_leaf": 0.02}, {"bootstrap": False},
    {"oob_score": True, "ccp_alpha": 0.002},
])
def test_unit_weights_grow_the_unweighted_forest(settings):
    X, y = load_breast_cancer(return_X_y=True)
    make = lambda: RandomForestClassifier(n_estimators=8, random_state=0, **settings)  # noqa
    weighted = make().fit(X, y, sample_weight=np.ones(len(X)))
    plain = make().fit(X, y)
    np.testing.assert_array_equal(weighted.predict_proba(X), plain.predict_proba(X))
    for a, b in zip(weighted.estimators_, plain.estimators_):
        assert_same_tree(a, b, TREE_ARRAYS + ("n_node_samples",))
    if settings.get("oob_score"):
        assert weighted.oob_score_ == plain.oob_score_


def float_weights(n, seed=0):
    return np.random.default_rng(seed).uniform(0.1, 3.0, size=n)


def assert_same_root(ours, theirs, criterion="gini"):
    """The root's weight, class fractions and impurity (scikit-learn's entropy is in bits,
    ours in nats)."""
    scale = np.log(2) if criterion == "entropy" else 1.0
    np.testing.assert_allclose(ours.tree_.impurity[0], theirs.tree_.impurity[0] * scale,
                               rtol=1e-12)
    for name in ("weighted_n_node_samples", "value"):
        np.testing.assert_allclose(getattr(ours.tree_, name)[0], getattr(theirs.tree_, name)[0],
                                   rtol=1e-12, err_msg=name)


# On iris and wine every feature has at most 255 distinct values: each value has a bin,
# and the search sees every split scikit-learn's sorted search sees.
@pytest.mark.parametrize("load", [load_iris, load_wine, load_breast_cancer])
@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("weights", [float_weights, integer_weights], ids=["float", "integer"])
def test_weighted_tree_is_scikit_learns(load, criterion, weights):
    X, y = load(return_X_y=True)
    w = weights(len(X))
    ours = DecisionTreeClassifier(criterion=criterion).fit(X, y, sample_weight=w)
    theirs = sk_tree.DecisionTreeClassifier(criterion=criterion, random_state=0).fit(
        X, y, sample_weight=w)
    kept = w > 0
    np.testing.assert_array_equal(ours.predict(X[kept]), theirs.predict(X[kept]))
    np.testing.assert_allclose(ours.predict_proba(X[kept]), theirs.predict_proba(X[kept]))
    assert_same_root(ours, theirs, criterion)
    if load is not load_breast_cancer:
        # The root split is the same unless features tie: compare the best decrease.
        def decrease(t):
            l, r = t.children_left[0], t.children_right[0]
            n = t.weighted_n_node_samples
            return t.impurity[0] - (n[l] * t.impurity[l] + n[r] * t.impurity[r]) / n[0]
        scale = np.log(2) if criterion == "entropy" else 1.0
        assert decrease(ours.tree_) == pytest.approx(decrease(theirs.tree_) * scale, rel=1e-12)
    np.testing.assert_allclose(ours.feature_importances_.sum(), 1.0)


@pytest.mark.parametrize("class_weight", ["balanced", {0: 3.0, 2: 0.5}])
@pytest.mark.parametrize("with_sample_weight", [False, True])
def test_class_weight_is_scikit_learns(class_weight, with_sample_weight):
    X, y = load_wine(return_X_y=True)
    w = float_weights(len(X)) if with_sample_weight else None
    ours = DecisionTreeClassifier(class_weight=class_weight, max_depth=3).fit(
        X, y, sample_weight=w)
    theirs = sk_tree.DecisionTreeClassifier(class_weight=class_weight, max_depth=3,
                                            random_state=0).fit(X, y, sample_weight=w)
    assert_same_root(ours, theirs)
    # Below the root, features that tie may be chosen differently.
    assert np.mean(ours.predict(X) == theirs.predict(X)) >= 0.97


def test_class_weight_of_several_outputs_multiplies_the_outputs_weights():
    X, y = load_iris(return_X_y=True)
    Y = two_outputs(y)
    weights = [{0: 2.0, 1: 1.0, 2: 0.5}, {0: 1.0, 1: 3.0}]
    ours = DecisionTreeClassifier(class_weight=weights, max_depth=2).fit(X, Y)
    theirs = sk_tree.DecisionTreeClassifier(class_weight=weights, max_depth=2,
                                            random_state=0).fit(X, Y)
    np.testing.assert_allclose(ours.tree_.weighted_n_node_samples[0],
                               theirs.tree_.weighted_n_node_samples[0])
    np.testing.assert_allclose(ours.tree_.value[0], theirs.tree_.value[0])
    with pytest.raises(ValueError, match="number of elements in class_weight"):
        DecisionTreeClassifier(class_weight=weights[:1]).fit(X, Y)
    with pytest.raises(ValueError, match="should be a list of dicts"):
        DecisionTreeClassifier(class_weight=weights[0]).fit(X, Y)


def test_min_weight_fraction_leaf_bounds_every_leafs_weight():
    X, y = load_breast_cancer(return_X_y=True)
    w = float_weights(len(X))
    for model in (DecisionTreeClassifier(min_weight_fraction_leaf=0.05),
                  RandomForestClassifier(n_estimators=5, min_weight_fraction_leaf=0.05,
                                         random_state=0)):
        model.fit(X, y, sample_weight=w)
        trees = getattr(model, "estimators_", [model])
        for tree in trees:
            t = tree.tree_
            leaves = t.children_left == -1
            assert (t.weighted_n_node_samples[leaves]
                    >= 0.05 * t.weighted_n_node_samples[0] * (1 - 1e-12)).all()
            assert t.node_count > 1


def held_out_scores(make, X, y, w, seeds=range(3)):
    scores = []
    for seed in seeds:
        X_tr, X_te, y_tr, y_te, w_tr, _ = train_test_split(X, y, w, random_state=seed,
                                                            stratify=y)
        scores.append(make(seed).fit(X_tr, y_tr, sample_weight=w_tr).score(X_te, y_te))
    return np.array(scores)


@pytest.mark.parametrize("load", [load_breast_cancer, load_digits])
@pytest.mark.parametrize("settings", [
    {}, {"class_weight": "balanced"}, {"class_weight": "balanced_subsample"},
    {"class_weight": "balanced_subsample", "bootstrap": False},
])
def test_weighted_forest_accuracy_is_scikit_learns(load, settings):
    X, y = load(return_X_y=True)
    w = float_weights(len(X))
    ours = held_out_scores(
        lambda s: RandomForestClassifier(n_estimators=30, random_state=s, **settings), X, y, w)
    theirs = held_out_scores(
        lambda s: sk_ensemble.RandomForestClassifier(n_estimators=30, random_state=s,
                                                     **settings), X, y, w)
    assert ours.mean() >= theirs.min() - 0.015, (ours, theirs)


def test_balanced_subsample_balances_every_trees_draws():
    X, y = load_wine(return_X_y=True)
    forest = RandomForestClassifier(n_estimators=6, class_weight="balanced_subsample",
                                    random_state=0).fit(X, y)
    for tree in forest.estimators_:
        root = tree.tree_
        np.testing.assert_allclose(root.value[0, 0], np.full(3, 1 / 3))
        # the weights sum to the number of rows drawn
        assert root.weighted_n_node_samples[0] == pytest.approx(len(y))
    balanced = RandomForestClassifier(n_estimators=2, class_weight="balanced",
                                      bootstrap=False, random_state=0).fit(X, y)
    np.testing.assert_allclose(balanced.estimators_[0].tree_.value[0, 0], np.full(3, 1 / 3))


def test_forest_trees_grow_on_bootstrap_counts_times_the_weights():
    X, y = load_iris(return_X_y=True)
    w = float_weights(len(X))
    forest = RandomForestClassifier(n_estimators=4, max_features=None, random_state=2)
    plain = forest.fit(X, y)
    drawn = [t.tree_.weighted_n_node_samples[0] for t in plain.estimators_]
    weighted = RandomForestClassifier(n_estimators=4, max_features=None, random_state=2).fit(
        X, y, sample_weight=w)
    for tree, count in zip(weighted.estimators_, drawn):
        # The same rows drawn: sample counts with multiplicities stay those of the draws.
        assert tree.tree_.n_node_samples[0] <= count
        assert tree.tree_.weighted_n_node_samples[0] != count


BAD_WEIGHTS = [
    (np.full(10, -1.0), "Negative values in data passed to sample_weight"),
    (np.r_[np.nan, np.ones(9)], "NaN or infinity"),
    (np.ones(9), r"sample_weight.shape == \(9,\), expected \(10,\)"),
    (np.zeros(10), "at least one non-zero"),
    (np.ones((10, 2)), "1D array or scalar"),
]


@pytest.mark.parametrize("make", [lambda: DecisionTreeClassifier(random_state=0),
                                  lambda: RandomForestClassifier(n_estimators=3,
                                                                 random_state=0)],
                         ids=["tree", "forest"])
@pytest.mark.parametrize("weights, message", BAD_WEIGHTS)
def test_bad_weights_are_refused_and_the_model_kept(make, weights, message):
    X, y = load_iris(return_X_y=True)
    X, y = X[::15], y[::15]
    model = make().fit(X, y)
    before = model.predict_proba(X)
    with pytest.raises(ValueError, match=message):
        model.fit(X[:, :2], 1 - y, sample_weight=weights)
    np.testing.assert_array_equal(model.predict_proba(X), before)


def test_weighted_tree_survives_pickling_and_pruning_path():
    X, y = load_wine(return_X_y=True)
    w = float_weights(len(X))
    model = DecisionTreeClassifier(random_state=0).fit(X, y, sample_weight=w)
    loaded = pickle.loads(pickle.dumps(model))
    assert_same_tree(model, loaded)
    path = model.cost_complexity_pruning_path(X, y, sample_weight=w)
    theirs = sk_tree.DecisionTreeClassifier(random_state=0).cost_complexity_pruning_path(
        X, y, sample_weight=w)
    # The whole path's impurity at the root is scikit-learn's: the weighted root impurity.
    assert path.impurities[-1] == pytest.approx(theirs.impurities[-1], rel=1e-12)
    pruned = DecisionTreeClassifier(ccp_alpha=path.ccp_alphas[-1]).fit(X, y, sample_weight=w)
    assert pruned.tree_.node_count == 1


def test_dask_forest_grows_the_in_memory_weighted_trees():
    da = pytest.importorskip("dask.array")
    import tessark.dask as td

    X, y = load_breast_cancer(return_X_y=True)
    w = float_weights(len(X))
    settings = dict(n_estimators=6, random_state=5, class_weight="balanced_subsample")
    local = RandomForestClassifier(**settings).fit(X, y, sample_weight=w)
    distributed = td.RandomForestClassifier(n_groups=3, **settings).fit(
        da.from_array(X, chunks=(100, -1)), da.from_array(y, chunks=100),
        sample_weight=da.from_array(w, chunks=70))
    for a, b in zip(local.estimators_, distributed.estimators_):
        assert_same_tree(a, b)
    with pytest.raises(ValueError, match="Negative values"):
        td.RandomForestClassifier(n_estimators=2, random_state=0).fit(
            da.from_array(X, chunks=(100, -1)), da.from_array(y, chunks=100),
            sample_weight=da.from_array(-w, chunks=100))
