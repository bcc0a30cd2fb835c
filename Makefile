# Set-up, build, tests, demo and benchmarks. Every target installs what is missing first
# and does nothing more when nothing changed.

PYTHON ?= python3
VENV ?= .venv
BUILD_DIR ?= build/main
PY := $(VENV)/bin/python
APT_PACKAGES := g++ make libopenblas-dev liblapacke-dev libtbb-dev libgtest-dev
SOURCES := $(shell find src tests/cpp -name '*.cpp' -o -name '*.hpp' 2>/dev/null) CMakeLists.txt pyproject.toml \
  $(shell find python -name '*.py' -o -name '*.pyi' -o -name py.typed 2>/dev/null)
SAN_DIR := build/sanitize
PORTABLE_DIR := build/portable

.PHONY: all demo test build bench system-packages venv test-native test-python test-sanitize \
        test-portable test-dask fuzz clean

all: build

demo: build
	$(PY) examples/quickstart.py

test: build test-native test-python

build: system-packages $(VENV)/.stamp-build

# The bench alone needs the peers' extras (bench/requirements.txt); `make test` does not.
# BENCH picks sections, e.g. `make bench BENCH=peers`.
bench: build $(VENV)/.stamp-bench-deps
	$(PY) bench/run.py $(BENCH)

$(VENV)/.stamp-bench-deps: bench/requirements.txt $(VENV)/.stamp-deps
	$(PY) -m pip install --quiet -r bench/requirements.txt
	@touch $@

system-packages:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(APT_PACKAGES); \
	  else \
	    echo "Missing system packages. Install them with:"; \
	    echo "  sudo apt-get install -y $(APT_PACKAGES)"; \
	    exit 1; \
	  fi; \
	fi

$(VENV)/.stamp-deps: requirements-dev.txt
	@test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet -r requirements-dev.txt
	@touch $@

venv: $(VENV)/.stamp-deps

# The package is installed into the venv with pip; the build folder is kept so that a
# rebuild only compiles what changed. Only the module is built here; the native tests are
# built in the same folder when they run. The compiler's step counter and any warning are
# shown while pip's own chatter is left out; the whole log stays in $(BUILD_DIR).log.
PIP_CHATTER := ^ *(Using pip|Looking in|Processing|Preparing metadata|Running command|Building wheel|Created wheel|Stored in|Installing collected|Attempting|Found existing|Uninstalling|Removing file|Successfully|WARNING: Location)
$(VENV)/.stamp-build: $(VENV)/.stamp-deps $(SOURCES) $(wildcard src/*/*.cpp src/*/*.hpp)
	@mkdir -p $(dir $(BUILD_DIR))
	@echo "Building c_tessark_core and tessark._package_module in $(BUILD_DIR)"
	@{ $(PY) -m pip install --verbose --no-build-isolation --no-deps \
	    --config-settings=build-dir=$(BUILD_DIR) \
	    --config-settings="build.targets=c_tessark_core;package_module" \
	    --config-settings=cmake.define.TESSARK_BUILD_TESTS=ON . 2>&1; \
	    echo $$? > $(BUILD_DIR).status; } | tee $(BUILD_DIR).log | grep --line-buffered -Ev '$(PIP_CHATTER)' || true
	@test "$$(cat $(BUILD_DIR).status)" = 0 || { echo "Build failed: see $(BUILD_DIR).log"; exit 1; }
	@touch $@

test-native: build
	$(VENV)/bin/cmake --build $(BUILD_DIR) --target tessark_tests
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-python: build
	$(PY) -m pytest tests/python -q

# The tessark.dask tests alone (they start and stop a two-process LocalCluster).
test-dask: build
	$(PY) -m pytest tests/python/test_tessark_dask.py -q

# The long property-based search over every class (FUZZ_EXAMPLES examples per class);
# `make test` runs a short, derandomised one.
FUZZ_EXAMPLES ?= 2000
fuzz: build
	HYPOTHESIS_PROFILE=long FUZZ_EXAMPLES=$(FUZZ_EXAMPLES) \
	  $(PY) -m pytest tests/python/test_fuzz.py -q -p no:cacheprovider --hypothesis-show-statistics
# A second build of the modules and the native tests in $(1) with the CMake options $(2),
# then both test suites against it. The package's Python files are copied beside the
# build's tessark._package_module, so that the interpreter loads both modules from $(1), which is
# checked first; $(3) goes in front of the Python run (sanitizer runtimes, for one). The
# Dask tests start worker processes of their own and stay with the main build.
define test_against_build
	$(VENV)/bin/cmake -S . -B $(1) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	  -DTESSARK_BUILD_TESTS=ON $(2) \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(VENV)/bin/cmake --build $(1)
	cp -r python/tessark/. $(1)/tessark/
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(1) --output-on-failure
	$(3) ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(abspath $(1)) \
	  sh -c '$(PY) -c "import c_tessark_core as m, tessark._package_module as p; \
	                   assert m.__file__.startswith(\"$(abspath $(1))\"), m.__file__; \
	                   assert p.__file__.startswith(\"$(abspath $(1))\"), p.__file__" && \
	         $(PY) -m pytest tests/python -q -p no:cacheprovider --ignore=tests/python/test_tessark_dask.py'
endef

# The module and the native tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# The interpreter itself is not instrumented, so the runtime is preloaded.
test-sanitize: system-packages $(VENV)/.stamp-deps
	$(call test_against_build,$(SAN_DIR),-DTESSARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug,\
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)")

# The same tests against a build without any processor-specific code path: the scalar
# code must give the results the tests expect of every build.
test-portable: system-packages $(VENV)/.stamp-deps
	$(call test_against_build,$(PORTABLE_DIR),-DTESSARK_PORTABLE=ON -DCMAKE_BUILD_TYPE=Release,)

clean:
	rm -rf build $(VENV)/.stamp-build
