#!/bin/sh
# Runs shard K (0-based) of N: sonarex --list --json over the K-th of N
# parts of a list of inputs, or over the K-th of N ranges of one file, saved
# as SHARDS/K.jsonl (six digits, so that the names sort in order). A shard
# whose file is there already is done and skipped, so a restarted batch only
# runs the rest. Further arguments go to sonarex (--all, --info, ...).
#   shard.sh files  LIST  SHARDS K N [SONAREX OPTIONS...]   (one name a line)
#   shard.sh files0 LIST  SHARDS K N [...]                  (names end in NUL)
#   shard.sh ranges IMAGE SHARDS K N [...]
# SONAREX names the program (default: sonarex on the PATH).
set -eu
[ $# -ge 5 ] || { echo "usage: shard.sh files|files0|ranges INPUT SHARDS K N [OPTIONS...]" >&2; exit 2; }
mode=$1 input=$2 shards=$3 k=$4 n=$5
shift 5
sonarex=${SONAREX:-sonarex}
mkdir -p "$shards"
out=$(printf '%s/%06d.jsonl' "$shards" "$k")
[ -e "$out" ] && exit 0
case $mode in
  files)
    split -n "l/$((k + 1))/$n" "$input" |
      "$sonarex" --list --json --files-from - --save "$out" --skip-done "$@"
    ;;
  files0)
    split -t '\0' -n "l/$((k + 1))/$n" "$input" |
      "$sonarex" --list --json --files-from - -0 --save "$out" --skip-done "$@"
    ;;
  ranges)
    range=$(sh "$(dirname "$0")/ranges.sh" "$input" "$n" | sed -n "$((k + 1))p")
    "$sonarex" --list --json --range "$range" --save "$out" --skip-done "$@" -- "$input"
    ;;
  *)
    echo "shard.sh: files, files0 or ranges, not '$mode'" >&2
    exit 2
    ;;
esac
