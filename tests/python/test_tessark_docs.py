"""Every public class and method of the package is documented, and the examples in the
documentation run as shown."""
import doctest
import inspect

import pytest

import tessark.cluster
import tessark.decomposition
import tessark.ensemble
import tessark.linear_model
import tessark.svm
import tessark.tree

MODULES = [tessark.linear_model, tessark.cluster, tessark.decomposition, tessark.tree,
           tessark.ensemble, tessark.svm]
CLASSES = [getattr(module, name) for module in MODULES for name in module.__all__]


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
