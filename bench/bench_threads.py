"""Concurrent predictions on one fitted model: the same model asked by 1, 2 and 4 threads
at once, each thread predicting its share of 32 chunks of rows, beside scikit-learn's model
under the same load. Times are for all the rows; the note gives the throughput."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

ROWS, FEATURES, CHUNKS = 200_000, 20, 32
THREADS = (1, 2, 4)


def _cases():
    from sklearn import cluster, ensemble, linear_model, svm

    import tessark.cluster
    import tessark.ensemble
    import tessark.linear_model
    import tessark.svm

    return [
        ("LinearRegression.predict", tessark.linear_model.LinearRegression(),
         linear_model.LinearRegression(), "real"),
        ("LogisticRegression.predict_proba", tessark.linear_model.LogisticRegression(),
         linear_model.LogisticRegression(), "labels"),
        ("KMeans.predict", tessark.cluster.KMeans(16, n_init=1, random_state=0),
         cluster.KMeans(16, n_init=1, random_state=0), None),
        ("RandomForestClassifier.predict",
         tessark.ensemble.RandomForestClassifier(50, max_depth=10, random_state=0),
         ensemble.RandomForestClassifier(50, max_depth=10, random_state=0), "labels"),
        ("SVC(kernel='linear').decision_function", tessark.svm.SVC(kernel="linear"),
         svm.SVC(kernel="linear"), "labels_small"),
    ]


def _fit(model, kind, X, y_real, y_labels):
    if kind is None:
        return model.fit(X[:20_000])
    if kind == "real":
        return model.fit(X[:20_000], y_real[:20_000])
    rows = 2_000 if kind == "labels_small" else 20_000
    return model.fit(X[:rows], y_labels[:rows])


def _method(label):
    return label.split(".")[-1]


def _concurrently(model, method, chunks, threads):
    def go():
        call = getattr(model, method)
        with ThreadPoolExecutor(threads) as pool:
            return list(pool.map(call, chunks))

    return go


def run(report):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, FEATURES))
    y_real = X @ rng.normal(size=FEATURES) + 0.1 * rng.normal(size=ROWS)
    y_labels = (X[:, 0] + X[:, 1] + 0.5 * rng.normal(size=ROWS) > 0).astype(int)
    chunks = np.array_split(X, CHUNKS)
    for label, ours, theirs, kind in _cases():
        _fit(ours, kind, X, y_real, y_labels)
        _fit(theirs, kind, X, y_real, y_labels)
        method = _method(label)
        expected = np.concatenate([getattr(ours, method)(c) for c in chunks])
        for threads in THREADS:
            def note(r_ours, r_theirs, threads=threads):
                # Every thread's answers are the single-thread answers.
                same = np.array_equal(np.concatenate(r_ours), expected)
                return f"{'same answers as one thread' if same else 'ANSWERS DIFFER'}"

            t_label = f"{label}, {threads} thread{'s' if threads > 1 else ''}, {ROWS} rows"
            report.compare(t_label, _concurrently(ours, method, chunks, threads),
                           _concurrently(theirs, method, chunks, threads), repeat=5,
                           note=note)
