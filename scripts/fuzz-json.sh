#!/bin/bash
# Builds the JSON reader's libFuzzer target with clang++-14 (AddressSanitizer
# and UBSan) in its own build directory and runs it for a bounded time.
#
# Usage: scripts/fuzz-json.sh [SECONDS]      (default 30)
# QEL_FUZZ_BUILD_DIR chooses the build directory (default build-fuzz-json).
# The public JSONTestSuite cases seed the corpus, which lives in the build
# directory. Exits non-zero when the target finds a failure.
set -euo pipefail

seconds="${1:-30}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_FUZZ_BUILD_DIR:-$root/build-fuzz-json}"
mkdir -p "$build/corpus" "$build/artifacts"

clang++-14 -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$root/tests/unit" \
  "$root"/src/json/*.cpp "$root/tests/fuzz/json_reader_fuzz.cpp" \
  -o "$build/json_reader_fuzz"

seeds="$root/../shared/testdata/JSONTestSuite/test_parsing"
if [ -d "$seeds" ]; then
  cp -n "$seeds"/*.json "$build/corpus/" 2>/dev/null || true
fi

# The fuzzer's progress goes to a log; only its summary is printed, and the
# tail of the log when it finds something.
log="$build/fuzz.log"
if "$build/json_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$build/corpus" >"$log" 2>&1; then
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  echo "fuzzing passed: no failure in ${seconds}s"
else
  rc=$?
  tail -n 60 "$log"
  echo "fuzzing FAILED (exit $rc); artifacts in $build/artifacts"
  exit "$rc"
fi
