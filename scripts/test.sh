#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, in two
# builds that go side by side:
#   optimised   gcc, -O2: the module and benchmarks; stable-ABI check, Python
#               tests (with the soak), main job, Python benchmark, other
#               interpreters
#   sanitized   clang, AddressSanitizer and UBSan, libFuzzer instrumentation
#               (scripts/build-sanitized.sh): the C++ unit tests, the Python
#               tests with the module of this build, and a short fuzzing run
#               of every input the module reads and of the JSON reader (10 s
#               each); the two test runs go side by side once it is built,
#               the fuzzing after them
# The unit tests are compiled once, in the sanitizer build. Each stage's
# output is shown when it ends; the run fails when any stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh

optimised() {
  # Every option is passed in each build: a folder configured before (scripts/run.sh
  # shares build/) must not keep a setting of its own.
  echo "== build: module, tools and benchmarks"
  QEL_BUILD_JOBS=$jobs scripts/build.sh build -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=ON -DQEL_SANITIZE=OFF \
    -DQEL_FUZZ=OFF
  echo "== stable ABI"
  scripts/check-abi.sh build/python/_qel_radiz.abi3.so
  echo "== python tests"
  QEL_MODULE_DIR="$PWD/build/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python tests/fakes
  echo "== main job"
  PYTHONPATH="$PWD/build/python" /usr/bin/python3 scripts/main_job.py
  echo "== python benchmark, short: only checks that it runs"
  /usr/bin/python3 bench/python_bench.py --module-dir build/python --short
  scripts/test-other-pythons.sh "$PWD/build/python"
}

sanitized_build() {
  echo "== build: unit tests, module and fuzz targets with AddressSanitizer and UBSan"
  QEL_BUILD_JOBS=$jobs scripts/build-sanitized.sh build-sanitized
}

unit_tests() {
  echo "== unit tests with AddressSanitizer and UBSan"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitized -j"$jobs" --output-on-failure --timeout 600
  # ctest names a skipped test; its reason is in the test's output.
  grep -h '^skipped: ' build-sanitized/Testing/Temporary/LastTest.log || true
}

# The module of the sanitizer build, loaded by Debian's interpreter with the
# ASan runtime preloaded (it must come first). Leak checks stay off here: the
# interpreter keeps its own allocations to the end by design. The soak runs
# once, against the optimised build.
sanitized_python_tests() {
  echo "== python tests with AddressSanitizer and UBSan"
  LD_PRELOAD="$(clang++-14 -print-file-name=libclang_rt.asan-x86_64.so)" ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QEL_MODULE_DIR="$PWD/build-sanitized/python" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider --ignore=tests/python/test_soak.py tests/python
}

fuzzing() {
  local status=0 inputs json
  echo "== fuzzing: scripts/fuzz-inputs.sh and scripts/fuzz-json.sh, side by side"
  QEL_FUZZ_BUILD_DIR="$PWD/build-sanitized" QEL_FUZZ_SKIP_BUILD=1 bash scripts/fuzz-inputs.sh 10 &
  inputs=$!
  QEL_FUZZ_BUILD_DIR="$PWD/build-sanitized" QEL_FUZZ_SKIP_BUILD=1 bash scripts/fuzz-json.sh 10 &
  json=$!
  wait "$inputs" || status=1
  wait "$json" || status=1
  return "$status"
}

# Stages run in the background, each with its own log; finish waits for one,
# shows its log and notes a failure.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A pids
failed=()
start() {
  ("$1") >"$logs/$1.log" 2>&1 &
  pids[$1]=$!
}
finish() {
  local status=0
  wait "${pids[$1]}" || status=$?
  cat "$logs/$1.log"
  if [ "$status" -ne 0 ]; then
    echo "== FAILED: $1 (exit $status)"
    failed+=("$1")
  fi
  return "$status"
}

start optimised
start sanitized_build
if finish sanitized_build; then
  start unit_tests
  start sanitized_python_tests
  finish unit_tests || true
  finish sanitized_python_tests || true
  # The fuzzers keep every core busy: they start once the timed tests of
  # this build have ended.
  start fuzzing
  finish fuzzing || true
fi
finish optimised || true
if [ "${#failed[@]}" -ne 0 ]; then
  echo "== FAILED stages: ${failed[*]}"
  exit 1
fi
echo "== all tests passed"
