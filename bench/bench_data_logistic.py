"""tessark.linear_model.LogisticRegression at scikit-learn's defaults on data as users hold
it, beside scikit-learn and scikit-learn-intelex: a binary fit on a CSR matrix of 200,000 x
100,000 at 0.05% density (scipy.sparse.random, labels drawn through the logistic link from a
sparse true coefficient vector), the ten-class fit on float32 100,000 x 50 (the rows of
bench_logistic_package, in float32) and a binary fit on float32 400,000 x 100 (153 MiB).

Each side's time is the best of a few runs on the same arrays, its quality the log-loss and
accuracy on the training data; the peak resident memory above the level before the fit
(the input already held) is measured during the first run of each side (harness.PeakMemory).
scikit-learn-intelex runs in a process of its own (it brings its own oneTBB), on the same
arrays saved to disk, and says whether oneDAL ran each fit or handed it to scikit-learn."""
import warnings

import numpy as np
import scipy.sparse as sp
from sklearn.datasets import make_classification
from sklearn.metrics import log_loss

from harness import in_intelex_process, intelex_accelerated, measure

SPARSE_N, SPARSE_M, DENSITY = 200_000, 100_000, 0.0005
DENSE_N, DENSE_M, DENSE_K = 100_000, 50, 10
BIG_N, BIG_M = 400_000, 100
REPEAT = 2


def _sparse_data():
    X = sp.random(SPARSE_N, SPARSE_M, density=DENSITY, format="csr", dtype=np.float64,
                  random_state=np.random.default_rng(0))
    rng = np.random.default_rng(1)
    w = np.zeros(SPARSE_M)
    chosen = rng.choice(SPARSE_M, SPARSE_M // 10, replace=False)
    w[chosen] = rng.normal(scale=3.0, size=chosen.size)
    logits = X @ w
    y = (rng.random(SPARSE_N) < 1.0 / (1.0 + np.exp(-(logits - logits.mean())))).astype(int)
    return X, y


def _dense_data():
    X, y = make_classification(n_samples=DENSE_N, n_features=DENSE_M, n_informative=30,
                               n_classes=DENSE_K, random_state=0)
    Xb, yb = make_classification(n_samples=BIG_N, n_features=BIG_M, n_informative=20,
                                 random_state=2)
    return X.astype(np.float32), y, Xb.astype(np.float32), yb


def _quality(model, X, y):
    proba = model.predict_proba(X)
    return float(log_loss(y, proba)), float(np.mean(model.predict(X) == y))


def _model_mib(model):
    return (np.asarray(model.coef_).nbytes + np.asarray(model.intercept_).nbytes) / 2**20


def time_side(LogisticRegression, workloads, repeat=REPEAT, check=None):
    """{workload: (seconds, peak MiB, log-loss, accuracy, model MiB[, accelerated])}."""
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for key, (X, y) in workloads.items():
            seconds, peak, model = measure(lambda: LogisticRegression().fit(X, y), repeat)
            row = [seconds, peak, *_quality(model, X, y), _model_mib(model)]
            if check is not None:
                row.append(check(lambda: LogisticRegression(max_iter=3).fit(X, y))[1])
            out[key] = row
    return out


def intelex_side(Xs_data, Xs_indices, Xs_indptr, ys, Xd, yd, Xb, yb):
    """time_side for scikit-learn-intelex, in its own process (harness.in_intelex_process)."""
    from sklearn.linear_model import LogisticRegression

    Xs = sp.csr_matrix((Xs_data, Xs_indices, Xs_indptr), shape=(SPARSE_N, SPARSE_M))
    return time_side(LogisticRegression, _workloads(Xs, ys, Xd, yd, Xb, yb),
                     check=intelex_accelerated)


def _workloads(Xs, ys, Xd, yd, Xb, yb):
    return {"sparse": (Xs, ys), "float32_multi": (Xd, yd), "float32_big": (Xb, yb)}


def run(report):
    from sklearn.linear_model import LogisticRegression as Theirs

    from tessark.linear_model import LogisticRegression as Ours

    Xs, ys = _sparse_data()
    Xd, yd, Xb, yb = _dense_data()
    intelex = in_intelex_process(
        "bench_data_logistic",
        dict(Xs_data=Xs.data, Xs_indices=Xs.indices, Xs_indptr=Xs.indptr, ys=ys, Xd=Xd, yd=yd,
             Xb=Xb, yb=yb))
    workloads = _workloads(Xs, ys, Xd, yd, Xb, yb)
    theirs = time_side(Theirs, workloads)
    ours = time_side(Ours, workloads)
    input_mib = {"sparse": (Xs.data.nbytes + Xs.indices.nbytes + Xs.indptr.nbytes) / 2**20,
                 "float32_multi": Xd.nbytes / 2**20, "float32_big": Xb.nbytes / 2**20}
    labels = {
        "sparse": f"binary fit, CSR {SPARSE_N:,} x {SPARSE_M:,} at {DENSITY:.2%} density",
        "float32_multi": f"multinomial fit, float32 {DENSE_N:,} x {DENSE_M}, {DENSE_K} classes",
        "float32_big": f"binary fit, float32 {BIG_N:,} x {BIG_M}",
    }
    lines = ["| workload (input MiB) | ours ms | scikit-learn ms | intelex ms | ours / best peer "
             "| log-loss ours / sklearn / intelex | accuracy ours / sklearn / intelex "
             "| peak MiB above input ours / sklearn / intelex | model MiB |",
             "|---|---|---|---|---|---|---|---|---|"]
    notes = []
    for key, label in labels.items():
        sides = [ours[key], theirs[key]] + ([intelex[key]] if intelex else [])
        best_peer = min(s[0] for s in sides[1:])
        cells = [" / ".join(f"{s[i]:.4f}" for s in sides) for i in (2, 3)]
        peaks = " / ".join(f"{s[1]:.1f}" for s in sides)
        lines.append(
            f"| {label} ({input_mib[key]:.0f}) | {ours[key][0] * 1e3:.0f} | "
            f"{theirs[key][0] * 1e3:.0f} | "
            f"{'' if not intelex else f'{intelex[key][0] * 1e3:.0f}'} | "
            f"{ours[key][0] / best_peer:.2f} | {cells[0]} | {cells[1]} | {peaks} | "
            f"{ours[key][4]:.3f} |")
        if intelex:
            ran = {True: "oneDAL ran it", False: "it fell back to scikit-learn",
                   None: "it reported nothing"}[intelex[key][5]]
            notes.append(f"{label}: scikit-learn-intelex: {ran}.")
    if intelex is None:
        notes.append("scikit-learn-intelex's process failed: no intelex column.")
    notes.append("At the default tol, ours stops when the Euclidean norm of the mean "
                 "objective's gradient is below tol, scikit-learn's lbfgs when its largest "
                 "entry is: on 100,000 features ours runs more iterations to a lower log-loss.")
    notes.append("The machine is shared with other work; each time is the best of "
                 f"{REPEAT} runs.")
    report.tables.append(("LogisticRegression on sparse and float32 input",
                          "\n".join(lines) + "\n\n" + "\n".join(f"- {n}" for n in notes)
                          + "\n"))
