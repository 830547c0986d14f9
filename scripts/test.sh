#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the C++
# unit tests, the stable-ABI check, the Python tests, the sanitizer build of
# the unit tests and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh

echo "== build"
scripts/build.sh build
echo "== unit tests"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300
echo "== stable ABI"
scripts/check-abi.sh build/python/_qel_radiz.abi3.so
echo "== python tests"
QEL_MODULE_DIR="$PWD/build/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python tests/fakes

echo "== sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600
for f in scripts/fuzz-*.sh; do
  [ -e "$f" ] || continue
  echo "== $f"
  bash "$f" 20
done
echo "== all tests passed"
