#!/usr/bin/env bash
# A one-machine cluster in a temporary directory, for the demo and the
# benchmarks: its own configuration, free loopback ports, spool, logs, a
# MUNGE daemon of its own and a non-root job owner; started by the master
# and stopped (everything removed) when the calling script exits.
# Source it with $build set to the build directory; needs root.
#
# Several may run on one host at once: each makes a job-owner account of its
# own and removes only that one, and ends only the processes it started
# (the master, whatever runs below it, its MUNGE daemon), by process id.
#
# After sourcing: $work (the cluster's directory), $owner (the job owner),
# $master_pid, submit_as_owner <command file> (prints the job id).
# CORVA_CLUSTER_STARTERS sets the machine's starter slots (default 1).
set -euo pipefail
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }
[ "$(id -u)" = 0 ] || { echo "cluster: run as root (the daemons switch users)"; exit 1; }

work=$(mktemp -d /tmp/corva-demo.XXXXXX)
chmod 0755 "$work"
owner=
made_owner=
munged_pid=
master_pid=
# The cluster's processes: pid -> start time (clock ticks after boot). A
# pid is signalled only while the process it names has that start time, so
# a pid the kernel has handed to someone else since is never touched.
declare -gA procs=()

# The start time of process $1; empty once it has ended (zombies included).
proc_start() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 0
  # The command name, in parentheses, may hold blanks; the fields after it
  # do not.
  set -- ${stat##*) }
  if [ "$1" != Z ]; then echo "${20}"; fi
}
alive() { [ -n "${procs[$1]:-}" ] && [ "$(proc_start "$1")" = "${procs[$1]}" ]; }
living() {
  local p
  for p in "${!procs[@]}"; do if alive "$p"; then echo "$p"; fi; done
}

# Adds what runs below the cluster's living processes now. Rescanned while
# the cluster stops, so a child started during the shutdown is ended too,
# and one whose parent has ended already (the starters, their jobs) is
# still known by its own pid.
track_tree() {
  local roots p s
  roots=$(living | tr '\n' ' ')
  [ -n "$roots" ] || return 0
  for p in $(ps -e -o pid=,ppid= | awk -v roots=" $roots " '
      { parent[$1] = $2 }
      END {
        n = split(roots, r, " ")
        for (i = 1; i <= n; i++) known[r[i]] = 1
        do {
          grown = 0
          for (p in parent)
            if (!(p in known) && (parent[p] in known)) { known[p] = 1; grown = 1; print p }
        } while (grown)
      }'); do
    s=$(proc_start "$p")
    if [ -n "$s" ]; then procs[$p]=$s; fi
  done
}

# Waits up to $1 seconds for every process of the cluster to be gone.
all_gone_within() {
  local end=$((SECONDS + $1))
  while :; do
    track_tree
    [ -n "$(living)" ] || return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

signal_living() {
  local p
  for p in $(living); do kill "-$1" "$p" 2>/dev/null || true; done
}

# Ends the master and everything below it. The master ends its daemons on
# SIGTERM; what outlives it (the starters and their jobs, which the
# execution daemon leaves running, or a daemon the master lost) gets
# SIGTERM, and then SIGKILL, each after a bounded wait.
stop_master() {
  [ -n "$master_pid" ] || return 0
  track_tree
  if alive "$master_pid"; then
    kill -TERM "$master_pid" 2>/dev/null || true
    for _ in $(seq 300); do
      alive "$master_pid" || break
      track_tree
      sleep 0.2
    done
  fi
  if ! all_gone_within 0; then
    signal_living TERM
    if ! all_gone_within 20; then
      signal_living KILL
      all_gone_within 10 || echo "cluster: processes $(living | tr '\n' ' ')did not end"
    fi
  fi
  # A process that outlived SIGKILL (stuck in the kernel) is not waited for.
  if [ -z "$(proc_start "$master_pid")" ]; then wait "$master_pid" 2>/dev/null || true; fi
  master_pid=
  procs=()
}

stop_munged() {
  [ -n "$munged_pid" ] || return 0
  local start
  start=$(proc_start "$munged_pid")
  if [ -n "$start" ]; then
    kill -TERM "$munged_pid" 2>/dev/null || true
    for _ in $(seq 100); do [ "$(proc_start "$munged_pid")" = "$start" ] || break; sleep 0.1; done
    if [ "$(proc_start "$munged_pid")" = "$start" ]; then kill -KILL "$munged_pid" 2>/dev/null || true; fi
  fi
  if [ -z "$(proc_start "$munged_pid")" ]; then wait "$munged_pid" 2>/dev/null || true; fi
  munged_pid=
}

# The job owner: an account of this cluster's own, made and removed with the
# system's account tools, retried while another process (a cluster or a
# test starting beside this one) holds the account database's lock.
make_owner() {
  local base=cvdemo$BASHPID n=0 rc
  owner=$base
  for _ in $(seq 300); do
    rc=0
    useradd -M -d "$work/home" -s /bin/sh "$owner" > /dev/null 2> "$work/useradd.err" || rc=$?
    case $rc in
      0)
        made_owner=1
        return 0
        ;;
      # The user or group name is taken (by a run that was killed, say):
      # never adopt an account this cluster did not make.
      9)
        n=$((n + 1))
        owner=$base-$n
        ;;
      # The account database is locked.
      1 | 10) sleep 0.1 ;;
      *) break ;;
    esac
  done
  echo "cluster: cannot make a job owner account (useradd: $rc):"
  cat "$work/useradd.err"
  exit 1
}

remove_owner() {
  [ -n "$made_owner" ] || return 0
  local rc p
  # A job process still running would keep the account in use; every
  # process of the account is this cluster's, since the account is.
  for p in $(ps -o pid= -u "$owner" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  for _ in $(seq 300); do
    rc=0
    userdel "$owner" > /dev/null 2>&1 || rc=$?
    case $rc in
      0 | 6) break ;;
      # Locked, or a killed process of the account not yet gone.
      1 | 8 | 10) sleep 0.1 ;;
      *) break ;;
    esac
  done
  [ "$rc" = 0 ] || [ "$rc" = 6 ] || echo "cluster: could not remove the account $owner (userdel: $rc)"
  made_owner=
}

cleanup() {
  set +e
  stop_master
  stop_munged
  remove_owner
  rm -rf "$work"
}
trap cleanup EXIT

# Sets port to a loopback port nobody listens on, not handed out before.
taken_ports=" "
port=
free_port() {
  while :; do
    port=$((20000 + RANDOM % 40000))
    case "$taken_ports" in *" $port "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      taken_ports="$taken_ports$port "
      return
    fi
  done
}

# MUNGE of our own.
mkdir -p "$work/munge"
chmod 0755 "$work/munge"
mungekey --create --keyfile "$work/munge/munge.key" 2>/dev/null ||
  dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 0400 "$work/munge/munge.key"
/usr/sbin/munged -F -f --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" > "$work/munge/munged.out" 2>&1 &
munged_pid=$!
for _ in $(seq 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
[ -S "$work/munge/socket" ] || { echo "cluster: the MUNGE daemon did not start:"; cat "$work/munge/munged.out"; exit 1; }
export CORVA_MUNGE_SOCKET="$work/munge/socket"

# The job's owner.
make_owner
mkdir -p "$work/home"
chown "$owner" "$work/home"

host=$(hostname)
for d in spool execute log comm mail; do mkdir -p "$work/$d"; done
chmod 1777 "$work/comm" "$work/execute"
chmod 0700 "$work/mail"
cat > "$work/Corva.cfg" <<EOF
CorvaUserid = root
CorvaConfig = $work/cluster.cfg
EOF
{
  echo "CORVA_ADMIN = root"
  echo "RELEASEDIR = $build"
  echo "MASTER = $(bin Corva_master)"
  echo "NEGOTIATOR = $(bin Corva_negotiator)"
  echo "SCHEDD = $(bin Corva_schedd)"
  echo "STARTD = $(bin Corva_startd)"
  echo "STARTER = $(bin Corva_starter)"
  echo "RESOURCE_MGR = $(bin Corva_resource_mgr)"
  for d in MASTER NEGOTIATOR SCHEDD STARTD STARTER RESOURCE_MGR; do
    echo "${d}_LOG = $work/log/$(echo $d | tr A-Z a-z).log"
  done
  echo "SPOOL = $work/spool"
  echo "EXECUTE = $work/execute"
  echo "COMM = $work/comm"
  echo "MAIL ="
  echo "MAIL_SPOOL = $work/mail"
  echo "HISTORY = $work/spool/history"
  echo "ACCT = A_ON"
  echo "CENTRAL_MANAGER_LIST = $host"
  echo "RESOURCE_MANAGER_LIST = $host"
  echo "POLLING_FREQUENCY = 1"
  # Without it the master ends the whole cluster at the first death of
  # any daemon.
  echo "RESTARTS_PER_HOUR = 10"
  echo "NEGOTIATOR_DEBUG = D_TRANSACTION"
  echo "SCHEDD_DEBUG = ${CORVA_CLUSTER_SCHEDD_DEBUG:-}"
  echo "STARTD_DEBUG = ${CORVA_CLUSTER_STARTD_DEBUG:-}"
  for p in MASTER_STREAM_PORT MASTER_DGRAM_PORT SCHEDD_STREAM_PORT SCHEDD_STATUS_PORT STARTD_STREAM_PORT \
    STARTD_DGRAM_PORT CENTRAL_MANAGER_STREAM_PORT RESOURCE_MANAGER_STREAM_PORT REGION_MGR_STREAM_PORT; do
    free_port
    echo "$p = $port"
  done
  echo "[class No_Class]"
  echo "[machine default]"
  echo "schedd_runs_here = 1"
  echo "startd_runs_here = 1"
  echo "max_starters = ${CORVA_CLUSTER_STARTERS:-1}"
  echo "[machine $host]"
} > "$work/cluster.cfg"
export CORVA_CONFIG="$work/Corva.cfg"

echo "cluster: starting in $work"
"$(bin Corva_master)" -f > "$work/log/master.out" 2>&1 &
master_pid=$!
procs=(["$master_pid"]="$(proc_start "$master_pid")")
schedd_port=$(sed -n 's/^SCHEDD_STREAM_PORT = //p' "$work/cluster.cfg")
startd_port=$(sed -n 's/^STARTD_STREAM_PORT = //p' "$work/cluster.cfg")
up() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 150); do up "$schedd_port" && up "$startd_port" && break; sleep 0.2; done
if ! up "$schedd_port" || ! up "$startd_port"; then
  echo "cluster: the daemons did not come up; the master said:"
  cat "$work/log/master.out" "$work/log/master.log" 2>/dev/null | tail -n 30
  exit 1
fi


submit_as_owner() {
  (cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$CORVA_CONFIG" \
    CORVA_MUNGE_SOCKET="$CORVA_MUNGE_SOCKET" "$(bin cvsubmit)" "$@")
}

# cvrqueue as the job's owner (its output; never fails the caller).
queue_as_owner() {
  (cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$CORVA_CONFIG" \
    CORVA_MUNGE_SOCKET="$CORVA_MUNGE_SOCKET" "$(bin cvrqueue)" "$@") 2>&1 || true
}
