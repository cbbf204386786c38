#!/bin/sh
# Prints the --range of each of N shards of FILE, one a line, in order:
# N ranges of equal size (the last to the end of the file) that cover it.
#   ranges.sh FILE N
set -eu
[ $# -eq 2 ] || { echo "usage: ranges.sh FILE N" >&2; exit 2; }
size=$(stat -L -c %s "$1")
n=$2
[ "$n" -ge 1 ] || { echo "ranges.sh: N must be 1 or more" >&2; exit 2; }
part=$(( (size + n - 1) / n ))
[ "$part" -ge 1 ] || part=1
k=0
while [ "$k" -lt "$n" ]; do
  if [ "$k" -eq $((n - 1)) ]; then
    echo "$((k * part)):"
  else
    echo "$((k * part)):$part"
  fi
  k=$((k + 1))
done
