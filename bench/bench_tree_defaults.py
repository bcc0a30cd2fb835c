"""RandomForestClassifier and DecisionTreeClassifier at scikit-learn's defaults (100 fully
grown trees; one fully grown tree), n = 50,000, m = 20, beside scikit-learn and
scikit-learn-intelex: the peer table's rows for these two workloads alone, run in the same
way (each peer in a process of its own, best of repeats, accuracy over several seeds), each
beside its fit on weighted rows."""
import bench_peers

KEYS = {"forest_defaults", "tree_defaults", "forest_defaults_weighted", "tree_defaults_weighted"}


def run(report):
    bench_peers.run(report, KEYS)
