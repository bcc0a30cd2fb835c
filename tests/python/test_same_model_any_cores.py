"""A model fitted on one core is the same model, bit for bit, as one fitted on every core.

Each estimator is fitted twice, in two fresh interpreters: one pinned to a single core before
the native module loads (so the task runtime and BLAS both see one core) and one free to use
every core. Each child writes the learned state as exact bytes; the parent compares them.

The native module's KMeans seeds from the random device and its trees draw their per-node
feature subsets from it, so there the trees consider every feature at every node. Every
estimator of the package, with each of its test variants, is compared too: its seeded ones
whole, feature subsets included.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from estimator_recipes import every_path

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = textwrap.dedent(
    """
    import json, os, sys
    sys.path.insert(0, os.environ["TESSARK_TESTS"])
    if sys.argv[1] == "one":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import numpy as np
    from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits
    import c_tessark_core as tc

    def exact(*values):
        return "".join(np.ascontiguousarray(v, dtype=np.float64).tobytes().hex()
                       for v in values)

    def linear(model):
        return exact(model.get_weights(), [model.get_bias()])

    # Real data, widened where the products must be large enough for BLAS to split them:
    # each digit's non-constant pixels beside those of the digit before it give 122 features.
    X_diab, y_diab = load_diabetes(return_X_y=True)
    X_dig, y_dig = load_digits(return_X_y=True)
    X_dig = X_dig[:, X_dig.std(axis=0) > 0] / 16.0
    X_wide = np.hstack([X_dig, np.roll(X_dig, 1, axis=0)])
    y_wide = y_dig + 0.1 * X_dig[:, 20]
    X_can, y_can = load_breast_cancer(return_X_y=True)
    X_can = (X_can - X_can.mean(axis=0)) / X_can.std(axis=0)
    y_pm = np.where(y_can > 0, 1.0, -1.0)
    X_big = np.vstack([X_wide] * 20)  # over 35,000 rows: several row chunks
    y_big = np.concatenate([y_wide] * 20)

    def fitted(model, X, y):
        model.fit(X, y)
        return model

    def run(name):
        if name.startswith("linear"):
            mode = getattr(tc.LinearDecompositionMode, name.split("_")[1].upper())
            model = fitted(tc.LinearRegression(mode), X_big, y_big)
            return linear(model) + exact(model.predict(X_big))
        if name == "ridge":
            return linear(fitted(tc.RidgeRegression(1.0), X_big, y_big))
        if name.startswith("lasso"):
            mode = tc.LassoSolverMode.FISTA if name.endswith("fista") else tc.LassoSolverMode.ADMM
            return linear(fitted(tc.LassoRegression(5.0, 3000, 1e-10, mode), X_wide, y_wide))
        if name.startswith("elasticnet"):
            modes = tc.ElasticNetSolverMode
            mode = modes.FISTA if name.endswith("fista") else modes.ADMM
            model = tc.ElasticnetRegression(5.0, 1.0, 3000, 1e-10, mode)
            return linear(fitted(model, X_wide, y_wide))
        if name.startswith("logistic"):
            solver = {"newton": tc.NEWTON, "lbfgs": tc.LBFGS, "cd": tc.CD}[name.split("_")[1]]
            model = fitted(tc.LogisticRegression(solver, 1.0, maxIter=100), X_can, y_can)
            return linear(model) + exact(model.predict_proba(X_can))
        if name == "pca":
            model = tc.PCA(20)
            model.fit(X_big)
            return exact(model.get_mean(), model.get_components(), model.transform(X_wide))
        if name == "tree":
            model = tc.DecisionTreeClassification(8, 2, 64, max_leaf_nodes=1000, max_features=0)
            model.fit(X_dig, y_dig.astype(float))
            return exact(model.predict(X_dig), model.feature_importances())
        if name == "forest":
            model = tc.RandomForestClassification(
                n_trees=20, max_depth=8, min_samples_leaf=1, min_samples_split=2,
                min_impurity_decrease=0.0, max_leaf_nodes_=100000, max_bins=255,
                tree_mode=tc.Gini, tree_split_mode=tc.Standard, max_features=0, random_seed=3)
            model.fit(X_dig, y_dig.astype(float))
            flat = np.asfortranarray(X_dig).ravel(order="F").tolist()
            return exact(model.predict_proba(flat, len(X_dig), X_dig.shape[1]))
        if name.startswith("package:"):
            return package(name[len("package:"):])
        if name.startswith("svm"):
            kernel = name.split("_")[1]
            approx = name.endswith("approx")
            model = tc.SVMClassification(1.0, 1e-3, 5, kernel, approx_kernel=approx)
            model.fit(X_can, y_pm)
            return exact(model.predict_score(X_can))
        raise KeyError(name)

    def package(case_id):
        from estimator_recipes import every_path, target_kind
        model = dict(every_path())[case_id]
        kind = target_kind(model)
        if kind == "labels":
            model.fit(X_can, y_can)
            X = X_can
        else:
            model.fit(X_wide, *((y_wide,) if kind == "real" else ()))
            X = X_wide
        out = [getattr(model, m)(X) for m in
               ("predict", "predict_proba", "decision_function", "transform") if hasattr(model, m)]
        learned = [np.asarray(v) for k, v in sorted(vars(model).items())
                   if k.endswith("_") and not k.startswith("_")]
        return exact(*out, *[v for v in learned if v.dtype.kind in "fiub"])

    print(json.dumps({name: run(name) for name in sys.argv[2:]}))
    """
)

ESTIMATORS = [
    "linear_lu", "linear_qr", "linear_svd", "ridge", "lasso_fista", "lasso_admm",
    "elasticnet_fista", "elasticnet_admm", "logistic_newton", "logistic_lbfgs", "logistic_cd",
    "pca", "tree", "forest", "svm_rbf", "svm_linear", "svm_rbf_approx",
] + [f"package:{case_id}" for case_id, _ in every_path()]


def fit_all(cores):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS")}
    env["TESSARK_TESTS"] = HERE
    done = subprocess.run([sys.executable, "-c", CHILD, cores, *ESTIMATORS], capture_output=True,
                          text=True, timeout=900, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def both_fits():
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs at least two cores to compare against one")
    return fit_all("one"), fit_all("all")


@pytest.mark.parametrize("name", ESTIMATORS)
def test_model_is_bit_identical_on_one_core_and_on_all(both_fits, name):
    one, every = both_fits
    assert one[name] == every[name]
