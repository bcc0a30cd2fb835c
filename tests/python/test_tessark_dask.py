"""tessark.dask on a two-process LocalCluster that the tests start and stop: every
distributed fit against the in-memory fit of the same rows, lazy predictions, pickled
models on a worker, the in-memory errors for bad blocks, grid search through joblib's
dask backend, and a worker killed mid-fit."""
import os
import pickle
import signal
import threading
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

from numpy.testing import assert_allclose, assert_array_equal  # noqa: E402
from scipy.special import logsumexp  # noqa: E402
from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris, load_wine, make_blobs  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402

from sklearn.utils._param_validation import InvalidParameterError  # noqa: E402

import tessark.dask as td  # noqa: E402
from tessark.utils import all_estimators  # noqa: E402

# The in-memory estimators, and their dask siblings, by name.
local = dict(all_estimators())
DASK = all_estimators(dask=True)


@pytest.fixture(autouse=True)
def bounded_time(request):
    """A test that waits on the cluster for longer than it may (two minutes unless marked
    otherwise) fails instead of hanging."""
    marker = request.node.get_closest_marker("cluster_seconds")
    seconds = marker.args[0] if marker else 120

    def expire(signum, frame):
        raise TimeoutError(f"the cluster did not answer within {seconds} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="module")
def client():
    # The nannies set thread limits (OMP_NUM_THREADS, ...) in this process's environment
    # for the workers they spawn; later tests that start processes must not inherit them.
    environment = dict(os.environ)
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
        silence_logs=40, timeout=60, memory_limit="2GiB")
    try:
        with distributed.Client(cluster, timeout=60) as c:
            yield c
    finally:
        cluster.close(timeout=30)
        os.environ.clear()
        os.environ.update(environment)


def chunked(array, blocks=4):
    rows = -(-array.shape[0] // blocks)
    chunks = (rows,) + array.shape[1:]
    return da.from_array(array, chunks=chunks)


@pytest.fixture(scope="module")
def diabetes():
    return load_diabetes(return_X_y=True)


@pytest.mark.parametrize(
    "make", [lambda: (local["LinearRegression"](), td.LinearRegression()),
             lambda: (local["Ridge"](alpha=0.3), td.Ridge(alpha=0.3)),
             lambda: (local["LinearRegression"](fit_intercept=False),
                      td.LinearRegression(fit_intercept=False)),
             lambda: (local["Ridge"](alpha=0.3, fit_intercept=False),
                      td.Ridge(alpha=0.3, fit_intercept=False))])
def test_linear_models_match_the_in_memory_fit(client, diabetes, make):
    X, y = diabetes
    reference, distributed_model = make()
    reference.fit(X, y)
    distributed_model.fit(chunked(X), chunked(y))
    assert_allclose(distributed_model.coef_, reference.coef_, rtol=1e-8, atol=1e-8)
    assert_allclose(distributed_model.intercept_, reference.intercept_, rtol=1e-10)
    assert isinstance(distributed_model.intercept_, np.float64)
    predictions = distributed_model.predict(chunked(X))
    assert isinstance(predictions, da.Array)
    assert_allclose(predictions.compute(), reference.predict(X), rtol=1e-9)


def _two_targets(X, y):
    return np.column_stack([y, y[::-1] * 0.5 + 3.0])


def _collinear(X, y):
    # an affine copy of a column: [X, 1] is rank deficient
    return np.column_stack([X, X[:, 0] * 2.0 + 1.0]), y


@pytest.mark.parametrize("name, settings, data", [
    ("LinearRegression", {}, _collinear),
    ("LinearRegression", {"positive": True}, None),
    ("Ridge", {"alpha": np.array([0.3, 4.0])}, "two targets"),
    ("Ridge", {"alpha": 2.0, "positive": True, "fit_intercept": False}, "two targets"),
    ("Ridge", {"alpha": 0.0}, "wide"),
])
def test_linear_settings_match_the_in_memory_fit(client, diabetes, name, settings, data):
    X, y = diabetes
    if data == "two targets":
        y = _two_targets(X, y)
    elif data == "wide":
        X, y = X[:8], y[:8]
    elif data is not None:
        X, y = data(X, y)
    reference = local[name](**settings).fit(X, y)
    model = getattr(td, name)(**settings).fit(chunked(X), chunked(y))
    scale = abs(reference.coef_).max()
    assert_allclose(model.coef_, reference.coef_, rtol=1e-7, atol=1e-8 * scale)
    assert_allclose(model.intercept_, reference.intercept_, rtol=1e-8, atol=1e-8 * scale)
    predictions = model.predict(chunked(X))
    assert predictions.shape == np.shape(y)
    assert_allclose(predictions.compute(), reference.predict(X), rtol=1e-7, atol=1e-7)


def test_ridge_refuses_a_penalty_count_unlike_the_targets_before_reading(client, diabetes):
    X, y = diabetes
    with pytest.raises(ValueError, match="do not correspond"):
        td.Ridge(alpha=np.array([0.3, 4.0, 1.0])).fit(chunked(X), chunked(_two_targets(X, y)))


def test_pca_matches_the_in_memory_fit_up_to_sign(client):
    X = load_wine().data
    reference = local["PCA"](n_components=5).fit(X)
    model = td.PCA(n_components=5).fit(chunked(X, 3))
    signs = np.sign(np.sum(model.components_ * reference.components_, axis=1))
    assert_allclose(model.components_ * signs[:, None], reference.components_, atol=1e-8)
    assert_allclose(model.explained_variance_, reference.explained_variance_, rtol=1e-9)
    assert_allclose(model.explained_variance_ratio_, reference.explained_variance_ratio_,
                    rtol=1e-9)
    assert_allclose(model.mean_, reference.mean_, rtol=1e-12)
    projected = model.transform(chunked(X, 3)).compute()
    assert_allclose(projected * signs, reference.transform(X), rtol=1e-7, atol=1e-7)


@pytest.mark.parametrize("settings", [
    {"n_components": 0.9, "svd_solver": "full"},
    {"n_components": "mle"},
    {"n_components": 4, "whiten": True, "svd_solver": "randomized", "random_state": 0},
])
def test_pca_settings_match_the_in_memory_exact_fit(client, settings):
    X = load_wine().data
    exact = dict(settings, svd_solver="full")
    exact.pop("random_state", None)
    reference = local["PCA"](**exact).fit(X)
    model = td.PCA(**settings).fit(chunked(X, 3))
    assert model.n_components_ == reference.n_components_
    assert_allclose(model.components_, reference.components_, atol=1e-8)
    assert_allclose(model.explained_variance_, reference.explained_variance_, rtol=1e-9)
    assert_allclose(model.noise_variance_, reference.noise_variance_, rtol=1e-8, atol=1e-12)
    assert_allclose(model.transform(chunked(X, 3)).compute(), reference.transform(X),
                    rtol=1e-7, atol=1e-7)


def test_pca_refuses_what_the_solver_refuses(client):
    X = load_wine().data
    with pytest.raises(ValueError, match="cannot be a string with svd_solver='randomized'"):
        td.PCA(n_components="mle", svd_solver="randomized").fit(chunked(X, 3))


def test_kmeans_from_an_init_array_gives_the_in_memory_centres(client):
    X = load_wine().data
    init = X[np.random.RandomState(4).permutation(len(X))[:4]]
    # Two centres far beyond the data leave their clusters empty at first: each takes the
    # sample farthest from its centre.
    far = np.full((2, X.shape[1]), np.abs(X).max() * 100.0) * [[1.0], [-1.0]]
    for init, tol in ((init, 1e-4), (init, 0.0), (np.vstack([init[:2], far]), 0.0)):
        reference = local["KMeans"](4, init=init, algorithm="lloyd", tol=tol).fit(X)
        model = td.KMeans(4, init=init, tol=tol).fit(chunked(X))
        assert_allclose(model.cluster_centers_, reference.cluster_centers_, rtol=1e-10)
        assert_allclose(model.inertia_, reference.inertia_, rtol=1e-10)


@pytest.mark.parametrize("dataset", ["blobs", "iris"])
def test_kmeans_inertia_within_one_percent(client, dataset):
    if dataset == "blobs":
        X, _ = make_blobs(n_samples=6000, centers=5, n_features=4, random_state=1)
        k = 5
    else:
        X, k = load_iris().data, 3
    reference = local["KMeans"](k, n_init=4, random_state=0).fit(X)
    model = td.KMeans(k, n_init=4, random_state=0).fit(chunked(X))
    assert model.inertia_ <= reference.inertia_ * 1.01
    # The reported inertia is that of the centroids kept.
    labels = model.labels_.compute()
    recomputed = np.sum((X - model.cluster_centers_[labels]) ** 2)
    assert_allclose(model.inertia_, recomputed, rtol=1e-9)
    assert_array_equal(labels, model.predict(X))


@pytest.mark.parametrize(
    "dataset, solver", [("breast_cancer", "newton-cg"), ("iris", "lbfgs"), ("iris", "newton-cg")])
def test_logistic_objective_matches(client, dataset, solver):
    loader = load_breast_cancer if dataset == "breast_cancer" else load_iris
    X, y = loader(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    settings = dict(C=0.5, solver=solver, tol=1e-6, max_iter=300)
    reference = local["LogisticRegression"](**settings).fit(X, y)
    model = td.LogisticRegression(**settings).fit(chunked(X), chunked(y))

    def objective(est):
        # scikit-learn's objective: C times the summed log-loss (binomial or multinomial)
        # plus half the squared weights, the intercepts unpenalised.
        scores = X @ est.coef_.T + est.intercept_
        if scores.shape[1] == 1:
            z = scores[:, 0]
            loss = np.sum(np.logaddexp(0, z) - (y == est.classes_[1]) * z)
        else:
            rows = np.arange(len(y))
            loss = np.sum(logsumexp(scores, axis=1) - scores[rows, np.searchsorted(est.classes_, y)])
        return settings["C"] * loss + 0.5 * np.sum(est.coef_ ** 2)

    assert_allclose(objective(model), objective(reference), rtol=1e-9)
    assert_allclose(model.coef_, reference.coef_, atol=1e-5 * np.abs(reference.coef_).max())
    assert_array_equal(model.predict(chunked(X)).compute(), reference.predict(X))
    assert_allclose(model.predict_proba(chunked(X)).compute(), reference.predict_proba(X),
                    atol=1e-6)


def test_forest_refuses_several_outputs_on_dask_input_and_takes_them_in_memory(client):
    X, y = load_wine(return_X_y=True)
    Y = np.column_stack([y, (X[:, 0] > 13.0).astype(int)])
    forest = td.RandomForestClassifier(n_estimators=4, random_state=0)
    with pytest.raises(ValueError, match="one-dimensional"):
        forest.fit(chunked(X), chunked(Y))
    assert not hasattr(forest, "classes_")
    reference = local["RandomForestClassifier"](n_estimators=4, random_state=0).fit(X, Y)
    assert_array_equal(forest.fit(X, Y).predict(X), reference.predict(X))


def test_forest_is_the_in_memory_forest_tree_for_tree(client):
    X, y = load_wine(return_X_y=True)
    settings = dict(n_estimators=9, max_depth=6, random_state=7)
    reference = local["RandomForestClassifier"](**settings).fit(X, y)
    model = td.RandomForestClassifier(**settings, n_groups=3).fit(chunked(X), chunked(y))
    ours, theirs = model._native.get_state()["trees"], reference._native.get_state()["trees"]
    assert len(ours) == len(theirs) == 9
    for a, b in zip(ours, theirs):
        assert a.keys() == b.keys()
        for key in a:
            assert_array_equal(np.asarray(a[key]), np.asarray(b[key]))
    assert_array_equal(model.predict_proba(chunked(X)).compute(), reference.predict_proba(X))
    assert_allclose(model.feature_importances_, reference.feature_importances_)


def test_regression_forest_is_the_in_memory_forest_tree_for_tree(client, diabetes):
    X, y = diabetes
    weights = np.random.default_rng(0).random(len(y)) + 0.5
    settings = dict(n_estimators=7, max_depth=6, random_state=4)
    reference = local["RandomForestRegressor"](**settings).fit(X, y, sample_weight=weights)
    model = td.RandomForestRegressor(**settings, n_groups=3).fit(
        chunked(X), chunked(y), sample_weight=chunked(weights))
    ours, theirs = model._native.get_state()["trees"], reference._native.get_state()["trees"]
    assert len(ours) == len(theirs) == 7
    for a, b in zip(ours, theirs):
        for key in a:
            assert_array_equal(np.asarray(a[key]), np.asarray(b[key]))
    assert_array_equal(model.predict(chunked(X)).compute(), reference.predict(X))
    assert_allclose(model.feature_importances_, reference.feature_importances_)
    with pytest.raises(ValueError, match="oob_score is not available"):
        td.RandomForestRegressor(oob_score=True).fit(chunked(X), chunked(y))


def test_pickled_model_predicts_the_same_on_a_worker(client, diabetes):
    X, y = diabetes
    model = td.KMeans(4, random_state=0).fit(chunked(X))
    blob = pickle.dumps(model)
    on_worker = client.submit(lambda b, x: pickle.loads(b).predict(x), blob, X).result()
    assert_array_equal(on_worker, model.predict(X))
    assert_array_equal(pickle.loads(blob).predict(chunked(X)).compute(), model.predict(X))


def _local_error(make, X, y=None):
    with pytest.raises(ValueError) as info:
        make().fit(X) if y is None else make().fit(X, y)
    return str(info.value)


@pytest.mark.parametrize("name", ["LinearRegression", "PCA", "KMeans", "LogisticRegression"])
def test_bad_blocks_get_the_in_memory_errors(client, name):
    X, y = load_iris(return_X_y=True)
    local_class, dask_class = local[name], getattr(td, name)
    supervised = name in ("LinearRegression", "LogisticRegression")
    args = (lambda x: (x, y)) if supervised else (lambda x: (x,))
    dargs = (lambda x: (x, chunked(y))) if supervised else (lambda x: (x,))

    bad = X.copy()
    bad[140, 2] = np.nan  # in the last block only
    expected = _local_error(local_class, *args(bad))
    model = dask_class()
    with pytest.raises(ValueError) as info:
        model.fit(*dargs(chunked(bad)))
    assert str(info.value) == expected
    assert not hasattr(model, "n_features_in_")

    # A block whose real width differs from the declared one.
    parts = [da.from_delayed(dask.delayed(X[i:i + 50, : (3 if i == 100 else 4)]), (50, 4),
                             float) for i in (0, 50, 100)]
    with pytest.raises(ValueError, match="features"):
        dask_class().fit(*dargs(da.concatenate(parts)))

    empty = np.empty((0, 4))
    if supervised:
        expected = _local_error(local_class, empty, np.empty(0))
        with pytest.raises(ValueError) as info:
            dask_class().fit(da.from_array(empty), da.from_array(np.empty(0)))
    else:
        expected = _local_error(local_class, empty)
        with pytest.raises(ValueError) as info:
            dask_class().fit(da.from_array(empty))
    assert str(info.value) == expected


def test_previous_model_kept_after_a_failed_fit(client, diabetes):
    X, y = diabetes
    model = td.LinearRegression().fit(chunked(X), chunked(y))
    coef = model.coef_.copy()
    bad = X.copy()
    bad[-1, 0] = np.inf
    with pytest.raises(ValueError):
        model.fit(chunked(bad), chunked(y))
    assert_array_equal(model.coef_, coef)


def test_dask_dataframe_input(client, diabetes):
    dd = pytest.importorskip("dask.dataframe")
    pd = pytest.importorskip("pandas")
    X, y = diabetes
    frame = pd.DataFrame(X, columns=[f"f{i}" for i in range(X.shape[1])])
    model = td.Ridge(alpha=1.0).fit(dd.from_pandas(frame, npartitions=3),
                                   dd.from_pandas(pd.Series(y), npartitions=3))
    reference = local["Ridge"](alpha=1.0).fit(frame, y)
    assert_allclose(model.coef_, reference.coef_, rtol=1e-8)
    assert list(model.feature_names_in_) == list(frame.columns)


def test_grid_search_under_the_joblib_dask_backend(client):
    joblib = pytest.importorskip("joblib")
    from sklearn.model_selection import GridSearchCV

    X, y = load_iris(return_X_y=True)
    grid = {"max_depth": [1, 3]}
    search = GridSearchCV(local["DecisionTreeClassifier"](random_state=0), grid, cv=3)
    with joblib.parallel_backend("dask"):
        search.fit(X, y)
    plain = GridSearchCV(local["DecisionTreeClassifier"](random_state=0), grid, cv=3).fit(X, y)
    assert search.best_params_ == plain.best_params_
    assert_allclose(search.cv_results_["mean_test_score"], plain.cv_results_["mean_test_score"])


def _kill_cases():
    X, _ = make_blobs(n_samples=40000, centers=6, n_features=8, random_state=3)
    Xc, yc = make_blobs(n_samples=10000, centers=3, n_features=20, cluster_std=6.0,
                        random_state=0)
    return [
        # (name, make, X, y, must the fit complete?, what to compare)
        ("KMeans", lambda: td.KMeans(6, random_state=2, max_iter=60, tol=0.0), X, None, False,
         lambda m: np.append(m.cluster_centers_.ravel(), m.inertia_)),
        # The forest's training data is on every worker: a lost worker's trees are regrown.
        ("RandomForestClassifier",
         lambda: td.RandomForestClassifier(24, max_depth=8, random_state=3, n_groups=8), Xc,
         yc, True,
         lambda m: m.predict_proba(Xc)),
    ]


# A reference fit, the fit that loses a worker and the nanny's restart of it: on a loaded
# machine these take longer than one cluster wait.
@pytest.mark.cluster_seconds(300)
@pytest.mark.parametrize("name, make, X, y, must_complete, learned", _kill_cases(),
                         ids=[case[0] for case in _kill_cases()])
def test_worker_killed_mid_fit_completes_or_raises(client, name, make, X, y, must_complete,
                                                    learned):
    def data():
        return (chunked(X, 8),) if y is None else (chunked(X, 8), chunked(y, 8))

    reference = make().fit(*data())
    outcome = {}

    def fit():
        try:
            outcome["model"] = make().fit(*data())
        except Exception as error:  # noqa: BLE001 - any clear error is an accepted outcome
            outcome["error"] = error

    thread = threading.Thread(target=fit)
    thread.start()
    victim = None
    try:
        time.sleep(0.5)
        # The victim is a worker that holds data the client sent (scattered), when there
        # is any: the one loss that cannot be recomputed from the graph. The process ids
        # are asked for now, so that they name the workers as they are at this moment.
        pids = client.run(os.getpid)
        holders = [address for key, addresses in client.who_has().items()
                   if str(key).startswith("ndarray-") and set(addresses) <= set(pids)
                   for address in addresses]
        victim = holders[0] if holders else sorted(pids)[0]
        os.kill(pids[victim], signal.SIGKILL)
        thread.join(timeout=100)
        assert not thread.is_alive()
    finally:
        # The nanny restarts the killed worker; the tests after this one need both, even
        # when this one failed. Until the scheduler notices the death the victim still
        # counts as one of two, so the wait is for two workers without it.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            workers = client.scheduler_info()["workers"]
            if len(workers) == 2 and victim not in workers:
                break
            time.sleep(0.2)
        client.wait_for_workers(2, timeout=max(1.0, deadline - time.monotonic()))
    if must_complete:
        assert "model" in outcome, repr(outcome.get("error"))
    if "model" in outcome:
        assert_allclose(learned(outcome["model"]), learned(reference), rtol=1e-9)
    else:
        assert str(outcome["error"])


def test_logistic_regression_fits_when_a_block_is_empty(client):
    # A filter leaves the first block without rows; the labels of the others decide.
    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    keep = np.arange(len(y)) >= 150
    Xd, yd = chunked(X, 4), chunked(y, 4)
    filtered = (Xd[da.from_array(keep, chunks=Xd.chunks[0])],
                yd[da.from_array(keep, chunks=yd.chunks[0])])
    assert 0 in filtered[0].compute_chunk_sizes().chunks[0]
    settings = dict(tol=1e-8, max_iter=500)
    model = td.LogisticRegression(**settings).fit(*filtered)
    reference = local["LogisticRegression"](**settings).fit(X[keep], y[keep])
    assert_array_equal(model.classes_, reference.classes_)
    assert_allclose(model.predict_proba(X), reference.predict_proba(X), atol=1e-6)


@pytest.mark.parametrize("name, cls", DASK, ids=[name for name, _ in DASK])
def test_complex_input_is_refused_as_in_memory(name, cls):
    X, y = load_iris(return_X_y=True)
    with pytest.raises(ValueError, match="Complex data not supported"):
        local[name]().fit(X * (1 + 1j), y)
    with pytest.raises(ValueError, match="Complex data not supported"):
        cls().fit(chunked(X * (1 + 1j)), chunked(y))


def test_lazy_predictions_while_the_model_is_fetched_by_the_other_worker(client):
    # The model's graph value lives on one worker; the other fetches it while the holder is
    # predicting its own blocks with it (a small model beside large blocks, each block a
    # fraction of a second of work, so the fetch lands inside a prediction). Every block
    # must come back, each time.
    rows, m, k = 20000, 50, 256
    X = da.random.RandomState(0).normal(size=(8 * rows, m), chunks=(rows, m)).persist()
    distributed.wait(X, timeout=60)
    model = td.KMeans(k, max_iter=3, random_state=0).fit(X[: 4 * k].compute())
    expected = model.predict(X.compute())
    for _ in range(3):
        future = client.compute(model.predict(X))
        assert_array_equal(future.result(timeout=60), expected)


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_lazy_predictions_on_threads_that_share_one_model():
    # Several threads of one worker predicting blocks at once, each with the model it was
    # shipped (here dask's local thread pool stands in for a multi-threaded worker).
    X, _ = make_blobs(n_samples=80000, centers=4, n_features=20, random_state=0)
    model = td.KMeans(128, max_iter=3, random_state=0).fit(X[:2000])
    lazy = model.predict(da.from_array(X, chunks=(10000, 20)))
    assert_array_equal(lazy.compute(scheduler="threads", num_workers=4), model.predict(X))


@pytest.mark.parametrize("name, cls", DASK, ids=[name for name, _ in DASK])
def test_dask_classes_check_their_siblings_settings(name, cls):
    from sklearn.utils.estimator_checks import check_param_validation

    assert cls._parameter_constraints.items() >= local[name]._parameter_constraints.items()
    check_param_validation(name, cls())  # scikit-learn's own check of every setting


def test_settings_are_refused_before_any_block_is_read():
    X, _ = load_iris(return_X_y=True)
    with pytest.raises(InvalidParameterError, match=(
            r"^The 'max_iter' parameter of KMeans must be an int in the range "
            r"\[1, 2147483647\]. Got 2147483648 instead.$")):
        td.KMeans(3, max_iter=2**31).fit(chunked(X))


@pytest.mark.parametrize("n_groups", [-1, 0, np.nan, 1e9, "abc"])
def test_forest_refuses_a_bad_number_of_groups(n_groups):
    X, y = load_wine(return_X_y=True)
    with pytest.raises(InvalidParameterError) as error:
        td.RandomForestClassifier(n_estimators=3, n_groups=n_groups).fit(chunked(X), chunked(y))
    assert str(error.value) == (
        "The 'n_groups' parameter of RandomForestClassifier must be an int in the range "
        f"[1, inf) or None. Got {n_groups!r} instead.")


def test_forest_takes_more_groups_than_trees_as_one_per_tree():
    X, y = load_wine(return_X_y=True)
    settings = dict(n_estimators=3, max_depth=3, random_state=0)
    model = td.RandomForestClassifier(**settings, n_groups=10**9).fit(chunked(X), chunked(y))
    reference = local["RandomForestClassifier"](**settings).fit(X, y)
    assert_array_equal(model.predict_proba(X), reference.predict_proba(X))


# --- memory of a block task -----------------------------------------------------------

# Run in a fresh process per function: a block of BLOCK_ROWS x 20 (C-ordered float64, as
# dask gives), the function called once on a small block (what a worker loads once), then
# the growth of the process's resident high-water mark during the call on the whole block,
# in bytes. The kernel's mark counts native allocations as much as NumPy's.
_BLOCK_ROWS = 300_000
_BLOCK_TASK_PROBE = """
import json, sys
import numpy as np
import tessark.dask as td
from tessark.dask import cluster, decomposition, linear_model
from tessark.dask._blocks import ShippedModel

def status_kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))

name, rows, order = sys.argv[1], int(sys.argv[2]), sys.argv[3]
X = np.asarray(np.random.default_rng(1).random((rows, 20)), order=order)
m = X.shape[1]
rng = np.random.default_rng(0)
labels = (X[:, 0] > 0.5).astype(np.float64)
logistic = ShippedModel(td.LogisticRegression()._local())
theta, v = rng.normal(size=m + 1), rng.normal(size=m + 1)
labelled = lambda X: linear_model._labelled_block(
    logistic, X, labels[:X.shape[0]], m, np.array([0.0, 1.0]))
calls = {
    "cross_products": lambda X: linear_model._cross_products_block(
        X, X[:, 1] + 1.0, ShippedModel(td.LinearRegression()._local()), m, 1),
    "column_sums": lambda X: linear_model._column_sums_block(X, labels[:X.shape[0]], logistic, m),
    "labelled": labelled,
    "loss": lambda X: linear_model._loss_block(labelled(X), theta, 1, True),
    "hessian": lambda X: linear_model._hessian_block(labelled(X), theta, v, 1, True),
    "checked": lambda X: cluster._checked_block(ShippedModel(td.KMeans(8)._local()), X, m),
    "sample": lambda X: cluster._sample_block(X, 0.01, 0),
    "sums": lambda X: cluster._sums_block(X, rng.random((8, m))),
    "moments": lambda X: decomposition._moments_block(X, ShippedModel(td.PCA(2)._local()), m),
}
calls[name](X[:2000])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status_kib("VmRSS:")
result = calls[name](X)
print(json.dumps([(status_kib("VmHWM:") - before) * 1024, X.nbytes]))
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux's /proc")
@pytest.mark.parametrize("name, order", [
    (name, "C") for name in ["cross_products", "column_sums", "labelled", "loss", "hessian",
                             "checked", "sample", "sums", "moments"]
] + [(name, "F") for name in ["cross_products", "loss", "sums"]])
def test_block_task_needs_at_most_a_quarter_of_its_block_beyond_it(name, order):
    import json
    import subprocess
    import sys

    out = subprocess.run(
        [sys.executable, "-c", _BLOCK_TASK_PROBE, name, str(_BLOCK_ROWS), order],
        check=True, capture_output=True, text=True, timeout=100).stdout
    grown, block = json.loads(out.strip().splitlines()[-1])
    assert grown <= block / 4, (
        f"{name} grew by {grown / 2**20:.1f} MiB on a {block / 2**20:.1f} MiB block")


# A worker capped so that a block task needing its block again beyond it is killed, while
# one needing a quarter of it survives: the cap sits 1.6 blocks above what the worker holds
# once warmed up (modules, thread pools, BLAS buffers differ between machines), and the
# worker holds the one block of the fit. Its nanny checks memory every 10 ms, so a task's
# short-lived peak is seen too, and a killed task fails the fit at once.
_CAPPED_ROWS = 400_000
_CAPPED_BLOCK = _CAPPED_ROWS * 20 * 8


def _fit_capped(name, rows):
    # y is drawn apart from X: a target computed from X would have dask draw X's block a
    # second time inside y's task, two blocks at once whatever the fit needs.
    X = da.random.random((rows, 20), chunks=(rows, 20))
    y = da.random.random(rows, chunks=rows)
    if name == "LinearRegression":
        td.LinearRegression().fit(X, y)
    elif name == "KMeans":
        td.KMeans(8, max_iter=3, n_init=1, random_state=0).fit(X)
    else:
        td.LogisticRegression(max_iter=3).fit(X, y > 0.5)


@pytest.fixture(scope="module")
def capped_client():
    environment = dict(os.environ)
    settings = {"distributed.scheduler.allowed-failures": 0,
                "distributed.worker.memory.monitor-interval": "10ms"}
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(
            n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0",
            silence_logs=50, timeout=60, memory_limit="8GiB")
    try:
        with distributed.Client(cluster, timeout=60) as c:
            for name in ("LinearRegression", "KMeans", "LogisticRegression"):
                _fit_capped(name, 2000)

            def resident():
                import psutil

                return psutil.Process().memory_info().rss

            warm = max(c.run(resident).values())
            cap = warm + 1.6 * _CAPPED_BLOCK

            def set_cap(dask_worker):
                manager = dask_worker.memory_manager
                manager.memory_limit = int(cap / manager.memory_terminate_fraction)

            c.run(set_cap, nanny=True)
            yield c
    finally:
        cluster.close(timeout=30)
        os.environ.clear()
        os.environ.update(environment)


@pytest.mark.parametrize("name", ["LinearRegression", "KMeans", "LogisticRegression"])
def test_fit_finishes_on_a_worker_capped_below_twice_its_block(capped_client, name):
    _fit_capped(name, _CAPPED_ROWS)
