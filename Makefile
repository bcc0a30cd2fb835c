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

.PHONY: all demo test build bench system-packages venv test-native test-python test-sanitize clean

all: build

demo: build
	$(PY) examples/quickstart.py

test: build test-native test-python

build: system-packages $(VENV)/.stamp-build

bench: build
	$(PY) bench/run.py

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
# rebuild only compiles what changed. The native tests are built in the same folder.
$(VENV)/.stamp-build: $(VENV)/.stamp-deps $(SOURCES) $(wildcard src/*/*.cpp src/*/*.hpp)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps \
	  --config-settings=build-dir=$(BUILD_DIR) \
	  --config-settings=cmake.define.TESSARK_BUILD_TESTS=ON .
	@touch $@

test-native: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-python: build
	$(PY) -m pytest tests/python -q

# The module and the native tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# The interpreter itself is not instrumented, so the runtime is preloaded.
test-sanitize: system-packages $(VENV)/.stamp-deps
	$(VENV)/bin/cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	  -DTESSARK_SANITIZE=ON -DTESSARK_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(VENV)/bin/cmake --build $(SAN_DIR)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(SAN_DIR) --output-on-failure
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(abspath $(SAN_DIR)) \
	  sh -c '$(PY) -c "import c_tessark_core as m; assert m.__file__.startswith(\"$(abspath $(SAN_DIR))\"), m.__file__" && \
	         $(PY) -m pytest tests/python -q -p no:cacheprovider --ignore=tests/python/test_tessark_dask.py' 

clean:
	rm -rf build $(VENV)/.stamp-build
