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
# Ports come from below the kernel's ephemeral range, checked free; when a
# daemon finds its port taken meanwhile, the cluster is started again on new
# ones (a few times).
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

# Ports are drawn from the 12000 below the kernel's ephemeral range: a port
# from inside it can be an outgoing connection's (anyone's) by the time a
# daemon binds it.
read -r ephemeral_low _ < /proc/sys/net/ipv4/ip_local_port_range
port_hi=$((ephemeral_low - 1))
port_lo=$((port_hi - 11999 > 1024 ? port_hi - 11999 : 1024))
[ "$port_hi" -gt "$port_lo" ] ||
  { echo "cluster: no ports below the ephemeral range ($ephemeral_low and up)"; exit 1; }

# The socket tables of this network namespace (the IPv6 ones exist only
# with IPv6 on).
net_tables=()
for net_table in /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6; do
  if [ -r "$net_table" ]; then net_tables+=("$net_table"); fi
done

# The local ports in use now, TCP or UDP, in any state (hexadecimal, as
# /proc/net gives them).
ports_in_use() {
  awk 'FNR > 1 { n = split($2, a, ":"); printf " %s", a[n] }' "${net_tables[@]}"
}

# Ports handed out are reserved machine-wide, as the system tests reserve
# theirs: a lock on a file named after the port, held for the life of this
# script (and of the daemons, which inherit it), so that a cluster and a test
# never draw one port at the same time.
reservations=/tmp/corva-test-ports
mkdir -p "$reservations" && chmod 1777 "$reservations" 2>/dev/null
reserve() {
  local fd
  exec {fd}>>"$reservations/$1" || return 1
  flock -n "$fd" && return 0
  exec {fd}>&-
  return 1
}

# Sets port to one nobody uses, not handed out before in this start.
taken_ports=" "
in_use=" "
port=
free_port() {
  local hex
  for _ in $(seq 1000); do
    port=$((port_lo + (RANDOM * 32768 + RANDOM) % (port_hi - port_lo + 1)))
    case "$taken_ports" in *" $port "*) continue ;; esac
    printf -v hex '%04X' "$port"
    case "$in_use " in *" $hex "*) continue ;; esac
    reserve "$port" || continue
    taken_ports="$taken_ports$port "
    return
  done
  echo "cluster: no free port in $port_lo-$port_hi"
  exit 1
}

# The ports the cluster's own processes hold ("tcp:<hex>" for listening
# sockets, "udp:<hex>"): a port that answers because some other program
# took it (another cluster that drew the same one) does not count.
own_ports() {
  local fds=() p
  for p in $(living); do fds+=("/proc/$p/fd"); done
  [ ${#fds[@]} -gt 0 ] || return 0
  find "${fds[@]}" -maxdepth 1 -lname 'socket:*' -printf '%l\n' 2> /dev/null | tr -dc '0-9\n' |
    awk 'FILENAME == "-" { mine[$1] = 1; next }
      FNR > 1 && ($10 in mine) {
        n = split($2, a, ":")
        if (FILENAME ~ /udp/) print "udp:" a[n]; else if ($4 == "0A") print "tcp:" a[n]
      }' - "${net_tables[@]}"
}

# A port taken by someone else meanwhile, in the master's words (it checks
# the ports before it starts any daemon) or a daemon's (it cannot bind).
port_taken='ports they require are already in use|cannot (listen on|receive datagrams on)|Address already in use'
listen_failed() { grep -Eqs "$port_taken" "$work"/log/*.log "$work/log/master.out"; }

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
cat > "$work/Corva.cfg" <<EOF
CorvaUserid = root
CorvaConfig = $work/cluster.cfg
EOF
export CORVA_CONFIG="$work/Corva.cfg"

# The stream ports the daemons listen on and the master's datagram port:
# the cluster is up when its own processes hold them all.
stream_ports="MASTER_STREAM_PORT SCHEDD_STREAM_PORT SCHEDD_STATUS_PORT STARTD_STREAM_PORT
  CENTRAL_MANAGER_STREAM_PORT RESOURCE_MANAGER_STREAM_PORT"
dgram_ports="MASTER_DGRAM_PORT"

# Writes the cluster configuration on ports free now and a fresh spool.
configure() {
  local d p
  rm -rf "$work/spool" "$work/execute" "$work/log" "$work/comm" "$work/mail"
  for d in spool execute log comm mail; do mkdir -p "$work/$d"; done
  chmod 1777 "$work/comm" "$work/execute"
  chmod 0700 "$work/mail"
  taken_ports=" "
  in_use=" $(ports_in_use) "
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
  wanted=
  for p in $stream_ports; do
    printf -v wanted '%s tcp:%04X' "$wanted" "$(sed -n "s/^$p = //p" "$work/cluster.cfg")"
  done
  for p in $dgram_ports; do
    printf -v wanted '%s udp:%04X' "$wanted" "$(sed -n "s/^$p = //p" "$work/cluster.cfg")"
  done
}

# Waits, bounded, for the daemons. Answers 0 once the cluster's own
# processes hold all its ports, 1 when a port was taken by someone else
# meanwhile (worth a start on new ports), 2 on any other failure.
wait_up() {
  local end=$((SECONDS + 90)) mine w missing
  while :; do
    listen_failed && return 1
    track_tree
    if ! alive "$master_pid"; then
      listen_failed && return 1
      return 2
    fi
    mine=" $(own_ports | tr '\n' ' ') "
    missing=
    for w in $wanted; do
      case "$mine" in *" $w "*) ;; *) missing=1 ;; esac
    done
    if [ -z "$missing" ]; then
      listen_failed && return 1
      return 0
    fi
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.2
  done
  listen_failed && return 1
  return 2
}

tries=5
for try in $(seq "$tries"); do
  configure
  echo "cluster: starting in $work"
  "$(bin Corva_master)" -f > "$work/log/master.out" 2>&1 &
  master_pid=$!
  procs=(["$master_pid"]="$(proc_start "$master_pid")")
  rc=0
  wait_up || rc=$?
  [ "$rc" = 0 ] && break
  if [ "$rc" = 1 ] && [ "$try" -lt "$tries" ]; then
    echo "cluster: a port was taken meanwhile, starting again on new ports:"
    grep -Ehs -m 1 -A 2 "$port_taken" "$work"/log/*.log "$work/log/master.out" | sed 's/^/  /' || true
    stop_master
    continue
  fi
  echo "cluster: the daemons did not come up; the master said:"
  cat "$work/log/master.out" "$work/log/master.log" 2>/dev/null | tail -n 30
  exit 1
done

submit_as_owner() {
  (cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$CORVA_CONFIG" \
    CORVA_MUNGE_SOCKET="$CORVA_MUNGE_SOCKET" "$(bin cvsubmit)" "$@")
}

# cvrqueue as the job's owner (its output; never fails the caller).
queue_as_owner() {
  (cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$CORVA_CONFIG" \
    CORVA_MUNGE_SOCKET="$CORVA_MUNGE_SOCKET" "$(bin cvrqueue)" "$@") 2>&1 || true
}
