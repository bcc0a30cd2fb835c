"""Trains every estimator on a real data set that ships with scikit-learn and prints a table:
estimator, score on a held-out split, fit time."""
import time

import numpy as np
from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits, load_iris, load_wine
from sklearn.model_selection import train_test_split

import c_tessark_core as tc

ROWS = []


def timed_fit(model, *arrays):
    start = time.perf_counter()
    model.fit(*arrays)
    return time.perf_counter() - start


def record(name, data, score_name, score, seconds):
    ROWS.append((name, data, score_name, score, seconds))


def r2(y, pred):
    return 1.0 - np.sum((y - pred) ** 2) / np.sum((y - y.mean()) ** 2)


def split(X, y, seed=0):
    return train_test_split(X, y, test_size=0.25, random_state=seed)


def standardise(X_train, X_test):
    mean, std = X_train.mean(axis=0), X_train.std(axis=0)
    std[std == 0] = 1.0
    return (X_train - mean) / std, (X_test - mean) / std


def linear_models():
    X, y = load_diabetes(return_X_y=True)
    X_train, X_test, y_train, y_test = split(X, y)
    models = [
        ("LinearRegression (LU)", tc.LinearRegression(tc.LinearDecompositionMode.LU)),
        ("LinearRegression (QR)", tc.LinearRegression(tc.LinearDecompositionMode.QR)),
        ("LinearRegression (SVD)", tc.LinearRegression(tc.LinearDecompositionMode.SVD)),
        ("RidgeRegression", tc.RidgeRegression(0.1)),
    ]
    for name, model in models:
        seconds = timed_fit(model, X_train, y_train)
        record(name, "diabetes", "R^2", r2(y_test, model.predict(X_test)), seconds)


def sparse_linear_models():
    X, y = load_diabetes(return_X_y=True)
    X_train, X_test, y_train, y_test = split(X, y)
    X_train, X_test = standardise(X_train, X_test)
    # Penalties are on the plain sum of squared errors: lambda = n * scikit-learn's alpha.
    n = len(y_train)
    models = [
        ("LassoRegression (FISTA)", tc.LassoRegression(0.1 * n, 10_000, 1e-8)),
        ("LassoRegression (ADMM)",
         tc.LassoRegression(0.1 * n, 10_000, 1e-8, tc.LassoSolverMode.ADMM, float(n))),
        ("ElasticnetRegression (FISTA)",
         tc.ElasticnetRegression(0.05 * n, 0.05 * n, 10_000, 1e-8, tc.ElasticNetSolverMode.FISTA)),
        ("ElasticnetRegression (ADMM)",
         tc.ElasticnetRegression(0.05 * n, 0.05 * n, 10_000, 1e-8, tc.ElasticNetSolverMode.ADMM,
                                 float(n))),
    ]
    for name, model in models:
        seconds = timed_fit(model, X_train, y_train)
        record(name, "diabetes", "R^2", r2(y_test, model.predict(X_test)), seconds)


def logistic_models():
    X, y = load_breast_cancer(return_X_y=True)
    X_train, X_test, y_train, y_test = split(X, y.astype(float))
    X_train, X_test = standardise(X_train, X_test)
    for name, solver in [("LogisticRegression (LBFGS)", tc.LogisticRegressionSolverType.LBFGS),
                         ("LogisticRegression (NEWTON)", tc.LogisticRegressionSolverType.NEWTON)]:
        model = tc.LogisticRegression(solver, 1.0)
        seconds = timed_fit(model, X_train, y_train)
        accuracy = np.mean(model.predict(X_test) == y_test)
        record(name, "breast_cancer", "accuracy", accuracy, seconds)


def clustering_and_decomposition():
    from sklearn.metrics import adjusted_rand_score

    X, y = load_iris(return_X_y=True)
    for algorithm in [tc.KMeansAlgorithm.STANDARD, tc.KMeansAlgorithm.ELKAN,
                      tc.KMeansAlgorithm.HAMERLY]:
        model = tc.KMeans(n_clusters=3, max_iter=300, tol=1e-6, algorithm=algorithm)
        seconds = timed_fit(model, X)
        record(f"KMeans ({algorithm.name})", "iris", "ARI",
               adjusted_rand_score(y, model.predict(X)), seconds)

    X, y = load_digits(return_X_y=True)
    X_train, X_test, _, _ = split(X, y)
    model = tc.PCA(10)
    seconds = timed_fit(model, X_train)
    # Share of the held-out variance the ten axes keep.
    kept = np.sum(np.var(model.transform(X_test), axis=0))
    record("PCA (10 axes)", "digits", "var kept", kept / np.sum(np.var(X_test, axis=0)),
           seconds)


def tree_models():
    for data, loader in [("breast_cancer", load_breast_cancer), ("wine", load_wine)]:
        X, y = loader(return_X_y=True)
        X_train, X_test, y_train, y_test = split(X, y.astype(float))
        m = X.shape[1]
        models = [
            ("DecisionTreeClassification",
             tc.DecisionTreeClassification(max_depth=6, min_samples_split=2, max_bins=255,
                                           max_leaf_nodes=1000, max_features=m)),
            ("RandomForestClassification",
             tc.RandomForestClassification(n_trees=100, max_depth=10, min_samples_leaf=1,
                                           min_samples_split=2, min_impurity_decrease=0.0,
                                           max_leaf_nodes_=1000, max_bins=255,
                                           tree_mode=tc.Gini, tree_split_mode=tc.Standard,
                                           max_features=int(np.sqrt(m)), random_seed=0)),
        ]
        for name, model in models:
            seconds = timed_fit(model, X_train, y_train)
            accuracy = np.mean(model.predict(X_test) == y_test)
            record(name, data, "accuracy", accuracy, seconds)


def svm_models():
    X, y = load_breast_cancer(return_X_y=True)
    y = np.where(y == 1, 1.0, -1.0)
    X_train, X_test, y_train, y_test = split(X, y)
    X_train, X_test = standardise(X_train, X_test)
    models = [
        ("SVMClassification (rbf)", tc.SVMClassification(1.0, 1e-3, 5, "rbf")),
        ("SVMClassification (approximate)",
         tc.SVMClassification(1.0, 1e-3, 5, "linear", approx_kernel=True)),
    ]
    for name, model in models:
        seconds = timed_fit(model, X_train, y_train)
        accuracy = np.mean(model.predict(X_test) == y_test)
        record(name, "breast_cancer", "accuracy", accuracy, seconds)


def main():
    for section in [linear_models, sparse_linear_models, logistic_models,
                    clustering_and_decomposition, tree_models, svm_models]:
        section()
    print(f"{'estimator':<34} {'data':<14} {'score':>16} {'fit time':>10}")
    for name, data, score_name, score, seconds in ROWS:
        print(f"{name:<34} {data:<14} {score_name + ' ' + format(score, '.4f'):>16} "
              f"{seconds * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
