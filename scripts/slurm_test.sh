#!/usr/bin/env bash
# Campaigns on real Slurm clusters started on this machine, each checked
# against the same campaign flown locally:
#
#  1. one node (munged, slurmctld and slurmd with a generated slurm.conf):
#     200 runs as 8 array tasks;
#  2. two nodes and a controller, each in a network namespace of its own
#     on a bridge inside the controller's (addresses exist only inside
#     them), each node with its own slurmd, spool and munge socket:
#     - the array spreads over both nodes;
#     - the submitting process ended mid-job: --resume waits, then merges;
#     - a node powered off mid-campaign (every process in its namespace
#       killed) with Slurm's requeue: the campaign still comes out whole;
#     - the same with JobRequeue=0: the lost shards are named, and
#       --resume flies only those;
#     - a stale copy of the scenario on one node: its tasks refuse it;
#     - no tool on one node: reported as such;
#     - no source tree on one node (a build tree's data folder links into
#       it): its tasks refuse the data folder.
#
# Everything it starts is stopped and every namespace deleted, also when it
# fails. Usage: scripts/slurm_test.sh [path/to/ostrel1-sim]   (default: build-ci/ostrel1-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
sim=$(realpath "${1:-build-ci/ostrel1-sim}")
started=$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
  echo "slurm_test: skipped: starting slurmctld and slurmd (and munged for them) needs root; run as root to test the --slurm path"
  exit 0
fi
for prog in munged mungekey slurmctld slurmd sbatch sinfo squeue scontrol scancel ip nsenter unshare; do
  command -v "$prog" >/dev/null || { echo "slurm_test: $prog not found (packages slurm-wlm, munge and iproute2, see scripts/deps.sh)" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "slurm_test: $sim: no such tool (build it first)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/ostrel1-slurm.XXXXXX)
ns=ostrel1-$$
namespaces=()
say() { echo "slurm_test: [$(($(date +%s) - started)) s] $*"; }
fail() { echo "slurm_test: FAILED: $*" >&2; exit 1; }

# Stops a daemon by its pid file.
stop_pidfile() {
  local pidfile=$1 pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
# Every process in a network namespace: a node losing its power.
kill_namespace() {
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null || true)
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  for _ in $(seq 50); do [ -z "$(ip netns pids "$1" 2>/dev/null)" ] && return 0; sleep 0.1; done
}
cleanup() {
  local status=$?
  set +e
  # The one-node cluster's jobs first, then every daemon by its pid file;
  # the two-node cluster's processes all live in its namespaces.
  [ -f "$tmp/one/slurmctld.pid" ] && SLURM_CONF=$tmp/one/slurm.conf scancel --quiet --user=root >/dev/null 2>&1
  for pidfile in "$tmp"/*/slurmd.pid "$tmp"/*/*/slurmd.pid "$tmp"/*/slurmctld.pid "$tmp"/*/*/slurmctld.pid; do
    stop_pidfile "$pidfile"
  done
  for n in "${namespaces[@]}"; do kill_namespace "$n"; ip netns delete "$n" 2>/dev/null; done
  for pidfile in "$tmp"/*/munged.pid "$tmp"/*/*/munged.pid; do stop_pidfile "$pidfile"; done
  if [ $status -ne 0 ]; then
    echo "slurm_test: FAILED; the daemons' logs:" >&2
    tail -n 20 "$tmp"/*/slurm*.log "$tmp"/*/*/slurm*.log >&2 2>/dev/null
  fi
  rm -rf "$tmp"
  exit $status
}
trap cleanup EXIT INT TERM

host=$(hostname -s)
mungekey --create --keyfile="$tmp/munge.key"
# A munged of its own for one host of a cluster, in folder $1.
start_munge() {
  mkdir -p "$1/munge"
  chmod 0700 "$1/munge"
  munged --socket="$1/munge/munge.socket" --key-file="$tmp/munge.key" --pid-file="$1/munged.pid" \
    --log-file="$1/munged.log" --seed-file="$1/munge/munged.seed" --force
}

# The lines every host of a cluster shares; $1 the host's folder.
common_conf() {
  cat <<CONF
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
# cred_expire is also how long a requeued task waits before it may start
# again (two minutes by default): ten seconds keep the test short.
AuthInfo=socket=$1/munge/munge.socket,cred_expire=10
CredType=cred/munge
StateSaveLocation=$1/state
SlurmdSpoolDir=$1/spool
SlurmctldPidFile=$1/slurmctld.pid
SlurmdPidFile=$1/slurmd.pid
SlurmctldLogFile=$1/slurmctld.log
SlurmdLogFile=$1/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
CONF
}

# Waits until sinfo (run by "$@") shows every node up; $1.. the command prefix.
wait_nodes_up() {
  local want=$1 up
  shift
  for _ in $(seq 150); do
    up=$("$@" sinfo --noheader --format='%n %t' 2>/dev/null | grep -cE ' (idle|mix|alloc)$' || true)
    [ "$up" -ge "$want" ] && return 0
    sleep 0.2
  done
  "$@" sinfo >&2 || true
  fail "the nodes did not come up"
}

# The same campaign number for number, apart from its wall times.
same_campaign() {
  local strip_c='/"wall_time_s"\|"runs_per_s"/d' strip_r='s/"wall_time_s":[^,]*,//'
  diff <(sed "$strip_c" "$1/campaign.json") <(sed "$strip_c" "$2/campaign.json") >&2 || fail "$2/campaign.json differs from $1's"
  diff <(sed "$strip_r" "$1/runs.jsonl") <(sed "$strip_r" "$2/runs.jsonl") >/dev/null || fail "$2/runs.jsonl differs from $1's"
}

# ------------------------------------------------------------------ one node

one=$tmp/one
mkdir -p "$one/state" "$one/spool"
start_munge "$one"
# Ports of our own, away from a cluster this machine may already belong to.
base=$((20000 + $$ % 20000))
{
  echo "ClusterName=ostrel1one"
  echo "SlurmctldHost=$host(127.0.0.1)"
  echo "SlurmctldPort=$base"
  echo "SlurmdPort=$((base + 1))"
  common_conf "$one"
  echo "NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN"
  echo "PartitionName=campaign Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
} >"$one/slurm.conf"
SLURM_CONF=$one/slurm.conf slurmctld -f "$one/slurm.conf"
SLURM_CONF=$one/slurm.conf slurmd -f "$one/slurm.conf"
wait_nodes_up 1 env SLURM_CONF="$one/slurm.conf"
say "one-node cluster up ($host, $(nproc) CPUs)"

args=(campaign --runs 200 --seed 7 --no-plots --quiet)
"$sim" "${args[@]}" --jobs 2 --out "$tmp/local"
SLURM_CONF=$one/slurm.conf "$sim" "${args[@]}" --slurm --shards 8 --partition campaign --out "$tmp/cluster"
same_campaign "$tmp/local" "$tmp/cluster"
[ "$(wc -l <"$tmp/cluster/runs.jsonl")" -eq 200 ] || fail "not 200 runs"
say "200 runs in 8 array tasks on one node give the local campaign's runs.jsonl and campaign.json"
SLURM_CONF=$one/slurm.conf scancel --quiet --user=root >/dev/null 2>&1 || true
stop_pidfile "$one/slurmd.pid"
stop_pidfile "$one/slurmctld.pid"

# ------------------------------------------------------------------ two nodes

two=$tmp/two
ctl=$ns-ctl
for n in ctl n1 n2; do
  ip netns add "$ns-$n"
  namespaces+=("$ns-$n")
  ip -n "$ns-$n" link set lo up
done
# The bridge and the controller's address inside the controller's
# namespace; each node a veth end with its own address in its own.
ip -n "$ctl" link add br0 type bridge
ip -n "$ctl" addr add 10.77.0.1/24 dev br0
ip -n "$ctl" link set br0 up
for i in 1 2; do
  ip -n "$ctl" link add "veth$i" type veth peer name eth0 netns "$ns-n$i"
  ip -n "$ctl" link set "veth$i" master br0 up
  ip -n "$ns-n$i" addr add "10.77.0.$((i + 1))/24" dev eth0
  ip -n "$ns-n$i" link set eth0 up
done

# One slurm.conf per host, alike but for its own munge socket, spool, pid
# and log files.
write_two_conf() {
  local requeue=$1 h
  for h in ctl node1 node2; do
    mkdir -p "$two/$h/state" "$two/$h/spool"
    {
      echo "ClusterName=ostrel1two"
      echo "SlurmctldHost=$host(10.77.0.1)"
      echo "SlurmctldPort=6817"
      echo "SlurmdPort=6818"
      echo "DebugFlags=NO_CONF_HASH"
      # A lost node is noticed within seconds, not the default five minutes,
      # and its requeued tasks start when eligible, not at the next 30 s
      # backfill pass.
      echo "SlurmdTimeout=5"
      echo "SchedulerParameters=bf_interval=5"
      echo "JobRequeue=$requeue"
      common_conf "$two/$h"
      echo "NodeName=node1 NodeAddr=10.77.0.2 CPUs=2 State=UNKNOWN"
      echo "NodeName=node2 NodeAddr=10.77.0.3 CPUs=2 State=UNKNOWN"
      echo "PartitionName=campaign Nodes=node1,node2 Default=YES MaxTime=INFINITE State=UP"
    } >"$two/$h.conf"
  done
}
write_two_conf 1
for h in ctl node1 node2; do mkdir -p "$two/$h"; start_munge "$two/$h"; done
# Clients and the tool run in the controller's namespace, as on a login node.
in_ctl() { SLURM_CONF=$two/ctl.conf nsenter --net="/run/netns/$ctl" "$@"; }
# Starts node $1's slurmd in its namespace; a command given after it runs
# first in a mount namespace of the node's own (to give that node another
# view of the shared files).
start_node() {
  local node=$1 i=${1#node}
  shift
  if [ $# -eq 0 ]; then
    SLURM_CONF=$two/$node.conf nsenter --net="/run/netns/$ns-n$i" slurmd -f "$two/$node.conf" -N "$node"
  else
    SLURM_CONF=$two/$node.conf nsenter --net="/run/netns/$ns-n$i" unshare --mount --propagation private \
      sh -c "$1"' && exec slurmd -f "$0" -N "$1"' "$two/$node.conf" "$node"
  fi
}
power_off() { kill_namespace "$ns-n${1#node}"; rm -f "$two/$1/slurmd.pid"; }
slurmd_started() { in_ctl scontrol show node "$1" 2>/dev/null | grep -o 'SlurmdStartTime=[^ ]*' || true; }
# Node $1 (its power lost first, if it still runs) started again, with the
# command for start_node, and back in the controller's list.
restart_node() {
  local before
  before=$(slurmd_started "$1")
  power_off "$1"
  start_node "$@"
  for _ in $(seq 150); do [ "$(slurmd_started "$1")" != "$before" ] && break; sleep 0.2; done
  in_ctl scontrol update nodename="$1" state=resume >/dev/null 2>&1 || true
  wait_nodes_up 2 in_ctl
}
in_ctl slurmctld -f "$two/ctl.conf"
start_node node1
start_node node2
wait_nodes_up 2 in_ctl
say "two-node cluster up (controller and node1, node2 in namespaces $ns-*)"

# Both nodes fly: the array spread over them, the result the local one.
in_ctl "$sim" "${args[@]}" --slurm --shards 8 --out "$tmp/two-spread"
same_campaign "$tmp/local" "$tmp/two-spread"
nodes=$(in_ctl squeue --noheader --states=all --array --format=%N | sort -u | tr '\n' ' ')
case "$nodes" in *node1*node2*) ;; *) fail "the tasks ran on '$nodes', not on both nodes" ;; esac
for k in 1 2 3 4 5 6 7 8; do
  grep -q "campaign-task: shard $k/8 on node node[12] .*, restart 0: 25 runs" "$tmp/two-spread/slurm/task-$k.log" ||
    fail "task $k's log does not say where it ran"
done
say "8 array tasks ran on $nodes(squeue); the merge is the local campaign"

# The submitting process ended (its session closed) while the job runs: the
# job goes on, a resume waits for it, then merges.
SLURM_CONF=$two/ctl.conf nsenter --net="/run/netns/$ctl" "$sim" "${args[@]}" --slurm --shards 8 --out "$tmp/hup" 2>/dev/null &
submitter=$!
for _ in $(seq 100); do [ -s "$tmp/hup/slurm/job" ] && break; sleep 0.1; done
[ -s "$tmp/hup/slurm/job" ] || fail "the job id was not recorded while sbatch waits"
kill -HUP "$submitter" $(pgrep -P "$submitter") 2>/dev/null || true
wait "$submitter" 2>/dev/null || true
if in_ctl "$sim" campaign --resume "$tmp/hup" --no-plots --quiet 2>"$tmp/hup.err"; then fail "a resume went on while the job ran"; fi
grep -q "has tasks that have not ended (squeue: [0-9_]* \(PENDING\|RUNNING\)" "$tmp/hup.err" || { cat "$tmp/hup.err" >&2; fail "the resume did not say the job still runs"; }
for _ in $(seq 300); do [ -z "$(in_ctl squeue --noheader --jobs="$(cat "$tmp/hup/slurm/job")")" ] && break; sleep 0.2; done
in_ctl "$sim" campaign --resume "$tmp/hup" --no-plots --quiet
same_campaign "$tmp/local" "$tmp/hup"
say "the submitting process hung up: the job went on, --resume waited for it, then merged the local campaign"

# Longer tasks, so a node can be lost while its shards fly.
long=(campaign --runs 600 --seed 11 --no-plots --quiet)
"$sim" "${long[@]}" --jobs 4 --out "$tmp/long-local"
# Flies the long campaign in $1 and powers node2 off once its tasks have
# recorded runs; the tool's exit status goes to $1.status, the shards that
# were on node2 to $1.lost.
campaign_losing_node2() {
  set +e
  in_ctl "$sim" "${long[@]}" --slurm --shards 4 --out "$1" 2>"$1.err" &
  local pid=$! k ks= flying=
  set -e
  for _ in $(seq 600); do
    ks=$(in_ctl squeue --noheader --array --states=RUNNING --format='%K %N' 2>/dev/null | awk '$2 == "node2" { print $1 }' | sort -n)
    flying=$(echo $ks)
    for k in $ks; do [ -s "$1/shards/$k/runs.jsonl" ] || flying=; done
    [ -n "$flying" ] && break
    sleep 0.1
  done
  [ -n "$flying" ] || fail "node2's tasks never began recording runs"
  power_off node2
  echo $flying >"$1.lost"
  say "node2 powered off while flying shards $flying"
  set +e
  wait "$pid"
  echo $? >"$1.status"
  set -e
}

mkdir -p "$tmp/lost-requeue"
campaign_losing_node2 "$tmp/lost-requeue/c"
[ "$(cat "$tmp/lost-requeue/c.status")" -eq 0 ] || { cat "$tmp/lost-requeue/c.err" >&2; fail "the requeued campaign failed"; }
same_campaign "$tmp/long-local" "$tmp/lost-requeue/c"
for k in $(cat "$tmp/lost-requeue/c.lost"); do
  grep -q "campaign-task: shard $k/4 on node node1 .*, restart 1: " "$tmp/lost-requeue/c/slurm/task-$k.log" &&
    grep -q "going on from the runs an earlier attempt recorded" "$tmp/lost-requeue/c/slurm/task-$k.log" ||
    { cat "$tmp/lost-requeue/c/slurm/task-$k.log" >&2; fail "shard $k was not requeued onto node1 going on from its runs"; }
done
say "with requeue, a node lost mid-campaign still gives the local result (shards $(cat "$tmp/lost-requeue/c.lost") requeued onto node1, going on from their recorded runs)"
restart_node node2

# Requeue off: the lost shards end NODE_FAIL, are named, and --resume
# flies only them.
write_two_conf 0
in_ctl scontrol reconfigure
mkdir -p "$tmp/lost-norequeue"
campaign_losing_node2 "$tmp/lost-norequeue/c"
err=$(cat "$tmp/lost-norequeue/c.err")
[ "$(cat "$tmp/lost-norequeue/c.status")" -eq 1 ] || { echo "$err" >&2; fail "a campaign with lost shards did not fail"; }
echo "$err" | grep -q "shards wrote no campaign: .*NODE_FAIL" || { echo "$err" >&2; fail "the lost shards are not named"; }
echo "$err" | grep -q "NODE_FAIL on node2" || { echo "$err" >&2; fail "the lost node is not named"; }
say "requeue off: $(echo "$err" | grep -o 'Slurm job [0-9]*: [^;]*')"
restart_node node2
first_job=$(cat "$tmp/lost-norequeue/c/slurm/job")
in_ctl "$sim" campaign --resume "$tmp/lost-norequeue/c" --no-plots --quiet
same_campaign "$tmp/long-local" "$tmp/lost-norequeue/c"
resume_job=$(cat "$tmp/lost-norequeue/c/slurm/job")
[ "$resume_job" != "$first_job" ] || fail "--resume submitted no job"
flown=$(in_ctl squeue --noheader --states=all --array --jobs="$resume_job" --format=%K | sort -n | tr '\n' ' ')
[ "$flown" = "$(tr '\n' ' ' <"$tmp/lost-norequeue/c.lost")" ] || fail "--resume flew shards $flown, not the lost $(cat "$tmp/lost-norequeue/c.lost")"
say "--resume flew only the lost shards ($flown); the merge is the local campaign"
write_two_conf 1
in_ctl scontrol reconfigure

# A stale scenario on node2: the same path shows other bytes there.
mkdir -p "$tmp/scn"
cp data/Scenarios/default_entry.scn data/Scenarios/default_entry.script "$tmp/scn/"
{ cat "$tmp/scn/default_entry.scn"; echo; } >"$tmp/stale.scn"
restart_node node2 "mount --bind '$tmp/stale.scn' '$tmp/scn/default_entry.scn'"
short=(campaign "$tmp/scn/default_entry.scn" --runs 40 --seed 3 --no-plots --quiet --slurm --shards 4)
if in_ctl "$sim" "${short[@]}" --out "$tmp/stale" 2>"$tmp/stale.err"; then fail "a stale scenario on node2 was flown"; fi
grep -q "on node node2 .*is not the campaign's (digest" "$tmp/stale.err" || { cat "$tmp/stale.err" >&2; fail "node2's tasks did not refuse the stale scenario"; }
grep -q "on node node1" "$tmp/stale.err" && fail "node1's tasks refused the scenario too"
say "a stale scenario on node2: its tasks refuse it ($(grep -c 'is not the campaign' "$tmp/stale.err") shards named)"

# No tool on node2: its folder hidden there.
restart_node node2 "mount -t tmpfs none '$(dirname "$sim")'"
if in_ctl "$sim" "${short[@]}" --out "$tmp/notool" 2>"$tmp/notool.err"; then fail "a node without the tool flew"; fi
grep -q "exit 127:0 (the tool could not be started there); its log ends: campaign-task: shard [0-9]: no tool at $sim on node node2" \
  "$tmp/notool.err" || { cat "$tmp/notool.err" >&2; fail "the missing tool is not reported"; }
grep -q "sbatch: not found\|Slurm client installed" "$tmp/notool.err" && fail "a missing tool on a node taken for a missing sbatch"
say "no tool on node2: reported as such"

# A build tree's data folder links into the source tree: node2 without it.
if [ -L "$(dirname "$sim")/data/Config" ]; then
  src=$(dirname "$(readlink -f "$(dirname "$sim")/data/Config")")
  restart_node node2 "mount -t tmpfs none '$src'"
  if in_ctl "$sim" "${short[@]}" --out "$tmp/nosrc" 2>"$tmp/nosrc.err"; then fail "a node without the source tree flew"; fi
  grep -q "on node node2 .*: data folder .* links to $src/.*, which this node does not see" "$tmp/nosrc.err" ||
    { cat "$tmp/nosrc.err" >&2; fail "the data folder's missing links are not reported"; }
  say "no source tree on node2: its tasks refuse the build's data folder, whose links lead nowhere there"
fi

say "all done in $(($(date +%s) - started)) s"
