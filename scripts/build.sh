#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1). The optimised
# build keeps line tables only (-g1): enough for backtraces and profiles, at
# half the compile time and object size of full debug information.
# QEL_BUILD_TARGETS names the targets to build (default all); QEL_BUILD_JOBS
# caps the parallel jobs (default ninja's).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DQEL_WERROR=ON "$@" >/dev/null
ninja -C "$dir" ${QEL_BUILD_JOBS:+-j"$QEL_BUILD_JOBS"} ${QEL_BUILD_TARGETS:-}
