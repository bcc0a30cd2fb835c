"""DecisionTreeClassification (n = 50,000) and RandomForestClassification (50 trees,
n = 20,000), depth 10, m = 20, 3 classes, against scikit-learn's tree and forest."""
import numpy as np
from sklearn.datasets import make_classification
from sklearn.ensemble import RandomForestClassifier
from sklearn.tree import DecisionTreeClassifier

import c_tessark_core as tc

M, DEPTH, TREES, BINS = 20, 10, 50, 255
HELD_OUT = 10_000


def _data(n):
    X, y = make_classification(n_samples=n + HELD_OUT, n_features=M, n_informative=10,
                               n_redundant=4, n_classes=3, random_state=0)
    return X[:n], y[:n].astype(float), X[n:], y[n:]


def _accuracy(X_te, y_te):
    def note(ours, theirs):
        return (f"held-out accuracy {np.mean(ours.predict(X_te) == y_te):.4f} / "
                f"{np.mean(theirs.predict(X_te) == y_te):.4f}")
    return note


def _same_labels(ours, theirs):
    return f"labels agree on {np.mean(ours == theirs):.1%}"


def run(report):
    # Single tree: every feature at every node, no leaf budget in the way.
    X, y, X_te, y_te = _data(50_000)
    tree = tc.DecisionTreeClassification(DEPTH, 2, BINS, max_leaf_nodes=10**6, max_features=M)
    sk_tree = DecisionTreeClassifier(max_depth=DEPTH, random_state=0)
    report.compare(f"DecisionTree fit n=50000 m={M} depth {DEPTH}",
                   lambda: (tree.fit(X, y), tree)[1], lambda: sk_tree.fit(X, y),
                   note=_accuracy(X_te, y_te))
    report.compare("DecisionTree predict n=50000", lambda: tree.predict(X),
                   lambda: sk_tree.predict(X), repeat=5, note=_same_labels)

    # Forest: sqrt(m) features per node, as scikit-learn's default.
    X, y, X_te, y_te = _data(20_000)
    k = int(np.sqrt(M))
    rf = tc.RandomForestClassification(TREES, DEPTH, 1, 2, 0.0, 10**6, BINS, tc.Gini, tc.Standard,
                                       k, random_seed=0)
    sk_rf = RandomForestClassifier(n_estimators=TREES, max_depth=DEPTH, max_features=k,
                                   n_jobs=-1, random_state=0)
    report.compare(f"RandomForest fit {TREES} trees n=20000 depth {DEPTH}",
                   lambda: (rf.fit(X, y), rf)[1], lambda: sk_rf.fit(X, y),
                   note=_accuracy(X_te, y_te))
    report.compare("RandomForest predict n=20000", lambda: rf.predict(X),
                   lambda: sk_rf.predict(X), repeat=5, note=_same_labels)
