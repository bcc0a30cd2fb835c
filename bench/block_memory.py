"""The memory one block task of tessark.dask needs above its block: each block function
called on one C-ordered float64 block, in a fresh process of its own, and the growth of
the process's resident memory during the call (its kernel high-water mark, reset just
before the call, so native allocations count as much as NumPy's).

Run as a script: python block_memory.py ROWS FEATURES NAME... prints one JSON object,
MiB above the block by function name, and the block's size under "block"."""
import json
import sys

import numpy as np

#: The block functions measured, in the order of a fit's tasks.
NAMES = (
    "linear_model._normal_equations_block",
    "linear_model._column_sums_block",
    "linear_model._labelled_block",
    "linear_model._loss_block",
    "linear_model._hessian_block",
    "cluster._checked_block",
    "cluster._sample_block",
    "cluster._sums_block",
    "decomposition._moments_block",
)


def _status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def _calls(X):
    """name -> function of the block: each block function with the arguments a fit gives
    it, everything but the block prepared beforehand (as a fit has it ready)."""
    import tessark.dask as td
    from tessark.dask import cluster, decomposition, linear_model
    from tessark.dask._blocks import ShippedModel

    m = X.shape[1]
    rng = np.random.default_rng(0)
    y = X[:, 0] + 1.0
    labels = (X[:, 0] > 0.5).astype(np.float64)
    classes = np.array([0.0, 1.0])
    logistic = ShippedModel(td.LogisticRegression()._local())
    theta, v = rng.normal(size=m + 1), rng.normal(size=m + 1)
    centroids = rng.random((8, m))

    def labelled(X):
        return linear_model._labelled_block(logistic, X, labels[:X.shape[0]], m, classes)

    return {
        "linear_model._normal_equations_block": lambda X: linear_model._normal_equations_block(
            X, y[:X.shape[0]], ShippedModel(td.LinearRegression()._local()), m),
        "linear_model._column_sums_block": lambda X: linear_model._column_sums_block(
            X, labels[:X.shape[0]], logistic, m),
        "linear_model._labelled_block": labelled,
        "linear_model._loss_block": (labelled, lambda data: linear_model._loss_block(
            data, theta, 1, True)),
        "linear_model._hessian_block": (labelled, lambda data: linear_model._hessian_block(
            data, theta, v, 1, True)),
        "cluster._checked_block": lambda X: cluster._checked_block(
            ShippedModel(td.KMeans(8)._local()), X, m),
        "cluster._sample_block": lambda X: cluster._sample_block(X, 0.01, 0),
        "cluster._sums_block": lambda X: cluster._sums_block(X, centroids),
        "decomposition._moments_block": lambda X: decomposition._moments_block(
            X, ShippedModel(td.PCA(2)._local()), m),
    }


def measure(name, rows, features):
    """MiB the call of the named block function adds to the process at its peak, on a
    rows x features block. Run it in a process of its own."""
    X = np.random.default_rng(1).random((rows, features))
    call = _calls(X)[name]
    prepare, call = call if isinstance(call, tuple) else (lambda X: X, call)
    # A small block first: what a worker loads once (modules, thread pools, BLAS buffers).
    call(prepare(X[:2000]))
    data = prepare(X)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_kib("VmRSS:")
    result = call(data)
    peak = _status_kib("VmHWM:")
    del result
    return (peak - before) / 1024


def run_in_children(names, rows, features, python=None):
    """{name: MiB} for each name, each measured in a fresh process, and "block": the
    block's MiB."""
    import subprocess

    out = subprocess.run(
        [python or sys.executable, __file__, str(rows), str(features), *names],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


if __name__ == "__main__":
    rows, features, *names = sys.argv[1:]
    rows, features = int(rows), int(features)
    import subprocess

    if len(names) == 1:
        print(json.dumps({names[0]: measure(names[0], rows, features),
                          "block": rows * features * 8 / 2**20}))
    else:
        result = {}
        for name in names:
            child = subprocess.run([sys.executable, __file__, str(rows), str(features), name],
                                   check=True, capture_output=True, text=True).stdout
            result.update(json.loads(child.strip().splitlines()[-1]))
        print(json.dumps(result))
