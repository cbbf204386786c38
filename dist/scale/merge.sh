#!/bin/sh
# Merges the N shards of SHARDS (0 to N-1, as shard.sh names them) into
# MERGED: the output of one run over all the inputs. Fails, writing nothing,
# while a shard is missing.
#   merge.sh SHARDS N MERGED
set -eu
[ $# -eq 3 ] || { echo "usage: merge.sh SHARDS N MERGED" >&2; exit 2; }
shards=$1 n=$2 merged=$3
sonarex=${SONAREX:-sonarex}
k=0
while [ "$k" -lt "$n" ]; do
  f=$(printf '%s/%06d.jsonl' "$shards" "$k")
  [ -e "$f" ] || { echo "merge.sh: $f is missing: its shard has not run" >&2; exit 1; }
  k=$((k + 1))
done
k=0
while [ "$k" -lt "$n" ]; do
  printf '%s/%06d.jsonl\n' "$shards" "$k"
  k=$((k + 1))
done | "$sonarex" --merge --files-from - --save "$merged"
