"""tessark.linear_model.LogisticRegression at scikit-learn's defaults beside scikit-learn and
scikit-learn-intelex: the multinomial fit and predict_proba on 100,000 x 50 with 10
classes, the same fit with sample weights (drawn uniformly from [0.5, 2]), with
class_weight='balanced' and with every weight 2 and C = 0.5 (the unweighted objective
again: the weighted path's own cost, at the same iterations), and an L1 fit of two classes (scikit-learn's 'saga', the solver
its L1 needs; ours runs proximal Newton under that name).

Each side's time is the best of a few runs on the same arrays; scikit-learn-intelex runs in
a process of its own (it brings its own oneTBB), on the same arrays saved to disk. Each fit
is scored on scikit-learn's objective (C * summed log-loss + penalty) so that the times
compare fits of equal quality."""
import time
import warnings

import numpy as np
from scipy.special import logsumexp
from sklearn.datasets import make_classification

from harness import in_intelex_process, intelex_accelerated

N, M, K = 100_000, 50, 10
L1_N, L1_M = 20_000, 50
L1_C = 0.1
REPEAT = 3


def _data():
    X, y = make_classification(n_samples=N, n_features=M, n_informative=30, n_classes=K,
                               random_state=0)
    Xl, yl = make_classification(n_samples=L1_N, n_features=L1_M, n_informative=10,
                                 random_state=1)
    return X, y, Xl, yl


def _weights(n):
    return np.random.default_rng(0).uniform(0.5, 2.0, n)


def objective(X, y, coef, intercept, C, l1, sample_weight=None):
    scores = X @ coef.T + intercept
    if scores.shape[1] == 1:
        z = scores[:, 0]
        losses = np.logaddexp(0.0, z) - y * z
    else:
        losses = logsumexp(scores, axis=1) - scores[np.arange(len(y)), y]
    loss = np.sum(losses if sample_weight is None else sample_weight * losses)
    penalty = np.abs(coef).sum() if l1 else 0.5 * np.sum(coef * coef)
    return C * loss + penalty


def _best(fn, repeat=REPEAT):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def time_side(LogisticRegression, X, y, Xl, yl):
    """{workload: (seconds, objective)} for one implementation."""
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        seconds, model = _best(lambda: LogisticRegression().fit(X, y))
        out["fit"] = (seconds, objective(X, y, model.coef_, model.intercept_, 1.0, False))
        weights = _weights(len(y))
        seconds, weighted = _best(lambda: LogisticRegression().fit(X, y, sample_weight=weights))
        out["weighted"] = (seconds, objective(X, y, weighted.coef_, weighted.intercept_, 1.0,
                                              False, weights))
        twos = np.full(len(y), 2.0)
        seconds, same = _best(lambda: LogisticRegression(C=0.5).fit(X, y, sample_weight=twos))
        out["same_problem"] = (seconds, objective(X, y, same.coef_, same.intercept_, 1.0, False))
        seconds, balanced = _best(lambda: LogisticRegression(class_weight="balanced").fit(X, y))
        per_class = len(y) / (K * np.bincount(y))
        out["balanced"] = (seconds, objective(X, y, balanced.coef_, balanced.intercept_, 1.0,
                                              False, per_class[y]))
        # A prediction takes milliseconds: more repeats, so that the best of them is not
        # one the machine's other work slowed.
        seconds, _ = _best(lambda: model.predict_proba(X), repeat=5 * REPEAT)
        out["predict_proba"] = (seconds, None)
        seconds, sparse = _best(
            lambda: LogisticRegression(penalty="l1", C=L1_C, solver="saga").fit(Xl, yl))
        out["l1"] = (seconds, objective(Xl, yl, sparse.coef_, sparse.intercept_, L1_C, True))
    return out


def intelex_side(X, y, Xl, yl):
    """time_side for scikit-learn-intelex, in its own process (harness.in_intelex_process)."""
    from sklearn.linear_model import LogisticRegression

    out = time_side(LogisticRegression, X, y, Xl, yl)
    # Whether oneDAL ran the weighted fit or handed it to scikit-learn.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, accelerated = intelex_accelerated(
            lambda: LogisticRegression(max_iter=5).fit(X, y, sample_weight=_weights(len(y))))
        out["weighted_ran"] = accelerated
    return out


def _cell(result, key):
    return "" if result is None else f"{result[key][0] * 1e3:.1f}"


def run(report):
    from sklearn.linear_model import LogisticRegression as Theirs

    from tessark.linear_model import LogisticRegression as Ours

    X, y, Xl, yl = _data()
    intelex = in_intelex_process("bench_logistic_package", dict(X=X, y=y, Xl=Xl, yl=yl))
    ours = time_side(Ours, X, y, Xl, yl)
    theirs = time_side(Theirs, X, y, Xl, yl)
    labels = {
        "fit": f"multinomial fit, {N:,} x {M}, {K} classes",
        "weighted": "the same fit with sample_weight",
        "balanced": "the same fit with class_weight='balanced'",
        "same_problem": "the same fit with every weight 2 and C = 0.5",
        "predict_proba": f"multinomial predict_proba, {N:,} x {M}, {K} classes",
        "l1": f"L1 fit (solver 'saga', C = {L1_C}), {L1_N:,} x {L1_M}, 2 classes",
    }
    lines = ["| workload | ours ms | scikit-learn ms | intelex ms | ours / best peer "
             "| objective ours / sklearn / intelex |", "|---|---|---|---|---|---|"]
    for key, label in labels.items():
        peers = [theirs[key][0]] + ([intelex[key][0]] if intelex else [])
        quality = ""
        if ours[key][1] is not None:
            values = [ours[key][1], theirs[key][1]] + ([intelex[key][1]] if intelex else [])
            quality = " / ".join(f"{v:.4f}" for v in values)
        lines.append(f"| {label} | {_cell(ours, key)} | {_cell(theirs, key)} | "
                     f"{_cell(intelex, key)} | {ours[key][0] / min(peers):.2f} | {quality} |")
    ran = "" if intelex is None else {
        True: "oneDAL ran it", False: "it fell back to scikit-learn",
        None: "it reported nothing"}[intelex["weighted_ran"]]
    lines.append("")
    lines.append("Weighted fit of the unweighted objective (every weight 2, C = 0.5) / "
                 f"unweighted fit: ours {ours['same_problem'][0] / ours['fit'][0]:.2f}, "
                 f"scikit-learn {theirs['same_problem'][0] / theirs['fit'][0]:.2f}"
                 + (f", intelex {intelex['same_problem'][0] / intelex['fit'][0]:.2f} "
                    f"(its weighted fit: {ran})" if intelex else "") + ".")
    report.tables.append(("LogisticRegression at scikit-learn's defaults",
                          "\n".join(lines) + "\n"))
