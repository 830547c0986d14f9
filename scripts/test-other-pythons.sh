#!/usr/bin/env bash
# Runs the Python suite and the main job with every other CPython >= 3.11 that
# pyenv provides, loading the one module built for Debian's 3.11: the stable ABI
# promises that this single build serves them all, so it is never rebuilt here.
# Debian's pytest is pure Python and is borrowed through PYTHONPATH; the ast
# deprecations its assertion rewriter meets on newer interpreters are its own.
# Usage: scripts/test-other-pythons.sh [MODULE_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
module_dir="${1:-$PWD/build/python}"

pyenv_bin=$(command -v pyenv || true)
if [ -z "$pyenv_bin" ] && [ -x "${PYENV_ROOT:-$HOME/.pyenv}/bin/pyenv" ]; then
  pyenv_bin="${PYENV_ROOT:-$HOME/.pyenv}/bin/pyenv"
fi
if [ -z "$pyenv_bin" ]; then
  echo "skipped: CPython 3.12, 3.13 (no pyenv on this machine)"
  exit 0
fi
debian_site=$(/usr/bin/python3 -c 'import os, pytest; print(os.path.dirname(os.path.dirname(pytest.__file__)))')

# The interpreters run side by side, each with its own temporary folder; their
# output is shown one after the other once all have ended.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
seen=()
runs=()
pids=()
for version in $("$pyenv_bin" versions --bare 2>/dev/null); do
  if ! [[ "$version" =~ ^3\.([0-9]+)\.[0-9]+(t?)$ ]]; then
    continue  # not a plain CPython release (other implementations, environments, "system")
  fi
  minor=${BASH_REMATCH[1]}
  [ "$minor" -ge 11 ] || continue
  if [ -n "${BASH_REMATCH[2]}" ]; then
    echo "skipped: CPython $version (free-threaded builds do not load stable-ABI modules)"
    continue
  fi
  python="$("$pyenv_bin" prefix "$version" 2>/dev/null)/bin/python" || true
  if ! [ -x "$python" ]; then
    echo "skipped: CPython $version (listed by pyenv, but its interpreter is missing)"
    continue
  fi
  if [ "$("$python" -c 'import sysconfig; print(bool(sysconfig.get_config_var("Py_GIL_DISABLED")))')" = True ]; then
    echo "skipped: CPython $version (free-threaded builds do not load stable-ABI modules)"
    continue
  fi
  seen+=("3.$minor")
  runs+=("$version")
  # The fault table, the push flood and the soak exercise the C++ transport and
  # receiver, which are the same under every interpreter: they run once, under
  # Debian's (scripts/test.sh), as do the fake daemon's own tests.
  (
    echo "== python tests with CPython $version"
    PYTHONPATH="$debian_site" QEL_MODULE_DIR="$module_dir" \
      "$python" -m pytest -q -p no:cacheprovider -W "ignore::DeprecationWarning:_pytest.assertion.rewrite" \
        --basetemp="$logs/tmp-$version" --ignore=tests/python/test_faults.py \
        --ignore=tests/python/test_push_flood.py --ignore=tests/python/test_soak.py tests/python
    echo "== main job with CPython $version"
    PYTHONPATH="$module_dir" "$python" scripts/main_job.py
  ) >"$logs/$version.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!runs[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  cat "$logs/${runs[$i]}.log"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: CPython ${runs[$i]} (exit $status)"
    failed=1
  fi
done
for wanted in 3.12 3.13; do
  [[ " ${seen[*]-} " == *" $wanted "* ]] || echo "skipped: CPython $wanted (pyenv does not provide it)"
done
exit "$failed"
