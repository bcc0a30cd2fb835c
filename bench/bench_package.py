"""The tessark package beside the raw module it runs on, and scikit-learn, on one workload
per estimator. The raw module gets exactly the work the package hands it, so tessark /
c_tessark_core is the package's own cost: validation, label mapping, and the fitted
attributes. Iterative fits run a fixed number of iterations on both sides, so they do the
same work.

One-vs-rest rows time three classes against three native two-class fits. LogisticRegression
is no longer such a wrapper: the package fits scikit-learn's model (unpenalised intercept,
multinomial for three classes) with its own native fit, so its rows compare two models,
not one model's overhead."""
import time

import numpy as np
import sklearn.cluster
import sklearn.decomposition
import sklearn.ensemble
import sklearn.linear_model
import sklearn.svm
import sklearn.tree
from sklearn.datasets import make_classification, make_regression

import c_tessark_core as tc
import tessark.cluster
import tessark.decomposition
import tessark.ensemble
import tessark.linear_model
import tessark.svm
import tessark.tree
from harness import in_intelex_process, intelex_accelerated

INT32_MAX = 2**31 - 1


def _fit(model, *arrays):
    return lambda: model.fit(*arrays)


def _native_fits(models_and_arrays):
    def run():
        for model, arrays in models_and_arrays:
            model.fit(*arrays)
    return run


def _agree(X, compares):
    def note(ours, theirs):
        agree = np.mean(ours.predict(X) == theirs.predict(X))
        return f"{compares}; predictions agree with scikit-learn on {agree:.1%}"
    return note


def _r2(X, y, compares):
    def note(ours, theirs):
        return (f"{compares}; R^2 tessark {ours.score(X, y):.6f} / "
                f"scikit-learn {theirs.score(X, y):.6f}")
    return note


def _says(compares):
    return lambda ours, theirs: compares


AS_GIVEN = "both fit X, y as given"
CENTRED = ("c_tessark_core fits X (and y) centred beforehand, untimed; tessark centres "
           "within its timed fit")
ONE_VS_REST = ("tessark's one-vs-rest fit on 3 classes against 3 two-class fits of "
               "c_tessark_core, each converting X itself")


def regressors(report):
    X, y = make_regression(n_samples=200_000, n_features=100, noise=5.0, random_state=0)
    n = len(y)
    report.compare_three(
        "package: LinearRegression(solver='qr') n=200000 m=100",
        _fit(tessark.linear_model.LinearRegression(solver="qr"), X, y),
        _fit(tc.LinearRegression(mode=tc.QR), X, y),
        _fit(sklearn.linear_model.LinearRegression(), X, y), note=_r2(X, y, AS_GIVEN))
    report.compare_three(
        "package: Ridge n=200000 m=100",
        _fit(tessark.linear_model.Ridge(alpha=1.0), X, y),
        _fit(tc.RidgeRegression(1.0), X, y),
        _fit(sklearn.linear_model.Ridge(alpha=1.0), X, y), note=_r2(X, y, AS_GIVEN))

    X, y = X[:100_000], y[:100_000]
    n = len(y)
    # The package's Lasso and ElasticNet descend by coordinates to scikit-learn's duality
    # gap, the raw module's classes take 300 first-order steps: the rows compare the time
    # to the same model rather than the same work.
    cd_note = ("tessark: coordinate descent to the default duality-gap tol, as scikit-learn; "
               "c_tessark_core: 300 FISTA iterations")
    report.compare_three(
        "package: Lasso n=100000 m=100",
        _fit(tessark.linear_model.Lasso(alpha=1.0), X, y),
        _fit(tc.LassoRegression(1.0 * n, 300, 1e-300), X, y),
        _fit(sklearn.linear_model.Lasso(alpha=1.0), X, y),
        note=_r2(X, y, AS_GIVEN + "; " + cd_note))
    centred = (X - X.mean(axis=0), y - y.mean())
    report.compare_three(
        "package: ElasticNet n=100000 m=100",
        _fit(tessark.linear_model.ElasticNet(alpha=1.0), X, y),
        _fit(tc.ElasticnetRegression(0.5 * n, 0.5 * n, 300, 1e-300), *centred),
        _fit(sklearn.linear_model.ElasticNet(alpha=1.0), X, y),
        note=_r2(X, y, CENTRED + "; " + cd_note))


# Weighted fits: Ridge and Lasso on the regressors' data with weights drawn uniformly from
# [0.5, 2], beside the unweighted fit of the same data.
WEIGHTED = (("Ridge", {"alpha": 1.0}, 200_000), ("Lasso", {"alpha": 1.0}, 100_000))
WEIGHTED_REPEAT = 5


def _weighted_data():
    X, y = make_regression(n_samples=200_000, n_features=100, noise=5.0, random_state=0)
    weights = np.random.default_rng(0).uniform(0.5, 2.0, len(y))
    return X, y, weights


def _best_fit(make, X, y, repeat=WEIGHTED_REPEAT, **fit_params):
    best, model = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        model = make().fit(X, y, **fit_params)
        best = min(best, time.perf_counter() - start)
    return best, model


def _weighted_side(module, X, y, weights):
    """{name: (seconds, weighted R^2, seconds of the unweighted fit)} of each weighted fit
    by the module's classes; the weighted and unweighted fits take turns."""
    out = {}
    for name, settings, n in WEIGHTED:
        make = lambda: getattr(module, name)(**settings)  # noqa: E731
        weighted, plain, model = float("inf"), float("inf"), None
        for _ in range(WEIGHTED_REPEAT):
            seconds, model = _best_fit(make, X[:n], y[:n], repeat=1, sample_weight=weights[:n])
            weighted = min(weighted, seconds)
            plain = min(plain, _best_fit(make, X[:n], y[:n], repeat=1)[0])
        out[name] = (weighted, model.score(X[:n], y[:n], sample_weight=weights[:n]), plain)
    return out


def intelex_side(X, y, weights):
    """The weighted fits by scikit-learn-intelex's patched classes, and whether oneDAL ran
    them (harness.in_intelex_process)."""
    out = {}
    for name, timing in _weighted_side(sklearn.linear_model, X, y, weights).items():
        out[name] = timing
    for name, settings, n in WEIGHTED:
        make = getattr(sklearn.linear_model, name)
        _, accelerated = intelex_accelerated(
            lambda: make(**settings).fit(X[:n], y[:n], sample_weight=weights[:n]))
        out[name] = out[name][:2] + (accelerated,)
    return out


def weighted_regressors(report):
    X, y, weights = _weighted_data()
    intelex = in_intelex_process("bench_package", dict(X=X, y=y, weights=weights))
    ours = _weighted_side(tessark.linear_model, X, y, weights)
    theirs = _weighted_side(sklearn.linear_model, X, y, weights)
    lines = ["| workload | ours unweighted ms | ours weighted ms | weighted / unweighted | "
             "scikit-learn weighted ms | intelex weighted ms | ours / best peer | "
             "weighted R^2 ours / sklearn / intelex | intelex |",
             "|---|---:|---:|---:|---:|---:|---:|---|---|"]
    for name, settings, n in WEIGHTED:
        plain = ours[name][2]
        peers = [theirs[name][0]] + ([intelex[name][0]] if intelex else [])
        quality = [ours[name][1], theirs[name][1]] + ([intelex[name][1]] if intelex else [])
        ran = ""
        if intelex:
            ran = {True: "oneDAL", False: "fell back to scikit-learn",
                   None: "not patched"}[intelex[name][2]]
        cell = f"{intelex[name][0] * 1e3:.1f}" if intelex else ""
        lines.append(
            f"| {name}({', '.join(f'{k}={v}' for k, v in settings.items())}) n={n} m=100 | "
            f"{plain * 1e3:.1f} | {ours[name][0] * 1e3:.1f} | {ours[name][0] / plain:.2f} | "
            f"{theirs[name][0] * 1e3:.1f} | {cell} | {ours[name][0] / min(peers):.2f} | "
            f"{' / '.join(f'{q:.6f}' for q in quality)} | {ran} |")
    report.tables.append(("Weighted Ridge and Lasso (sample_weight uniform in [0.5, 2])",
                          "\n".join(lines) + "\n"))


def logistic(report):
    X, y = make_classification(n_samples=100_000, n_features=50, n_informative=20,
                               n_classes=3, random_state=0)
    Xc = X - X.mean(axis=0)
    binary = (y == 0)
    report.compare_three(
        "package: LogisticRegression 2 classes n=100000 m=50",
        _fit(tessark.linear_model.LogisticRegression(tol=1e-2), X, binary),
        _fit(tc.LogisticRegression(tc.LBFGS, 1.0, 1e-2), Xc, binary.astype(float)),
        _fit(sklearn.linear_model.LogisticRegression(tol=1e-2), X, binary),
        note=_agree(X, CENTRED))
    report.compare_three(
        "package: LogisticRegression 3 classes (multinomial) vs 3 native one-vs-rest fits",
        _fit(tessark.linear_model.LogisticRegression(tol=1e-2), X, y),
        _native_fits([(tc.LogisticRegression(tc.LBFGS, 1.0, 1e-2), (Xc, (y == k).astype(float)))
                      for k in range(3)]),
        _fit(sklearn.linear_model.LogisticRegression(tol=1e-2), X, y),
        note=_agree(X, ONE_VS_REST + " (centred beforehand, untimed)"))


def svc(report):
    X, y = make_classification(n_samples=3_000, n_features=20, n_informative=10, n_classes=3,
                               random_state=0)
    binary = y == 0
    report.compare_three(
        "package: SVC rbf 2 classes n=3000 m=20",
        _fit(tessark.svm.SVC(), X, binary),
        _fit(tc.SVMClassification(1.0, 1e-3, 100, "rbf"), X, np.where(binary, 1.0, -1.0)),
        _fit(sklearn.svm.SVC(), X, binary),
        note=_agree(X, "both fit X as given, labels mapped to -1/+1 for c_tessark_core"))
    report.compare_three(
        "package: SVC rbf 3 classes (one-vs-one) vs 3 native one-vs-rest fits",
        _fit(tessark.svm.SVC(), X, y),
        _native_fits([(tc.SVMClassification(1.0, 1e-3, 100, "rbf"),
                       (X, np.where(y == k, 1.0, -1.0))) for k in range(3)]),
        _fit(sklearn.svm.SVC(decision_function_shape="ovr"), X, y),
        note=_agree(X, "the package and scikit-learn fit one-vs-one; c_tessark_core's "
                    "column fits one-vs-rest"))


def clustering(report):
    X, _ = make_classification(n_samples=100_000, n_features=20, random_state=0)
    report.compare_three(
        "package: KMeans hamerly 20 iterations n=100000 k=50",
        _fit(tessark.cluster.KMeans(50, max_iter=20, tol=0.0, random_state=0), X),
        _fit(tc.KMeans(50, 20, 0.0, tc.HAMERLY), X),
        _fit(sklearn.cluster.KMeans(50, n_init=1, max_iter=20, tol=0.0, random_state=0), X),
        note=_says("20 iterations each from a k-means++ seeding (c_tessark_core's unseeded); "
                   "tessark also gives labels_ and inertia_"))
    X = np.random.default_rng(0).normal(size=(100_000, 100))
    report.compare_three(
        "package: PCA 10 of 100 n=100000",
        _fit(tessark.decomposition.PCA(n_components=10), X),
        _fit(tc.PCA(10), X),
        _fit(sklearn.decomposition.PCA(n_components=10), X),
        note=_says("both fit X as given; tessark also gives explained_variance_ratio_ and "
                   "orders the components"))


def trees(report):
    X, y = make_classification(n_samples=50_000, n_features=20, n_informative=10,
                               n_redundant=4, n_classes=3, random_state=0)
    report.compare_three(
        "package: DecisionTree depth 10 n=50000 m=20",
        _fit(tessark.tree.DecisionTreeClassifier(max_depth=10), X, y),
        _fit(tc.DecisionTreeClassification(10, 2, 255, max_leaf_nodes=INT32_MAX,
                                           max_features=20), X, y.astype(float)),
        _fit(sklearn.tree.DecisionTreeClassifier(max_depth=10), X, y),
        note=_agree(X, "both fit X, y as given, all features at each split"))
    X, y = X[:20_000], y[:20_000]
    seed = int(np.random.RandomState(0).randint(INT32_MAX))
    report.compare_three(
        "package: RandomForest 50 trees depth 10 n=20000 m=20",
        _fit(tessark.ensemble.RandomForestClassifier(50, max_depth=10, random_state=0), X, y),
        _fit(tc.RandomForestClassification(50, 10, 1, 2, 0.0, INT32_MAX, 255, tc.Gini,
                                           tc.Standard, 4, random_seed=seed), X, y.astype(float)),
        _fit(sklearn.ensemble.RandomForestClassifier(50, max_depth=10, random_state=0,
                                                     n_jobs=-1), X, y),
        note=_agree(X, "both fit X, y as given with the same seed"))


def run(report):
    for section in (regressors, weighted_regressors, logistic, svc, clustering, trees):
        section(report)
