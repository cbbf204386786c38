#!/usr/bin/env bash
# Builds the programs and starts the main one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
exec build/bin/patsweep "$@"
