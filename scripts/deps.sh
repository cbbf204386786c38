#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are
# missing and we may install them. Tests whose tools stay missing skip themselves.
set -u
pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev
      tmux clang libclang-rt-14-dev libopenmpt-dev openmpt123 libxmp-dev parallel
      nlohmann-json3-dev man-db pkg-config dpkg-dev libarchive-dev libarchive-tools
      zlib1g-dev lintian libxmp-dev libancient-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null 2>&1 ||
    { apt-get update -qq </dev/null >/dev/null 2>&1 &&
      apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null 2>&1; } ||
    echo "Could not install: ${missing[*]} (tests that need them are skipped)"
else
  echo "Missing packages: ${missing[*]} (not root: tests that need them are skipped)"
fi
exit 0
