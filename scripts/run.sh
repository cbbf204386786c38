#!/usr/bin/env bash
# Builds sonarex and starts it in the demo folder, which holds a generated
# game-data file with modules hidden inside (made on first use). Works from any
# current directory. Extracted modules land in the demo folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
demo=$root/demo
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target sonarex sonarex_demo
"$build/bin/sonarex_demo" "$demo"
cd "$demo"
exec "$build/bin/sonarex"
