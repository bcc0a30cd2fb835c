"""Every public class and method of the package is documented, and the examples in the
documentation run as shown."""
import doctest
import importlib
import inspect
import re

import pytest

from tessark.utils import ESTIMATOR_MODULES, all_estimators

MODULES = [importlib.import_module(name) for name in ESTIMATOR_MODULES]
CLASSES = [cls for _, cls in all_estimators()]


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_examples_run_as_shown(module):
    result = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_and_methods_carry_numpy_style_docstrings(cls):
    for section in ("Parameters\n", "Attributes\n", "Examples\n"):
        assert section in cls.__doc__, (cls.__name__, section)
    for name, member in inspect.getmembers(cls, inspect.isfunction):
        if name.startswith("_") or not member.__module__.startswith("tessark"):
            continue
        doc = inspect.getdoc(member)
        assert doc and "Returns\n" in doc, f"{cls.__name__}.{name}"


def _parameters(doc):
    """The Parameters section of a NumPy-style docstring."""
    return inspect.cleandoc(doc).split("Parameters\n----------\n")[1].split("\n\n")[0]


def test_dask_classes_reuse_their_siblings_parameter_documentation():
    pytest.importorskip("dask")
    in_memory = dict(all_estimators())
    for name, cls in all_estimators(dask=True):
        doc = inspect.cleandoc(cls.__doc__)
        assert _parameters(in_memory[name].__doc__) in doc, name
        for setting in inspect.signature(cls).parameters:
            assert re.search(rf"^{setting} : ", _parameters(doc), re.MULTILINE), (name, setting)
        for section in ("Parameters\n", "Attributes\n"):
            assert section in doc, (name, section)
    examples = doctest.testmod(importlib.import_module("tessark.dask.linear_model"),
                               optionflags=doctest.NORMALIZE_WHITESPACE)
    assert examples.attempted > 0 and examples.failed == 0
