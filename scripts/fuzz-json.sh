#!/bin/bash
# Builds the JSON reader's libFuzzer target (scripts/build-sanitized.sh:
# clang++-14, AddressSanitizer and UBSan) and runs it for a bounded time.
#
# Usage: scripts/fuzz-json.sh [SECONDS]      (default 30)
# QEL_FUZZ_BUILD_DIR chooses the build directory (default build-sanitized);
# QEL_FUZZ_SKIP_BUILD=1 uses the target already built there. The
# JSONTestSuite parsing cases seed the corpus (QEL_JSON_TEST_SUITE_DIR, default
# the copy beside this repository); without them the run says so and fuzzes
# from the corpus kept in the build directory, unless
# QEL_REQUIRE_JSON_TEST_SUITE=1 (CI), which makes it fail. Exits non-zero when
# the target finds a failure.
set -euo pipefail

seconds="${1:-30}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_FUZZ_BUILD_DIR:-$root/build-sanitized}"
if [ "${QEL_FUZZ_SKIP_BUILD:-}" != 1 ]; then
  QEL_BUILD_TARGETS=qel_json_reader_fuzz QEL_BUILD_JOBS="${QEL_FUZZ_JOBS:-}" "$root/scripts/build-sanitized.sh" "$build"
fi
corpus="$build/corpus/json"
artifacts="$build/artifacts/json"
mkdir -p "$corpus" "$artifacts"

seeds="${QEL_JSON_TEST_SUITE_DIR:-$root/../shared/testdata/JSONTestSuite}/test_parsing"
if [ -d "$seeds" ]; then
  cp -n "$seeds"/*.json "$corpus/" 2>/dev/null || true
  echo "json: seeded from $seeds"
elif [ "${QEL_REQUIRE_JSON_TEST_SUITE:-}" = 1 ]; then
  echo "json: FAILED: no JSONTestSuite cases at $seeds, and QEL_REQUIRE_JSON_TEST_SUITE=1 requires them"
  exit 1
else
  echo "json: seeds skipped: no JSONTestSuite cases at $seeds (set QEL_JSON_TEST_SUITE_DIR);" \
    "fuzzing from the $(find "$corpus" -type f | wc -l) inputs kept in $corpus"
fi

# The fuzzer's progress goes to a log; only its summary is printed, and the
# tail of the log when it finds something.
log="$build/fuzz-json.log"
if "$build/tests/fuzz/qel_json_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
  runs=$(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "json: $runs runs, no failure"
  echo "fuzzing passed: no failure in ${seconds}s"
else
  rc=$?
  tail -n 60 "$log"
  echo "json: FAILED (exit $rc); artifacts in $artifacts"
  exit "$rc"
fi
