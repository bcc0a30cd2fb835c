"""SVC and SVR on sparse samples, beside scikit-learn and scikit-learn-intelex, each side in
a child process of its own (this file, run as a script), so that scikit-learn-intelex's
patches reach neither scikit-learn's run nor ours and each side's peak memory is its own.

- SVC(kernel="linear") on CSR samples shaped as text features: 100,000 columns at 0.05%
  density (about 50 entries per row), labels the sign of a sparse true coefficient vector.
  scikit-learn's SVC grows faster than linearly in the rows, so it is timed first on a few
  row counts; the fit is benched at the largest count it finishes in about a minute, and the
  note gives the measured growth and what it projects for the full 200,000 rows.
- SVC(kernel="rbf") on load_digits thresholded at 8 (0/1 pixels, CSR).
- SVR(kernel="rbf") on a scipy.sparse.random matrix, 5,000 x 1,000 at 1% density.

Each side reports the best of REPEAT fits (one for the linear SVC), the peak resident
memory above the level before the first fit (the input already built), the model's size
(its support vectors and dual coefficients) and its training accuracy or R^2."""
import json
import math
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
REPEAT = 2
SIDES = ("tessark", "sklearn", "intelex")
TEXT_COLUMNS, TEXT_DENSITY, TEXT_FULL = 100_000, 0.0005, 200_000
# Row counts scikit-learn is timed on first, and the time it may take for the benched one.
PROBE_ROWS = (2_000, 4_000, 8_000, 16_000)
PEER_BUDGET_S = 60.0


def text_data(n):
    """The first n rows of the 200,000 x 100,000 CSR problem (every n draws the same rows)."""
    import numpy as np
    import scipy.sparse as sp

    rng = np.random.default_rng(0)
    w = np.where(rng.random(TEXT_COLUMNS) < 0.1, rng.standard_normal(TEXT_COLUMNS), 0.0)
    # Entries per row binomial around 50, at uniform columns (repeats summed), values in
    # [0, 1): scipy.sparse.random's distribution, drawn row by row.
    counts = rng.binomial(TEXT_COLUMNS, TEXT_DENSITY, size=TEXT_FULL)
    indptr = np.concatenate([[0], np.cumsum(counts)])
    columns = rng.integers(0, TEXT_COLUMNS, size=indptr[-1])
    values = rng.random(indptr[-1])
    X = sp.csr_matrix((values[:indptr[n]], columns[:indptr[n]], indptr[:n + 1]),
                      shape=(n, TEXT_COLUMNS))
    X.sum_duplicates()
    return X, (X @ w > 0).astype(int)


def data(name, n):
    import numpy as np
    import scipy.sparse as sp

    if name == "text":
        return text_data(n)
    if name == "digits":
        from sklearn.datasets import load_digits

        X, y = load_digits(return_X_y=True)
        return sp.csr_matrix((X > 8).astype(float)), y
    rng = np.random.RandomState(2)
    X = sp.random(5_000, 1_000, density=0.01, format="csr", random_state=rng)
    w = rng.randn(1_000)
    y = np.sin(X @ w) + 0.1 * rng.randn(5_000)
    return X, y


def estimator(name, svm):
    if name == "text":
        return svm.SVC(kernel="linear")
    if name == "digits":
        return svm.SVC(kernel="rbf")
    return svm.SVR(kernel="rbf", C=10.0, epsilon=0.05)


def model_megabytes(model):
    import scipy.sparse as sp

    sv = model.support_vectors_
    size = sv.data.nbytes + sv.indices.nbytes + sv.indptr.nbytes if sp.issparse(sv) else sv.nbytes
    return (size + model.dual_coef_.data.nbytes) / 2**20


def child(side, name, n, repeat):
    from harness import PeakMemory

    from harness import intelex_log

    log = intelex_log(side)
    if side == "tessark":
        from tessark import svm
    else:
        from sklearn import svm
    X, y = data(name, n)
    best, peak, model = float("inf"), None, None
    for _ in range(repeat):
        with PeakMemory() as mem:
            start = time.perf_counter()
            model = estimator(name, svm).fit(X, y)
            elapsed = time.perf_counter() - start
        peak = mem.megabytes if peak is None else peak
        best = min(best, elapsed)
    text = log.getvalue()
    print(json.dumps({
        "fit_s": best, "peak_mb": peak, "model_mb": model_megabytes(model),
        "quality": float(model.score(X, y)), "n_sv": int(model.support_.shape[0]),
        "fallback": "fallback to original Scikit-learn" in text,
        "accelerated": "running accelerated" in text,
    }), flush=True)


def side_result(side, name, n, repeat=REPEAT, timeout=None):
    try:
        done = subprocess.run([sys.executable, str(HERE / "bench_data_svm.py"), side, name,
                               str(n), str(repeat)], capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"{side} on {name} ({n} rows) did not finish within {timeout} s", flush=True)
        return None
    if done.returncode != 0:
        print(f"{side} on {name} failed: {done.stderr.strip().splitlines()[-1:]}", flush=True)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def text_rows():
    """The largest probed row count scikit-learn fits within the budget, and the note on its
    measured growth (a probe cut off at its time-out bounds the growth from below)."""
    limit = 3 * PEER_BUDGET_S
    probes = []
    for n in PROBE_ROWS:
        r = side_result("sklearn", "text", n, repeat=1, timeout=limit)
        probes.append((n, r["fit_s"] if r else None))
        if r is None:
            break
        print(f"scikit-learn linear SVC, {n} rows: {r['fit_s']:.1f} s", flush=True)
        if r["fit_s"] > PEER_BUDGET_S / 2.5:
            break
    done = [p for p in probes if p[1] is not None]
    fits = [p for p in done if p[1] <= PEER_BUDGET_S] or done[:1]
    n = fits[-1][0]
    note = "scikit-learn's fit times by rows: " + ", ".join(
        f"{k:,}: {t:.1f} s" if t is not None else f"{k:,}: over {limit:.0f} s (stopped)"
        for k, t in probes)
    if len(probes) >= 2:
        (n0, t0), (n1, t1) = probes[-2], probes[-1]
        bound = "" if t1 is not None else "at least "
        t1 = limit if t1 is None else t1
        growth = math.log(t1 / t0) / math.log(n1 / n0)
        full = t1 * (TEXT_FULL / n1) ** growth
        note += (f"; growth {bound}n^{growth:.2f} from the last two, projecting {bound}"
                 f"{full / 3600:,.0f} h for the full {TEXT_FULL:,} rows, so benched at {n:,} rows")
    return n, note


def run(report):
    lines = [
        "| workload | ours (ms) | scikit-learn (ms) | intelex (ms) | ours / best peer | "
        "accuracy or R^2: ours / scikit-learn / intelex | peak MB above input: ours / "
        "scikit-learn / intelex | model MB: ours / scikit-learn / intelex | notes |",
        "|---|---:|---:|---:|---:|---|---|---|---|",
    ]
    n_text, text_note = text_rows()
    workloads = [
        ("text", n_text, f"SVC(kernel='linear'), CSR {n_text:,} x 100,000 at 0.05%", text_note),
        ("digits", 0, "SVC(kernel='rbf'), load_digits > 8 as CSR, 1,797 x 64", "gamma 'scale'"),
        ("regression", 0, "SVR(kernel='rbf', C=10, epsilon=0.05), CSR 5,000 x 1,000 at 1%",
         "gamma 'scale'"),
    ]
    for name, n, label, note in workloads:
        repeat = 1 if name == "text" else REPEAT
        results = {side: side_result(side, name, n, repeat) for side in SIDES}
        ours, sk, ix = (results[s] for s in SIDES)

        def cell(r, key, fmt):
            return fmt.format(r[key]) if r else "-"

        peers = [r["fit_s"] for r in (sk, ix) if r]
        ratio = f"{ours['fit_s'] / min(peers):.3f}" if ours and peers else ""
        if ix and ix["fallback"]:
            note += "; intelex falls back to scikit-learn for this fit"
        elif ix and ix["accelerated"]:
            note += "; intelex runs accelerated"
        row = [label, *(f"{r['fit_s'] * 1e3:.0f}" if r else "-" for r in (ours, sk, ix)), ratio,
               " / ".join(cell(r, "quality", "{:.4f}") for r in (ours, sk, ix)),
               " / ".join(cell(r, "peak_mb", "{:.1f}") for r in (ours, sk, ix)),
               " / ".join(cell(r, "model_mb", "{:.2f}") for r in (ours, sk, ix)), note]
        lines.append("| " + " | ".join(row) + " |")
        print(lines[-1], flush=True)
    report.tables.append(("SVC and SVR on sparse samples", "\n".join(lines) + "\n"))


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
