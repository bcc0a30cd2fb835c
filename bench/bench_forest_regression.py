"""RandomForestRegressor and DecisionTreeRegressor at scikit-learn's defaults (100 fully
grown trees; one fully grown tree) on make_regression, n = 50,000, m = 20, beside
scikit-learn and scikit-learn-intelex: the peer table's rows for these two workloads alone,
run in the same way (each peer in a process of its own, best of repeats, held-out R² over
two seeds)."""
import bench_peers

KEYS = {"forest_regression", "tree_regression"}


def run(report):
    bench_peers.run(report, KEYS)
