"""The package's tree and forest on a y of several columns, beside scikit-learn's: the same
fully grown tree, held-out accuracy of every output, probabilities, tree_, out-of-bag
estimates, pruning, warm starts and persistence."""
import pickle

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal
from sklearn import ensemble as sk_ensemble
from sklearn import tree as sk_tree
from sklearn.exceptions import DataConversionWarning
from sklearn.datasets import load_iris, load_wine, make_multilabel_classification
from sklearn.model_selection import train_test_split

from tessark.ensemble import RandomForestClassifier
from tessark.tree import DecisionTreeClassifier


def iris_three_outputs():
    """Iris's species, a 0/1 column and a string column, each derived from the data."""
    X, y = load_iris(return_X_y=True)
    Y = np.column_stack([y.astype(str), (X[:, 3] > 1.0).astype(int).astype(str),
                         np.where(X[:, 0] > 5.8, "long", "short")])
    return X, Y


def wine_two_outputs():
    """Wine's cultivar and whether the alcohol is above 13 (from a column left out of X)."""
    X, y = load_wine(return_X_y=True)
    return np.delete(X, 0, axis=1), np.column_stack([y, (X[:, 0] > 13.0).astype(int)])


@pytest.mark.parametrize("criterion", ["gini", "entropy", "log_loss"])
def test_fully_grown_tree_is_scikit_learns(criterion):
    X, Y = iris_three_outputs()
    ours = DecisionTreeClassifier(criterion=criterion, random_state=0).fit(X, Y)
    ref = sk_tree.DecisionTreeClassifier(criterion=criterion, random_state=0).fit(X, Y)
    assert_array_equal(ours.predict(X), ref.predict(X))
    assert_array_equal(ours.predict(X), Y)
    assert ours.n_outputs_ == ref.n_outputs_ == 3
    assert list(ours.n_classes_) == list(ref.n_classes_) == [3, 2, 2]
    for a, b in zip(ours.classes_, ref.classes_):
        assert_array_equal(a, b)
    assert ours.tree_.node_count == ref.tree_.node_count
    assert ours.tree_.value.shape == ref.tree_.value.shape
    assert_allclose(ours.tree_.value[0], ref.tree_.value[0], atol=1e-12)
    assert ours.tree_.n_node_samples[0] == ref.tree_.n_node_samples[0] == len(X)
    assert_allclose(ours.tree_.weighted_n_node_samples[0], len(X))
    assert list(ours.tree_.n_classes) == [3, 2, 2] and ours.tree_.n_outputs == 3
    if criterion == "gini":  # entropy is reported in nats, scikit-learn's in bits
        assert_allclose(ours.tree_.impurity[0], ref.tree_.impurity[0], atol=1e-12)
    assert_allclose(ours.feature_importances_.sum(), 1.0)
    sk_tree.export_text(ours)
    sk_tree.plot_tree(ours)


def test_tree_impurities_are_the_mean_of_the_outputs_gini_at_every_node():
    X, Y = wine_two_outputs()
    tree = DecisionTreeClassifier(max_depth=4, random_state=0).fit(X, Y)
    leaves = tree.apply(X)
    for node in np.unique(leaves):
        rows = leaves == node
        ginis = [1.0 - np.sum((np.bincount(Y[rows, j], minlength=3) / rows.sum()) ** 2)
                 for j in range(2)]
        assert_allclose(tree.tree_.impurity[node], np.mean(ginis), atol=1e-12)
        assert tree.tree_.n_node_samples[node] == rows.sum()


@pytest.mark.parametrize("make, sk_make", [
    (lambda s: DecisionTreeClassifier(max_features="sqrt", random_state=s),
     lambda s: sk_tree.DecisionTreeClassifier(max_features="sqrt", random_state=s)),
    (lambda s: DecisionTreeClassifier(splitter="random", max_depth=6, random_state=s),
     lambda s: sk_tree.DecisionTreeClassifier(splitter="random", max_depth=6, random_state=s)),
    (lambda s: RandomForestClassifier(n_estimators=30, random_state=s),
     lambda s: sk_ensemble.RandomForestClassifier(n_estimators=30, random_state=s)),
    (lambda s: RandomForestClassifier(n_estimators=30, bootstrap=False, min_samples_leaf=3,
                                      random_state=s),
     lambda s: sk_ensemble.RandomForestClassifier(n_estimators=30, bootstrap=False,
                                                  min_samples_leaf=3, random_state=s)),
], ids=["tree-sqrt", "tree-random", "forest", "forest-no-bootstrap"])
@pytest.mark.parametrize("data", ["wine", "multilabel"])
def test_held_out_accuracy_of_every_output_is_scikit_learns(make, sk_make, data):
    if data == "wine":
        X, Y = wine_two_outputs()
    else:
        X, Y = make_multilabel_classification(600, 20, n_classes=4, random_state=0)
    X_train, X_test, Y_train, Y_test = train_test_split(X, Y, random_state=0)
    seeds = range(5)
    ours = np.array([(make(s).fit(X_train, Y_train).predict(X_test) == Y_test).mean(0)
                     for s in seeds])
    theirs = np.array([(sk_make(s).fit(X_train, Y_train).predict(X_test) == Y_test).mean(0)
                       for s in seeds])
    spread = np.maximum(theirs.max(0) - theirs.min(0), 0.02)
    assert (np.abs(ours.mean(0) - theirs.mean(0)) <= spread).all(), (ours.mean(0),
                                                                      theirs.mean(0))


@pytest.mark.parametrize("model", [DecisionTreeClassifier(max_depth=3, random_state=0),
                                   RandomForestClassifier(n_estimators=10, random_state=0)],
                         ids=["tree", "forest"])
def test_probabilities_are_one_array_per_output(model):
    X, Y = iris_three_outputs()
    model.fit(X, Y)
    proba = model.predict_proba(X)
    assert isinstance(proba, list) and [p.shape for p in proba] == [(150, 3), (150, 2),
                                                                     (150, 2)]
    for j, p in enumerate(proba):
        assert_allclose(p.sum(axis=1), 1.0)
        assert_array_equal(model.classes_[j][np.argmax(p, axis=1)], model.predict(X)[:, j])
    log_proba = model.predict_log_proba(X)
    with np.errstate(divide="ignore"):
        assert_allclose(log_proba[1], np.log(proba[1]))


def test_forest_out_of_bag_score_is_scikit_learns():
    X, Y = make_multilabel_classification(1000, 20, n_classes=3, random_state=1)
    ours = RandomForestClassifier(oob_score=True, random_state=0).fit(X, Y)
    ref = sk_ensemble.RandomForestClassifier(oob_score=True, random_state=0).fit(X, Y)
    assert ours.oob_decision_function_.shape == ref.oob_decision_function_.shape
    assert abs(ours.oob_score_ - ref.oob_score_) <= 0.02
    assert_allclose(ours.oob_decision_function_.sum(axis=1), 1.0)
    assert_allclose(ours.feature_importances_.sum(), 1.0)


def test_forest_refuses_out_of_bag_score_of_multiclass_outputs_as_scikit_learn():
    X, Y = wine_two_outputs()
    forest = RandomForestClassifier(n_estimators=5, oob_score=True, random_state=0)
    with pytest.raises(ValueError, match="multiclass-multioutput"):
        sk_ensemble.RandomForestClassifier(n_estimators=5, oob_score=True).fit(X, Y)
    with pytest.raises(ValueError, match="multiclass-multioutput"):
        forest.fit(X, Y)
    assert not hasattr(forest, "classes_")


def test_pruning_path_and_pruned_tree_are_scikit_learns():
    X, Y = iris_three_outputs()
    ours = DecisionTreeClassifier(random_state=0).cost_complexity_pruning_path(X, Y)
    ref = sk_tree.DecisionTreeClassifier(random_state=0).cost_complexity_pruning_path(X, Y)
    assert_allclose(ours.ccp_alphas, ref.ccp_alphas, atol=1e-12)
    assert_allclose(ours.impurities, ref.impurities, atol=1e-12)
    alpha = (ref.ccp_alphas[-3] + ref.ccp_alphas[-2]) / 2  # away from a step's own alpha
    pruned = DecisionTreeClassifier(ccp_alpha=alpha, random_state=0).fit(X, Y)
    sk_pruned = sk_tree.DecisionTreeClassifier(ccp_alpha=alpha, random_state=0).fit(X, Y)
    assert pruned.tree_.node_count == sk_pruned.tree_.node_count
    assert_array_equal(pruned.predict(X), sk_pruned.predict(X))


@pytest.mark.parametrize("model", [DecisionTreeClassifier(random_state=0),
                                   RandomForestClassifier(n_estimators=5, random_state=0)],
                         ids=["tree", "forest"])
def test_pickled_model_predicts_the_same(model):
    X, Y = wine_two_outputs()
    model.fit(X, Y)
    loaded = pickle.loads(pickle.dumps(model))
    assert_array_equal(loaded.predict(X), model.predict(X))
    for a, b in zip(loaded.predict_proba(X), model.predict_proba(X)):
        assert_array_equal(a, b)
    assert_array_equal(loaded.tree_.value if hasattr(model, "tree_") else
                       loaded.estimators_[0].tree_.value,
                       model.tree_.value if hasattr(model, "tree_") else
                       model.estimators_[0].tree_.value)


def test_forest_warm_start_adds_trees_for_the_same_outputs():
    X, Y = wine_two_outputs()
    forest = RandomForestClassifier(n_estimators=5, warm_start=True, random_state=0).fit(X, Y)
    forest.set_params(n_estimators=8).fit(X, Y)
    whole = RandomForestClassifier(n_estimators=8, random_state=0).fit(X, Y)
    assert len(forest.estimators_) == 8
    for a, b in zip(forest.predict_proba(X), whole.predict_proba(X)):
        assert_allclose(a, b)
    with pytest.raises(ValueError, match="warm_start"):
        forest.set_params(n_estimators=10).fit(X, Y[:, 0])
    assert len(forest.estimators_) == 8 and forest.n_outputs_ == 2


def test_one_column_y_keeps_the_single_output_model():
    X, y = load_iris(return_X_y=True)
    tree = DecisionTreeClassifier(random_state=0).fit(X, y)
    assert tree.n_outputs_ == 1 and tree.n_classes_ == 3 and tree.predict(X).shape == (150,)
    assert tree.tree_.value.shape == (tree.tree_.node_count, 1, 3)
    with pytest.warns(DataConversionWarning):  # as scikit-learn's forest warns
        forest = RandomForestClassifier(n_estimators=5, random_state=0).fit(X, y.reshape(-1, 1))
    assert forest.n_outputs_ == 1 and forest.predict(X).shape == (150,)
