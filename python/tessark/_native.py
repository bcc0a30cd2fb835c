"""The native module behind the package.

Every estimator reaches native code through this one name, so the package has a single
place that decides which binding it runs on. ``tessark._core`` binds the same classes as
``c_tessark_core`` and adds what the package needs on top: the interpreter lock released
during native work, Ctrl-C, seeds, and state export for pickling.
"""
from __future__ import annotations

from . import _core as core

__all__ = ["core"]
