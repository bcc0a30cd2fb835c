#!/usr/bin/env bash
# Builds the wheel (make wheel), installs it into a fresh virtual environment and runs a
# quick part of the Python tests there, all in a mount namespace of its own where every
# file of Debian's OpenBLAS, LAPACK, LAPACKE, oneTBB and GoogleTest packages is hidden:
# /dev/null is bound over each of their files (headers, libraries, CMake files). This is
# the machine of a user without those packages; a build or a module that reached for one
# of them would fail here. Needs root (unshare -m); run from the repository's root.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ -z "${TESSARK_HIDDEN_NS:-}" ]; then
    exec env TESSARK_HIDDEN_NS=1 unshare --mount --propagation private -- "$0" "$@"
fi

PYTHON=${PYTHON:-python3}
VENV_PY=$PWD/${VENV:-.venv}/bin/python

echo "== Hiding Debian's OpenBLAS, LAPACK(E), oneTBB and GoogleTest files"
packages=$(dpkg-query -W -f '${db:Status-Status} ${Package}\n' 2>/dev/null |
           awk '$1 == "installed" {print $2}' |
           grep -E '^(libopenblas|libblas|liblapack|libtbb|libgtest|googletest)' || true)
hidden=0
for pkg in $packages; do
    while read -r path; do
        case "$path" in /usr/include/*|/usr/lib/*|/usr/src/*) ;; *) continue ;; esac
        [ -e "$path" ] || continue
        # Files only: the packages' folders (/usr/include, /usr/lib/...) are shared.
        real=$(readlink -f "$path")
        [ -f "$real" ] || continue
        mount --bind /dev/null "$real"
        hidden=$((hidden + 1))
    done < <(dpkg -L "$pkg")
done
echo "   $hidden files hidden from $(echo $packages | wc -w) packages"
# A header or library that can still be read would mean the hiding failed.
for probe in /usr/include/oneapi/tbb.h /usr/include/lapacke.h \
             /usr/include/x86_64-linux-gnu/openblas-pthread/cblas.h; do
    if [ -s "$probe" ]; then echo "still visible: $probe"; exit 1; fi
done

echo "== make wheel"
make --no-print-directory wheel
wheel=$(ls -t dist/tessark_core-*manylinux*.whl | head -1)
echo "   $wheel"
if "$VENV_PY" -m zipfile -l "$wheel" | grep -E 'libtbb|libscipy_openblas|liblapack|libopenblas'; then
    echo "the wheel must not carry oneTBB or OpenBLAS: they are its dependencies"; exit 1
fi

echo "== A fresh virtual environment with the wheel and its test extras"
env_dir=$(mktemp -d)
trap 'rm -rf "$env_dir"' EXIT
"$PYTHON" -m venv "$env_dir/venv"
py=$env_dir/venv/bin/python
"$py" -m pip install --quiet --progress-bar off "$PWD/$wheel[test]" 2>&1 | grep -v "WARNING: Location" || true
"$py" -c "import tessark" >/dev/null 2>&1 || { echo "the installed wheel does not import"; "$py" -c "import tessark"; exit 1; }

echo "== Every native library the modules load comes from the environment"
(cd "$env_dir" && "$py" - "$env_dir/venv" <<'PY'
import re
import sys

import c_tessark_core
import tessark._package_module
import tessark.linear_model

prefix = sys.argv[1]
for module in (c_tessark_core, tessark._package_module):
    assert module.__file__.startswith(prefix), module.__file__
import numpy as np
X = np.random.default_rng(0).normal(size=(300, 8))
tessark.linear_model.Ridge(alpha=1.0).fit(X, X @ np.arange(8.0))
loaded = {line.split()[-1] for line in open("/proc/self/maps") if ".so" in line}
ours = [p for p in loaded if re.search(r"/lib(tbb|scipy_openblas\.so|lapack|openblas|blas)[^/]*$", p)]
outside = [p for p in ours if not p.startswith(prefix)]
assert not outside, outside
assert any("libtbb.so.12" in p for p in ours), ours
for p in sorted(ours):
    print("  ", p[len(prefix) + 1:])
PY
)

echo "== Quick tests against the installed wheel"
# From a folder outside the repository, so that only the installed package can be found.
tests=$PWD/tests/python
(cd "$env_dir" && "$py" -m pytest -q -p no:cacheprovider \
    "$tests/test_linear_regression.py" "$tests/test_ridge_regression.py" "$tests/test_pca.py" \
    "$tests/test_tessark_persistence.py" "$tests/test_kmeans_order.py")

echo "== scikit-learn-intelex beside the package, imported in either order"
# Both load the tbb wheel's libtbb.so.12: one oneTBB in the process, whichever comes first.
"$py" -m pip install --quiet --progress-bar off scikit-learn-intelex 2>&1 | grep -v "WARNING: Location" || true
for order in "sklearnex tessark" "tessark sklearnex"; do
    (cd "$env_dir" && "$py" - $order <<'PY'
import importlib
import sys

first, second = sys.argv[1:]
importlib.import_module(first)
importlib.import_module(second)
import numpy as np
import sklearnex.linear_model
import tessark.cluster
import tessark.linear_model
from sklearn.datasets import load_diabetes

X, y = load_diabetes(return_X_y=True)
ours = tessark.linear_model.LinearRegression().fit(X, y)
theirs = sklearnex.linear_model.LinearRegression().fit(X, y)
np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=1e-6, atol=1e-6)
tessark.cluster.KMeans(n_clusters=4, n_init=2, random_state=0).fit(X)  # oneTBB at work
tbb = {line.split()[-1] for line in open("/proc/self/maps") if "libtbb.so" in line}
assert len(tbb) == 1, tbb
print(f"   import {first}, then {second}: both fit, one oneTBB, {tbb.pop()}")
PY
    )
done
echo "== The wheel works without the system's libraries"
