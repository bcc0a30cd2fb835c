"""The tessark package at work on data sets that ship with scikit-learn: one estimator per
family, a Pipeline tuned by GridSearchCV, a model saved and loaded. Beside each result,
scikit-learn's on the same split, and the time each took."""
import os
import pickle
import tempfile
import time

import numpy as np
import sklearn.cluster
import sklearn.decomposition
import sklearn.ensemble
import sklearn.linear_model
import sklearn.svm
import sklearn.tree
from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits, load_iris, load_wine
from sklearn.metrics import adjusted_rand_score
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import tessark.cluster
import tessark.decomposition
import tessark.ensemble
import tessark.linear_model
import tessark.svm
import tessark.tree

ROWS = []


def split(loader):
    X, y = loader(return_X_y=True)
    return train_test_split(X, y, test_size=0.25, random_state=0)


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


def compare(name, data, score_name, ours, theirs, fit, score):
    """Fits both estimators with fit(model) and scores them with score(model)."""
    fitted_ours, t_ours = timed(lambda: fit(ours))
    fitted_theirs, t_theirs = timed(lambda: fit(theirs))
    ROWS.append((name, data, score_name, score(fitted_ours), score(fitted_theirs), t_ours,
                 t_theirs))


def supervised(X_train, y_train, X_test, y_test):
    return (lambda m: m.fit(X_train, y_train)), (lambda m: m.score(X_test, y_test))


def families():
    X_train, X_test, y_train, y_test = split(load_diabetes)
    fit, score = supervised(X_train, y_train, X_test, y_test)
    compare("Ridge(alpha=0.1)", "diabetes", "R^2", tessark.linear_model.Ridge(alpha=0.1),
            sklearn.linear_model.Ridge(alpha=0.1), fit, score)
    compare("Lasso(alpha=0.1)", "diabetes", "R^2", tessark.linear_model.Lasso(alpha=0.1),
            sklearn.linear_model.Lasso(alpha=0.1), fit, score)

    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    scaled = [make_pipeline(StandardScaler(), model) for model in (
        tessark.linear_model.LogisticRegression(), sklearn.linear_model.LogisticRegression(),
        tessark.svm.SVC(), sklearn.svm.SVC())]
    fit, score = supervised(X_train, y_train, X_test, y_test)
    compare("scaled LogisticRegression()", "breast_cancer", "accuracy", scaled[0], scaled[1],
            fit, score)
    compare("scaled SVC()", "breast_cancer", "accuracy", scaled[2], scaled[3], fit, score)

    X_train, X_test, y_train, y_test = split(load_wine)
    fit, score = supervised(X_train, y_train, X_test, y_test)
    compare("DecisionTreeClassifier(max_depth=4)", "wine", "accuracy",
            tessark.tree.DecisionTreeClassifier(max_depth=4, random_state=0),
            sklearn.tree.DecisionTreeClassifier(max_depth=4, random_state=0), fit, score)
    compare("RandomForestClassifier()", "wine", "accuracy",
            tessark.ensemble.RandomForestClassifier(random_state=0),
            sklearn.ensemble.RandomForestClassifier(random_state=0), fit, score)

    X, y = load_iris(return_X_y=True)
    compare("KMeans(n_clusters=3, n_init=3)", "iris", "ARI",
            tessark.cluster.KMeans(n_clusters=3, n_init=3, random_state=0),
            sklearn.cluster.KMeans(n_clusters=3, n_init=3, random_state=0),
            lambda m: m.fit(X), lambda m: adjusted_rand_score(y, m.labels_))

    X, _ = load_digits(return_X_y=True)
    compare("PCA(n_components=10)", "digits", "var kept",
            tessark.decomposition.PCA(n_components=10),
            sklearn.decomposition.PCA(n_components=10),
            lambda m: m.fit(X), lambda m: m.explained_variance_ratio_.sum())


def grid_search(package):
    """StandardScaler + SVC, C and gamma tuned by five-fold cross-validation."""
    X_train, X_test, y_train, y_test = split(load_digits)
    search = GridSearchCV(make_pipeline(StandardScaler(), package.SVC()),
                          {"svc__C": [1.0, 10.0], "svc__gamma": ["scale", 0.01]}, cv=5)
    return search.fit(X_train, y_train), X_test, y_test


def model_selection():
    (ours, X_test, y_test), t_ours = timed(lambda: grid_search(tessark.svm))
    (theirs, _, _), t_theirs = timed(lambda: grid_search(sklearn.svm))
    ROWS.append(("GridSearchCV(scaler + SVC), 4x5 fits", "digits", "accuracy",
                 ours.score(X_test, y_test), theirs.score(X_test, y_test), t_ours, t_theirs))
    print(f"best settings: tessark {ours.best_params_}, scikit-learn {theirs.best_params_}")
    return ours.best_estimator_, X_test


def save_and_load(model, X):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.pkl")
        with open(path, "wb") as f:
            pickle.dump(model, f)
        with open(path, "rb") as f:
            loaded = pickle.load(f)
        size = os.path.getsize(path)
    same = np.array_equal(loaded.predict(X), model.predict(X))
    print(f"saved and loaded the tuned pipeline ({size / 1024:.0f} KiB): "
          f"{'identical' if same else 'DIFFERENT'} predictions on {len(X)} held-out digits")


def main():
    families()
    best, X_test = model_selection()
    print()
    print(f"{'estimator':<38} {'data':<14} {'score':<9} {'tessark':>8} {'sklearn':>8} "
          f"{'tessark':>11} {'sklearn':>11}")
    for name, data, score_name, ours, theirs, t_ours, t_theirs in ROWS:
        print(f"{name:<38} {data:<14} {score_name:<9} {ours:8.4f} {theirs:8.4f} "
              f"{t_ours * 1e3:8.1f} ms {t_theirs * 1e3:8.1f} ms")
    print()
    save_and_load(best, X_test)


if __name__ == "__main__":
    main()
