#!/usr/bin/env bash
# A private single-node Slurm cluster, for the tests of the Slurm scheduler.
#
#   scripts/slurm-test-cluster.sh start DIR   start munged, slurmctld and slurmd, all in DIR
#   scripts/slurm-test-cluster.sh stop DIR    cancel its jobs, stop its daemons, remove DIR
#
# Everything the cluster keeps lives in DIR: its munge key, socket and log, slurm.conf, the
# controller's state and the node's spool (the sockets' folders in /tmp when DIR's path is too
# long for a socket's name). It touches neither /etc/slurm nor /etc/munge nor any
# system daemon, takes free ports and runs as the current user, so several can run side by side
# on one machine (one per build folder). Point the Slurm commands at it with
#   SLURM_CONF=DIR/slurm.conf sinfo
# start waits until the node is idle and fails, with the daemons' logs, when it is not within a
# minute; a start over a DIR whose cluster still runs stops that one first.
set -euo pipefail

usage() {
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
conf=$dir/slurm.conf
export SLURM_CONF=$conf

# slurm.conf takes paths as words.
case "$dir" in
  *[[:space:]#]*)
    echo "slurm-test-cluster: the folder's path holds a space or a '#', which slurm.conf cannot take: $dir" >&2
    exit 1
    ;;
esac
# A Unix socket's path holds at most 107 bytes, and slurmd puts its steps' sockets in its spool:
# under a long DIR, munge's socket and slurmd's spool go to a short folder of /tmp named after
# DIR (removed by stop).
sockets=$dir
if [ $((${#dir} + 40)) -gt 107 ]; then
  sockets=/tmp/veltra-slurm-$(printf '%s' "$dir" | cksum | cut -d' ' -f1)
fi

log() { echo "slurm-test-cluster: $*" >&2; }

need() {
  local missing=()
  for c in "$@"; do command -v "$c" >/dev/null 2>&1 || missing+=("$c"); done
  if [ ${#missing[@]} -gt 0 ]; then
    log "not installed: ${missing[*]} (Debian packages slurm-wlm and munge; scripts/quickstart.sh test installs them)"
    exit 1
  fi
}

pid_of() {
  local f=$1
  [ -s "$f" ] || return 1
  local p
  p=$(tr -dc 0-9 <"$f")
  [ -n "$p" ] && kill -0 "$p" 2>/dev/null && echo "$p"
}

# Waits up to $2 tenths of a second for process $1 to end.
wait_gone() {
  local p=$1 n=$2
  while [ "$n" -gt 0 ] && kill -0 "$p" 2>/dev/null; do
    sleep 0.1
    n=$((n - 1))
  done
  ! kill -0 "$p" 2>/dev/null
}

stop_pid() {
  local p
  p=$(pid_of "$1") || return 0
  kill -TERM "$p" 2>/dev/null || true
  wait_gone "$p" 100 || { kill -KILL "$p" 2>/dev/null || true; wait_gone "$p" 50 || true; }
}

# Processes of ours that carry this cluster's SLURM_CONF: jobs it started (sbatch passes the
# submitter's environment on) and the step daemons slurmd started, which would outlive it.
strays() {
  local me self=$$
  me=$(id -u)
  for e in /proc/[0-9]*/environ; do
    local p=${e#/proc/}
    p=${p%/environ}
    [ "$p" = "$self" ] && continue
    [ -O "$e" ] || [ "$me" = 0 ] || continue
    tr '\0' '\n' 2>/dev/null <"$e" | grep -qxF "SLURM_CONF=$conf" && echo "$p"
  done
  return 0
}

stop_cluster() {
  if [ -f "$conf" ] && pid_of "$dir/slurmctld.pid" >/dev/null; then
    # Cancel what still runs so that slurmd ends its steps itself.
    scancel --quiet --user="$(id -un)" 2>/dev/null || true
    local n=50
    while [ $n -gt 0 ] && [ -n "$(squeue --noheader --user="$(id -un)" 2>/dev/null)" ]; do
      sleep 0.2
      n=$((n - 1))
    done
  fi
  stop_pid "$dir/slurmd.pid"
  stop_pid "$dir/slurmctld.pid"
  for p in $(strays); do kill -KILL "$p" 2>/dev/null || true; done
  stop_pid "$sockets/munge/munged.pid"
}

# A TCP port nobody listens on, from a random start in the unprivileged range.
free_port() {
  local avoid=${1:-0} p n
  for n in $(seq 1 200); do
    p=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    [ "$p" = "$avoid" ] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  log "no free TCP port found"
  return 1
}

show_logs() {
  for f in "$dir"/log/*.log "$sockets"/munge/munged.log "$dir"/log/*.out; do
    [ -s "$f" ] || continue
    echo "---- $f (last lines)" >&2
    tail -n 25 "$f" >&2
  done
}

fail() {
  log "$*"
  show_logs
  stop_cluster
  exit 1
}

start_munge() {
  mkdir -p "$sockets/munge"
  # munged wants its socket's folders searchable by everyone and writable by its owner only;
  # the key itself is readable by its owner only.
  chmod 0755 "$dir" "$sockets" "$sockets/munge"
  rm -f "$sockets/munge/munge.key"
  if command -v mungekey >/dev/null 2>&1; then
    mungekey --create --keyfile="$sockets/munge/munge.key"
  else
    dd if=/dev/urandom of="$sockets/munge/munge.key" bs=1024 count=1 status=none
  fi
  chmod 0400 "$sockets/munge/munge.key"
  env -u SLURM_CONF munged --socket="$sockets/munge/munge.socket" --key-file="$sockets/munge/munge.key" \
    --pid-file="$sockets/munge/munged.pid" --log-file="$sockets/munge/munged.log" \
    --seed-file="$sockets/munge/munged.seed" </dev/null >>"$dir/log/munged.out" 2>&1 ||
    fail "munged did not start"
  local n=50
  until munge --socket="$sockets/munge/munge.socket" -n </dev/null 2>/dev/null |
    unmunge --socket="$sockets/munge/munge.socket" >/dev/null 2>&1; do
    n=$((n - 1))
    [ $n -gt 0 ] || fail "munged does not answer on $sockets/munge/munge.socket"
    sleep 0.1
  done
}

write_conf() {
  local host user ctld_port slurmd_port node
  host=$(hostname -s)
  user=$(id -un)
  ctld_port=$(free_port)
  slurmd_port=$(free_port "$ctld_port")
  # What slurmd finds on this machine (CPUs, sockets, cores, threads, memory), so the node is
  # never drained for promising more than it has.
  node=$(slurmd -C | sed -n 's/^NodeName=[^ ]* //p' | head -n 1)
  [ -n "$node" ] || fail "slurmd -C did not describe this machine"
  : >"$dir/plugstack.conf"
  cat >"$conf" <<EOF
# A private test cluster, written by scripts/slurm-test-cluster.sh; everything is under $dir.
ClusterName=veltratest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$sockets/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$sockets/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=256
ReturnToService=2
SlurmdTimeout=300
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

start_cluster() {
  need munged slurmctld slurmd sinfo sbatch squeue scancel
  stop_cluster
  rm -rf "$dir/state" "$sockets/spool" "$dir/log" "$sockets/munge"
  mkdir -p "$dir/state" "$sockets/spool" "$dir/log"
  start_munge
  write_conf
  slurmctld -c </dev/null >>"$dir/log/slurmctld.out" 2>&1 || fail "slurmctld did not start"
  slurmd </dev/null >>"$dir/log/slurmd.out" 2>&1 || fail "slurmd did not start"
  local n=600 state=""
  while [ $n -gt 0 ]; do
    state=$(sinfo --noheader --Node --format=%T 2>/dev/null | head -n 1 || true)
    [ "$state" = idle ] && break
    pid_of "$dir/slurmctld.pid" >/dev/null || [ $n -gt 550 ] || fail "slurmctld stopped"
    sleep 0.1
    n=$((n - 1))
  done
  [ "$state" = idle ] || fail "the node is not idle after a minute (state: ${state:-none})"
  log "running: SLURM_CONF=$conf"
}

case "$action" in
  start) start_cluster ;;
  stop)
    stop_cluster
    rm -rf "$dir"
    [ "$sockets" = "$dir" ] || rm -rf "$sockets"
    ;;
  *) usage ;;
esac
