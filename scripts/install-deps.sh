#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with. Does
# nothing when they are all present already.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  python3 python3-dev python3-pytest
  libcurl4-openssl-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev libsimdjson-dev
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
