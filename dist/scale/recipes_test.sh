#!/usr/bin/env bash
# Runs the recipes of docs/scale.md as a user would and compares what they
# give with one run over the same inputs:
#   recipes_test.sh parallel SONAREX DEMO   the GNU parallel recipes, local jobs
#   recipes_test.sh slurm SONAREX DEMO      the Slurm array and merge jobs on a
#                                           one-node cluster of this machine
# SONAREX is the program, DEMO the program that writes the demo game file.
# Exits 77 (skipped) with the reason when the engine cannot be had here.
set -uo pipefail
engine=${1:?parallel or slurm}
sonarex=$(realpath "${2:?sonarex}")
demo=$(realpath "${3:?sonarex_demo}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sonarex-recipes.XXXXXX")
cluster=""
cleanup() {
  [ -n "$cluster" ] && bash "$root/scripts/slurm-local.sh" stop "$cluster"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}
export SONAREX=$sonarex

# The inputs: a game file with seven modules, copies of it (every module a
# duplicate of the first file's), a larger image of several files one after
# another, a lone gzip file (an archive member), a name that cannot be read.
cd "$work" || exit 1
mkdir -p data
"$demo" gen >/dev/null || fail "the demo file could not be made"
cp gen/GAME.DAT data/a.dat
head -c 2000000 gen/GAME.DAT >data/b.dat
cat gen/GAME.DAT data/b.dat gen/GAME.DAT >data/image.bin
gzip -c gen/GAME.DAT >data/c.dat.gz
for f in a.dat b.dat missing.dat c.dat.gz image.bin; do echo "data/$f"; done >files.list
tr '\n' '\0' <files.list >files0.list

"$sonarex" --list --json --files-from files.list >whole.jsonl 2>whole.err
whole_status=$?
"$sonarex" --list --json data/image.bin >image.jsonl 2>image.err || fail "the image run failed"
mkdir -p whole.rips
"$sonarex" --extract -o whole.rips data/image.bin >/dev/null 2>&1 || fail "the extraction failed"

same() {  # same WANT GOT WHAT
  cmp -s "$1" "$2" || { diff "$1" "$2" | head -20 >&2; fail "$3 differs from one run"; }
}
# The files of two folders, by name and content.
same_files() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/want.sha"
  (cd "$2" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/got.sha"
  same "$work/want.sha" "$work/got.sha" "$3"
}

case $engine in
  parallel)
    command -v parallel >/dev/null || skip "GNU parallel is not installed (Debian package parallel)"
    parallel --will-cite --version >/dev/null 2>&1 || skip "parallel is not GNU parallel"
    # Over a list of files: 2 names a job, 3 jobs at a time, shards by job number.
    mkdir -p shards
    parallel --will-cite -0 -a files0.list -N 2 -j 3 -k --joblog jobs.log --resume \
      "$sonarex" --list --json --save 'shards/{#}.jsonl' --skip-done {} 2>/dev/null
    jobs=$(ls shards | wc -l)
    [ "$jobs" -eq 3 ] || fail "the file list made $jobs shards, not 3"
    seq -f 'shards/%g.jsonl' "$jobs" | "$sonarex" --merge --files-from - >merged.jsonl 2>merged.err
    merged_status=$?
    same whole.jsonl merged.jsonl "the merged list of files"
    same whole.err merged.err "the merged standard error"
    [ "$merged_status" = "$whole_status" ] || fail "the merge exits $merged_status, one run $whole_status"
    # A restarted run does nothing more; a shard removed is run again alone.
    rm shards/2.jsonl
    parallel --will-cite -0 -a files0.list -N 2 -j 3 -k --joblog jobs.log --resume \
      "$sonarex" --list --json --save 'shards/{#}.jsonl' --skip-done {} 2>/dev/null
    [ ! -e shards/2.jsonl ] || fail "--resume ran a job again that its log has as done"
    parallel --will-cite -0 -a files0.list -N 2 -j 3 -k \
      "$sonarex" --list --json --save 'shards/{#}.jsonl' --skip-done {} 2>/dev/null
    [ -e shards/2.jsonl ] || fail "the removed shard was not run again"
    seq -f 'shards/%g.jsonl' "$jobs" | "$sonarex" --merge --files-from - >merged.jsonl 2>/dev/null
    same whole.jsonl merged.jsonl "the list merged after a restart"

    # Ranges of one image: 8 ranges, 4 jobs at a time, in order with -k to one stream.
    bash "$here/ranges.sh" data/image.bin 8 >ranges.txt
    parallel --will-cite -a ranges.txt -j 4 -k \
      "$sonarex" --list --json --range {} data/image.bin >image.shards 2>/dev/null ||
      fail "a range run failed"
    "$sonarex" --merge image.shards >image.merged 2>image.merged.err || fail "the merge failed"
    same image.jsonl image.merged "the merged ranges"
    same image.err image.merged.err "the merged ranges' standard error"
    # The planned extraction, each range on its own, into one folder.
    mkdir -p rips
    parallel --will-cite -a ranges.txt -j 4 \
      "$sonarex" --extract --plan image.merged --range {} -o rips data/image.bin >/dev/null 2>&1 ||
      fail "a planned extraction failed"
    same_files whole.rips rips "the planned extraction"
    ;;
  slurm)
    cluster=$work/cluster
    env_line=$(bash "$root/scripts/slurm-local.sh" start "$cluster")
    status=$?
    if [ $status -eq 77 ]; then
      cluster=""
      skip "no Slurm cluster here (see above)"
    fi
    [ $status -eq 0 ] || fail "slurm-local.sh start exited $status"
    eval "$env_line"
    export PATH="$PATH:/usr/sbin"
    # Over the list of files, 3 tasks, then the merge once they completed.
    job=$(sbatch --parsable --array=0-2 --export=ALL,DIST="$here" \
      "$here/sonarex-array.sbatch" files files.list shards) || fail "sbatch refused the array"
    # The merge job exits as one run over the inputs does (1: a file failed).
    timeout 120 sbatch --wait --parsable --dependency=afterany:"$job" --export=ALL,DIST="$here" \
      "$here/sonarex-merge.sbatch" shards 3 merged.jsonl >/dev/null
    merged_status=$?
    [ "$merged_status" = "$whole_status" ] ||
      fail "the merge job exited $merged_status, one run $whole_status ($(cat sonarex-*.log | head -20))"
    same whole.jsonl merged.jsonl "the Slurm merge of the file list"
    # Ranges of the image, 8 tasks.
    job=$(sbatch --parsable --array=0-7 --export=ALL,DIST="$here" \
      "$here/sonarex-array.sbatch" ranges data/image.bin image.shards) || fail "sbatch refused the array"
    timeout 120 sbatch --wait --parsable --dependency=afterany:"$job" --export=ALL,DIST="$here" \
      "$here/sonarex-merge.sbatch" image.shards 8 image.merged >/dev/null ||
      fail "the merge job of the ranges failed"
    same image.jsonl image.merged "the Slurm merge of the ranges"
    ;;
  *)
    fail "parallel or slurm, not $engine"
    ;;
esac
echo "PASSED: the $engine recipes give what one run gives"
