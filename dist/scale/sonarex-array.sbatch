#!/bin/sh
# A Slurm array job: each task runs one shard of a sonarex run (see shard.sh),
# the task's shard chosen by SLURM_ARRAY_TASK_ID, of as many shards as the
# array has tasks. Submit it, then the merge once every task has completed:
#
#   job=$(sbatch --parsable --array=0-63 sonarex-array.sbatch ranges disk.img shards)
#   sbatch --dependency=afterany:$job sonarex-merge.sbatch shards 64 merged.jsonl
#
# (files LIST or files0 LIST in place of ranges IMAGE for a list of inputs;
# options after SHARDS go to sonarex). A task that is run again (a requeued or
# restarted array) skips a shard that completed. DIST names the folder of
# shard.sh when the job is not submitted from it, SONAREX the program.
#SBATCH --job-name=sonarex-map
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=sonarex-map-%A_%a.log
set -eu
[ $# -ge 3 ] || { echo "usage: sbatch --array=0-N sonarex-array.sbatch files|files0|ranges INPUT SHARDS [OPTIONS...]" >&2; exit 2; }
mode=$1 input=$2 shards=$3
shift 3
: "${SLURM_ARRAY_TASK_ID:?submit this as an array job (sbatch --array=...)}"
n=${SLURM_ARRAY_TASK_COUNT:?submit this as an array job (sbatch --array=...)}
k=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
# Slurm runs a copy of this script from its spool folder: shard.sh is found
# beside the script as submitted (DIST, or the folder it was submitted from).
dist=${DIST:-${SLURM_SUBMIT_DIR:-.}}
[ -e "$dist/shard.sh" ] || dist=$(dirname "$0")
[ -e "$dist/shard.sh" ] || { echo "no shard.sh in $dist: give DIST=FOLDER (sbatch --export=ALL,DIST=...)" >&2; exit 2; }
exec sh "$dist/shard.sh" "$mode" "$input" "$shards" "$k" "$n" "$@"
