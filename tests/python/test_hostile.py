"""Hostile use of every class: no crash, no broken model reported as success.

Anything that could crash the interpreter runs in a child process, so that a crash fails
one test instead of the whole run.
"""
import os
import textwrap

import numpy as np
import pytest

import c_tessark_core as tc
from conftest import run_child

HERE = os.path.dirname(os.path.abspath(__file__))


def run_with_cases(code):
    """Run code in a child process that has imported everything from hostile_cases."""
    prelude = f"import sys; sys.path.insert(0, {HERE!r}); from hostile_cases import *\n"
    return run_child(prelude + textwrap.dedent(code))


def test_objects_never_initialised_refuse_every_method():
    result = run_with_cases(
        """
        names = ESTIMATORS + ["EstimatorBase", "RegressionBase", "ClassificationBase",
                              "UnsupervisedEstimatorBase", "LinearDecompositionMode"]
        for name in names:
            cls = getattr(tc, name)
            obj = cls.__new__(cls)
            X, y = training_data(name)
            for method in public_methods(cls):
                if method in ("name", "value"):
                    continue
                try:
                    getattr(obj, method)(*arguments(name, method, X, y))
                except TypeError as err:
                    assert "never initialised" in str(err), (name, method, err)
                else:
                    raise AssertionError(f"{name}.{method} ran on an uninitialised object")
        obj = tc.KMeansAlgorithm.__new__(tc.KMeansAlgorithm)
        for use in (lambda: obj.name, lambda: int(obj), lambda: obj.value):
            try:
                use()
            except TypeError:
                pass
            else:
                raise AssertionError("enumeration read an uninitialised value")
        # Construction as usual is untouched, and so are the abstract bases' refusal.
        for make in MAKERS.values():
            make()
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
