#!/usr/bin/env bash
# A campaign on a real Slurm cluster: starts a one-node cluster on this
# machine (munged, slurmctld and slurmd with a generated slurm.conf in a
# temporary folder), flies a 200-run campaign on it as an array job of 8
# shards, and checks the merged result equals the same campaign flown
# locally. Everything it starts is stopped again, also when it fails.
#
# Usage: scripts/slurm_test.sh [path/to/ostrel1-sim]   (default: build-ci/ostrel1-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
sim=$(realpath "${1:-build-ci/ostrel1-sim}")

if [ "$(id -u)" -ne 0 ]; then
  echo "slurm_test: skipped: starting slurmctld and slurmd (and munged for them) needs root; run as root to test the --slurm path"
  exit 0
fi
for prog in munged mungekey slurmctld slurmd sbatch sinfo scancel; do
  command -v "$prog" >/dev/null || { echo "slurm_test: $prog not found (packages slurm-wlm and munge, see scripts/deps.sh)" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "slurm_test: $sim: no such tool (build it first)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/ostrel1-slurm.XXXXXX)
export SLURM_CONF=$tmp/slurm.conf
cleanup() {
  local status=$?
  set +e
  # Our cluster's jobs first, then the daemons we started, by their own pid files.
  [ -f "$tmp/slurmctld.pid" ] && scancel --quiet --user=root >/dev/null 2>&1
  for pidfile in "$tmp/slurmd.pid" "$tmp/slurmctld.pid" "$tmp/munged.pid"; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  if [ $status -ne 0 ]; then
    echo "slurm_test: FAILED; the daemons' logs:" >&2
    tail -n 20 "$tmp"/*.log >&2 2>/dev/null
  fi
  rm -rf "$tmp"
  exit $status
}
trap cleanup EXIT INT TERM

host=$(hostname -s)
# Ports of our own, away from a cluster this machine may already belong to.
base=$((20000 + $$ % 20000))
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/munge"
chmod 0700 "$tmp/munge"
mungekey --create --keyfile="$tmp/munge/munge.key"
munged --socket="$tmp/munge/munge.socket" --key-file="$tmp/munge/munge.key" --pid-file="$tmp/munged.pid" \
  --log-file="$tmp/munged.log" --seed-file="$tmp/munge/munged.seed" --force

cat >"$SLURM_CONF" <<CONF
ClusterName=ostrel1test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=campaign Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do
  state=$(sinfo --noheader --format=%t 2>/dev/null || true)
  case "$state" in idle*|mix*|alloc*) break ;; esac
  sleep 0.2
done
case "$state" in idle*|mix*|alloc*) ;; *) echo "slurm_test: the node did not come up (state '$state')" >&2; exit 1 ;; esac
echo "slurm_test: one-node cluster up ($host, $(nproc) CPUs)"

args=(campaign --runs 200 --seed 7 --no-plots --quiet)
"$sim" "${args[@]}" --jobs 2 --out "$tmp/local"
"$sim" "${args[@]}" --slurm --shards 8 --partition campaign --out "$tmp/cluster"

# The same campaign number for number, apart from its wall time.
strip() { grep -v -e '"wall_time_s"' -e '"runs_per_s"' "$1"; }
diff <(strip "$tmp/local/campaign.json") <(strip "$tmp/cluster/campaign.json")
diff <(sed 's/"wall_time_s":[^,]*,//' "$tmp/local/runs.jsonl") <(sed 's/"wall_time_s":[^,]*,//' "$tmp/cluster/runs.jsonl")
[ "$(wc -l <"$tmp/cluster/runs.jsonl")" -eq 200 ]
for k in 1 2 3 4 5 6 7 8; do [ -f "$tmp/cluster/shards/$k/runs.jsonl" ]; done
echo "slurm_test: 200 runs in 8 array tasks on Slurm give the local campaign's runs.jsonl and campaign.json"
