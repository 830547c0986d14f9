#!/usr/bin/env bash
# Checks that the module imports only stable-ABI symbols of the interpreter:
# every undefined Py*/_Py* symbol must stand in tests/abi3-allowlist.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
module="${1:-build/python/_qel_radiz.abi3.so}"
allow=tests/abi3-allowlist.txt
bad=$(nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//' | grep -E '^_?Py' | sort -u |
  comm -23 - <(grep -v '^#' "$allow" | sed '/^$/d' | sort -u) || true)
if [ -n "$bad" ]; then
  echo "symbols outside the stable-ABI allow-list:"; echo "$bad"; exit 1
fi
echo "stable ABI check passed: $(nm -D --undefined-only "$module" | grep -cE ' _?Py') interpreter symbols, all allowed"
