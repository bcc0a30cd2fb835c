"""Trees and forests on data as users hold it, beside scikit-learn and
scikit-learn-intelex: RandomForestClassifier at scikit-learn's defaults and a fully grown
DecisionTreeClassifier on a sparse matrix (csc for the forest, csr and csc for the tree;
20,000 x 1,000 at 1% density, labels from a hundred of the features), and
RandomForestClassifier at its defaults on float32 dense input (50,000 x 20, the rows of
bench_tree_defaults). Every side runs in a child process of its own (this file, run as a
script), builds the same data from the same seeds, and reports the best of its fits, the
held-out accuracy, the peak resident memory above the input during the first fit, and
the size of the fitted model (its pickle)."""
import json
import pathlib
import pickle
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SIDES = ("tessark", "sklearn", "intelex")

# name -> (label, repeats)
# (scikit-learn's forest fits csc: its row on csr would time the same fit after a
# conversion.)
WORKLOADS = {
    "forest_csc": ("RandomForestClassifier() at its defaults, csc 20,000 x 1,000, 1%", 1),
    "tree_csr": ("DecisionTreeClassifier() at its defaults, csr 20,000 x 1,000, 1%", 1),
    "tree_csc": ("DecisionTreeClassifier() at its defaults, csc 20,000 x 1,000, 1%", 1),
    "forest_float32": ("RandomForestClassifier() at its defaults, float32 50,000 x 20", 1),
}
TRAIN, TEST = 50_000, 10_000
#: The sparse workloads' sizes: samples for training and testing, features.
SPARSE_TRAIN, SPARSE_TEST, SPARSE_FEATURES = 20_000, 5_000, 1_000


def data(name):
    """(X_train, y_train, X_test, y_test), the same on every side."""
    import numpy as np

    if name == "forest_float32":
        from sklearn.datasets import make_classification

        X, y = make_classification(n_samples=TRAIN + TEST, n_features=20, n_informative=10,
                                   random_state=0)
        X = X.astype(np.float32)
        return X[:TRAIN], y[:TRAIN], X[TRAIN:], y[TRAIN:]
    import scipy.sparse as sp

    # A hundredth of the features stored in each row, at columns drawn uniformly (a
    # repeated column summed): about 1% of the values.
    rng = np.random.default_rng(0)
    n, m, per_row = SPARSE_TRAIN + SPARSE_TEST, SPARSE_FEATURES, SPARSE_FEATURES // 100
    rows = np.repeat(np.arange(n), per_row)
    columns = rng.integers(0, m, size=n * per_row)
    X = sp.csr_matrix((rng.standard_normal(n * per_row), (rows, columns)), shape=(n, m))
    X.sum_duplicates()
    y = (X[:, :100] @ rng.standard_normal(100) > 0).astype(np.int64)
    X = X.asformat(name.rsplit("_", 1)[1])
    return X[:SPARSE_TRAIN], y[:SPARSE_TRAIN], X[SPARSE_TRAIN:], y[SPARSE_TRAIN:]


def estimator(name, tree, ensemble):
    if name.startswith("tree"):
        return tree.DecisionTreeClassifier(random_state=0)
    return ensemble.RandomForestClassifier(random_state=0)


def timed(name, tree, ensemble):
    """The best fit time of the workload's repeats, the peak memory of the first, and the
    last fitted model."""
    from harness import PeakMemory

    X, y, X_test, y_test = data(name)
    best, peak, model = float("inf"), None, None
    for _ in range(WORKLOADS[name][1]):
        model = None
        with PeakMemory() as memory:
            start = time.perf_counter()
            model = estimator(name, tree, ensemble).fit(X, y)
            elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        peak = memory.megabytes if peak is None else peak
    return {"fit_s": best, "peak_mb": peak, "model_mb": len(pickle.dumps(model)) / 2**20,
            "accuracy": float((model.predict(X_test) == y_test).mean())}


def side(peer, name):
    from harness import intelex_accelerated

    accelerated = None
    if peer == "tessark":
        from tessark import ensemble, tree

        outcome = timed(name, tree, ensemble)
    else:
        if peer == "intelex":
            from sklearnex import patch_sklearn

            patch_sklearn(verbose=False)
        from sklearn import ensemble, tree

        outcome, accelerated = intelex_accelerated(lambda: timed(name, tree, ensemble))
    outcome["fallback"] = peer == "intelex" and accelerated is False
    print(json.dumps(outcome), flush=True)


def result(peer, name):
    done = subprocess.run([sys.executable, str(HERE / "bench_data_trees.py"), peer, name],
                          capture_output=True, text=True, cwd=str(HERE))
    if done.returncode != 0:
        print(f"{peer} on {name} failed: {done.stderr.strip().splitlines()[-1:]}", flush=True)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def run(report):
    import os

    load = os.getloadavg()[0]
    lines = [
        "| workload | ours (s) | scikit-learn (s) | intelex (s) | ours / best peer | "
        "held-out accuracy: ours / scikit-learn / intelex | peak MiB above input: ours / "
        "scikit-learn / intelex | model MiB: ours / scikit-learn / intelex | notes |",
        "|---|---:|---:|---:|---:|---|---|---|---|",
    ]
    for name, (label, repeats) in WORKLOADS.items():
        results = {peer: result(peer, name) for peer in SIDES}
        ours = results["tessark"]
        peers = [results[p] for p in SIDES[1:]]
        times = [r["fit_s"] for r in peers if r]
        ratio = f"{ours['fit_s'] / min(times):.3f}" if ours and times else ""
        cells = [f"{r['fit_s']:.2f}" if r else "-" for r in results.values()]

        def joined(key, fmt):
            return " / ".join(fmt.format(r[key]) if r else "-" for r in results.values())

        note = f"best of {repeats}"
        if results["intelex"] and results["intelex"]["fallback"]:
            note += "; intelex falls back to scikit-learn for this fit"
        lines.append(f"| {label} | {' | '.join(cells)} | {ratio} | "
                     f"{joined('accuracy', '{:.4f}')} | {joined('peak_mb', '{:.0f}')} | "
                     f"{joined('model_mb', '{:.1f}')} | {note} |")
        print(lines[-1], flush=True)
    lines.append(f"\nLoad average {load:.1f} when the section started (the machine may be "
                 "shared: the times are the best of the repeats named in the notes).")
    report.tables.append(("Trees and forests on sparse and float32 input",
                          "\n".join(lines) + "\n"))


if __name__ == "__main__":
    sys.path.insert(0, str(HERE))
    side(sys.argv[1], sys.argv[2])
