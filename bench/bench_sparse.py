"""LassoRegression and ElasticnetRegression (FISTA and ADMM) against scikit-learn's Lasso and
ElasticNet on n = 20,000, m = 200 with 10 informative features.

scikit-learn divides the squared error by n, so our penalties are n times its alpha. X and
y are centred first, so that the optimal bias is 0 in both and the elastic-net problems are
the same (ours puts the bias in the L2 term, scikit-learn does not). The note gives the
relative objective gap (F(ours) - F(theirs)) / F(theirs) under our objective; negative
means ours is lower."""
import numpy as np
from sklearn.linear_model import ElasticNet, Lasso

import c_tessark_core as tc

N, M, INFORMATIVE = 20_000, 200, 10
ALPHA, L1_RATIO = 0.05, 0.5
TOL, MAX_ITER = 1e-7, 100_000


def _data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, M))
    w = np.zeros(M)
    w[:INFORMATIVE] = rng.normal(scale=2.0, size=INFORMATIVE)
    y = X @ w + 1.5 + rng.normal(size=N)
    return X - X.mean(axis=0), y - y.mean()


def _objective(X, y, w, b, lambda1, lambda2):
    beta = np.r_[w, b]
    return (0.5 * np.sum((X @ w + b - y) ** 2) + lambda1 * np.abs(w).sum()
            + 0.5 * lambda2 * beta @ beta)


def _gap(X, y, lambda1, lambda2):
    def note(ours, theirs):
        f_ours = _objective(X, y, ours[0], ours[1], lambda1, lambda2)
        f_theirs = _objective(X, y, theirs.coef_, theirs.intercept_, lambda1, lambda2)
        nonzero = int(np.count_nonzero(ours[0]))
        return f"objective gap {(f_ours - f_theirs) / f_theirs:+.1e}, {nonzero} non-zero weights"
    return note


def _fit(model, X, y):
    model.fit(X, y)
    return np.asarray(model.get_weights()), model.get_bias()


def run(report):
    X, y = _data()
    lam = N * ALPHA
    lam1, lam2 = N * ALPHA * L1_RATIO, N * ALPHA * (1 - L1_RATIO)
    cases = [
        ("Lasso", lambda mode: tc.LassoRegression(lam, MAX_ITER, TOL, tc.LassoSolverMode(mode),
                                                  float(N)),
         Lasso(alpha=ALPHA), lam, 0.0),
        ("ElasticNet", lambda mode: tc.ElasticnetRegression(lam1, lam2, MAX_ITER, TOL,
                                                            tc.ElasticNetSolverMode(mode),
                                                            float(N)),
         ElasticNet(alpha=ALPHA, l1_ratio=L1_RATIO), lam1, lam2),
    ]
    for name, make, sk, l1, l2 in cases:
        for mode, label in [(0, "FISTA"), (1, "ADMM, rho = n")]:
            model = make(mode)
            report.compare(f"{name} fit ({label})", lambda: _fit(model, X, y),
                           lambda: sk.fit(X, y), note=_gap(X, y, l1, l2))
