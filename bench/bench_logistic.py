"""LogisticRegression (LBFGS, NEWTON) on n = 100,000, m = 50 against scikit-learn's lbfgs and
newton-cg with C = 1 / lambda.

Our tol is an absolute bound on the gradient of the summed loss, scikit-learn's a bound on
the gradient of the loss divided by n, so the same number means very different accuracies.
Each pair is therefore compared at its final objective value: both fits are scored on our
objective (summed log-loss + lambda/2 |(w, b)|^2) and on scikit-learn's (the same with the
intercept unpenalised).

L-BFGS also runs with the default tol of 1e-6, which rounding in a sum over 100,000 samples
keeps out of reach: it ends once a step changes the objective by rounding only. X is in C
order, as make_classification returns it, and every fit and prediction reads it in place."""
import numpy as np
from scipy.special import expit
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression as SkLogistic

import c_tessark_core as tc

N, M = 100_000, 50
LAMBDA = 1.0
# Gradient-norm bound of the summed loss for our fits; scikit-learn keeps its defaults.
TOL = 1e-2


def _objectives(X, y, w, b):
    p = expit(X @ w + b)
    loss = -np.sum(y * np.log(p + 1e-15) + (1 - y) * np.log(1 + 1e-15 - p))
    return loss + 0.5 * LAMBDA * (w @ w + b * b), loss + 0.5 * LAMBDA * (w @ w)


def _note(X, y):
    def note(ours, theirs):
        o_ours, s_ours = _objectives(X, y, np.asarray(ours[0]), ours[1])
        o_sk, s_sk = _objectives(X, y, theirs.coef_[0], theirs.intercept_[0])
        return (f"objective ours/sk: with bias penalty {o_ours:.6f} / {o_sk:.6f}, "
                f"sklearn's {s_ours:.6f} / {s_sk:.6f}")
    return note


def run(report):
    X, y = make_classification(n_samples=N, n_features=M, random_state=0)
    y = y.astype(float)
    for solver, sk_solver, tol in [(tc.LBFGS, "lbfgs", TOL), (tc.LBFGS, "lbfgs", 1e-6),
                                   (tc.NEWTON, "newton-cg", TOL)]:
        model = tc.LogisticRegression(solver, LAMBDA, tol=tol)
        sk = SkLogistic(solver=sk_solver, C=1.0 / LAMBDA)
        report.compare(
            f"LogisticRegression {solver.name} fit (tol {tol:g})",
            lambda: (model.fit(X, y), (model.get_weights(), model.get_bias()))[1],
            lambda: sk.fit(X, y),
            note=_note(X, y),
        )
    report.compare("LogisticRegression predict (C order)", lambda: model.predict(X),
                   lambda: sk.predict(X), repeat=7)
    report.compare("LogisticRegression predict_proba (C order)", lambda: model.predict_proba(X),
                   lambda: sk.predict_proba(X), repeat=7)
