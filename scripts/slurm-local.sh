#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the tests of the Slurm
# recipes: munged, slurmctld and slurmd from Debian's packages, each with its
# files in one private folder, on loopback ports of their own.
#
#   slurm-local.sh start DIR   starts it (DIR: an empty folder); prints the
#                              lines to source (SLURM_CONF=...) on success
#   slurm-local.sh stop DIR    stops the daemons it started in DIR
#
# start installs the packages when they are missing and it runs as root. It
# exits 77 with the reason on standard error when the cluster cannot be had
# here (not root, no packages, a daemon that does not come up in time), so a
# test can report itself skipped. Every wait is bounded.
set -u

die_skip() {
  echo "slurm-local: $*" >&2
  exit 77
}

stop() {
  local dir=$1
  for name in slurmd slurmctld munged; do
    local pidfile="$dir/$name.pid"
    [ -s "$pidfile" ] || continue
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A TCP port on loopback that nothing listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

start() {
  local dir=$1
  mkdir -p "$dir" || die_skip "cannot make $dir"
  dir=$(cd "$dir" && pwd)
  [ "$(id -u)" = 0 ] || die_skip "not root: slurmd must run as root"
  local pkgs=(munge slurmctld slurmd slurm-client)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    command -v apt-get >/dev/null || die_skip "no apt-get to install ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    timeout 600 apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null \
      >"$dir/apt.log" 2>&1 ||
      { timeout 300 apt-get update -qq </dev/null >>"$dir/apt.log" 2>&1 &&
        timeout 600 apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null \
          >>"$dir/apt.log" 2>&1; } ||
      die_skip "could not install ${missing[*]} (see $dir/apt.log)"
  fi
  for tool in munged slurmctld slurmd sinfo sbatch; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || die_skip "no $tool"
  done
  export PATH="$PATH:/usr/sbin"
  chmod 700 "$dir"
  mkdir -p "$dir/state" "$dir/spool" "$dir/log"

  # munge: a key of its own, made here for this cluster alone.
  (umask 077 && head -c 1024 /dev/urandom >"$dir/munge.key")
  munged --socket="$dir/munge.socket" --key-file="$dir/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge.seed" --force </dev/null >>"$dir/log/munged.out" 2>&1 ||
    die_skip "munged did not start (see $dir/log/munged.log)"
  wait_for 50 test -S "$dir/munge.socket" || { stop "$dir"; die_skip "munged has no socket"; }

  local host cpus memory ctld_port d_port
  host=$(hostname -s)
  cpus=$(nproc)
  memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
  ctld_port=$(free_port) || die_skip "no free port"
  d_port=$(free_port) || die_skip "no free port"
  cat >"$dir/slurm.conf" <<EOF
ClusterName=sonarex-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=300
KillWait=5
Waittime=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=60 State=UP
EOF
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -i -f "$dir/slurm.conf" </dev/null >>"$dir/log/slurmctld.out" 2>&1 ||
    { stop "$dir"; die_skip "slurmctld did not start (see $dir/log/slurmctld.log)"; }
  wait_for 150 scontrol ping || { stop "$dir"; die_skip "slurmctld does not answer"; }
  slurmd -f "$dir/slurm.conf" </dev/null >>"$dir/log/slurmd.out" 2>&1 ||
    { stop "$dir"; die_skip "slurmd did not start (see $dir/log/slurmd.log)"; }
  idle() { sinfo -h -o %T | grep -qx 'idle'; }
  wait_for 300 idle || { stop "$dir"; die_skip "the node did not come up (see $dir/log)"; }
  echo "export SLURM_CONF=$dir/slurm.conf"
}

case "${1:-}" in
  start) start "${2:?folder}" ;;
  stop) stop "${2:?folder}" ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
