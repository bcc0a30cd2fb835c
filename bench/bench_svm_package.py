"""tessark.svm at scikit-learn's defaults beside scikit-learn and scikit-learn-intelex:
SVC on ten-class digits (standardised), fit on three quarters and predict on the rest, each
side one-vs-one, without and with sample weights; SVR (rbf) on make_friedman1, 5,000 x 20
(standardised), fit on 5,000 samples and predict 5,000 others.

Each side's time is the best of a few runs on the same arrays, ours and scikit-learn's
rounds interleaved; scikit-learn-intelex runs in a process of its own (it brings its own
oneTBB), on the same arrays saved to disk, and says whether its weighted fit ran its own
code or fell back to scikit-learn's. The held-out quality and the support-vector count
show that the times compare the same model."""
import logging
import os
import time

import numpy as np
from sklearn.datasets import load_digits, make_friedman1
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler

from harness import in_intelex_process

# Rounds per workload: the SVR's fits take a second or so, the SVC's a few milliseconds.
REPEAT = {"svc": 7, "svc_weighted": 7, "svr": 3}


def _data():
    X, y = load_digits(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
    scaler = StandardScaler().fit(X_train)
    weights = np.random.RandomState(0).uniform(0.5, 2.0, len(y_train))
    Xr, yr = make_friedman1(n_samples=10000, n_features=20, noise=1.0, random_state=0)
    Xr = StandardScaler().fit_transform(Xr)
    return dict(X=scaler.transform(X_train), y=y_train, X_test=scaler.transform(X_test),
                y_test=y_test, weights=weights, Xr=Xr[:5000], yr=yr[:5000],
                Xr_test=Xr[5000:], yr_test=yr[5000:])


def _r2(truth, predicted):
    return 1.0 - np.sum((truth - predicted) ** 2) / np.sum((truth - truth.mean()) ** 2)


def one_round(SVC, SVR, workload, a):
    """(fit seconds, predict seconds, support vectors, held-out quality) of one round."""
    if workload == "svr":
        model, X, y, X_test, y_test, fit_kw = SVR(), a["Xr"], a["yr"], a["Xr_test"], \
            a["yr_test"], {}
    else:
        model, X, y, X_test, y_test = SVC(), a["X"], a["y"], a["X_test"], a["y_test"]
        fit_kw = {"sample_weight": a["weights"]} if workload == "svc_weighted" else {}
    start = time.perf_counter()
    model.fit(X, y, **fit_kw)
    fit = time.perf_counter() - start
    start = time.perf_counter()
    predicted = model.predict(X_test)
    predict = time.perf_counter() - start
    quality = _r2(y_test, predicted) if workload == "svr" else np.mean(predicted == y_test)
    return fit, predict, int(np.sum(model.n_support_)), float(quality)


def time_sides(sides, arrays, workloads=tuple(REPEAT)):
    """{side: {workload: {"fit": (best seconds, support vectors), "predict": (best seconds,
    quality)}}}, the sides' rounds interleaved with a short pause between turns."""
    out = {name: {} for name in sides}
    for workload in workloads:
        best = {name: [float("inf"), float("inf"), 0, 0.0] for name in sides}
        for _ in range(REPEAT[workload]):
            for name, (SVC, SVR) in sides.items():
                fit, predict, n_sv, quality = one_round(SVC, SVR, workload, arrays)
                entry = best[name]
                entry[0], entry[1] = min(entry[0], fit), min(entry[1], predict)
                entry[2], entry[3] = n_sv, quality
                time.sleep(0.05)
        for name, e in best.items():
            out[name][workload] = {"fit": (e[0], e[2]), "predict": (e[1], e[3])}
    return out


class _Paths(logging.Handler):
    """Collects scikit-learn-intelex's log lines saying which code ran each call."""

    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def intelex_side(**arrays):
    """time_sides for scikit-learn-intelex, in its own process (harness.in_intelex_process),
    with, per workload, whether a fit fell back to scikit-learn."""
    from sklearn.svm import SVC, SVR

    paths = _Paths()
    logger = logging.getLogger("sklearnex")
    logger.addHandler(paths)
    logger.setLevel(logging.INFO)
    timed = {}
    for workload in REPEAT:
        paths.lines.clear()
        timed.update(time_sides({"intelex": (SVC, SVR)}, arrays, [workload])["intelex"])
        fits = [line for line in paths.lines if ".fit:" in line]
        timed[workload]["fallback"] = any("fallback" in line.lower() for line in fits)
    return timed


def run(report):
    from sklearn.svm import SVC as TheirSVC, SVR as TheirSVR

    from tessark.svm import SVC as OurSVC, SVR as OurSVR

    arrays = _data()
    load = os.getloadavg()[0]
    intelex = in_intelex_process("bench_svm_package", arrays)
    timed = time_sides({"ours": (OurSVC, OurSVR), "theirs": (TheirSVC, TheirSVR)}, arrays)
    ours, theirs = timed["ours"], timed["theirs"]
    n, m = arrays["X"].shape
    nr, mr = arrays["Xr"].shape
    rows = [
        ("svc", "fit", f"SVC fit, digits {n} x {m}, 10 classes", "support vectors"),
        ("svc_weighted", "fit", f"SVC fit with sample_weight, digits {n} x {m}",
         "support vectors"),
        ("svc", "predict", f"SVC predict, {len(arrays['y_test'])} held-out samples",
         "held-out accuracy"),
        ("svc_weighted", "predict", "SVC (weighted) predict, the same samples",
         "held-out accuracy"),
        ("svr", "fit", f"SVR (rbf) fit, make_friedman1 {nr} x {mr}", "support vectors"),
        ("svr", "predict", f"SVR (rbf) predict, {len(arrays['yr_test'])} held-out samples",
         "held-out R2"),
    ]
    lines = ["| workload | ours ms | scikit-learn ms | intelex ms | ours / best peer "
             "| quality ours / sklearn / intelex |", "|---|---|---|---|---|---|"]
    for workload, key, label, quality_name in rows:
        sides = [ours[workload], theirs[workload]] + ([intelex[workload]] if intelex else [])
        peers = [side[key][0] for side in sides[1:]]
        cells = " | ".join(f"{side[key][0] * 1e3:.1f}" for side in sides[:2])
        if intelex:
            fell_back = key == "fit" and intelex[workload].get("fallback")
            cells += f" | {intelex[workload][key][0] * 1e3:.1f}"
            cells += " (scikit-learn's code)" if fell_back else ""
        else:
            cells += " | "
        quality = " / ".join(f"{side[key][1]:.4g}" for side in sides)
        lines.append(f"| {label} | {cells} | {ours[workload][key][0] / min(peers):.2f} | "
                     f"{quality_name}: {quality} |")
    weighted = ours["svc_weighted"]["fit"][0] / ours["svc"]["fit"][0]
    lines.append(f"\nOur weighted SVC fit over our unweighted one: {weighted:.2f}. The "
                 "weights are uniform in [0.5, 2], seed 0.")
    lines.append(f"\nThe machine's load average when the section started: {load:.1f} on "
                 f"{os.cpu_count()} cores (shared with other work).")
    report.tables.append(("SVC and SVR at scikit-learn's defaults",
                          "\n".join(lines) + "\n"))
