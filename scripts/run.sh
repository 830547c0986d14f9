#!/usr/bin/env bash
# Builds the extension module and runs the main job with Debian's Python.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Every option is passed: scripts/test.sh shares build/ with other settings.
scripts/build.sh build -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF -DQEL_SANITIZE=OFF -DQEL_FUZZ=OFF
PYTHONPATH="$PWD/build/python" /usr/bin/python3 scripts/main_job.py "$@"
