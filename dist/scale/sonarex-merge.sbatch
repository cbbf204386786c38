#!/bin/sh
# The Slurm job that merges the shards of sonarex-array.sbatch into one
# run's output; submit it with --dependency=afterany:ARRAYJOB.
#   sbatch --dependency=afterany:$job sonarex-merge.sbatch SHARDS N MERGED
#SBATCH --job-name=sonarex-merge
#SBATCH --ntasks=1
#SBATCH --output=sonarex-merge-%j.log
set -eu
# Slurm runs a copy of this script from its spool folder: shard.sh is found
# beside the script as submitted (DIST, or the folder it was submitted from).
dist=${DIST:-${SLURM_SUBMIT_DIR:-.}}
[ -e "$dist/shard.sh" ] || dist=$(dirname "$0")
[ -e "$dist/shard.sh" ] || { echo "no shard.sh in $dist: give DIST=FOLDER (sbatch --export=ALL,DIST=...)" >&2; exit 2; }
exec sh "$dist/merge.sh" "$@"
