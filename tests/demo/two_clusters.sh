#!/usr/bin/env bash
# Clusters of tests/demo/cluster.sh side by side on this host: a second one
# started while the first runs comes up, a job submitted to each runs to its
# end, and stopping either (the later one, then the earlier one) leaves the
# other whole: its daemons the same processes, a new job still run to its
# end. A stopped cluster leaves no process, account or directory of its own
# behind, also when it is stopped with a job running. Needs root (like the
# clusters); exits non-zero on a failure, with the end of the running
# clusters' logs.
#
# usage: two_clusters.sh <build directory>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "two_clusters: run as root (the clusters need it)"; exit 1; }
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }

ctl=$(mktemp -d /tmp/corva-two.XXXXXX)
declare -A holder=()

proc_start() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 0
  set -- ${stat##*) }
  if [ "$1" != Z ]; then echo "${20}"; fi
}

# Waits up to $1 seconds for the command that follows to succeed.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# Each cluster is held by a shell of its own, which sources cluster.sh,
# writes what the checks need into $ctl/<name>.up and keeps the cluster
# until $ctl/<name>.stop appears (an hour at most); its exit stops the
# cluster as any caller's would.
start_cluster() {
  local name=$1
  (
    source "$here/cluster.sh"
    {
      echo "work=$work"
      echo "owner=$owner"
      echo "master=$master_pid"
      # The master and the daemons it started, as pid:start.
      echo -n "daemons='"
      for p in "$master_pid" $(ps -o pid= --ppid "$master_pid"); do echo -n "$p:$(proc_start "$p") "; done
      echo "'"
    } > "$ctl/$name.new"
    mv "$ctl/$name.new" "$ctl/$name.up"
    for _ in $(seq 18000); do
      [ -e "$ctl/$name.stop" ] && break
      sleep 0.2
    done
  ) > "$ctl/$name.out" 2>&1 &
  holder[$name]=$!
  if ! within 300 cluster_up_or_gone "$name" || [ ! -e "$ctl/$name.up" ]; then
    fail "cluster $name did not come up"
  fi
  source "$ctl/$name.up"
  echo "two_clusters: cluster $name is up in $work (owner $owner, master $master)"
}
cluster_up_or_gone() { [ -e "$ctl/$1.up" ] || [ -z "$(proc_start "${holder[$1]}")" ]; }

# Sets work, owner, master and daemons to those of cluster $1.
of() { source "$ctl/$1.up"; }

daemons_alive() {
  local d
  for d in $daemons; do [ "$(proc_start "${d%%:*}")" = "${d#*:}" ] || return 1; done
}
daemons_gone() {
  local d
  for d in $daemons; do [ "$(proc_start "${d%%:*}")" != "${d#*:}" ] || return 1; done
}
holder_gone() { [ -z "$(proc_start "${holder[$1]}")" ]; }

# Submits a job named $2 to cluster $1 and waits, bounded, for its end: its
# output written and the end of its step heard by the central manager.
run_job() {
  local name=$1 job=$2 id
  of "$name"
  cat > "$work/home/$job.cmd" <<EOF
#!/bin/sh
#CORVA job_name = $job
#CORVA output   = $job.out
#CORVA error    = $job.err
#CORVA step
echo "$job ran as \$(id -un)"
EOF
  chown "$owner" "$work/home/$job.cmd"
  id=$(cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$work/Corva.cfg" \
    CORVA_MUNGE_SOCKET="$work/munge/socket" "$(bin cvsubmit)" "$job.cmd") ||
    fail "cluster $name: the submission of $job failed: $id"
  job_ended() {
    grep -qs "^$job ran as $owner\$" "$work/home/$job.out" &&
      grep -qs "Notice 10 for step $id.0 " "$work/log/negotiator.log"
  }
  within 300 job_ended || fail "cluster $name: job $id ($job) did not reach its end"
  echo "two_clusters: cluster $name ran job $id ($job) to its end"
}

# Starts a job on cluster $1 that runs until it is ended, and waits,
# bounded, for it to run.
start_long_job() {
  local name=$1
  of "$name"
  cat > "$work/home/long.cmd" <<'EOF'
#!/bin/sh
#CORVA job_name = long
#CORVA output   = long.out
#CORVA step
echo started
sleep 3600
EOF
  chown "$owner" "$work/home/long.cmd"
  (cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$work/Corva.cfg" \
    CORVA_MUNGE_SOCKET="$work/munge/socket" "$(bin cvsubmit)" long.cmd) > /dev/null ||
    fail "cluster $name: the submission of the long job failed"
  long_job_runs() { grep -qs '^started$' "$work/home/long.out"; }
  within 300 long_job_runs || fail "cluster $name: the long job did not start"
  echo "two_clusters: cluster $name runs a job that does not end by itself"
}

# The processes $@ and all below them, as pid:start.
tree_of() {
  local p
  for p in "$@"; do
    echo -n "$p:$(proc_start "$p") "
    tree_of $(ps -o pid= --ppid "$p")
  done
}

# The processes of user id $1 that have not ended (a zombie is left to
# whoever reaps it).
account_processes() { ps -o pid=,stat=,args= -u "$1" | awk '$2 !~ /^Z/' || true; }

# Stops cluster $1 and checks that nothing of it is left: not the daemons
# it came up with, nor anything that ran below its master then (starters,
# jobs), nor a process of its account, the account or its directory.
stop_cluster() {
  local name=$1 uid
  of "$name"
  uid=$(id -u "$owner")
  daemons="$daemons $(tree_of "$master")"
  touch "$ctl/$name.stop"
  within 120 holder_gone "$name" || fail "cluster $name did not stop"
  wait "${holder[$name]}" 2>/dev/null || true
  unset "holder[$name]"
  daemons_gone || fail "cluster $name left processes running: $daemons"
  [ -z "$(account_processes "$uid")" ] ||
    fail "cluster $name left processes of its account: $(account_processes "$uid")"
  ! id "$owner" > /dev/null 2>&1 || fail "cluster $name left its account $owner"
  [ ! -e "$work" ] || fail "cluster $name left its directory $work"
  echo "two_clusters: cluster $name stopped; no process, account or directory of it is left"
}

# Checks that cluster $1 still runs the daemon processes it came up with.
still_whole() {
  local name=$1
  of "$name"
  daemons_alive || fail "cluster $name lost a daemon: $daemons"
  echo "two_clusters: cluster $name still runs with the same daemons"
}

fail() {
  local name
  echo "two_clusters: FAILED: $*"
  for name in "${!holder[@]}"; do
    echo "two_clusters: cluster $name said:"
    sed 's/^/  /' "$ctl/$name.out"
    if [ -e "$ctl/$name.up" ]; then
      of "$name"
      for log in "$work"/log/*.log; do
        echo "two_clusters: the end of cluster $name's $(basename "$log"):"
        tail -n 15 "$log" | sed 's/^/  /'
      done
    fi
  done
  exit 1
}

cleanup() {
  set +e
  local name
  for name in "${!holder[@]}"; do touch "$ctl/$name.stop"; done
  for name in "${!holder[@]}"; do
    if ! within 120 holder_gone "$name"; then
      kill -TERM "${holder[$name]}" 2>/dev/null
      within 60 holder_gone "$name"
    fi
    wait "${holder[$name]}" 2>/dev/null
  done
  rm -rf "$ctl"
}
trap cleanup EXIT

start_cluster A
start_cluster B
run_job A first
run_job B first
stop_cluster B
still_whole A
run_job A second

start_cluster C
run_job C first
stop_cluster A
still_whole C
run_job C second
start_long_job C
stop_cluster C
echo "two_clusters: passed"
