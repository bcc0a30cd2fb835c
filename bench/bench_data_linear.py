"""Ridge, Lasso and LinearRegression on data as users hold it, beside scikit-learn and
scikit-learn-intelex: Ridge at scikit-learn's defaults on a CSR matrix of 200,000 x
100,000 at 0.05% density, Lasso on a CSR matrix of 50,000 x 5,000 at 1%, and Ridge and
LinearRegression on float32 dense data of 200,000 x 200.

Every side runs in a child process of its own (this file, run as a script), builds the
same data from the same seeds, and reports the best of its fits, the quality its model
reached (R^2 on the training data for Ridge and least squares, the objective for Lasso,
lower is better) and the peak resident memory above the level before the first fit (the
input already built), native work included."""
import json
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SIDES = ("ours", "sklearn", "intelex")

# name -> (label, settings note, repeats)
WORKLOADS = {
    "ridge_csr": ("Ridge() on CSR 200,000 x 100,000, density 0.05%",
                  "scikit-learn's defaults (alpha 1, tol 1e-4); R^2", 2),
    "lasso_csr": ("Lasso(alpha=0.0005) on CSR 50,000 x 5,000, density 1%",
                  "default tol 1e-4; objective 1/(2n)|y - Xw - b|^2 + alpha |w|_1; the peak "
                  "is the csc copy of X that coordinate descent reads (scikit-learn's too)", 2),
    "ridge_float32": ("Ridge() on float32 dense 200,000 x 200", "defaults; R^2", 3),
    "ols_float32": ("LinearRegression() on float32 dense 200,000 x 200", "defaults; R^2", 3),
}


def data(name):
    """(X, y), the same on every side: X sparse from scipy.sparse.random, y from a sparse
    true coefficient vector plus noise."""
    import numpy as np
    import scipy.sparse as sp

    rng = np.random.default_rng(0)
    if name == "ridge_csr":
        X = sp.random(200_000, 100_000, density=0.0005, format="csr", random_state=rng)
    elif name == "lasso_csr":
        X = sp.random(50_000, 5_000, density=0.01, format="csr", random_state=rng)
    else:
        X = rng.standard_normal((200_000, 200), dtype=np.float32)
    m = X.shape[1]
    coef = np.zeros(m)
    active = rng.choice(m, size=max(m // 50, 4), replace=False)
    coef[active] = rng.standard_normal(len(active)) * 3.0
    y = X @ coef + 0.5 * rng.standard_normal(X.shape[0]) + 1.0
    return X, np.asarray(y, dtype=np.float64).ravel()


def estimator(name, linear_model):
    if name == "ridge_csr" or name == "ridge_float32":
        return linear_model.Ridge()
    if name == "lasso_csr":
        return linear_model.Lasso(alpha=0.0005)
    return linear_model.LinearRegression()


def quality(name, model, X, y):
    import numpy as np

    w = np.ravel(np.asarray(model.coef_, dtype=np.float64))
    r = y - np.asarray(X @ w).ravel() - float(model.intercept_)
    if name == "lasso_csr":
        return float(r @ r / (2 * len(y)) + model.alpha * np.abs(w).sum())
    return float(1.0 - (r @ r) / ((y - y.mean()) @ (y - y.mean())))


def timed(name, linear_model):
    import numpy as np

    sys.path.insert(0, str(HERE))
    from harness import PeakMemory

    X, y = data(name)
    repeats = WORKLOADS[name][2]
    best, model, peak = float("inf"), None, 0.0
    for k in range(repeats):
        with PeakMemory() as mem:
            start = time.perf_counter()
            model = estimator(name, linear_model).fit(X, y)
            elapsed = time.perf_counter() - start
        if k == 0:
            peak = mem.megabytes
        best = min(best, elapsed)
    return {"fit_s": best, "quality": quality(name, model, X, y), "peak_mb": peak,
            "model_mb": np.asarray(model.coef_).nbytes / 2**20, "coef_dtype": str(np.asarray(model.coef_).dtype)}


def child(side, name):
    from harness import intelex_log

    log = intelex_log(side)
    if side == "ours":
        from tessark import linear_model
    else:
        from sklearn import linear_model
    result = timed(name, linear_model)
    result["fallback"] = "fallback to original Scikit-learn" in log.getvalue()
    print(json.dumps(result), flush=True)


def side_result(side, name):
    done = subprocess.run([sys.executable, str(HERE / "bench_data_linear.py"), side, name],
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(f"{side} on {name} failed: {done.stderr.strip().splitlines()[-1:]}", flush=True)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def run(report):
    lines = [
        "| workload | ours (ms) | scikit-learn (ms) | intelex (ms) | ours / best peer | "
        "quality: ours / scikit-learn / intelex | peak MiB above input: ours / scikit-learn "
        "/ intelex | model MiB | notes |",
        "|---|---:|---:|---:|---:|---|---|---:|---|",
    ]
    for name, (label, note, _) in WORKLOADS.items():
        results = {side: side_result(side, name) for side in SIDES}
        ours = results["ours"]
        peers = [results["sklearn"], results["intelex"]]
        times = [r["fit_s"] for r in peers if r]
        ratio = f"{ours['fit_s'] / min(times):.3f}" if ours and times else ""
        cells = [f"{r['fit_s'] * 1e3:.1f}" if r else "" for r in results.values()]
        qualities = " / ".join(f"{r['quality']:.9g}" if r else "-" for r in results.values())
        memory = " / ".join(f"{r['peak_mb']:.1f}" if r else "-" for r in results.values())
        if results["intelex"] and results["intelex"].get("fallback"):
            note += "; intelex falls back to scikit-learn for this fit"
        if ours:
            note += f"; our coef_ {ours['coef_dtype']}"
        model_mb = f"{ours['model_mb']:.2f}" if ours else ""
        lines.append(f"| {label} | {cells[0]} | {cells[1]} | {cells[2]} | {ratio} | "
                     f"{qualities} | {memory} | {model_mb} | {note} |")
        print(lines[-1], flush=True)
    report.tables.append(("Linear regressors on sparse and float32 data (machine shared with "
                          "other builds)",
                          "\n".join(lines) + "\n"))


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2])
