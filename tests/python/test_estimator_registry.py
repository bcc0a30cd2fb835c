"""tessark.utils.all_estimators lists every public estimator class of tessark and of
tessark.dask, with its kind, and the tests hold a recipe for each: an estimator left out
of either fails here."""
import importlib
import inspect
import pkgutil

import pytest
from sklearn.base import BaseEstimator, is_classifier, is_clusterer, is_regressor

import tessark
from estimator_recipes import RECIPES
from tessark.cluster import KMeans
from tessark.utils import all_estimators, estimator_kinds


def _public(module_name):
    return not any(part.startswith("_") for part in module_name.split("."))


def exported_estimators(dask):
    """Every estimator class that a public module of the package defines and exposes,
    found by walking the package."""
    found = set()
    for info in pkgutil.walk_packages(tessark.__path__, "tessark."):
        if not _public(info.name) or info.name.startswith("tessark.dask") != dask:
            continue
        module = importlib.import_module(info.name)
        for name, value in vars(module).items():
            if (not name.startswith("_") and inspect.isclass(value)
                    and issubclass(value, BaseEstimator) and _public(value.__module__)
                    and value.__module__.startswith("tessark.")):
                found.add(value)
    return found


def test_registry_lists_every_public_in_memory_estimator():
    listed = all_estimators()
    assert {cls for _, cls in listed} == exported_estimators(dask=False)
    assert [name for name, _ in listed] == sorted(cls.__name__ for _, cls in listed)


def test_registry_lists_every_dask_estimator_under_its_siblings_name():
    pytest.importorskip("dask")
    listed = all_estimators(dask=True)
    assert {cls for _, cls in listed} == exported_estimators(dask=True)
    in_memory = dict(all_estimators())
    for name, cls in listed:
        assert issubclass(cls, in_memory[name]), name


def test_every_estimator_has_a_recipe_and_every_recipe_an_estimator():
    assert set(RECIPES) == {name for name, _ in all_estimators()}
    for name, cls in all_estimators():
        recipe = RECIPES[name]
        settings = set(cls._get_param_names())
        for variant in (recipe.quick,) + recipe.variants:
            assert set(variant) <= settings, (name, variant)


@pytest.mark.parametrize("kind, belongs", [
    ("classifier", is_classifier),
    ("regressor", is_regressor),
    ("cluster", is_clusterer),
    ("transformer", lambda estimator: hasattr(estimator, "transform")),
])
def test_kinds_filter_as_scikit_learn_sees_the_classes(kind, belongs):
    assert all_estimators(kind) == [(n, c) for n, c in all_estimators() if belongs(c())]


def test_kinds_of_an_estimator_that_has_two():
    assert estimator_kinds(KMeans) == ("cluster", "transformer")
    assert estimator_kinds(KMeans()) == ("cluster", "transformer")
    assert [name for name, _ in all_estimators(["cluster", "classifier"])][-1] == "SVC"


def test_an_unknown_kind_is_refused():
    with pytest.raises(ValueError, match=r"type_filter must be among .* got \['clusterer'\]"):
        all_estimators("clusterer")
