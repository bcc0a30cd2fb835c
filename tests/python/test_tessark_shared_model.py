"""One fitted model serves many threads: concurrent reads give the single-thread answers,
a refit is seen whole or not at all, joblib's thread pool over predict ends normally, two
fits of one estimator refuse clearly, and a process exits normally while a daemon thread
is inside a native fit."""
import threading

import numpy as np
import pytest
from sklearn.base import is_classifier, is_regressor
from sklearn.datasets import load_diabetes, load_iris

from tessark import _package_module as native
from tessark.utils import all_estimators

from conftest import run_child
from estimator_recipes import RECIPES, iris_two_classes
from test_tessark_threads import PRELUDE

READS = ("predict", "predict_proba", "decision_function", "transform")
THREADS = 4


def _data(model):
    if is_regressor(model):
        X, y = load_diabetes(return_X_y=True)
    else:
        X, y = load_iris(return_X_y=True)
    if not is_classifier(model) and not is_regressor(model):
        y = None
    return X, y


def _in_memory_cases():
    return [(name, lambda cls=cls, name=name: cls(**RECIPES[name].quick))
            for name, cls in all_estimators()]


def _dask_cases():
    try:
        DASK = all_estimators(dask=True)
    except ImportError:  # pragma: no cover - dask is optional
        return []
    return [(f"dask.{name}", lambda cls=cls, name=name: cls(**RECIPES[name].quick))
            for name, cls in DASK]


def _fit(model, X, y):
    if type(model).__module__.startswith("tessark.dask"):
        import dask.array as da

        X = da.from_array(X, chunks=(len(X) // 2 + 1, X.shape[1]))
        y = None if y is None else da.from_array(y, chunks=len(y) // 2 + 1)
    return model.fit(X, y) if y is not None else model.fit(X)


def _run_together(work, count=THREADS):
    """Runs work(i) on count threads started together; returns the exceptions raised."""
    start = threading.Barrier(count)
    errors = []

    def run(i):
        start.wait()
        try:
            work(i)
        except BaseException as error:  # noqa: BLE001 - every failure is reported
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    return errors


@pytest.mark.parametrize("name, make", _in_memory_cases() + _dask_cases(),
                         ids=[n for n, _ in _in_memory_cases() + _dask_cases()])
def test_many_threads_read_one_model_and_get_the_single_thread_answers(name, make):
    model = make()
    X, y = _data(model)
    _fit(model, X, y)
    # Enough rows that the native work of the threads overlaps.
    Xq = np.tile(X, (20, 1))
    reads = [m for m in READS if hasattr(model, m)]
    expected = {m: getattr(model, m)(Xq) for m in reads}
    if y is not None:
        expected["score"] = model.score(X, y)
    mismatches = []

    def work(i):
        for _ in range(15):
            for m in reads:
                if not np.array_equal(getattr(model, m)(Xq), expected[m]):
                    mismatches.append(m)
            if y is not None and model.score(X, y) != expected["score"]:
                mismatches.append("score")

    assert _run_together(work) == []
    assert mismatches == []


@pytest.mark.parametrize("name", ["ElasticNet", "LogisticRegression", "SVC",
                                  "RandomForestClassifier"])
def test_a_refit_is_seen_whole_by_concurrent_predictions(name):
    cls = dict(all_estimators())[name]
    model = cls(**RECIPES[name].quick)
    if is_regressor(model):
        X, y = load_diabetes(return_X_y=True)
        other = y[::-1].copy()
    else:
        X, y = iris_two_classes()
        other = y.copy()
        other[::3] = np.where(other[::3] == 1, 2, 1)
    Xq = np.tile(X, (10, 1))
    new = cls(**RECIPES[name].quick).fit(X, other).predict(Xq)
    old = model.fit(X, y).predict(Xq)
    assert not np.array_equal(old, new)
    stop = threading.Event()
    seen = {"old": 0, "new": 0, "mixed": 0}

    def predict_loop(i):
        while not stop.is_set():
            got = model.predict(Xq)
            key = "old" if np.array_equal(got, old) else "new" if np.array_equal(got, new) else "mixed"
            seen[key] += 1

    def refit(i):
        try:
            for k in range(10):
                model.fit(X, other if k % 2 == 0 else y)
        finally:
            stop.set()

    errors = _run_together(lambda i: refit(i) if i == 0 else predict_loop(i), count=3)
    assert errors == []
    assert seen["mixed"] == 0, seen
    assert seen["old"] + seen["new"] > 0


def test_joblib_threads_over_predict_end_normally():
    result = run_child("""
        import numpy as np
        from joblib import Parallel, delayed
        from sklearn.datasets import load_iris
        from tessark.cluster import KMeans
        from tessark.ensemble import RandomForestClassifier
        from tessark.linear_model import LogisticRegression
        from tessark.svm import SVC
        X, y = load_iris(return_X_y=True)
        X = np.tile(X, (200, 1)); y = np.tile(y, 200)
        chunks = np.array_split(X, 64)
        for model in (RandomForestClassifier(n_estimators=20, random_state=0).fit(X, y),
                      SVC().fit(X[:600], y[:600]), LogisticRegression().fit(X, y),
                      KMeans(3, random_state=0).fit(X)):
            for _ in range(3):
                parts = Parallel(n_jobs=4, prefer="threads")(
                    delayed(model.predict)(chunk) for chunk in chunks)
                assert np.array_equal(np.concatenate(parts), model.predict(X))
        print("ok")
    """, timeout=240)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_two_fits_of_one_estimator_at_once_one_refuses():
    from tessark.ensemble import RandomForestClassifier

    rng = np.random.default_rng(0)
    X = rng.normal(size=(4000, 10))
    y = (X[:, 0] > 0).astype(int)
    model = RandomForestClassifier(n_estimators=60, random_state=0)
    errors = _run_together(lambda i: model.fit(X, y), count=2)
    assert len(errors) == 1 and isinstance(errors[0], RuntimeError), errors
    assert model.predict(X).shape == (4000,)


def _long_native_forest_fit():
    """A native forest, and a thread that fits it for a few seconds."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(20000, 20))
    y = (X[:, 0] + X[:, 1] > 0).astype(float)
    forest = native.RandomForestClassification(
        40, 10, 1, 2, 0.0, 2**31 - 1, 255, native.Criterion.Gini,
        native.SplitAlgorithm.Standard, 20)
    forest.fit(X[:200], y[:200])
    started = threading.Event()

    def fit():
        started.set()
        forest.fit(X, y)

    return forest, X, fit, started


def test_native_reads_share_an_estimator_and_a_fit_has_it_alone():
    forest, X, fit, started = _long_native_forest_fit()
    before = forest.predict_proba(X[:50])
    # Reads on many threads at once are admitted (the table test checks their answers).
    assert _run_together(lambda i: forest.predict_proba(X)) == []
    fitting = threading.Thread(target=fit)
    fitting.start()
    started.wait()
    try:
        for read in (lambda: forest.predict(X[:5]), lambda: forest.get_state(),
                     lambda: forest.fit(X[:100], np.ones(100))):
            with pytest.raises(RuntimeError, match="in use by another thread"):
                read()
    finally:
        fitting.join()
    assert not np.array_equal(forest.predict_proba(X[:50]), before)


# Fits of a fraction of a second, one after another on a daemon thread, so that some fit
# returns while the interpreter exits.
EXIT_FITS = {
    "forest": ("X = rng.normal(size=(5000, 10)); y = (X[:, 0] > 0).astype(int)",
               "RandomForestClassifier(n_estimators=5, random_state=0)"),
    "svc": ("X = rng.normal(size=(1500, 10)); y = (X[:, 0] + rng.normal(size=1500) > 0)",
            "SVC(C=10.0)"),
    "kmeans": ("X = rng.normal(size=(20000, 10)); y = None",
               "KMeans(n_clusters=50, max_iter=30, tol=0.0, random_state=0)"),
}


@pytest.mark.parametrize("case", sorted(EXIT_FITS))
def test_the_process_exits_normally_while_a_daemon_thread_is_in_a_fit(case):
    data, constructor = EXIT_FITS[case]
    result = run_child(PRELUDE + data + f"""
model = {constructor}
def fits():
    while True:
        model.fit(X, y)
threading.Thread(target=fits, daemon=True).start()
time.sleep(0.7)
print("leaving", flush=True)
""", timeout=120)
    assert result.returncode == 0, result.stderr
    assert "terminate called" not in result.stderr
    assert result.stdout.strip() == "leaving"
