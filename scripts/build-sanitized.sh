#!/usr/bin/env bash
# Configures and builds the sanitizer build into build-sanitized/ (or the
# folder given as $1): clang++-14, AddressSanitizer and UBSan, -O1 -g1, every
# library also instrumented for libFuzzer. One set of objects serves the unit
# tests, the module loaded by Python with the ASan runtime preloaded, and the
# fuzz targets. Further arguments go to cmake; QEL_BUILD_TARGETS and
# QEL_BUILD_JOBS as for scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-sanitized}"
shift || true
exec scripts/build.sh "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DQEL_FUZZ=ON -DQEL_SANITIZE=OFF -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=OFF "$@"
