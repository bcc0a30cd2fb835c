"""SVMClassification: the three kernels on n = 3,000, m = 20 against SVC with the same C,
gamma and tol (rbf also with probabilities), and the approximate mode on n = 20,000 against
SVC's exact rbf."""
import warnings

import numpy as np
from sklearn.datasets import make_classification
from sklearn.svm import SVC

import c_tessark_core as tc

M, N_TEST = 20, 2_000


def _data(n):
    X, y = make_classification(n_samples=n + N_TEST, n_features=M, n_informative=10,
                               random_state=0)
    y = np.where(y == 1, 1.0, -1.0)
    return X[:n], X[n:], y[:n], y[n:]


def _accuracy(X_te, y_te):
    def note(ours, theirs):
        a = np.mean(ours.predict(X_te) == y_te)
        b = np.mean(np.where(theirs.predict(X_te) > 0, 1.0, -1.0) == y_te)
        return f"held-out accuracy {a:.4f} vs {b:.4f}"
    return note


def run(report):
    X, X_te, y, y_te = _data(3_000)
    gamma = 1.0 / (M * X.var())
    model = tc.SVMClassification(1.0, 1e-3, 5, "rbf")
    sk = SVC(C=1.0, gamma=gamma)
    report.compare("SVM rbf fit (n=3000)", lambda: (model.fit(X, y), model)[1],
                   lambda: sk.fit(X, y), note=_accuracy(X_te, y_te))
    # SVC(probability=True) is deprecated in recent scikit-learn but still the matching case.
    warnings.filterwarnings("ignore", message=".*probability.*", category=FutureWarning)
    sk_proba = SVC(C=1.0, gamma=gamma, probability=True, random_state=0)
    report.compare("SVM rbf fit with probabilities (n=3000)",
                   lambda: (model.fit(X, y), model)[1], lambda: sk_proba.fit(X, y),
                   note=_accuracy(X_te, y_te))
    report.compare("SVM rbf predict (2000 rows)", lambda: model.predict(X_te),
                   lambda: sk.predict(X_te), repeat=5)
    report.compare("SVM rbf predict_proba (2000 rows)", lambda: model.predict_proba(X_te),
                   lambda: sk_proba.predict_proba(X_te), repeat=5)

    # Our polynomial kernel has no gamma factor, so SVC's is 1. libsvm needs seconds for the
    # linear kernel here, hence one repeat.
    for kernel, repeat in [("linear", 1), ("poly", 3)]:
        model = tc.SVMClassification(1.0, 1e-3, 5, kernel)
        sk = SVC(C=1.0, kernel=kernel, gamma=1.0 if kernel == "poly" else gamma, degree=3,
                 coef0=0.0)
        report.compare(f"SVM {kernel} fit (n=3000)", lambda: (model.fit(X, y), model)[1],
                       lambda: sk.fit(X, y), repeat=repeat, note=_accuracy(X_te, y_te))
        report.compare(f"SVM {kernel} predict (2000 rows)", lambda: model.predict(X_te),
                       lambda: sk.predict(X_te), repeat=5)

    X, X_te, y, y_te = _data(20_000)
    approx = tc.SVMClassification(1.0, 1e-3, 5, "linear", approx_kernel=True)
    sk_exact = SVC(C=1.0, gamma=1.0 / (M * X.var()))
    report.compare("SVM approx (linear, 100 features) vs exact rbf fit (n=20000)",
                   lambda: (approx.fit(X, y), approx)[1], lambda: sk_exact.fit(X, y),
                   repeat=1, note=_accuracy(X_te, y_te))
    report.compare("SVM approx vs exact rbf predict (2000 rows)", lambda: approx.predict(X_te),
                   lambda: sk_exact.predict(X_te), repeat=3)
