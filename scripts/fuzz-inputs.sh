#!/bin/bash
# Builds the libFuzzer target over the module's inputs (push frames and texts,
# endpoint and owner records, daemon replies, .qel.toml, the value parsers)
# in the sanitizer build (scripts/build-sanitized.sh: clang++-14,
# AddressSanitizer and UBSan), seeds one corpus per input from
# the test fixtures and fuzzes each input for a bounded time, a few at once.
#
# Usage: scripts/fuzz-inputs.sh [SECONDS]   (per input, default 10)
# QEL_FUZZ_BUILD_DIR chooses the build directory (default build-sanitized);
# QEL_FUZZ_SKIP_BUILD=1 uses the target already built there. A
# crash, a leak, undefined behaviour, an input slower than 10 s or memory past
# the limits fails the run; the failing input is kept under artifacts/.
set -euo pipefail

seconds="${1:-10}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_FUZZ_BUILD_DIR:-$root/build-sanitized}"
targets=(push-frame push-texts endpoint-record record-files daemon-reply config parsers)

if [ "${QEL_FUZZ_SKIP_BUILD:-}" != 1 ]; then
  QEL_BUILD_TARGETS=qel_input_fuzz QEL_BUILD_JOBS="${QEL_FUZZ_JOBS:-}" "$root/scripts/build-sanitized.sh" "$build"
fi
/usr/bin/python3 "$root/tests/fuzz/write_seeds.py" "$build/corpus"

# One fuzzer per input, at most half the cores at once; each keeps its log.
run_one() {
  local target="$1" build="$2" seconds="$3"
  mkdir -p "$build/artifacts/$target"
  if QEL_FUZZ_TARGET="$target" ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/qel_input_fuzz" \
      -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 \
      -artifact_prefix="$build/artifacts/$target/" -print_final_stats=1 "$build/corpus/$target" \
      >"$build/fuzz-$target.log" 2>&1; then
    runs=$(grep -m1 '^stat::number_of_executed_units' "$build/fuzz-$target.log" | awk '{print $2}')
    echo "$target: $runs runs, no failure"
  else
    tail -n 60 "$build/fuzz-$target.log"
    echo "$target: FAILED; artifacts in $build/artifacts/$target"
    return 1
  fi
}
export -f run_one
parallel=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds"
echo "fuzzing passed: ${#targets[@]} inputs, ${seconds}s each"
