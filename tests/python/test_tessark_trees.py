"""The package's tree and forest beside scikit-learn's: the split search past constant
features, importances, and inspection (apply, decision_path, tree_ and scikit-learn's
exporters, the forest's estimators_)."""
import pickle

import numpy as np
import pytest
from scipy.sparse import hstack
from sklearn import ensemble as sk_ensemble
from sklearn import tree as sk_tree
from sklearn.datasets import load_breast_cancer, load_digits, load_iris, load_wine
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import train_test_split

from tessark.ensemble import RandomForestClassifier
from tessark.tree import DecisionTreeClassifier


def constant_columns_and_one_informative(n=400, constant=5, seed=0):
    """Separable data: one informative feature among constant ones."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    X = np.column_stack([np.full(n, 3.0)] * constant + [x] + [np.full(n, -1.0)])
    return X, (x > 0.1).astype(int)


@pytest.mark.parametrize("make, sk_make", [
    (lambda s: DecisionTreeClassifier(max_features=1, random_state=s),
     lambda s: sk_tree.DecisionTreeClassifier(max_features=1, random_state=s)),
    (lambda s: RandomForestClassifier(n_estimators=10, max_features=1, random_state=s),
     lambda s: sk_ensemble.RandomForestClassifier(n_estimators=10, max_features=1,
                                                  random_state=s)),
], ids=["tree", "forest"])
def test_drawn_constant_features_do_not_end_the_search(make, sk_make):
    X, y = constant_columns_and_one_informative()
    for seed in range(5):
        assert sk_make(seed).fit(X, y).score(X, y) == 1.0
        assert make(seed).fit(X, y).score(X, y) == 1.0, seed


def test_draws_past_constants_still_search_max_features_others():
    # With max_features=2 of two informative features among constants, both informative
    # ones are searched at the root whatever the draw: the better one always wins.
    rng = np.random.default_rng(1)
    good, weak = rng.normal(size=(2, 600))
    y = (good > 0).astype(int)
    weak = weak + 0.5 * y
    X = np.column_stack([np.zeros(600), weak, np.ones(600), good, np.zeros(600)])
    for seed in range(8):
        model = DecisionTreeClassifier(max_features=2, max_depth=1, random_state=seed).fit(X, y)
        assert model.tree_.feature[0] == 3, seed


@pytest.mark.parametrize("model", [DecisionTreeClassifier(), RandomForestClassifier()],
                         ids=["tree", "forest"])
def test_feature_importances_before_fit_is_not_fitted_error(model):
    with pytest.raises(NotFittedError):
        model.feature_importances_


def test_forest_importances_sum_to_one_when_some_trees_are_single_leaves():
    # Six samples, one of the minority class: about a third of the bootstraps miss it and
    # grow a single leaf, which scikit-learn leaves out of the mean.
    X = np.arange(12, dtype=float).reshape(6, 2)
    y = np.array([0, 0, 0, 0, 0, 1])
    ours = RandomForestClassifier(n_estimators=60, random_state=0).fit(X, y)
    theirs = sk_ensemble.RandomForestClassifier(n_estimators=60, random_state=0).fit(X, y)
    assert any(t.get_n_leaves() == 1 for t in ours.estimators_)
    assert ours.feature_importances_.sum() == pytest.approx(1.0, abs=1e-12)
    assert theirs.feature_importances_.sum() == pytest.approx(1.0, abs=1e-12)


def test_forest_importances_are_zero_when_no_tree_splits():
    X = np.arange(10, dtype=float).reshape(5, 2)
    y = np.array([0, 1, 0, 1, 0])
    model = RandomForestClassifier(n_estimators=3, max_depth=1, min_samples_split=10,
                                   random_state=0).fit(X, y)
    np.testing.assert_array_equal(model.feature_importances_, [0.0, 0.0])


@pytest.fixture(scope="module")
def wine_tree():
    X, y = load_wine(return_X_y=True)
    return DecisionTreeClassifier(random_state=0).fit(X, y), X, y


def test_tree_arrays_describe_the_fitted_tree(wine_tree):
    model, X, y = wine_tree
    t = model.tree_
    leaves = model.apply(X)
    is_leaf = t.children_left == -1
    assert is_leaf[leaves].all()
    assert t.n_leaves == model.get_n_leaves() == is_leaf.sum()
    # Splits: children further on, sizes adding up, class fractions the size-weighted mean
    # of the children's; leaves: scikit-learn's markers.
    split = np.flatnonzero(~is_leaf)
    left, right = t.children_left[split], t.children_right[split]
    assert (left == split + 1).all() and (right > left).all()
    np.testing.assert_array_equal(t.n_node_samples[split],
                                  t.n_node_samples[left] + t.n_node_samples[right])
    mixed = (t.n_node_samples[left, None] * t.value[left, 0]
             + t.n_node_samples[right, None] * t.value[right, 0]) / t.n_node_samples[split, None]
    np.testing.assert_allclose(t.value[split, 0], mixed, rtol=1e-12)
    assert (t.feature[is_leaf] == -2).all() and (t.threshold[is_leaf] == -2).all()
    assert t.value.shape == (t.node_count, 1, 3) and t.n_outputs == 1
    reference = sk_tree.DecisionTreeClassifier(random_state=0).fit(X, y).tree_
    np.testing.assert_array_equal(t.value[0], reference.value[0])
    assert t.n_node_samples[0] == len(y)
    np.testing.assert_array_equal(t.weighted_n_node_samples, t.n_node_samples)
    # The leaf's fractions are what predict_proba answers.
    np.testing.assert_array_equal(model.predict_proba(X), t.value[leaves, 0])
    assert not t.threshold.flags.writeable


def test_decision_path_follows_the_thresholds(wine_tree):
    model, X, _ = wine_tree
    t = model.tree_
    paths = model.decision_path(X)
    assert paths.shape == (len(X), t.node_count)
    depths = np.diff(paths.indptr) - 1
    assert depths.max() == model.get_depth() == t.max_depth
    for i in range(0, len(X), 7):
        nodes = paths.indices[paths.indptr[i]:paths.indptr[i + 1]]
        assert nodes[0] == 0 and nodes[-1] == model.apply(X[i:i + 1])[0]
        for parent, child in zip(nodes[:-1], nodes[1:]):
            goes_left = X[i, t.feature[parent]] <= t.threshold[parent]
            assert child == (t.children_left if goes_left else t.children_right)[parent]


def test_scikit_learn_exporters_draw_our_trees(wine_tree):
    model, X, _ = wine_tree
    names = list(load_wine().feature_names)
    text = sk_tree.export_text(model, feature_names=names)
    assert text.count("class:") == model.get_n_leaves()
    dot = sk_tree.export_graphviz(model, feature_names=names, filled=True)
    assert dot.count(" [label=") == model.tree_.node_count
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    annotations = sk_tree.plot_tree(model, feature_names=names, filled=True)
    boxes = [a for a in annotations if "samples = " in a.get_text()]
    assert len(boxes) == model.tree_.node_count
    assert "samples = 178" in boxes[0].get_text()
    plt.close("all")


def test_forest_estimators_are_its_trees():
    X, y = load_breast_cancer(return_X_y=True)
    X_tr, X_te, y_tr, _ = train_test_split(X, y, random_state=0)
    forest = RandomForestClassifier(n_estimators=12, random_state=0).fit(X_tr, y_tr)
    trees = forest.estimators_
    assert len(trees) == 12 and all(isinstance(t, DecisionTreeClassifier) for t in trees)
    mean = np.mean([t.predict_proba(X_te) for t in trees], axis=0)
    np.testing.assert_allclose(forest.predict_proba(X_te), mean, rtol=1e-12)
    leaves = forest.apply(X_te)
    assert leaves.shape == (len(X_te), 12)
    np.testing.assert_array_equal(leaves, np.column_stack([t.apply(X_te) for t in trees]))
    paths, ptr = forest.decision_path(X_te)
    assert ptr[-1] == paths.shape[1] == sum(t.tree_.node_count for t in trees)
    apart = hstack([t.decision_path(X_te) for t in trees]).tocsr()
    assert (paths != apart).nnz == 0
    # As in scikit-learn's forest: the weighted sizes count the bootstrap multiplicities, the
    # plain ones the distinct rows drawn, about 1 - 1/e of them.
    for t in trees:
        sizes, leaf = t.tree_.n_node_samples, t.tree_.children_left == -1
        assert t.tree_.weighted_n_node_samples[0] == len(X_tr)
        assert 0.55 * len(X_tr) < sizes[0] < 0.72 * len(X_tr)
        assert sizes[leaf].sum() == sizes[0]
    assert sk_tree.export_text(trees[0]).count("class:") == trees[0].get_n_leaves()
    # Pickled, the forest loads with its trees again.
    loaded = pickle.loads(pickle.dumps(forest))
    assert len(loaded.estimators_) == 12
    np.testing.assert_array_equal(loaded.estimators_[5].apply(X_te), trees[5].apply(X_te))
    np.testing.assert_array_equal(loaded.predict(X_te), forest.predict(X_te))


def test_a_forest_tree_missing_a_class_reports_every_class():
    X, y = load_iris(return_X_y=True)
    # A handful of the last class: some bootstraps miss it.
    keep = np.r_[0:100, 100:103]
    forest = RandomForestClassifier(n_estimators=30, random_state=0).fit(X[keep], y[keep])
    for tree in forest.estimators_:
        assert tree.tree_.value.shape[2] == 3
        assert tree.predict_proba(X).shape == (len(X), 3)


def held_out_scores(make, X, y, seeds=range(4)):
    """Held-out accuracy of make(seed) over a few seeds and splits."""
    scores = []
    for seed in seeds:
        X_tr, X_te, y_tr, y_te = train_test_split(X, y, random_state=seed, stratify=y)
        scores.append(make(seed).fit(X_tr, y_tr).score(X_te, y_te))
    return np.array(scores)


def assert_within_seed_spread(ours, theirs, slack=0.01):
    """Our mean held-out accuracy reaches at least the worst of scikit-learn's seeds."""
    assert ours.mean() >= theirs.min() - slack, (ours, theirs)


@pytest.mark.parametrize("settings", [
    {"min_weight_fraction_leaf": 0.05},
    {"bootstrap": False},
    {"max_samples": 0.5},
    {"max_samples": 150, "min_weight_fraction_leaf": 0.02},
])
def test_forest_settings_match_scikit_learn_accuracy(settings):
    X, y = load_breast_cancer(return_X_y=True)
    ours = held_out_scores(
        lambda s: RandomForestClassifier(n_estimators=30, random_state=s, **settings), X, y)
    theirs = held_out_scores(
        lambda s: sk_ensemble.RandomForestClassifier(n_estimators=30, random_state=s,
                                                     **settings), X, y)
    assert_within_seed_spread(ours, theirs)


@pytest.mark.parametrize("load", [load_breast_cancer, load_digits, load_wine])
@pytest.mark.parametrize("make, sk_make", [
    (lambda s: DecisionTreeClassifier(random_state=s),
     lambda s: sk_tree.DecisionTreeClassifier(random_state=s)),
    (lambda s: RandomForestClassifier(random_state=s),
     lambda s: sk_ensemble.RandomForestClassifier(random_state=s)),
], ids=["tree", "forest"])
def test_defaults_match_scikit_learn_accuracy(load, make, sk_make):
    # Fully grown at the defaults: the split search over bins cut once per fit at the
    # training quantiles reaches scikit-learn's held-out accuracy.
    X, y = load(return_X_y=True)
    assert_within_seed_spread(held_out_scores(make, X, y), held_out_scores(sk_make, X, y))


def test_binned_thresholds_lie_between_training_values():
    # Digits' pixels take 17 values: every value has a bin of its own, so each threshold is
    # halfway between two neighbouring values, as a sorted search puts it.
    X, y = load_digits(return_X_y=True)
    t = DecisionTreeClassifier(random_state=0).fit(X, y).tree_
    split = t.children_left != -1
    np.testing.assert_array_equal(t.threshold[split] % 1.0, 0.5)
    # Breast cancer's features take hundreds of values, more than the bins: a fully grown
    # tree still separates every training row, as scikit-learn's does, and predicting on
    # the raw values follows the training partition.
    X, y = load_breast_cancer(return_X_y=True)
    model = DecisionTreeClassifier(max_bins=16, random_state=0).fit(X, y)
    assert model.score(X, y) == 1.0
    leaves = model.apply(X)
    np.testing.assert_array_equal(model.tree_.n_node_samples[np.unique(leaves)],
                                  np.bincount(leaves)[np.unique(leaves)])


def test_forest_trees_share_one_set_of_bins():
    # Every tree splits a feature only at its few training values' midpoints, whichever
    # rows it drew.
    rng = np.random.default_rng(0)
    X = rng.integers(0, 5, size=(300, 4)).astype(float)
    y = (X[:, 0] + X[:, 1] > 4).astype(int)
    model = RandomForestClassifier(n_estimators=20, random_state=0).fit(X, y)
    thresholds = np.concatenate([e.tree_.threshold[e.tree_.children_left != -1]
                                 for e in model.estimators_])
    assert set(np.unique(thresholds)) <= {0.5, 1.5, 2.5, 3.5}


def test_min_weight_fraction_leaf_bounds_every_leaf_as_scikit_learn_does():
    X, y = load_breast_cancer(return_X_y=True)
    for fraction in (0.01, 0.1, 0.3):
        ours = DecisionTreeClassifier(min_weight_fraction_leaf=fraction, random_state=0)
        theirs = sk_tree.DecisionTreeClassifier(min_weight_fraction_leaf=fraction,
                                                random_state=0)
        for model in (ours.fit(X, y), theirs.fit(X, y)):
            t = model.tree_
            leaves = t.children_left == -1
            assert (t.weighted_n_node_samples[leaves] >= fraction * len(y)).all()
    ours = held_out_scores(
        lambda s: DecisionTreeClassifier(min_weight_fraction_leaf=0.02, random_state=s), X, y)
    theirs = held_out_scores(
        lambda s: sk_tree.DecisionTreeClassifier(min_weight_fraction_leaf=0.02, random_state=s),
        X, y)
    assert_within_seed_spread(ours, theirs, slack=0.02)


@pytest.mark.parametrize("settings, n_drawn", [
    ({}, 426), ({"max_samples": 100}, 100), ({"max_samples": 0.3}, 128),
    ({"max_samples": 500}, 500), ({"bootstrap": False}, 426),
])
def test_each_tree_grows_on_the_rows_drawn_for_it(settings, n_drawn):
    X, y = load_breast_cancer(return_X_y=True)
    X, y = X[:426], y[:426]
    forest = RandomForestClassifier(n_estimators=5, max_features=None, random_state=0,
                                    **settings).fit(X, y)
    roots = [t.tree_.weighted_n_node_samples[0] for t in forest.estimators_]
    assert roots == [n_drawn] * 5
    if settings.get("bootstrap") is False:  # the same rows every time: the same trees
        assert len({t.tree_.node_count for t in forest.estimators_}) == 1


@pytest.mark.parametrize("load", [load_breast_cancer, load_wine, load_iris])
def test_oob_score_is_scikit_learns_within_two_hundredths(load):
    X, y = load(return_X_y=True)
    ours = RandomForestClassifier(n_estimators=100, oob_score=True, random_state=0).fit(X, y)
    theirs = sk_ensemble.RandomForestClassifier(n_estimators=100, oob_score=True,
                                                random_state=0).fit(X, y)
    assert abs(ours.oob_score_ - theirs.oob_score_) <= 0.02
    decision = ours.oob_decision_function_
    assert decision.shape == theirs.oob_decision_function_.shape
    np.testing.assert_allclose(decision.sum(axis=1), 1.0, rtol=1e-12)
    assert ours.oob_score_ == np.mean(ours.classes_[decision.argmax(axis=1)] == y)
    # Each row's out-of-bag estimate leaves its own trees out: far from the training fit.
    assert ours.oob_score_ < ours.score(X, y)


def test_oob_score_takes_a_metric_and_warns_when_rows_have_no_estimate():
    X, y = load_iris(return_X_y=True)
    from sklearn.metrics import balanced_accuracy_score

    model = RandomForestClassifier(n_estimators=50, oob_score=balanced_accuracy_score,
                                   random_state=0).fit(X, y)
    expected = balanced_accuracy_score(y, model.classes_[model.oob_decision_function_.argmax(1)])
    assert model.oob_score_ == expected
    with pytest.warns(UserWarning, match="Some inputs do not have OOB scores"):
        few = RandomForestClassifier(n_estimators=2, oob_score=True, random_state=0).fit(X, y)
    never = few.oob_decision_function_.sum(axis=1) == 0
    assert never.any()


@pytest.mark.parametrize("settings, n", [
    ({"bootstrap": False, "max_samples": 10}, 150),
    ({"bootstrap": False, "oob_score": True}, 150),
])
def test_sampling_errors_in_scikit_learns_words(settings, n):
    X, y = load_iris(return_X_y=True)
    with pytest.raises(ValueError) as theirs:
        sk_ensemble.RandomForestClassifier(**settings).fit(X[:n], y[:n])
    fitted = RandomForestClassifier(n_estimators=3, random_state=0).fit(X, y)
    before = fitted.predict_proba(X)
    with pytest.raises(ValueError) as ours:
        fitted.set_params(**settings).fit(X[:n], y[:n])
    assert str(ours.value) == str(theirs.value)
    np.testing.assert_array_equal(fitted.predict_proba(X), before)


@pytest.mark.parametrize("random_state", [0, None])
def test_warm_start_adds_the_trees_a_single_fit_grows(random_state):
    X, y = load_wine(return_X_y=True)
    model = RandomForestClassifier(n_estimators=25, warm_start=True, oob_score=True,
                                   random_state=random_state).fit(X, y)
    first = model.estimators_
    model.set_params(n_estimators=40).fit(X, y)
    assert len(model.estimators_) == 40
    for old, kept in zip(first, model.estimators_):
        np.testing.assert_array_equal(old.tree_.threshold, kept.tree_.threshold)
    if random_state is not None:
        whole = RandomForestClassifier(n_estimators=40, oob_score=True,
                                       random_state=random_state).fit(X, y)
        np.testing.assert_array_equal(model.predict_proba(X), whole.predict_proba(X))
        np.testing.assert_array_equal(model.oob_decision_function_,
                                      whole.oob_decision_function_)
    else:
        assert len({t.tree_.node_count for t in model.estimators_}) > 1


def test_warm_start_refusals_in_scikit_learns_words():
    X, y = load_iris(return_X_y=True)
    ours = RandomForestClassifier(n_estimators=5, warm_start=True, random_state=0).fit(X, y)
    theirs = sk_ensemble.RandomForestClassifier(n_estimators=5, warm_start=True,
                                                random_state=0).fit(X, y)
    before = ours.predict_proba(X)
    with pytest.warns(UserWarning) as ours_warning:
        ours.fit(X, y)
    with pytest.warns(UserWarning) as theirs_warning:
        theirs.fit(X, y)
    assert str(ours_warning[0].message) == str(theirs_warning[0].message)
    with pytest.raises(ValueError) as theirs_error:
        theirs.set_params(n_estimators=3).fit(X, y)
    with pytest.raises(ValueError) as ours_error:
        ours.set_params(n_estimators=3).fit(X, y)
    assert str(ours_error.value) == str(theirs_error.value)
    np.testing.assert_array_equal(ours.predict_proba(X), before)
    assert len(ours.estimators_) == 5


@pytest.mark.parametrize("load", [load_breast_cancer, load_wine])
def test_random_splitter_matches_scikit_learn_accuracy(load):
    X, y = load(return_X_y=True)
    ours = held_out_scores(
        lambda s: DecisionTreeClassifier(splitter="random", random_state=s), X, y, range(6))
    theirs = held_out_scores(
        lambda s: sk_tree.DecisionTreeClassifier(splitter="random", random_state=s), X, y,
        range(6))
    assert_within_seed_spread(ours, theirs, slack=0.03)


def test_random_splitter_draws_repeat_with_the_seed_and_differ_from_the_best():
    X, y = load_wine(return_X_y=True)
    first, again, other = (DecisionTreeClassifier(splitter="random", random_state=s).fit(X, y)
                           for s in (1, 1, 2))
    np.testing.assert_array_equal(first.tree_.threshold, again.tree_.threshold)
    assert not np.array_equal(first.tree_.threshold, other.tree_.threshold)
    best = DecisionTreeClassifier(random_state=1).fit(X, y)
    assert first.tree_.threshold[0] != best.tree_.threshold[0]
    assert first.score(X, y) == 1.0  # still grown until the leaves are pure


def test_pruning_path_steps_down_to_the_root_and_ccp_alpha_prunes_along_it():
    X, y = load_breast_cancer(return_X_y=True)
    model = DecisionTreeClassifier(random_state=0)
    path = model.cost_complexity_pruning_path(X, y)
    alphas, impurities = path.ccp_alphas, path.impurities
    full = model.fit(X, y).tree_
    leaves = full.children_left == -1
    weights = full.weighted_n_node_samples / full.weighted_n_node_samples[0]
    assert alphas[0] == 0.0
    assert impurities[0] == pytest.approx(np.sum(full.impurity[leaves] * weights[leaves]))
    assert (np.diff(alphas) >= 0).all() and (np.diff(impurities) >= 0).all()
    assert impurities[-1] == pytest.approx(full.impurity[0])
    # Pruned at a step's alpha, the tree's leaves carry that step's impurity (or a later
    # one's, where the next steps share the alpha).
    for step in (len(alphas) // 3, len(alphas) // 2, len(alphas) - 2):
        pruned = DecisionTreeClassifier(random_state=0, ccp_alpha=alphas[step]).fit(X, y)
        t = pruned.tree_
        kept = t.children_left == -1
        total = np.sum(t.impurity[kept] * t.weighted_n_node_samples[kept]) / len(y)
        same = np.flatnonzero(np.isclose(alphas, alphas[step], rtol=1e-12, atol=0))
        assert any(total == pytest.approx(impurities[k]) for k in same)
        np.testing.assert_allclose(t.value[kept, 0].sum(axis=1), 1.0)
        assert pruned.get_n_leaves() < full.n_leaves
    root_only = DecisionTreeClassifier(ccp_alpha=alphas[-1] * 1.01).fit(X, y)
    assert root_only.get_n_leaves() == 1


@pytest.mark.parametrize("ccp_alpha", [0.005, 0.02])
def test_ccp_alpha_matches_scikit_learn_accuracy_and_size(ccp_alpha):
    X, y = load_breast_cancer(return_X_y=True)
    ours = held_out_scores(lambda s: DecisionTreeClassifier(ccp_alpha=ccp_alpha, random_state=s),
                           X, y, range(6))
    theirs = held_out_scores(
        lambda s: sk_tree.DecisionTreeClassifier(ccp_alpha=ccp_alpha, random_state=s), X, y,
        range(6))
    assert_within_seed_spread(ours, theirs, slack=0.02)
    leaves = DecisionTreeClassifier(ccp_alpha=ccp_alpha).fit(X, y).get_n_leaves()
    sk_leaves = sk_tree.DecisionTreeClassifier(ccp_alpha=ccp_alpha).fit(X, y).get_n_leaves()
    assert abs(leaves - sk_leaves) <= max(2, sk_leaves // 2)
    forest = RandomForestClassifier(n_estimators=10, ccp_alpha=ccp_alpha, random_state=0)
    sizes = [t.get_n_leaves() for t in forest.fit(X, y).estimators_]
    unpruned = [t.get_n_leaves() for t in
                RandomForestClassifier(n_estimators=10, random_state=0).fit(X, y).estimators_]
    assert all(a < b for a, b in zip(sizes, unpruned))


def breast_cancer_with_holes(fraction=0.2, seed=0):
    X, y = load_breast_cancer(return_X_y=True)
    X = X.copy()
    X[np.random.default_rng(seed).random(X.shape) < fraction] = np.nan
    return X, y


@pytest.mark.parametrize("make, sk_make", [
    (lambda s: DecisionTreeClassifier(random_state=s),
     lambda s: sk_tree.DecisionTreeClassifier(random_state=s)),
    (lambda s: RandomForestClassifier(n_estimators=50, random_state=s),
     lambda s: sk_ensemble.RandomForestClassifier(n_estimators=50, random_state=s)),
], ids=["tree", "forest"])
def test_missing_values_match_scikit_learn_accuracy(make, sk_make):
    X, y = breast_cancer_with_holes()
    assert_within_seed_spread(held_out_scores(make, X, y), held_out_scores(sk_make, X, y))


@pytest.mark.parametrize("X_train, y_train, nan_left", [
    # NaN with the low values: the split that sends it left separates the classes.
    ([[0.0], [1.0], [2.0], [3.0], [np.nan], [np.nan]], [0, 0, 1, 1, 0, 0], 1),
    # NaN with the high values: it goes right.
    ([[0.0], [1.0], [2.0], [3.0], [np.nan], [np.nan]], [0, 0, 1, 1, 1, 1], 0),
    # No NaN in training: NaN follows the larger child, the right one here ...
    ([[0.0], [1.0], [2.0], [3.0], [4.0]], [0, 0, 1, 1, 1], 0),
    # ... and the left one here.
    ([[0.0], [1.0], [2.0], [3.0], [4.0]], [0, 0, 0, 1, 1], 1),
])
def test_nan_goes_where_scikit_learn_sends_it(X_train, y_train, nan_left):
    ours = DecisionTreeClassifier(max_depth=1).fit(X_train, y_train)
    theirs = sk_tree.DecisionTreeClassifier(max_depth=1).fit(X_train, y_train)
    assert ours.tree_.missing_go_to_left[0] == theirs.tree_.missing_go_to_left[0] == nan_left
    X = np.array([[np.nan], [-1.0], [1.5], [2.5], [9.0]])
    np.testing.assert_array_equal(ours.predict(X), theirs.predict(X))
    # Paths compared through the leaves scikit-learn's apply gives: before 1.7 its
    # decision_path did not send NaN where its apply and predict do.
    leaves = theirs.apply(X)
    np.testing.assert_array_equal(ours.apply(X), leaves)
    root_and_leaf = np.zeros((len(X), 3), dtype=int)
    root_and_leaf[:, 0] = 1
    root_and_leaf[np.arange(len(X)), leaves] = 1
    np.testing.assert_array_equal(ours.decision_path(X).toarray(), root_and_leaf)


@pytest.mark.parametrize("model", [DecisionTreeClassifier(random_state=0),
                                   RandomForestClassifier(n_estimators=10, random_state=0)],
                         ids=["tree", "forest"])
def test_nan_predictions_agree_across_paths_and_survive_pickling(model):
    X, y = breast_cancer_with_holes()
    model.fit(X, y)
    proba = model.predict_proba(X)
    np.testing.assert_array_equal(model.predict(X), model.classes_[np.argmax(proba, axis=1)])
    loaded = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(loaded.predict_proba(X), proba)
    bad = X.copy()
    bad[3, 2] = np.inf
    with pytest.raises(ValueError, match="[Ii]nf"):
        model.predict(bad)
    with pytest.raises(ValueError, match="[Ii]nf"):
        type(model)().fit(bad, y)
