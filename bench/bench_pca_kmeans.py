"""KMeans at scikit-learn's defaults, PCA at the settings users run, and Lasso and
ElasticNet at their default duality-gap tol, beside scikit-learn and scikit-learn-intelex,
each peer in a child process of its own (this file, run as a script), so that
scikit-learn-intelex's patches reach neither scikit-learn's run nor ours. Every side builds
the same data from the same seeds, fits with the same settings and reports the best of
REPEAT fits and the quality it reached: inertia for KMeans, the share of variance its
components explain for PCA, the objective (lower is better; the sides stop at their own
duality gaps) for Lasso and ElasticNet."""
import json
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPEAT = 3
PEERS = ("sklearn", "intelex")

# name -> (label, settings note)
WORKLOADS = {
    "kmeans": ("KMeans(16) at its defaults, make_blobs 100,000 x 20, 16 centres",
               "random_state 0; inertia"),
    "kmeans_weighted": ("KMeans(16) at its defaults, weighted, make_blobs 100,000 x 20, "
                        "16 centres",
                        "random_state 0; sample_weight uniform in [0.5, 2); weighted inertia"),
    "pca_wide": ("PCA(10) on wide data, 1,000 x 10,000",
                 "svd_solver 'auto' (randomized on every side), random_state 0; "
                 "explained variance ratio"),
    "pca_randomized": ("PCA(10, svd_solver='randomized'), 100,000 x 500",
                       "random_state 0; explained variance ratio"),
    "lasso": ("Lasso(alpha=1.0), make_regression 100,000 x 100",
              "default tol; objective 1/(2n)|y - Xw - b|^2 + alpha |w|_1"),
    "elasticnet": ("ElasticNet(alpha=1.0), make_regression 100,000 x 100",
                   "default tol and l1_ratio 0.5; objective with the L2 half"),
}
LINEAR = ("lasso", "elasticnet")
KMEANS = ("kmeans", "kmeans_weighted")


def data(name):
    """(X, y): y is None for the unsupervised workloads."""
    from sklearn.datasets import make_regression

    if name in LINEAR:
        return make_regression(n_samples=100_000, n_features=100, noise=5.0, random_state=0)
    return unsupervised_data(name), None


def unsupervised_data(name):
    from sklearn.datasets import make_blobs, make_low_rank_matrix

    if name in KMEANS:
        return make_blobs(n_samples=100_000, n_features=20, centers=16, random_state=0)[0]
    if name == "pca_wide":
        return make_low_rank_matrix(1_000, 10_000, effective_rank=50, tail_strength=0.3,
                                    random_state=0)
    return make_low_rank_matrix(100_000, 500, effective_rank=30, tail_strength=0.3,
                                random_state=0)


def fit_settings(name, X):
    """The keyword arguments of fit: the sample weights of the weighted workload."""
    if name != "kmeans_weighted":
        return {}
    import numpy as np

    return {"sample_weight": np.random.RandomState(1).uniform(0.5, 2.0, size=X.shape[0])}


def estimator(name, cluster, decomposition, linear_model):
    if name == "lasso":
        return linear_model.Lasso(alpha=1.0)
    if name == "elasticnet":
        return linear_model.ElasticNet(alpha=1.0)
    if name in KMEANS:
        return cluster.KMeans(16, random_state=0)
    if name == "pca_wide":
        return decomposition.PCA(10, random_state=0)
    return decomposition.PCA(10, svd_solver="randomized", random_state=0)


def quality(name, model, X, y):
    if name in LINEAR:
        import numpy as np

        l1_ratio = 1.0 if name == "lasso" else 0.5
        w = np.ravel(model.coef_)
        r = y - X @ w - model.intercept_
        return float(r @ r / (2 * len(y)) + model.alpha * l1_ratio * np.abs(w).sum()
                     + 0.5 * model.alpha * (1 - l1_ratio) * w @ w)
    if name in KMEANS:
        return float(model.inertia_)
    return float(model.explained_variance_ratio_.sum())


def timed(name, X, y, modules):
    best, model = float("inf"), None
    targets = () if y is None else (y,)
    settings = fit_settings(name, X)
    for _ in range(REPEAT):
        start = time.perf_counter()
        model = estimator(name, *modules).fit(X, *targets, **settings)
        best = min(best, time.perf_counter() - start)
    return {"fit_s": best, "quality": quality(name, model, X, y)}


def child(peer, name):
    from harness import intelex_log

    log = intelex_log(peer)
    from sklearn import cluster, decomposition, linear_model

    X, y = data(name)
    result = timed(name, X, y, (cluster, decomposition, linear_model))
    result["fallback"] = "fallback to original Scikit-learn" in log.getvalue()
    print(json.dumps(result), flush=True)


def peer_result(peer, name):
    done = subprocess.run([sys.executable, str(HERE / "bench_pca_kmeans.py"), peer, name],
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(f"{peer} on {name} failed: {done.stderr.strip().splitlines()[-1:]}", flush=True)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def run(report):
    from tessark import cluster, decomposition, linear_model

    lines = [
        "| workload | ours (ms) | scikit-learn (ms) | intelex (ms) | ours / best peer | "
        "quality: ours / scikit-learn / intelex | notes |",
        "|---|---:|---:|---:|---:|---|---|",
    ]
    for name, (label, note) in WORKLOADS.items():
        peers = {peer: peer_result(peer, name) for peer in PEERS}
        ours = timed(name, *data(name), (cluster, decomposition, linear_model))
        times = [r["fit_s"] for r in peers.values() if r]
        ratio = f"{ours['fit_s'] / min(times):.3f}" if times else ""
        cells = [f"{r['fit_s'] * 1e3:.1f}" if r else "" for r in peers.values()]
        qualities = " / ".join(f"{r['quality']:.9g}" if r else "-"
                               for r in [ours, *peers.values()])
        if peers["intelex"] and peers["intelex"].get("fallback"):
            note += "; intelex falls back to scikit-learn for this fit"
        lines.append(f"| {label} | {ours['fit_s'] * 1e3:.1f} | {cells[0]} | {cells[1]} | "
                     f"{ratio} | {qualities} | {note} |")
        print(lines[-1], flush=True)
    report.tables.append(("KMeans, PCA, Lasso and ElasticNet at scikit-learn's settings", "\n".join(lines) + "\n"))


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2])
