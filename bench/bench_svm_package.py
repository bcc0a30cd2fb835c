"""tessark.svm.SVC at scikit-learn's defaults beside scikit-learn and scikit-learn-intelex:
ten-class digits (standardised), fit on three quarters and predict on the rest, each side
one-vs-one.

Each side's time is the best of a few runs on the same arrays, ours and scikit-learn's
rounds interleaved; scikit-learn-intelex runs in a process of its own (it brings its own
oneTBB), on the same arrays saved to disk. The held-out accuracy and the support-vector count show
that the times compare the same model."""
import os
import time

import numpy as np
from sklearn.datasets import load_digits
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler

from harness import in_intelex_process

REPEAT = 7


def _data():
    X, y = load_digits(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
    scaler = StandardScaler().fit(X_train)
    return scaler.transform(X_train), y_train, scaler.transform(X_test), y_test


def one_round(SVC, X, y, X_test, y_test):
    """(fit seconds, predict seconds, support vectors, held-out accuracy) of one round."""
    start = time.perf_counter()
    model = SVC().fit(X, y)
    fit = time.perf_counter() - start
    start = time.perf_counter()
    labels = model.predict(X_test)
    predict = time.perf_counter() - start
    return fit, predict, int(np.sum(model.n_support_)), float(np.mean(labels == y_test))


def time_sides(sides, X, y, X_test, y_test):
    """{side: {workload: (best seconds, quality)}}, the sides' rounds interleaved with a
    short pause between turns."""
    best = {name: [float("inf"), float("inf"), 0, 0.0] for name in sides}
    for _ in range(REPEAT):
        for name, SVC in sides.items():
            fit, predict, n_sv, accuracy = one_round(SVC, X, y, X_test, y_test)
            entry = best[name]
            entry[0], entry[1] = min(entry[0], fit), min(entry[1], predict)
            entry[2], entry[3] = n_sv, accuracy
            time.sleep(0.05)
    return {name: {"fit": (e[0], e[2]), "predict": (e[1], e[3])} for name, e in best.items()}


def intelex_side(X, y, X_test, y_test):
    """time_sides for scikit-learn-intelex, in its own process (harness.in_intelex_process)."""
    from sklearn.svm import SVC

    return time_sides({"intelex": SVC}, X, y, X_test, y_test)["intelex"]


def run(report):
    from sklearn.svm import SVC as Theirs

    from tessark.svm import SVC as Ours

    X, y, X_test, y_test = _data()
    load = os.getloadavg()[0]
    intelex = in_intelex_process("bench_svm_package",
                                 dict(X=X, y=y, X_test=X_test, y_test=y_test))
    timed = time_sides({"ours": Ours, "theirs": Theirs}, X, y, X_test, y_test)
    ours, theirs = timed["ours"], timed["theirs"]
    labels = {
        "fit": (f"fit, digits {X.shape[0]} x {X.shape[1]}, 10 classes", "support vectors"),
        "predict": (f"predict, {X_test.shape[0]} held-out samples", "held-out accuracy"),
    }
    lines = ["| workload | ours ms | scikit-learn ms | intelex ms | ours / best peer "
             "| quality ours / sklearn / intelex |", "|---|---|---|---|---|---|"]
    for key, (label, quality_name) in labels.items():
        sides = [ours, theirs] + ([intelex] if intelex else [])
        peers = [side[key][0] for side in sides[1:]]
        cells = " | ".join(f"{side[key][0] * 1e3:.1f}" for side in sides[:2])
        cells += f" | {intelex[key][0] * 1e3:.1f}" if intelex else " | "
        quality = " / ".join(f"{side[key][1]:.4g}" for side in sides)
        lines.append(f"| {label} | {cells} | {ours[key][0] / min(peers):.2f} | "
                     f"{quality_name}: {quality} |")
    lines.append(f"\nThe machine's load average when the section started: {load:.1f} on "
                 f"{os.cpu_count()} cores (shared with other work).")
    report.tables.append(("SVC at scikit-learn's defaults (one-vs-one, ten classes)",
                          "\n".join(lines) + "\n"))
