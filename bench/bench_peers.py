"""Every headline workload beside scikit-learn and scikit-learn-intelex in one run.

Each peer runs in a child process of its own (peer_child.py), so that scikit-learn-intelex's
patches, which change scikit-learn for the whole process, reach neither scikit-learn's own
run nor ours. (oneTBB is no reason: c_tessark_core loads the same oneTBB wheel, tbb, as
scikit-learn-intelex, and the two import in any order.) Both children build the same data
from the same seeds (peer_workloads.py) and time themselves; the bench asks each child for
one workload, then times ours on it, so that a busy spell on the shared machine falls on
all three alike. Times are the best of several runs. Quality is scored by the same
function for all three sides, so "at equal objective or accuracy" can be read off the row.

For LinearRegression, Ridge and PCA the rows also give this machine's floor (bench/floors.py),
max(flops / dgemm peak, bytes / read bandwidth), and ours over it. The ADMM section reports
its iteration count and its time per iteration against two triangular solves."""
import importlib.util
import json
import pathlib
import subprocess
import sys
import time

import numpy as np
from threadpoolctl import threadpool_limits

import c_tessark_core as tc
import peer_workloads as pw
from tessark.ensemble import RandomForestClassifier, RandomForestRegressor
from tessark.tree import DecisionTreeClassifier, DecisionTreeRegressor

import floors

HERE = pathlib.Path(__file__).resolve().parent
PEERS = {"sklearn": "scikit-learn", "intelex": "scikit-learn-intelex"}

LASSO_MAX_ITER, LASSO_TOL = 100_000, 1e-7
ADMM_RHO = 1.0  # the default of both faces
SVM_MAX_PASSES = 5
FOREST_BINS = 255
# Our side waits this long after the peers' turn: their BLAS and oneTBB threads keep
# spinning on the cores for a while after a call returns, as ours are idle while they run.
SETTLE_S = 0.5


# ----------------------------------------------------------------------------------------
# Our side: how each workload is built, fitted, scored and used for prediction.


def _coef(model, data):
    return {"coef": np.asarray(model.get_weights()), "intercept": model.get_bias()}


def _labels(model, data):
    return {"labels": np.asarray(model.predict(data["X_test"]))}


def _predictions(model, data):
    return {"predictions": np.asarray(model.predict(data["X_test"]))}


def _components(model, data):
    return {"components": np.asarray(model.get_components()).reshape(pw.PCA_COMPONENTS, -1)}


def _lasso(mode, rho=ADMM_RHO):
    return lambda: tc.LassoRegression(pw.LASSO_N * pw.LASSO_ALPHA, LASSO_MAX_ITER, LASSO_TOL,
                                      mode, rho)


def _svm(kernel, **settings):
    return lambda: tc.SVMClassification(pw.SVM_C, pw.SVM_TOL, SVM_MAX_PASSES, kernel, **settings)


def _forest(seed=0):
    # The package's forest: it predicts the class of highest mean probability, as the peers'
    # forests do (the core module's class counts each tree's vote).
    return RandomForestClassifier(n_estimators=pw.FOREST_TREES, max_depth=pw.FOREST_DEPTH,
                                  max_features=pw.FOREST_FEATURES, max_bins=FOREST_BINS,
                                  random_state=seed)


def _default_forest(seed=0):
    return RandomForestClassifier(random_state=seed)


def _default_tree(seed=0):
    return DecisionTreeClassifier(random_state=seed)


def _weighted(make):
    return lambda seed=0: pw.WeightedFit(make(seed),
                                         pw.defaults_weighted_data()["sample_weight"])


def _default_forest_regressor(seed=0):
    return RandomForestRegressor(random_state=seed)


def _default_tree_regressor(seed=0):
    return DecisionTreeRegressor(random_state=seed)


# key -> (constructor, output for the quality check, predict method name)
OURS = {
    "linear": (tc.LinearRegression, _coef, "predict"),
    "ridge": (lambda: tc.RidgeRegression(pw.RIDGE_ALPHA), _coef, "predict"),
    "lasso_fista": (_lasso(tc.LassoSolverMode.FISTA), _coef, "predict"),
    "lasso_admm": (_lasso(tc.LassoSolverMode.ADMM), _coef, "predict"),
    "logistic": (lambda: tc.LogisticRegression(tc.LBFGS, 1.0 / pw.LOGISTIC_C), _coef,
                 "predict"),
    "pca": (lambda: tc.PCA(pw.PCA_COMPONENTS), _components, "transform"),
    "forest": (_forest, _labels, "predict"),
    "forest_defaults": (_default_forest, _labels, "predict"),
    "tree_defaults": (_default_tree, _labels, "predict"),
    "forest_defaults_weighted": (_weighted(_default_forest), _labels, "predict"),
    "tree_defaults_weighted": (_weighted(_default_tree), _labels, "predict"),
    "forest_regression": (_default_forest_regressor, _predictions, "predict"),
    "tree_regression": (_default_tree_regressor, _predictions, "predict"),
    "svc_linear": (_svm("linear"), _labels, "predict"),
    "svc_poly": (_svm("poly", degree=pw.POLY_DEGREE, coef0=pw.POLY_COEF0), _labels, "predict"),
    "approx": (_svm("linear", approx_kernel=True), _labels, "predict"),
}

# Where the settings cannot mean exactly the same on every side.
SETTING_NOTES = {
    "linear": "ours: the default mode (LU); scikit-learn: its least-squares solver",
    "lasso_fista": f"ours: lambda = n alpha, tol {LASSO_TOL:g} on the step, max_iter "
                   f"{LASSO_MAX_ITER:,}; peers: alpha {pw.LASSO_ALPHA}, default duality-gap tol",
    "lasso_admm": f"ours: rho = {ADMM_RHO:g} (the default), the same tol and max_iter as "
                  f"FISTA; peers: the same Lasso as the row above",
    "logistic": "defaults on every side (ours: tol 1e-6 on the gradient, 100 iterations; "
                "peers: tol 1e-4, 100 iterations); ours also penalises the bias, the "
                "objective shown is scikit-learn's",
    "pca": "ours: eigenvectors of the covariance; peers: their default solver",
    "forest": f"ours: the tessark package's RandomForestClassifier, {FOREST_BINS} histogram "
              f"bins; sqrt(m) features per node and soft voting everywhere; accuracy is the "
              f"mean ± standard deviation over random_state {', '.join(map(str, pw.FOREST_SEEDS))} "
              f"on every side",
    "forest_defaults": f"every side at its defaults (peers n_jobs=-1; ours: bins cut once per "
                       f"fit, every tree on all cores); accuracy over random_state "
                       f"{', '.join(map(str, pw.DEFAULTS_FOREST_SEEDS))}",
    "tree_defaults": f"every side at its defaults; accuracy over random_state "
                     f"{', '.join(map(str, pw.FOREST_SEEDS))}",
    "forest_defaults_weighted": "the row above with sample_weight uniform in [0.5, 2) on "
                                "every side",
    "tree_defaults_weighted": "the row above with sample_weight uniform in [0.5, 2) on "
                              "every side",
    "forest_regression": f"every side at its defaults (peers n_jobs=-1; ours: bins cut once "
                         f"per fit, every tree on all cores); R² over random_state "
                         f"{', '.join(map(str, pw.REGRESSION_SEEDS))}",
    "tree_regression": f"every side at its defaults; R² over random_state "
                       f"{', '.join(map(str, pw.REGRESSION_SEEDS))}",
    "svc_linear": f"C {pw.SVM_C}, tol {pw.SVM_TOL}; ours at most {SVM_MAX_PASSES} passes",
    "svc_poly": f"(x.x' + {pw.POLY_COEF0})^{pw.POLY_DEGREE} on every side (peers' gamma = 1)",
    "approx": "ours: 100 random Fourier features with a linear SVM; peers: exact rbf SVC, "
              "gamma = 1 / (m var X)",
}


def _run_ours(workload):
    make, output, predict = OURS[workload.key]
    data = workload.data()
    fit_s, model = pw.best_time(lambda: _fitted(make(), data), workload.repeat)
    out = {"fit_s": fit_s}
    if workload.quality_seeds:
        def fit(seed):
            return model if seed == workload.quality_seeds[0] else _fitted(make(seed), data)
        out["quality"], out["quality_spread"] = pw.seeded_quality(workload, data, fit, output)
    else:
        out["quality"] = workload.quality(data, output(model, data))
    if workload.predict_label:
        method = getattr(model, predict)
        out["predict_s"], _ = pw.best_time(lambda: method(data["X_predict"]),
                                         workload.predict_repeat)
    return out, model


def _fitted(model, data):
    if "y" in data:
        model.fit(data["X"], data["y"])
    else:
        model.fit(data["X"])
    return model


# ----------------------------------------------------------------------------------------
# The peers' processes.


class PeerProcess:
    """One peer in a child process, asked for one workload at a time."""

    def __init__(self, peer):
        self.peer = peer
        self.proc = subprocess.Popen([sys.executable, str(HERE / "peer_child.py"), peer],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.info = self._reply()

    def _reply(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the {self.peer} process ended early (see its stderr)")
        return json.loads(line)

    def run(self, key):
        self.proc.stdin.write(key + "\n")
        self.proc.stdin.flush()
        return self._reply()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def _start_peers():
    peers = {"sklearn": PeerProcess("sklearn")}
    if importlib.util.find_spec("sklearnex") is not None:
        peers["intelex"] = PeerProcess("intelex")
    else:
        print("scikit-learn-intelex is not installed: `pip install -r bench/requirements.txt`",
              flush=True)
    return peers


def _our_tbb():
    """Where c_tessark_core's oneTBB came from: the tbb wheel unless the build took the
    system's (TESSARK_SYSTEM_DEPS)."""
    import importlib.metadata as md

    import c_tessark_core  # noqa: F401  (loads libtbb.so.12)

    paths = {line.split()[-1] for line in open("/proc/self/maps") if "libtbb.so" in line}
    try:
        wheel = f"tbb {md.version('tbb')}"
    except md.PackageNotFoundError:
        wheel = "tbb wheel not installed"
    return f"{wheel}; loaded: {', '.join(sorted(paths)) or 'none'}"


# ----------------------------------------------------------------------------------------
# Floors.


# key -> the fit's and the predict's work counters of bench/floors.py and their arguments;
# each counter gives {"flops": ..., "bytes": ...}.
FLOOR_WORK = {
    "linear": ((floors.linear_fit_work, (pw.LINEAR_N, pw.LINEAR_M)),
               (floors.linear_predict_work, (pw.LINEAR_N, pw.LINEAR_M))),
    "pca": ((floors.pca_fit_work, (pw.PCA_N, pw.PCA_M)),
            (floors.pca_transform_work, (pw.PCA_N, pw.PCA_M, pw.PCA_COMPONENTS))),
}
FLOOR_WORK["ridge"] = FLOOR_WORK["linear"]


def _floors(key, rates):
    """((seconds, what) of the fit's floor, the same for the predict), or (None, None)."""
    if key not in FLOOR_WORK:
        return None, None
    return tuple((floors.floor_seconds(work, rates),
                  f"{work['flops'] / 1e9:.3g} GFlop, {work['bytes'] / 1e6:.0f} MB")
                 for work in (fn(*args) for fn, args in FLOOR_WORK[key]))


def _first_sentence(doc):
    return " ".join((doc or "").split()).split(". ")[0].rstrip(".")


# The shape of the Gram product each fit with a floor is built on.
GRAM_SHAPES = {"linear": (pw.LINEAR_N, pw.LINEAR_M + 1), "ridge": (pw.LINEAR_N, pw.LINEAR_M + 1),
               "pca": (pw.PCA_N, pw.PCA_M)}


def _gram_line(key, floor_s, ours_s):
    """How fast the machine's BLAS alone forms this fit's Gram matrix, against the floor
    and against our whole fit."""
    n, m = GRAM_SHAPES[key]
    gram_s = floors.gram_product_seconds(n, m)
    line = (f"  - NumPy's X^T X alone on {n:,} x {m} (the faster memory order), the machine's "
            f"BLAS on both cores: {gram_s * 1e3:.1f} ms = {gram_s / floor_s:.2f} x the floor")
    if ours_s is not None:
        line += f"; our whole fit takes {ours_s / gram_s:.2f} x that product"
    return line


# The width of the rows the Gram kernel reads, by fit: [X 1 y] for the normal equations,
# the centred X for PCA.
KERNEL_WIDTHS = {"linear": pw.LINEAR_M + 2, "ridge": pw.LINEAR_M + 2, "pca": pw.PCA_M}


def _kernel_line(key, floor_s, rates, ours_s):
    """Where the floor's assumptions and our fit part: the vector work our Gram kernel
    issues at the dgemm rate, and for PCA the extra read of X that exact centring takes;
    then the share of the dgemm rate that work would need to run at to meet 1.5 x."""
    n, w = GRAM_SHAPES[key][0], KERNEL_WIDTHS[key]
    issued = floors.gram_kernel_flops(n, w)
    useful = n * w * (w + 1)
    kernel_s = issued / rates["flops"]
    read_s = 8.0 * n * GRAM_SHAPES[key][1] / rates["bytes"]
    # A pass of its own for the means cannot overlap the kernel; the Gram pass's own read
    # of X can, at best.
    means_s = read_s if key == "pca" else 0.0
    line = (f"  - our Gram kernel on 8-double vectors issues {issued / 1e9:.2f} GFlop for the "
            f"{useful / 1e9:.2f} GFlop of the lower triangle ({useful / issued:.0%} useful: "
            f"{w} values per row padded to {-(-w // 8) * 8}, diagonal blocks whole): "
            f"{kernel_s * 1e3:.1f} ms at the dgemm rate")
    total_s = kernel_s + means_s
    if means_s:
        line += (f", and exact centring reads X once more for the means first, "
                 f"{means_s * 1e3:.1f} ms at the read bandwidth: {total_s * 1e3:.1f} ms")
    line += f" = {total_s / floor_s:.2f} x the floor"
    spare_s = 1.5 * floor_s - means_s
    if spare_s > 0:
        line += (f"; 1.5 x the floor needs the kernel at {kernel_s / spare_s:.0%} of the dgemm "
                 f"rate or more, with the Gram pass's read of X ({read_s * 1e3:.1f} ms) wholly "
                 f"hidden under it")
    if ours_s is not None:
        line += f"; our whole fit takes {ours_s / total_s:.2f} x this work at the dgemm rate"
    return line


def floors_section(report, keys, rates, ours_fit_s=None):
    peak, bandwidth = rates["flops"], rates["bytes"]
    lines = [f"floor = max(flops / dgemm peak, bytes / read bandwidth), both measured on this "
             f"machine in this run: dgemm {peak / 1e9:.1f} GFlop/s, read bandwidth "
             f"{bandwidth / 1e9:.1f} GB/s. The target for these fits is ours / floor <= 1.5.",
             ""]
    for key in (k for k in keys if k in FLOOR_WORK):
        workload = pw.BY_KEY[key]
        labels = (f"{workload.label} fit", workload.predict_label)
        for label, (fn, args) in zip(labels, FLOOR_WORK[key]):
            work = fn(*args)
            t_flops, t_bytes = work["flops"] / peak, work["bytes"] / bandwidth
            lines.append(f"- {label}: {_first_sentence(fn.__doc__)}: "
                         f"max({work['flops'] / 1e9:.3g} GFlop / {peak / 1e9:.1f} GFlop/s, "
                         f"{work['bytes'] / 1e6:.0f} MB / {bandwidth / 1e9:.1f} GB/s) = "
                         f"max({t_flops * 1e3:.1f} ms, {t_bytes * 1e3:.1f} ms) = "
                         f"{max(t_flops, t_bytes) * 1e3:.1f} ms")
            if label == labels[0] and key in GRAM_SHAPES:
                lines.append(_gram_line(key, max(t_flops, t_bytes),
                                        (ours_fit_s or {}).get(key)))
                lines.append(_kernel_line(key, max(t_flops, t_bytes), rates,
                                          (ours_fit_s or {}).get(key)))
    if len(lines) > 2:
        report.peer_sections.insert(0, ("Floors", lines))


# ----------------------------------------------------------------------------------------
# Rows.


def _quality_text(workload, values, spreads=None):
    """The quality of each side, as numbers comparable at a glance; a side scored over
    several seeds shows its mean ± standard deviation."""
    present = {side: q for side, q in values.items() if q is not None}
    spreads = spreads or {}
    if workload.quality_name == "objective":
        best = min(present.values())
        scale = abs(best) or 1.0
        parts = [f"{side} {(q - best) / scale:+.1e}" for side, q in present.items()]
        return f"objective above the lowest ({best:.10g}): " + ", ".join(parts)
    digits = 4 if "accuracy" in workload.quality_name else 8

    def text(side, q):
        spread = spreads.get(side)
        return f"{side} {q:.{digits}f}" + ("" if spread is None else f" ± {spread:.{digits}f}")
    name = workload.quality_name
    if workload.quality_seeds:
        name += f" over {len(workload.quality_seeds)} seeds"
    return f"{name}: " + ", ".join(text(side, q) for side, q in present.items())


def _acceleration_note(reply, what, method=None):
    flag = reply.get(f"accelerated_{what}")
    what = method or what
    if flag is None:
        return f"intelex {what}: scikit-learn's own code (not patched)"
    return f"intelex {what}: {'oneDAL' if flag else 'fell back to scikit-learn'}"


def _add_rows(report, workload, ours, replies, floor, predict_floor):
    times = {"ours": ours["fit_s"]}
    quality = {"ours": ours["quality"]}
    spreads = {"ours": ours.get("quality_spread")}
    notes = [SETTING_NOTES[workload.key]] if workload.key in SETTING_NOTES else []
    for peer, reply in replies.items():
        if "error" in reply:
            notes.append(f"{peer} failed: {reply['error']}")
            continue
        times[peer] = reply["fit_s"]
        quality[peer] = reply["quality"]
        spreads[peer] = reply.get("quality_spread")
        if peer == "intelex":
            notes.append(_acceleration_note(reply, "fit"))
    quality_note = _quality_text(workload, {"ours": quality["ours"],
                                            "sk": quality.get("sklearn"),
                                            "ix": quality.get("intelex")},
                                 {"ours": spreads["ours"], "sk": spreads.get("sklearn"),
                                  "ix": spreads.get("intelex")})
    report.add_peer_row(f"{workload.label} fit", times.get("ours"), times.get("sklearn"),
                        times.get("intelex"), floor, quality_note, "; ".join(notes))
    if workload.predict_label:
        times = {"ours": ours["predict_s"]}
        notes = []
        for peer, reply in replies.items():
            if "predict_s" in reply:
                times[peer] = reply["predict_s"]
                if peer == "intelex":
                    notes.append(_acceleration_note(reply, "predict", workload.predict_method))
        report.add_peer_row(workload.predict_label, times["ours"], times.get("sklearn"),
                            times.get("intelex"), predict_floor, "", "; ".join(notes))


# ----------------------------------------------------------------------------------------
# ADMM: iterations and time per iteration.


def _admm_fit(max_iter, rho=ADMM_RHO, repeat=1):
    """(best time, weights) of an ADMM fit capped at max_iter iterations."""
    model = tc.LassoRegression(pw.LASSO_N * pw.LASSO_ALPHA, max_iter, LASSO_TOL,
                               tc.LassoSolverMode.ADMM, rho)
    data = pw.lasso_data()
    return pw.best_time(lambda: (model.fit(data["X"], data["y"]),
                               np.asarray(model.get_weights()))[1], repeat)


def admm_iterations(rho):
    """(the number of iterations ADMM runs within LASSO_MAX_ITER, the best time of the whole
    fit). A fit that stops at iteration k gives the same weights under any cap >= k and
    different ones under a cap below k, so the smallest cap that reproduces the uncapped
    weights is k."""
    t_cap, target = _admm_fit(LASSO_MAX_ITER, rho)
    t_short, weights = _admm_fit(LASSO_MAX_ITER - 1, rho)
    if not np.array_equal(weights, target):
        return LASSO_MAX_ITER, min(t_cap, t_short)
    lo, hi = 1, LASSO_MAX_ITER - 1
    while lo < hi:
        mid = (lo + hi) // 2
        if np.array_equal(_admm_fit(mid, rho)[1], target):
            hi = mid
        else:
            lo = mid + 1
    return lo, min(t_cap, _admm_fit(lo, rho, repeat=5)[0])


def _best_call(fn, calls=500):
    return pw.best_time(lambda: [fn() for _ in range(calls)], 5)[0] / calls


def _solve_rates(d):
    """On one core, for a factor of order d: the in-cache dgemm rate, and the time of one
    Cholesky solve (LAPACK's dpotrs: two dtrsm) and of two dtrsv through SciPy's LAPACK,
    which comes with an OpenBLAS of its own."""
    from scipy.linalg import blas, lapack

    rng = np.random.default_rng(0)
    a, b = rng.random((d, d)), rng.random((d, d))
    factor, _ = lapack.dpotrf(a @ a.T + d * np.eye(d), lower=1)
    rhs = rng.random(d)
    with threadpool_limits(1):
        rate = 2.0 * d**3 / _best_call(lambda: a @ b, 50)
        potrs = _best_call(lambda: lapack.dpotrs(factor, rhs, lower=1))
        trsv = _best_call(lambda: blas.dtrsv(factor, blas.dtrsv(factor, rhs, lower=1),
                                             lower=1, trans=1))
    return rate, potrs, trsv


def admm_report(report):
    d = pw.LASSO_M + 1
    iterations, t_all = admm_iterations(ADMM_RHO)
    t_one, _ = _admm_fit(1, repeat=7)
    per_iter = (t_all - t_one) / max(iterations - 1, 1)
    rate, potrs, trsv = _solve_rates(d)
    floor = 2.0 * d * d / rate
    fast_iterations, t_fast = admm_iterations(pw.LASSO_N)
    capped = "the cap" if iterations == LASSO_MAX_ITER else f"cap {LASSO_MAX_ITER:,}"
    lines = [
        f"- iterations at rho = {ADMM_RHO:g}: {iterations:,} ({capped}; tol {LASSO_TOL:g})",
        f"- fit with one iteration (Gram matrix, factorisation, one iteration): "
        f"{t_one * 1e3:.2f} ms",
        f"- time per iteration, (whole fit {t_all * 1e3:.0f} ms - fit with one iteration) / "
        f"{max(iterations - 1, 1):,}: {per_iter * 1e6:.2f} us",
        f"- floor per iteration: two triangular solves of order d = {d}, 2 d^2 = "
        f"{2 * d * d / 1e3:.1f} kFlop, at this core's in-cache dgemm rate "
        f"({rate / 1e9:.1f} GFlop/s): {floor * 1e6:.2f} us; ours / floor = "
        f"{per_iter / floor:.1f}",
        f"- the iteration is one Cholesky solve (dpotrs, two dtrsm with one right-hand side) "
        f"and O(d) vector work; the same solve through SciPy's LAPACK and OpenBLAS: "
        f"{potrs * 1e6:.2f} us (ours / that solve = {per_iter / potrs:.2f}), two dtrsv "
        f"there: {trsv * 1e6:.2f} us",
        f"- with rho = n the same fit stops after {fast_iterations:,} iterations, in "
        f"{t_fast * 1e3:.1f} ms",
    ]
    report.peer_sections.append(("Lasso ADMM: iterations and time per iteration", lines))
    print("\n".join(lines), flush=True)


# ----------------------------------------------------------------------------------------


def run(report, keys=None):
    peers = _start_peers()
    try:
        notes = [f"our oneTBB: {_our_tbb()}"]
        for peer, proc in peers.items():
            info = ", ".join(f"{k} {v}" for k, v in proc.info.items() if k != "peer")
            notes.append(f"{PEERS[peer]} process: {info}")
        rates = floors.machine_rates()
        notes.append(f"floors from this machine: dgemm {rates['flops'] / 1e9:.1f} GFlop/s, "
                     f"read bandwidth {rates['bytes'] / 1e9:.1f} GB/s")
        report.peer_notes.extend(notes)
        print("\n".join(notes), flush=True)
        replies_of = {}
        ours_fit_s = {}
        for workload in pw.WORKLOADS:
            if keys and workload.key not in keys:
                continue
            if workload.peers_as in replies_of:
                replies = replies_of[workload.peers_as]
            else:
                replies = {peer: proc.run(workload.key) for peer, proc in peers.items()}
            replies_of[workload.key] = replies
            time.sleep(SETTLE_S)
            ours, _ = _run_ours(workload)
            ours_fit_s[workload.key] = ours["fit_s"]
            _add_rows(report, workload, ours, replies, *_floors(workload.key, rates))
            if workload.key == "lasso_admm":
                admm_report(report)
        floors_section(report, [w.key for w in pw.WORKLOADS if not keys or w.key in keys],
                       rates, ours_fit_s)
    finally:
        for proc in peers.values():
            proc.close()


if __name__ == "__main__":
    from harness import Report

    run(Report(), set(sys.argv[1:]))
