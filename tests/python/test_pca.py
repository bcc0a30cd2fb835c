import numpy as np
import pytest
from sklearn.datasets import load_digits, load_iris, load_wine
from sklearn.decomposition import PCA as SkPCA

import c_tessark_core as tc
from layouts import LAYOUTS


def axes(model, m):
    """Stored axes as rows, leading direction first (the reverse of the stored order)."""
    return np.asarray(model.get_components()).reshape(-1, m)[::-1]


DATASETS = {
    "iris": lambda: load_iris().data,
    "wine": lambda: load_wine().data,
    "digits": lambda: load_digits().data[:600],
}


@pytest.mark.parametrize("name", sorted(DATASETS))
@pytest.mark.parametrize("fraction", [0.0, 0.5, 1.0])
def test_axes_and_projections_match_sklearn(name, fraction):
    X = DATASETS[name]()
    m = X.shape[1]
    nc = int(round(fraction * m))
    if name == "digits" and fraction == 1.0:
        nc = 20  # the trailing eigenvalues of digits are zero or nearly tied
    sk = SkPCA(nc, svd_solver="full").fit(X)
    model = tc.PCA(nc)
    model.fit(X)
    assert model.get_n_components() == nc
    np.testing.assert_allclose(model.get_mean(), X.mean(axis=0), rtol=1e-13, atol=1e-13)
    ours = axes(model, m)
    assert ours.shape == (nc, m)
    signs = np.sign(np.sum(ours * sk.components_, axis=1))
    np.testing.assert_allclose(ours * signs[:, None], sk.components_, atol=1e-8)
    np.testing.assert_allclose(np.linalg.norm(ours, axis=1), 1.0, rtol=1e-12)

    proj = model.transform(X)
    assert proj.shape == (len(X), nc)
    np.testing.assert_allclose(proj[:, ::-1] * signs, sk.transform(X), atol=1e-7)
    np.testing.assert_array_equal(model.predict(X), proj.ravel())
    np.testing.assert_allclose(model.fit_transform(X), proj, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_every_memory_layout_matches_numpy_eigh(layout):
    rng = np.random.default_rng(7)
    wide = rng.normal(size=(30_000, 12)) @ rng.normal(size=(12, 12)) + 100.0  # many chunks
    for X in [load_wine().data, wide]:
        m = X.shape[1]
        values, vectors = np.linalg.eigh(np.cov(X, rowvar=False))
        reference = vectors[:, ::-1][:, :4].T  # leading direction first
        model = tc.PCA(4)
        data = LAYOUTS[layout](X)
        model.fit(data)
        np.testing.assert_allclose(model.get_mean(), X.mean(axis=0), rtol=1e-12)
        ours = axes(model, m)
        signs = np.sign(np.sum(ours * reference, axis=1))
        np.testing.assert_allclose(ours * signs[:, None], reference, atol=1e-9)
        projections = (X - X.mean(axis=0)) @ reference.T
        scale = np.abs(projections).max()
        proj = model.transform(data)
        np.testing.assert_allclose(proj[:, ::-1] * signs, projections, atol=1e-11 * scale)
        np.testing.assert_array_equal(model.predict(data), proj.ravel())
        np.testing.assert_array_equal(model.fit_transform(data), proj)


def test_stored_order_runs_from_smallest_kept_eigenvalue():
    X = load_wine().data
    model = tc.PCA(13)
    model.fit(X)
    C = np.asarray(model.get_components()).reshape(13, 13)
    variances = np.var((X - X.mean(axis=0)) @ C.T, axis=0, ddof=1)
    np.testing.assert_allclose(variances, np.linalg.eigvalsh(np.cov(X.T)), rtol=1e-9)
    assert np.all(np.diff(variances) >= 0)


def test_constant_features_get_zero_loadings():
    X = load_digits().data[:600]
    constant = np.flatnonzero(X.std(axis=0) == 0)
    assert constant.size > 0
    model = tc.PCA(10)
    model.fit(X)
    np.testing.assert_allclose(axes(model, 64)[:, constant], 0.0, atol=1e-12)


def test_no_components():
    X = load_iris().data
    model = tc.PCA(0)
    model.fit(X)
    assert model.get_components() == []
    assert model.transform(X).shape == (150, 0)
    assert model.predict(X).shape == (0,)


PCA_NOT_FITTED = "PCA: the model is not fitted yet; call fit first"
PCA_FEATURES = "PCA: X has a different number of features than the data the model was fitted on"
PCA_COMPONENTS = "PCA: n_components must be at least 0 and at most the number of features"
PCA_NOT_FINITE = "PCA: X contains NaN or infinity"


def _with(value):
    X = np.arange(12.0).reshape(4, 3) ** 1.5
    X[1, 2] = value
    return X


@pytest.mark.parametrize(
    "nc, X, message",
    [
        (-1, np.ones((5, 3)), PCA_COMPONENTS),
        (4, np.ones((5, 3)), PCA_COMPONENTS),
        (1, np.ones((1, 3)), "PCA: X must have at least two samples"),
        (0, np.empty((0, 3)), "PCA: X must have at least two samples"),
        (1, _with(np.nan), PCA_NOT_FINITE),
        (1, _with(-np.inf), PCA_NOT_FINITE),
        (1, np.array([[1e200, 0.0, 1.0], [-1e200, 1.0, 0.0], [0.0, 2.0, 2.0]]),
         "PCA: X has values too large to square and sum"),
    ],
)
def test_fit_errors_keep_the_previous_model(nc, X, message):
    model = tc.PCA(nc)
    with pytest.raises(ValueError) as err:
        model.fit(X)
    assert str(err.value) == message
    assert not model.check_initialize()
    assert model.get_mean() == [] and model.get_components() == []
    for call in (model.transform, model.predict):
        with pytest.raises(ValueError) as err:
            call(np.ones((5, 3)))
        assert str(err.value) == PCA_NOT_FITTED

    if 0 <= nc <= 3:
        good = np.arange(15.0).reshape(5, 3) ** 2
        model.fit(good)
        mean, comps = model.get_mean(), model.get_components()
        with pytest.raises(ValueError):
            model.fit(X)
        assert model.get_mean() == mean and model.get_components() == comps


def test_transform_errors():
    X = load_iris().data
    model = tc.PCA(2)
    model.fit(X)
    for call in (model.transform, model.predict):
        for bad, message in [(X[:, :3], PCA_FEATURES), (np.ones((2, 5)), PCA_FEATURES),
                             (np.full((2, 4), np.nan), PCA_NOT_FINITE)]:
            with pytest.raises(ValueError) as err:
                call(bad)
            assert str(err.value) == message
    assert model.transform(np.empty((0, 4))).size == 0
    with pytest.raises(ValueError, match="^PCA: X has values too large to square and sum$"):
        # Finite values lined up with the leading axis, so their projection overflows.
        model.transform(1.7e308 * np.sign(axes(model, 4)[:1]))


def test_python_surface():
    model = tc.PCA(2)
    assert isinstance(model, tc.UnsupervisedEstimatorBase)
    assert not model.check_initialize() and model.get_n_components() == 2
    assert model.get_mean() == [] and model.get_components() == []
    with pytest.raises(TypeError):
        tc.PCA(n_components=2)  # positional only
    with pytest.raises(TypeError):
        tc.PCA(2.0)
    assert not hasattr(model, "fit_predict")
    model.fit(load_iris().data)
    assert model.check_initialize()
