"""The module frame: initialisation, abstract bases, enumerations, adapters, conversions."""
import glob
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import c_tessark_core as tc
from conftest import run_child
from hostile_cases import MAKERS

BASES = ["EstimatorBase", "RegressionBase", "ClassificationBase", "UnsupervisedEstimatorBase"]


def test_module_doc():
    assert tc.__doc__ == "Tessark core module with multiple ML algorithms"


@pytest.mark.parametrize("name", BASES)
def test_abstract_bases_have_no_constructor(name):
    with pytest.raises(TypeError) as err:
        getattr(tc, name)()
    assert str(err.value) == f"c_tessark_core.{name}: No constructor defined!"


def test_class_tree():
    for sub in ["RegressionBase", "ClassificationBase", "UnsupervisedEstimatorBase"]:
        assert issubclass(getattr(tc, sub), tc.EstimatorBase)
    model = tc.LinearRegression()
    assert isinstance(model, tc.RegressionBase) and isinstance(model, tc.EstimatorBase)
    assert isinstance(tc.RidgeRegression(1.0), tc.RegressionBase)


def test_estimators_refuse_pickling_and_new_attributes():
    model = tc.LinearRegression()
    with pytest.raises(AttributeError):
        model.extra = 1
    with pytest.raises((TypeError, pickle.PicklingError)):
        pickle.dumps(model)


def test_enumeration_behaviour():
    E = tc.LinearDecompositionMode
    assert E.QR == E(1) and not (E.QR != E(1))
    assert E.QR != 1 and not (E.QR == 1)
    assert int(E.SVD) == 2 and E.SVD.value == 2 and E.SVD.name == "SVD"
    assert [1, 2, 3][E.QR] == 2  # __index__
    assert repr(E.QR) == "<LinearDecompositionMode.QR: 1>"
    assert str(E.QR) == "LinearDecompositionMode.QR"
    assert hash(E.SVD) == 2
    assert E.__members__ == {"LU": E.LU, "QR": E.QR, "SVD": E.SVD}
    assert "Members:" in E.__doc__
    assert E.QR.__getstate__() == 1
    for member in E.__members__.values():
        assert pickle.loads(pickle.dumps(member)) == member
    assert tc.LU is E.LU and tc.QR is E.QR and tc.SVD is E.SVD
    with pytest.raises(TypeError):
        E.LU < E.QR
    with pytest.raises(TypeError):
        E.LU | E.QR


def test_enumeration_refuses_int_argument():
    with pytest.raises(TypeError):
        tc.LinearRegression(0)
    with pytest.raises(TypeError):
        tc.LinearRegression(mode=0)


def test_methods_are_positional_only(diabetes):
    X, y = diabetes
    with pytest.raises(TypeError):
        tc.LinearRegression().fit(X=X, y=y)


def _other_interpreters():
    """Interpreters of another minor version than this one, found through pyenv."""
    roots = [os.path.expanduser("~/.pyenv/versions")]
    try:
        root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip()
        if root:
            roots.insert(0, os.path.join(root, "versions"))
    except OSError:
        pass
    mine = "%d.%d" % sys.version_info[:2]
    found = {}
    for r in roots:
        for exe in sorted(glob.glob(os.path.join(r, "3.*", "bin", "python3"))):
            version = exe.split(os.sep)[-3]
            minor = ".".join(version.split(".")[:2])
            if minor != mine:
                found.setdefault(minor, exe)
    return list(found.values())


def test_version_mismatch_refuses_import():
    path = tc.__file__
    code = (
        "import importlib.machinery, importlib.util\n"
        f"loader = importlib.machinery.ExtensionFileLoader('c_tessark_core', {path!r})\n"
        f"spec = importlib.util.spec_from_file_location('c_tessark_core', {path!r}, loader=loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    mine = "%d.%d" % sys.version_info[:2]
    checked = 0
    for exe in _other_interpreters():
        out = subprocess.run([exe, "-c", code], capture_output=True, text=True).stdout.strip()
        if "undefined symbol" in out:
            continue  # older interpreters lack symbols this build links, and fail earlier
        version = subprocess.run(
            [exe, "-c", "import sys; print(sys.version)"], capture_output=True, text=True
        ).stdout.strip()
        assert out == (
            f"Python version mismatch: module was compiled for Python {mine}, "
            f"but the interpreter version is incompatible: {version}."
        )
        checked += 1
    if not checked:
        pytest.skip("no interpreter of another minor version can load this build")


# --- array input -----------------------------------------------------------------------


def _fit_linear(X, y):
    model = tc.LinearRegression(tc.QR)
    model.fit(X, y)
    return np.r_[model.get_weights(), model.get_bias()]


def test_memory_order_and_strides_do_not_change_the_model(diabetes):
    X, y = diabetes
    X = X[:120, :6]
    y = y[:120]
    reference = _fit_linear(np.asfortranarray(X), y)
    wide = np.zeros((240, 12))
    wide[::2, ::2] = X
    variants = {
        "C order": np.ascontiguousarray(X),
        "transposed view": np.ascontiguousarray(X.T).T,
        "strided view": wide[::2, ::2],
        "reversed rows": np.ascontiguousarray(X[::-1])[::-1],
        "nested list": X.tolist(),
    }
    for name, variant in variants.items():
        np.testing.assert_allclose(_fit_linear(variant, y), reference, rtol=1e-12, err_msg=name)
    y_variants = [y.reshape(-1, 1), y.tolist(), np.r_[y, y][::2] * 0 + y, np.asfortranarray(y[:, None])]
    for yv in y_variants:
        np.testing.assert_allclose(_fit_linear(X, yv), reference, rtol=1e-12)
    y_strided = np.repeat(y, 3)[::3]
    np.testing.assert_allclose(_fit_linear(X, y_strided), reference, rtol=1e-12)


def test_integer_input_equals_float_input():
    rng = np.random.default_rng(0)
    Xi = rng.integers(-5, 5, size=(40, 3))
    y = rng.integers(0, 10, size=40)
    np.testing.assert_array_equal(_fit_linear(Xi, y), _fit_linear(Xi.astype(float), y.astype(float)))


def test_predict_accepts_any_order(diabetes):
    X, y = diabetes
    model = tc.RidgeRegression(1.0)
    model.fit(X, y)
    expected = model.predict(np.asfortranarray(X))
    for variant in [np.ascontiguousarray(X), X[:, ::-1][:, ::-1], X.tolist()]:
        np.testing.assert_allclose(model.predict(variant), expected, rtol=1e-12)


def test_results_are_new_arrays(diabetes):
    X, y = diabetes
    model = tc.LinearRegression()
    model.fit(X, y)
    first = model.predict(X)
    assert first.flags.c_contiguous and first.flags.owndata is False or first.base is not None
    first[:] = 0.0
    assert np.any(model.predict(X) != 0.0)
    assert first.dtype == np.float64 and first.shape == (X.shape[0],)


def test_y_with_too_few_values(diabetes):
    X, y = diabetes
    model = tc.LinearRegression()
    with pytest.raises(ValueError, match="y holds 10 values but X has 442 rows"):
        model.fit(X, y[:10])
    assert model.get_weights() == []


@pytest.mark.parametrize(
    "method, bad, error, message",
    [
        ("fit", np.ones(5), RuntimeError, "fit: X must be a 2-dimensional array"),
        ("fit", np.ones((2, 2, 2)), RuntimeError, "fit: X must be a 2-dimensional array"),
        ("fit", 3.0, RuntimeError, "fit: X must be a 2-dimensional array"),
        ("predict", np.ones(5), RuntimeError, "predict: X must be a 2-dimensional array"),
        ("fit", "abc", TypeError, None),
        ("fit", np.array([None, object()], dtype=object).reshape(1, 2), TypeError, None),
        ("fit", {"a": 1}, TypeError, None),
    ],
)
def test_bad_array_arguments(method, bad, error, message):
    model = tc.LinearRegression()
    with pytest.raises(error) as err:
        if method == "fit":
            model.fit(bad, np.ones(5))
        else:
            model.predict(bad)
    if message is not None:
        assert str(err.value) == message


def test_bad_input_never_crashes():
    # Everything a user might pass, in a child process so that a crash is a failure here.
    result = run_child(
        """
        import numpy as np, c_tessark_core as tc
        bad_X = [np.empty((0, 3)), np.empty((3, 0)), np.empty((0, 0)), np.ones(4),
                 np.ones((2, 2, 2)), np.full((5, 2), np.nan), np.full((5, 2), np.inf),
                 np.array([[1, 2], [3, 4]], dtype=np.complex128), "x", None, [[1, 2], [3]],
                 np.ones((5, 2))[::-1, ::-1], np.broadcast_to(np.ones(2), (5, 2))]
        bad_y = [np.ones(5), np.ones(0), np.full(5, np.nan), None, "y", np.ones((5, 5))]
        makers = [lambda: tc.LinearRegression(tc.LU), lambda: tc.LinearRegression(tc.QR),
                  lambda: tc.LinearRegression(tc.SVD), lambda: tc.RidgeRegression(1.0),
                  lambda: tc.RidgeRegression(1.0, True)]
        for make in makers:
            model = make()
            model.fit(np.ones((6, 2)) + np.arange(12).reshape(6, 2) ** 2, np.arange(6.0))
            before = model.get_weights()
            for X in bad_X:
                for y in bad_y:
                    try:
                        model.fit(X, y)
                    except (ValueError, RuntimeError, TypeError):
                        pass
                try:
                    model.predict(X)
                except (ValueError, RuntimeError, TypeError):
                    pass
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


# --- the frame across every registered class ---------------------------------------------

REGISTRATION_ORDER = [
    "EstimatorBase", "RegressionBase", "ClassificationBase", "UnsupervisedEstimatorBase",
    "LinearDecompositionMode", "LU", "QR", "SVD", "LinearRegression", "RidgeRegression",
    "LassoSolverMode", "FISTA", "ADMM", "LassoRegression",
    "ElasticNetSolverMode", "ElasticnetRegression",
    "LogisticRegressionSolverType", "LBFGS", "NEWTON", "CD", "LogisticRegression",
    "Criterion", "Entropy", "Gini", "Logloss", "SplitAlgorithm", "Standard", "Histogram",
    "DecisionTreeClassification", "RandomForestClassification", "SVMClassification", "PCA",
    "KMeansAlgorithm", "STANDARD", "ELKAN", "HAMERLY", "KMeans",
]


def test_registration_order():
    # The module's namespace keeps insertion order, which is registration order.
    names = [k for k in vars(tc) if not k.startswith("__")]
    expected = [k for k in REGISTRATION_ORDER if hasattr(tc, k)]
    assert names == expected


ENUMS = {
    "LinearDecompositionMode": {"LU": 0, "QR": 1, "SVD": 2},
    "LassoSolverMode": {"FISTA": 0, "ADMM": 1},
    "ElasticNetSolverMode": {"FISTA": 0, "ADMM": 1},
    "LogisticRegressionSolverType": {"LBFGS": 0, "NEWTON": 1, "CD": 2},
    "Criterion": {"Entropy": 0, "Gini": 1, "Logloss": 2},
    "SplitAlgorithm": {"Standard": 0, "Histogram": 1},
    "KMeansAlgorithm": {"STANDARD": 0, "ELKAN": 1, "HAMERLY": 2},
}


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_every_enumeration(name):
    E = getattr(tc, name)
    assert {k: int(v) for k, v in E.__members__.items()} == ENUMS[name]
    for member_name, value in ENUMS[name].items():
        member = E(value)
        assert member == getattr(E, member_name)
        assert repr(member) == f"<{name}.{member_name}: {value}>"
        assert str(member) == f"{name}.{member_name}"
        assert pickle.loads(pickle.dumps(member)) == member
    if name != "LassoSolverMode":  # its module-level names are taken by ElasticNetSolverMode
        for member_name in ENUMS[name]:
            assert getattr(tc, member_name) is getattr(E, member_name)


def test_module_level_fista_is_the_elastic_net_member():
    assert tc.FISTA is tc.ElasticNetSolverMode.FISTA
    assert tc.FISTA != tc.LassoSolverMode.FISTA


ADAPTED = ["fit", "predict", "predict_proba", "transform", "fit_transform", "fit_predict"]


@pytest.mark.parametrize("cls", sorted(MAKERS))
def test_adapters_reject_non_2d_input(cls):
    model = MAKERS[cls]()
    for method in ADAPTED:
        if not hasattr(model, method):
            continue
        if cls == "RandomForestClassification" and method == "predict_proba":
            continue  # its own list-based binding
        for bad in [np.ones(4), np.ones((2, 2, 2))]:
            args = (bad, np.ones(4)) if method == "fit" and not isinstance(
                model, tc.UnsupervisedEstimatorBase) else (bad,)
            with pytest.raises(RuntimeError) as err:
                getattr(model, method)(*args)
            assert str(err.value) == f"{method}: X must be a 2-dimensional array"


def test_unsupervised_adapters_shape_results():
    rng = np.random.default_rng(3)
    X = np.r_[rng.normal(size=(20, 5)), rng.normal(size=(20, 5)) + 10]
    model = tc.KMeans(3, 50, 1e-6)
    labels = model.fit_predict(X)
    assert labels.shape == (40,)
    assert model.transform(X).shape == (40, 3)
    assert model.transform(X[:7]).shape == (7, 3)
    assert model.fit_transform(X).shape == (40, 3)
    assert isinstance(model, tc.UnsupervisedEstimatorBase)


def test_predict_proba_with_no_rows():
    model = tc.LogisticRegression()
    X = np.r_[np.zeros((5, 2)), np.ones((5, 2))]
    model.fit(X, np.r_[np.zeros(5), np.ones(5)])
    assert model.predict_proba(X).shape == (10, 2)
    with pytest.raises(ValueError, match="^predict_proba: X must have at least one row$"):
        model.predict_proba(np.empty((0, 2)))


# Each case warms the estimator up on small data, then makes one large call; afterwards the
# process may hold the model but nothing sized by that call's input.
MEMORY_CASES = {
    "predict on 200000 x 50": """
        model = tc.LinearRegression()
        model.fit(rng.normal(size=(100, 50)), rng.normal(size=100))
        model.predict(rng.normal(size=(100, 50)))
        big = lambda: rng.normal(size=(200_000, 50))
        call = lambda X: model.predict(X)
    """,
    "QR fit on 200000 x 50": """
        model = tc.LinearRegression(mode=tc.LinearDecompositionMode.QR)
        model.fit(rng.normal(size=(100, 50)), rng.normal(size=100))
        big = lambda: rng.normal(size=(200_000, 50))
        call = lambda X: model.fit(X, X[:, 0].copy())
    """,
    "rbf SVM fit on 3000 samples": """
        model = tc.SVMClassification(1.0, 1e-3, 1, "rbf")
        Xs = rng.normal(size=(50, 3))
        model.fit(Xs, np.where(Xs[:, 0] > 0, 1.0, -1.0))
        big = lambda: rng.normal(size=(3000, 3))
        call = lambda X: model.fit(X, np.where(X[:, 0] > 0, 1.0, -1.0))
    """,
}


MEMORY_PROBE = """
import os
import numpy as np
import c_tessark_core as tc

def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20

rng = np.random.default_rng(0)
{setup}
X = big()
before = rss_mib() - X.nbytes / 2**20
call(X)
del X
print(rss_mib() - before)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine")
@pytest.mark.parametrize("case", sorted(MEMORY_CASES))
def test_memory_returns_to_baseline_after_a_large_call(case):
    setup = textwrap.dedent(MEMORY_CASES[case])
    result = run_child(MEMORY_PROBE.format(setup=setup))
    assert result.returncode == 0, result.stderr
    # The large inputs and the scratch of these calls take 70 MiB or more each.
    assert float(result.stdout) < 20.0


def _layouts(X):
    """The same matrix in every memory layout a caller can hand over."""
    wide = np.zeros((2 * X.shape[0], 2 * X.shape[1] + 1))
    wide[::2, 1::2] = X
    raw = bytearray(X.size * 8 + 1)
    unaligned = np.frombuffer(raw, dtype=np.float64, count=X.size, offset=1).reshape(X.shape)
    unaligned[...] = X
    return {
        "C order": np.ascontiguousarray(X),
        "F order": np.asfortranarray(X),
        "strided": wide[::2, 1::2],
        "reversed": np.ascontiguousarray(X[::-1, ::-1])[::-1, ::-1],
        "broadcast row": np.broadcast_to(X[:1], X.shape),
        "unaligned": unaligned,
        "float32": X.astype(np.float32),
        "one row": X[:1],
        "nested list": X.tolist(),
    }


@pytest.mark.parametrize("cls", sorted(MAKERS))
def test_predict_reads_every_layout_alike(cls):
    rng = np.random.default_rng(7)
    X = rng.normal(size=(300, 5))
    y = (X[:, 0] + 0.5 * X[:, 1] > 0).astype(float)
    model = MAKERS[cls]()
    if isinstance(model, tc.UnsupervisedEstimatorBase):
        model.fit(X)
    else:
        model.fit(X, 2 * y - 1 if cls == "SVMClassification" else y)
    for name, variant in _layouts(X).items():
        reference = np.asfortranarray(np.asarray(variant, dtype=np.float64))
        for method in ["predict", "predict_proba", "transform", "predict_score"]:
            # The forest's predict_proba takes flat feature-major values, not an array.
            flat = method == "predict_proba" and cls == "RandomForestClassification"
            if hasattr(model, method) and not flat:
                np.testing.assert_allclose(getattr(model, method)(variant),
                                           getattr(model, method)(reference),
                                           rtol=1e-12, atol=1e-12, err_msg=f"{method}, {name}")


@pytest.mark.parametrize("cls", ["LassoRegression", "ElasticnetRegression"])
def test_fit_reads_every_layout_alike(cls, diabetes):
    X, y = diabetes
    for name, variant in _layouts(X).items():
        rows = len(variant)
        reference = MAKERS[cls]()
        reference.fit(np.asfortranarray(np.asarray(variant, dtype=np.float64)), y[:rows])
        model = MAKERS[cls]()
        model.fit(variant, y[:rows])
        np.testing.assert_array_equal(model.get_weights(), reference.get_weights(), err_msg=name)
        assert model.get_bias() == reference.get_bias(), name
