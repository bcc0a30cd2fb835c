"""RandomForestClassifier and DecisionTreeClassifier at scikit-learn's defaults (100 fully
grown trees; one fully grown tree), n = 50,000, m = 20, beside scikit-learn and
scikit-learn-intelex: the peer table's rows for these two workloads alone, run in the same
way (each peer in a process of its own, best of repeats, accuracy over several seeds), each
beside its fit on weighted rows. Then our weighted fit over our unweighted one in this
process, with every weight 2 (the model of the unweighted fit), best of repeats."""
import time

import numpy as np

import bench_peers
import peer_workloads as pw

KEYS = {"forest_defaults", "tree_defaults", "forest_defaults_weighted", "tree_defaults_weighted"}
REPEATS = 3


def _weighted_over_unweighted(make, X, y):
    """(best unweighted fit seconds, best fit seconds with every weight 2), fits alternated."""
    weights = np.full(len(y), 2.0)
    plain, weighted = [], []
    for _ in range(REPEATS):
        for sample_weight, times in ((None, plain), (weights, weighted)):
            model = make()
            start = time.perf_counter()
            model.fit(X, y, sample_weight=sample_weight)
            times.append(time.perf_counter() - start)
    return min(plain), min(weighted)


def run(report):
    bench_peers.run(report, KEYS)
    from tessark.ensemble import RandomForestClassifier
    from tessark.tree import DecisionTreeClassifier

    data = pw.defaults_data()
    lines = ["| estimator | unweighted ms | every weight 2 ms | weighted / unweighted |",
             "|---|---:|---:|---:|"]
    for name, make in (("RandomForestClassifier()", lambda: RandomForestClassifier(random_state=0)),
                       ("DecisionTreeClassifier()", lambda: DecisionTreeClassifier(random_state=0))):
        plain, weighted = _weighted_over_unweighted(make, data["X"], data["y"])
        lines.append(f"| {name} | {plain * 1e3:.1f} | {weighted * 1e3:.1f} | "
                     f"{weighted / plain:.3f} |")
    report.tables.append((f"Our weighted fit over our unweighted fit, n = {pw.DEFAULTS_N:,}, "
                          f"m = {pw.DEFAULTS_M}, one process, best of {REPEATS}",
                          "\n".join(lines) + "\n"))
