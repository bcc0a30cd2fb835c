"""DecisionTreeClassification from Python: accuracy against scikit-learn on real data, growth
rules seen through predictions, importances, and the errors a user can meet."""
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_digits, load_wine
from sklearn.model_selection import train_test_split
from sklearn.tree import DecisionTreeClassifier

import c_tessark_core as tc

LOADERS = {"breast_cancer": load_breast_cancer, "wine": load_wine, "digits": load_digits}


def held_out(name):
    X, y = LOADERS[name](return_X_y=True)
    return train_test_split(X, y.astype(float), test_size=0.25, random_state=0, stratify=y)


def full_tree(depth, m, **kw):
    """A tree that examines every feature and is not held back by the leaf budget."""
    return tc.DecisionTreeClassification(depth, 2, 255, max_leaf_nodes=100000, max_features=m,
                                         **kw)


@pytest.mark.parametrize("name", sorted(LOADERS))
@pytest.mark.parametrize("criterion, sk_criterion", [(tc.Gini, "gini"), (tc.Entropy, "entropy")])
def test_held_out_accuracy_close_to_scikit_learn(name, criterion, sk_criterion):
    X_tr, X_te, y_tr, y_te = held_out(name)
    depth = 8
    tree = full_tree(depth, X_tr.shape[1], criterion=criterion)
    tree.fit(X_tr, y_tr)
    ours = np.mean(tree.predict(X_te) == y_te)
    sk = DecisionTreeClassifier(max_depth=depth, criterion=sk_criterion, random_state=0)
    theirs = sk.fit(X_tr, y_tr).score(X_te, y_te)
    assert ours >= theirs - 0.06, (ours, theirs)
    # Training accuracy: both trees fit the training set about equally well.
    assert np.mean(tree.predict(X_tr) == y_tr) >= sk.score(X_tr, y_tr) - 0.03


def test_separable_data_is_learned_exactly_and_importance_lands_on_the_split_feature(rng):
    X = rng.uniform(size=(300, 4))
    y = (X[:, 2] > 0.6).astype(float) + (X[:, 2] > 0.85)
    tree = full_tree(5, 4)
    tree.fit(X, y)
    np.testing.assert_array_equal(tree.predict(X), y)
    imp = tree.feature_importances()
    assert isinstance(imp, list) and len(imp) == 4
    np.testing.assert_allclose(imp, [0.0, 0.0, 1.0, 0.0])


def stump_decrease(X, y):
    """Weighted Gini decrease of scikit-learn's best single split of X."""
    t = DecisionTreeClassifier(max_depth=1).fit(X, y).tree_
    w = t.weighted_n_node_samples
    return t.impurity[0] - (w[1] * t.impurity[1] + w[2] * t.impurity[2]) / w[0]


def test_stump_importance_lands_on_a_near_best_feature():
    # Binned thresholds may prefer a twin of scikit-learn's feature (worst radius against
    # worst area), but the chosen feature's best exact split must be about as good.
    X, y = load_breast_cancer(return_X_y=True)
    tree = full_tree(1, X.shape[1])
    tree.fit(X, y.astype(float))
    imp = np.array(tree.feature_importances())
    f = int(np.argmax(imp))
    np.testing.assert_array_equal(imp, np.eye(X.shape[1])[f])
    assert stump_decrease(X[:, [f]], y) >= 0.97 * stump_decrease(X, y)


def test_depth_zero_predicts_the_majority_and_smaller_class_wins_ties(rng):
    X = rng.normal(size=(7, 3))
    tree = tc.DecisionTreeClassification(0, 2, 16)
    tree.fit(X, np.array([2.0, 2, 1, 0, 2, 1.9, 1]))  # 1.9 truncates to class 1: 3 against 3
    np.testing.assert_array_equal(tree.predict(rng.normal(size=(5, 3))), np.ones(5))
    assert tree.feature_importances() == [0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "settings",
    [
        dict(min_impurity_decrease=10.0),
        dict(min_samples_split=-1),
        dict(min_samples_leaf=-1),
        dict(min_samples_split=1000),
        dict(max_leaf_nodes=0),
        dict(max_bins=1),
    ],
    ids=lambda s: next(iter(s)),
)
def test_settings_that_keep_the_root_a_leaf(rng, settings):
    X = rng.normal(size=(60, 2))
    y = (X[:, 0] > 0).astype(float)
    y[:40] = 1.0  # majority class 1
    args = dict(max_depth=4, min_samples_split=2, max_bins=32)
    args.update(settings)
    tree = tc.DecisionTreeClassification(**args)
    tree.fit(X, y)
    np.testing.assert_array_equal(tree.predict(X), np.ones(60))


def test_nan_goes_right_in_training_and_prediction():
    x = np.array([0.0, 1, 2, 3, 10, 11, 12, 13, np.nan, np.nan])
    y = np.array([0.0, 0, 0, 0, 1, 1, 1, 1, 1, 1])
    tree = full_tree(3, 1)
    tree.fit(x[:, None], y)
    np.testing.assert_array_equal(tree.predict(np.array([[np.nan], [1.0], [12.0]])), [1, 0, 1])


def test_standard_and_histogram_grow_the_same_tree():
    X_tr, X_te, y_tr, _ = held_out("wine")
    preds = []
    for algo in [tc.Standard, tc.Histogram]:
        tree = full_tree(6, X_tr.shape[1], split_algorithm=algo)
        tree.fit(X_tr, y_tr)
        preds.append((tree.predict(X_te), tree.feature_importances()))
    np.testing.assert_array_equal(preds[0][0], preds[1][0])
    assert preds[0][1] == preds[1][1]


def test_input_conversions_give_the_same_tree():
    X_tr, X_te, y_tr, _ = held_out("breast_cancer")
    results = []
    for X, y in [(X_tr, y_tr), (np.asfortranarray(X_tr), y_tr[:, None]), (X_tr.tolist(), list(y_tr))]:
        tree = full_tree(5, X_tr.shape[1])
        tree.fit(X, y)
        results.append(tree.predict(X_te))
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


def test_constructor_surface():
    tree = tc.DecisionTreeClassification(3, 2, 16)
    assert isinstance(tree, tc.ClassificationBase)
    assert not hasattr(tree, "predict_proba")
    assert tc.Gini is tc.Criterion.Gini and tc.Histogram is tc.SplitAlgorithm.Histogram
    assert [int(c) for c in (tc.Entropy, tc.Gini, tc.Logloss)] == [0, 1, 2]
    assert [int(a) for a in (tc.Standard, tc.Histogram)] == [0, 1]
    tc.DecisionTreeClassification(max_depth=3, min_samples_split=2, max_bins=16,
                                  criterion=tc.Logloss, split_algorithm=tc.Histogram,
                                  min_samples_leaf=2, max_leaf_nodes=4,
                                  min_impurity_decrease=0.5, max_features=2)
    with pytest.raises(TypeError):
        tc.DecisionTreeClassification(3, 2, 16, criterion=1)
    with pytest.raises(TypeError):
        tc.DecisionTreeClassification(3, 2, 16.0)
    with pytest.raises(TypeError):
        tc.DecisionTreeClassification(3, 2)


def test_errors_before_fit():
    tree = tc.DecisionTreeClassification(3, 2, 16)
    assert tree.feature_importances() == []
    with pytest.raises(ValueError, match=r"^predict: the model is not fitted yet; call fit first$"):
        tree.predict(np.zeros((2, 3)))


@pytest.mark.parametrize(
    "make, X, y, error, message",
    [
        (lambda: tc.DecisionTreeClassification(3, 2, 0), None, None, ValueError,
         "max_bins must be at least 1"),
        (lambda: tc.DecisionTreeClassification(3, 2, -5), None, None, ValueError,
         "max_bins must be at least 1"),
        (lambda: tc.DecisionTreeClassification(3, 2, 16, tc.Criterion(5)), None, None,
         RuntimeError, "Unknown criterion"),
        (None, None, [0.0, np.nan, 1.0, 0.0], ValueError,
         "fit: y must hold finite class labels below 2147483647"),
        (None, None, [0.0, 1.0, 3e9, 0.0], ValueError,
         "fit: y must hold finite class labels below 2147483647"),
        (None, np.zeros(4), None, RuntimeError, "fit: X must be a 2-dimensional array"),
        (None, None, [0.0, 1.0], ValueError, None),  # fewer labels than samples
    ],
)
def test_failed_fit_keeps_the_previous_tree(make, X, y, error, message):
    X_good = np.array([[0.0], [1.0], [2.0], [3.0]])
    y_good = np.array([0.0, 0.0, 1.0, 1.0])
    good = tc.DecisionTreeClassification(3, 2, 16)
    good.fit(X_good, y_good)
    tree = make() if make else good
    with pytest.raises(error) as err:
        tree.fit(X_good if X is None else X, y_good if y is None else np.array(y))
    if message:
        assert str(err.value) == message
    np.testing.assert_array_equal(good.predict(X_good), y_good)
    if tree is not good:  # a tree whose only fit failed is still unfitted
        with pytest.raises(ValueError, match="not fitted"):
            tree.predict(X_good)


def test_predict_refuses_another_feature_count():
    tree = tc.DecisionTreeClassification(3, 2, 16)
    tree.fit(np.eye(4), np.array([0.0, 1, 0, 1]))
    with pytest.raises(ValueError) as err:
        tree.predict(np.zeros((2, 3)))
    assert str(err.value) == "predict: X has 3 features, but the model was trained on 4"
    with pytest.raises(RuntimeError, match="predict: X must be a 2-dimensional array"):
        tree.predict(np.zeros(4))
    assert tree.predict(np.zeros((0, 4))).shape == (0,)


def test_empty_training_set_gives_a_usable_leaf():
    tree = tc.DecisionTreeClassification(3, 2, 16)
    tree.fit(np.zeros((0, 2)), np.zeros(0))
    np.testing.assert_array_equal(tree.predict(np.ones((3, 2))), np.zeros(3))
