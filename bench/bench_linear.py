"""LinearRegression (three modes) and RidgeRegression on n = 200,000, m = 50."""
import numpy as np
from sklearn.linear_model import LinearRegression as SkLinear
from sklearn.linear_model import Ridge

import c_tessark_core as tc

N, M = 200_000, 50


def _data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, M))
    y = X @ rng.normal(size=M) + 0.5 + rng.normal(scale=0.1, size=N)
    return X, y


def _max_diff(ours, theirs):
    return f"max |w - w_sk| = {np.max(np.abs(np.asarray(ours) - theirs)):.1e}"


def run(report):
    X, y = _data()
    for mode in [tc.LU, tc.QR, tc.SVD]:
        model = tc.LinearRegression(mode)
        sk = SkLinear()
        report.compare(
            f"LinearRegression {mode.name} fit",
            lambda: (model.fit(X, y), model.get_weights())[1],
            lambda: sk.fit(X, y).coef_,
            note=_max_diff,
        )
    report.compare(
        "LinearRegression predict (C order)",
        lambda: model.predict(X),
        lambda: sk.predict(X),
        repeat=5,
    )
    ridge = tc.RidgeRegression(1.0)
    sk_ridge = Ridge(alpha=1.0)
    report.compare(
        "RidgeRegression fit",
        lambda: (ridge.fit(X, y), ridge.get_weights())[1],
        lambda: sk_ridge.fit(X, y).coef_,
        note=_max_diff,
    )
    report.compare("RidgeRegression predict (C order)", lambda: ridge.predict(X),
                   lambda: sk_ridge.predict(X), repeat=5)
