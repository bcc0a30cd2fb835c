"""KMeans and PCA on data as users hold it: KMeans on a sparse CSR matrix, KMeans and PCA
on float32 dense arrays, beside scikit-learn and scikit-learn-intelex. Every side runs in a
child process of its own (this file, run as a script), builds the same data from the same
seeds, fits with the same settings, and reports the best of REPEAT fits, the quality it
reached (inertia for KMeans, the share of variance its components explain for PCA), and
the peak resident memory above the input during its first fit (PeakMemory: the kernel's
high-water mark, native work included), beside the size of the fitted model."""
import json
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
REPEAT = 3
SIDES = ("ours", "sklearn", "intelex")

# name -> (label, settings note)
WORKLOADS = {
    "kmeans_csr": ("KMeans(16) at its defaults, CSR 200,000 x 10,000 at 0.5% (10M stored)",
                   "random_state 0; inertia"),
    "kmeans_float32": ("KMeans(16) at its defaults, float32 make_blobs 500,000 x 32",
                       "random_state 0; inertia"),
    "pca_wide_float32": ("PCA(10) on wide float32 data, 1,000 x 10,000",
                         "svd_solver 'auto' (randomized on every side), random_state 0; "
                         "explained variance ratio"),
    "pca_randomized_float32": ("PCA(10, svd_solver='randomized'), float32 100,000 x 500",
                               "random_state 0; explained variance ratio"),
}


def data(name):
    import numpy as np

    if name == "kmeans_csr":
        import scipy.sparse as sp

        # A Generator draws the positions without a permutation of all n * m of them.
        return sp.random(200_000, 10_000, density=0.005, format="csr",
                         random_state=np.random.default_rng(0), dtype=np.float64)
    from sklearn.datasets import make_blobs, make_low_rank_matrix

    if name == "kmeans_float32":
        X = make_blobs(n_samples=500_000, n_features=32, centers=16, random_state=0)[0]
    elif name == "pca_wide_float32":
        X = make_low_rank_matrix(1_000, 10_000, effective_rank=50, tail_strength=0.3,
                                 random_state=0)
    else:
        X = make_low_rank_matrix(100_000, 500, effective_rank=30, tail_strength=0.3,
                                 random_state=0)
    return X.astype(np.float32)


def estimator(name, cluster, decomposition):
    if name.startswith("kmeans"):
        return cluster.KMeans(16, random_state=0)
    if name == "pca_wide_float32":
        return decomposition.PCA(10, random_state=0)
    return decomposition.PCA(10, svd_solver="randomized", random_state=0)


def quality(name, model):
    if name.startswith("kmeans"):
        return float(model.inertia_)
    return float(model.explained_variance_ratio_.sum())


def model_megabytes(model):
    """The fitted arrays' size: the centroids (and the training labels), or the axes and
    the means."""
    if hasattr(model, "cluster_centers_"):
        return (model.cluster_centers_.nbytes + model.labels_.nbytes) / 2**20
    return (model.components_.nbytes + model.mean_.nbytes) / 2**20


def child(side, name):
    from harness import intelex_log

    log = intelex_log(side)
    from harness import PeakMemory

    if side == "ours":
        from tessark import cluster, decomposition
    else:
        from sklearn import cluster, decomposition
    X = data(name)
    best, peak, model = float("inf"), 0.0, None
    for r in range(REPEAT):
        time.sleep(0.1)
        with PeakMemory() as mem:
            start = time.perf_counter()
            model = estimator(name, cluster, decomposition).fit(X)
            elapsed = time.perf_counter() - start
        if r == 0:
            peak = mem.megabytes
        best = min(best, elapsed)
    print(json.dumps({
        "fit_s": best, "peak_mb": peak, "model_mb": model_megabytes(model),
        "quality": quality(name, model),
        "fallback": "fallback to original Scikit-learn" in log.getvalue(),
    }), flush=True)


def side_result(side, name):
    done = subprocess.run([sys.executable, str(HERE / "bench_data_cluster.py"), side, name],
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(f"{side} on {name} failed: {done.stderr.strip().splitlines()[-1:]}", flush=True)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def run(report):
    lines = [
        "| workload | ours (ms) | scikit-learn (ms) | intelex (ms) | ours / best peer | "
        "quality: ours / scikit-learn / intelex | peak MB above input: ours / scikit-learn "
        "/ intelex | model MB | notes |",
        "|---|---:|---:|---:|---:|---|---|---:|---|",
    ]
    for name, (label, note) in WORKLOADS.items():
        results = {side: side_result(side, name) for side in SIDES}
        ours = results["ours"]
        peers = [results[s] for s in SIDES[1:]]
        times = [r["fit_s"] for r in peers if r]
        ratio = f"{ours['fit_s'] / min(times):.3f}" if ours and times else ""
        cells = [f"{r['fit_s'] * 1e3:.1f}" if r else "" for r in results.values()]
        qualities = " / ".join(f"{r['quality']:.9g}" if r else "-" for r in results.values())
        peaks = " / ".join(f"{r['peak_mb']:.1f}" if r else "-" for r in results.values())
        model_mb = f"{ours['model_mb']:.2f}" if ours else ""
        if results["intelex"] and results["intelex"].get("fallback"):
            note += "; intelex falls back to scikit-learn for this fit"
        lines.append(f"| {label} | {cells[0]} | {cells[1]} | {cells[2]} | {ratio} | "
                     f"{qualities} | {peaks} | {model_mb} | {note} |")
        print(lines[-1], flush=True)
    report.tables.append(("KMeans and PCA on sparse and float32 input", "\n".join(lines) + "\n"))


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2])
