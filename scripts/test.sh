#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the module
# and benchmarks in an optimised build (stable-ABI check, Python tests), the
# C++ unit tests and the Python tests in an AddressSanitizer/UBSan build, and a
# short fuzzing run of every input the module reads (about 10 s each).
# The unit tests are compiled once, in the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh

# Every option is passed in each build: a folder configured before (scripts/run.sh
# shares build/) must not keep a setting of its own.
echo "== build: module, tools and benchmarks"
scripts/build.sh build -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=ON -DQEL_SANITIZE=OFF -DQEL_FUZZ=OFF
echo "== stable ABI"
scripts/check-abi.sh build/python/_qel_radiz.abi3.so
echo "== python tests"
QEL_MODULE_DIR="$PWD/build/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python tests/fakes
echo "== main job"
PYTHONPATH="$PWD/build/python" /usr/bin/python3 scripts/main_job.py
echo "== python benchmark, short: only checks that it runs"
/usr/bin/python3 bench/python_bench.py --module-dir build/python --short
scripts/test-other-pythons.sh "$PWD/build/python"

echo "== build: unit tests with AddressSanitizer and UBSan"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DQEL_SANITIZE=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=OFF -DQEL_FUZZ=OFF
echo "== unit tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600
# The module of the sanitizer build, loaded by Debian's interpreter with the
# ASan runtime preloaded (it must come first). Leak checks stay off here: the
# interpreter keeps its own allocations to the end by design. The soak runs
# once, against the optimised build above.
echo "== python tests with AddressSanitizer and UBSan"
LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QEL_MODULE_DIR="$PWD/build-asan/python" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider --ignore=tests/python/test_soak.py tests/python
for f in scripts/fuzz-*.sh; do
  [ -e "$f" ] || continue
  echo "== $f"
  bash "$f" 10
done
echo "== all tests passed"
