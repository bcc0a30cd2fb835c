"""RandomForestClassification from Python: accuracy against scikit-learn on real data, the
seeded bootstrap checked against an independent draw on NumPy's Mersenne Twister, class
fractions, the getters and the errors."""
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_digits, load_wine
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import train_test_split

import c_tessark_core as tc

LOADERS = {"breast_cancer": load_breast_cancer, "wine": load_wine, "digits": load_digits}


def forest(n_trees=20, max_depth=8, max_features=4, seed=7, **kw):
    args = dict(n_trees=n_trees, max_depth=max_depth, min_samples_leaf=1, min_samples_split=2,
                min_impurity_decrease=0.0, max_leaf_nodes_=100000, max_bins=255,
                tree_mode=tc.Gini, tree_split_mode=tc.Standard, max_features=max_features,
                random_seed=seed)
    args.update(kw)
    return tc.RandomForestClassification(**args)


def proba(model, X):
    """The list-based predict_proba as an (n, K) array."""
    flat = model.predict_proba(np.asfortranarray(X).ravel(order="F").tolist(), len(X), X.shape[1])
    return np.array(flat).reshape(len(X), -1)


def reference_bootstrap(seed, n, n_trees):
    """Bootstrap indices drawn from the raw 32-bit outputs of NumPy's MT19937 (same seeding as
    std::mt19937): multiply by n, reject low words below 2^32 mod n, keep the high word."""
    rs = np.random.RandomState(seed)
    out = np.empty((n_trees, n), dtype=np.int64)
    for t in range(n_trees):
        for j in range(n):
            p = int(rs.randint(0, 2**32, dtype=np.uint64)) * n
            if p % 2**32 < n:
                while p % 2**32 < (2**32 - n) % n:
                    p = int(rs.randint(0, 2**32, dtype=np.uint64)) * n
            out[t, j] = p >> 32
    return out


@pytest.mark.parametrize("name", sorted(LOADERS))
def test_held_out_accuracy_close_to_scikit_learn(name):
    X, y = LOADERS[name](return_X_y=True)
    X_tr, X_te, y_tr, y_te = train_test_split(X, y, test_size=0.25, random_state=0, stratify=y)
    k = int(np.sqrt(X.shape[1]))
    ours = forest(n_trees=30, max_features=k)
    ours.fit(X_tr, y_tr.astype(float))
    acc = np.mean(ours.predict(X_te) == y_te)
    sk = RandomForestClassifier(n_estimators=30, max_depth=8, max_features=k, random_state=0)
    theirs = sk.fit(X_tr, y_tr).score(X_te, y_te)
    assert acc >= theirs - 0.04, (acc, theirs)
    # Class fractions: rows sum to 1, their argmax mostly agrees with the vote and with
    # scikit-learn's probabilities.
    p = proba(ours, X_te)
    assert p.shape == (len(X_te), len(np.unique(y)))
    np.testing.assert_allclose(p.sum(axis=1), 1.0, rtol=1e-12)
    assert np.mean(p.argmax(axis=1) == ours.predict(X_te)) >= 0.95
    assert np.mean(np.abs(p - sk.predict_proba(X_te))) < 0.08


def test_bootstrap_follows_the_seeded_draw():
    # Labels 0 .. n-1 and depth-0 trees: each tree's class fractions are its bootstrap counts.
    n, n_trees, seed = 30, 4, 2024
    model = forest(n_trees=n_trees, max_depth=0, seed=seed)
    model.fit(np.arange(n, dtype=float)[:, None], np.arange(n, dtype=float))
    draws = reference_bootstrap(seed, n, n_trees)
    counts = np.array([np.bincount(d, minlength=n) for d in draws])
    K = int(max(d.max() for d in draws)) + 1
    expected = counts[:, :K].mean(axis=0) / n
    np.testing.assert_allclose(proba(model, np.zeros((2, 1))), [expected, expected], rtol=1e-12)


def test_trees_missing_a_class_line_up_with_the_others():
    # Class 2 is one sample in 20: about a third of the bootstraps miss it, the first tree's
    # among them with this seed. Every tree is a root leaf, so the forest's fractions are the
    # mean bootstrap class fractions, with 0 for the class a tree never saw.
    y = np.array([0.0] * 10 + [1.0] * 9 + [2.0])
    n_trees, seed = 25, 3
    draws = reference_bootstrap(seed, len(y), n_trees)
    assert 2 not in y[draws[0]] and any(2 in y[d] for d in draws)
    expected = np.mean([np.bincount(y[d].astype(int), minlength=3) / len(y) for d in draws], axis=0)
    model = forest(n_trees=n_trees, max_depth=0, seed=seed)
    model.fit(np.zeros((len(y), 2)), y)
    np.testing.assert_allclose(proba(model, np.ones((3, 2))), np.tile(expected, (3, 1)),
                               rtol=1e-12)


def test_fixed_seed_with_all_features_gives_identical_forests():
    X, y = load_wine(return_X_y=True)
    y = y.astype(float)
    results = []
    for _ in range(2):
        model = forest(n_trees=10, max_features=X.shape[1], seed=11)
        model.fit(X, y)
        results.append((model.predict(X), proba(model, X), model.feature_importances()))
    np.testing.assert_array_equal(results[0][0], results[1][0])
    np.testing.assert_array_equal(results[0][1], results[1][1])
    assert results[0][2] == results[1][2]
    # The engine is never reseeded: a second fit of the same object draws other samples, and
    # another seed gives another forest.
    model.fit(X, y)
    assert not np.array_equal(proba(model, X), results[0][1])
    other = forest(n_trees=10, max_features=X.shape[1], seed=12)
    other.fit(X, y)
    assert not np.array_equal(proba(other, X), results[0][1])


def test_feature_importances_are_the_mean_over_trees():
    X, y = load_breast_cancer(return_X_y=True)
    model = forest(n_trees=15, max_features=5)
    assert model.feature_importances() == []
    model.fit(X, y.astype(float))
    imp = np.array(model.feature_importances())
    assert imp.shape == (X.shape[1],) and np.all(imp >= 0)
    assert imp.sum() == pytest.approx(1.0)
    sk = RandomForestClassifier(n_estimators=100, max_depth=8, random_state=0).fit(X, y)
    # The most important features overlap with scikit-learn's.
    assert len(set(np.argsort(imp)[-5:]) & set(np.argsort(sk.feature_importances_)[-5:])) >= 2


def test_no_trees():
    model = forest(n_trees=0)
    model.fit(np.eye(3), np.array([0.0, 1.0, 1.0]))
    np.testing.assert_array_equal(model.predict(np.zeros((4, 3))), np.zeros(4))
    flat = model.predict_proba([0.0] * 6, 2, 3)
    assert len(flat) == 2 and all(np.isnan(flat))
    assert all(np.isnan(model.feature_importances())) and len(model.feature_importances()) == 3


def test_getters_and_initialisation_flag():
    model = tc.RandomForestClassification(7, 4, 2, 3, 0.25, 50, 64, tc.Entropy, tc.Histogram, 3)
    assert model.get_n_jobs() == 1
    model = tc.RandomForestClassification(7, 4, 2, 3, 0.25, 50, 64, tc.Entropy, tc.Histogram, 3,
                                          n_jobs=-1, random_seed=5)
    got = [model.get_n_trees(), model.get_max_depth(), model.get_min_samples_leaf(),
           model.get_min_samples_split(), model.get_min_impurity_decrease(),
           model.get_max_bins(), model.get_max_features(), model.get_tree_mode(),
           model.get_tree_split_mode(), model.get_n_jobs()]
    assert got == [7, 4, 2, 3, 0.25, 64, 3, tc.Entropy, tc.Histogram, -1]
    assert isinstance(model, tc.ClassificationBase)
    assert not hasattr(model, "get_max_leaf_nodes") and not hasattr(model, "get_random_seed")
    assert model.check_initialize() == 0
    with pytest.raises(ValueError, match=r"^predict: the model is not fitted yet; call fit first$"):
        model.predict(np.zeros((1, 2)))
    with pytest.raises(ValueError, match="^predict_proba: the model is not fitted yet"):
        model.predict_proba([0.0, 0.0], 1, 2)
    model.fit(np.array([[0.0, 1], [1, 0], [2, 2], [3, 3]]), np.array([0.0, 0, 1, 1]))
    assert model.check_initialize() == 1


@pytest.mark.parametrize(
    "settings, X, message, error",
    [
        (dict(max_bins=0), None, "max_bins must be at least 1", ValueError),
        (dict(n_trees=-1), None, "n_trees must not be negative", ValueError),
        (dict(tree_mode=tc.Criterion(9)), None, "Unknown criterion", RuntimeError),
        ({}, np.zeros(8), "fit: X must be a 2-dimensional array", RuntimeError),
    ],
)
def test_failed_fit_keeps_the_previous_forest(settings, X, message, error):
    X_good = np.array([[0.0], [1.0], [2.0], [3.0], [4.0], [5.0]])
    y_good = np.array([0.0, 0, 0, 1, 1, 1])
    fitted = forest(n_trees=5, max_depth=2)
    fitted.fit(X_good, y_good)
    before = proba(fitted, X_good)
    model = forest(**settings) if settings else fitted
    with pytest.raises(error) as err:
        model.fit(X_good if X is None else X, y_good)
    assert str(err.value) == message
    np.testing.assert_array_equal(proba(fitted, X_good), before)
    if model is not fitted:
        assert model.check_initialize() == 1
        with pytest.raises(ValueError, match="not fitted"):
            model.predict(X_good)


def test_predict_proba_list_errors():
    model = forest(n_trees=3, max_depth=2)
    model.fit(np.arange(12.0).reshape(4, 3), np.array([0.0, 1, 0, 1]))
    with pytest.raises(ValueError, match=r"^predict_proba: X must hold n \* m values$"):
        model.predict_proba([0.0] * 5, 2, 3)
    with pytest.raises(ValueError, match="X has 2 features, but the model was trained on 3"):
        model.predict_proba([0.0] * 4, 2, 2)
    with pytest.raises(TypeError):
        model.predict_proba("abc", 1, 3)
    with pytest.raises(TypeError):
        model.predict_proba([0.0] * 3, -1, 3)
    assert model.predict_proba([], 0, 3) == []
