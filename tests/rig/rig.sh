#!/usr/bin/env bash
# The multi-host rig: N cluster hosts on one machine, each a network, UTS
# and mount namespace of its own, so that daemons on different hosts talk
# over a network as they would on different machines.
#
# A rig lives in a directory of its own below $CORVA_RIG_ROOT (default
# /run/corva-rig), which holds everything it made and the record of it:
#   - a switch namespace (a network namespace with nothing else in it) with
#     the rig bridge, and a second bridge when asked for;
#   - per host a network namespace with a veth to the bridge and an address
#     of a /24 from 198.18.0.0/15 that no address or route of the machine
#     overlaps (and a second veth, /24 and name on the second network), a UTS
#     namespace with the host's name, and a mount namespace in which the
#     rig's copy of the machine's /etc, with the rig's hosts file and its
#     account files (the machine's with the job owner added), is bound over
#     /etc (a copy, not the files one by one: a file renamed over one of
#     the machine's, as account tools do, would take a file's bind away in
#     every namespace), and the host's own directory over the rig's "local"
#     directory (its spool, execute directory and logs);
#   - one MUNGE daemon whose socket every host uses, one job owner (known
#     to the rig's hosts alone);
#   - one configuration naming every host and its roles (or one per
#     cluster), and a master per host, started in it.
# Namespaces are kept by bind mounts of their files (the rig's "ns"
# directory, a private mount of its own), so a host exists with no process
# in it. Nothing is made in the machine's network namespace; /etc is never
# written.
#
# Every object is recorded in the rig's record as it is made (before, when
# it has a name chosen here) and removed by that record alone: processes by
# pid and start time or by the namespace they run in (checked by the
# namespace file's inode, which the rig's mount holds), links by name and
# index in the switch namespace, mounts by path when still a mount there;
# the addresses go with their namespaces. A start first removes every rig
# whose owner process (pid and start time) has ended, so what a killed test
# left is gone before a new rig is made.
#
# usage (RIG: -r <directory>, or $CORVA_RIG):
#   rig.sh start -b <build> [-n hosts] [-2] [-c clusters] [-o owner pid]
#                [-R host=roles]... [-k 'KEY = value']... [-w seconds]
#                [-H heartbeat seconds] [-T retry count] [-M]
#       makes and starts a rig (with -M the hosts and the configuration
#       only: no master is started, and the start does not wait for one); prints CORVA_RIG=<directory> as soon as
#       the directory is taken, then, once up, one line per host: name
#       address cluster roles [name2 address2].
#       Roles: cm (central manager), rm (resource manager), schedd, startd.
#       Default: host1 cm,rm,schedd,startd, every other host schedd,startd.
#       Every host with the cm role is a candidate of the cluster's central
#       manager list, every host with rm one of its resource manager list,
#       in host order; the first is the primary, which runs the manager at
#       start (the others are alternates that take it over when it falls
#       silent). A cluster without an rm host has its first cm host as
#       resource manager. -H and -T set the managers' heartbeat interval
#       and the number of missed heartbeats after which an alternate takes
#       over (the configuration's defaults without them).
#       -2 adds the second network, -c 2 makes two clusters (the first half
#       of the hosts and the second, each with its managers on its first
#       host). The owner (default: the caller) is the process whose end
#       makes the rig a remain. Exit 0 when up, 1 when a host did not come up
#       (its logs shown, the rig removed), 77 when this machine cannot make
#       namespaces; a start ended by SIGTERM, SIGINT or SIGHUP removes its
#       rig and exits 143, 130 or 129.
#   rig.sh hosts RIG        the host lines again
#   rig.sh owner RIG        the job owner's account name and user id
#   rig.sh exec RIG [-u] <host> <command>...   runs a command in a host
#       (as the job owner with -u), with the host's CORVA_CONFIG and
#       CORVA_MUNGE_SOCKET, in the job owner's home directory.
#   rig.sh pid RIG <host> <program>            the pid of a program in a host
#   rig.sh kill RIG <host> <program> [signal]  signals it (by recorded pid)
#   rig.sh relaunch RIG <host>
#       brings a host back after its master was killed: ends whatever still
#       runs in the host (its daemons left behind, by its network namespace),
#       starts a master there as start does and waits, as long as the
#       rig's start waited (-w), until it is up; prints the master's pid.
#       Exit 1, with the host's logs, when it does not come up.
#   rig.sh cut RIG <host> [2] / restore RIG <host> [2]
#       takes the host's link to the bridge (or the second one) down / up.
#   rig.sh stop RIG         removes the rig (what its record names)
#   rig.sh sweep            removes the rigs whose owners have ended
# Programs: master, negotiator, schedd, startd, starter, resmgr.
# Needs root, iproute2 and util-linux (unshare, nsenter).
set -euo pipefail

root=${CORVA_RIG_ROOT:-/run/corva-rig}

say() { echo "rig: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# The start time of process $1 (clock ticks after boot); empty once it has
# ended (zombies included).
proc_start() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 0
  set -- ${stat##*) }
  if [ "$1" != Z ]; then echo "${20}"; fi
}
same_proc() { [ -n "$2" ] && [ "$(proc_start "$1")" = "$2" ]; }

# Waits up to $1 seconds for the command that follows to succeed.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

record() { echo "$*" >> "$rig/record"; }

# Whether $1 is a mount point now (in this mount namespace).
is_mount() {
  local p
  p=$(realpath -m "$1")
  awk -v p="$p" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# The inode of the network namespace that a namespace file holds (empty
# when it holds none).
ns_ino() { [ "$(stat -f -c %T "$1" 2>/dev/null)" = nsfs ] && stat -L -c %i "$1" 2>/dev/null || true; }

# The processes whose network namespace is the one of inode $1 (one scan
# of /proc for all of them).
procs_in_ns() {
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -lname "net:\\[$1\\]" 2>/dev/null |
    cut -d/ -f3
}

in_switch() { nsenter --net="$rig/ns/switch.net" -- "$@"; }

# The index of link $1 in the switch namespace (empty when there is none).
# The machine's /sys shows the machine's links, not the namespace's.
switch_ifindex() { in_switch ip -o link show dev "$1" 2>/dev/null | awk -F: 'NR == 1 { print $1 }'; }

# ---------------------------------------------------------------- removal

# Ends every process in the rig's host namespaces: the masters first with
# SIGTERM (they stop their daemons), then whatever is left with SIGTERM and
# SIGKILL, each after a bounded wait.
end_processes() {
  local ids=() f id p m masters
  for f in "$rig"/ns/*.net; do
    [ -e "$f" ] && is_mount "$f" || continue
    id=$(ns_ino "$f")
    [ -n "$id" ] && ids+=("$id")
  done
  living() {
    local i
    for i in "${ids[@]}"; do procs_in_ns "$i"; done
  }
  none_living() { [ -z "$(living)" ]; }
  masters=$(grep '^master ' "$rig/record" 2>/dev/null | awk '{ print $3 ":" $4 }' || true)
  masters_gone() {
    local m
    for m in $masters; do ! same_proc "${m%:*}" "${m#*:}" || return 1; done
  }
  for m in $masters; do
    if same_proc "${m%:*}" "${m#*:}"; then kill -TERM "${m%:*}" 2>/dev/null || true; fi
  done
  within 60 masters_gone || true
  [ ${#ids[@]} -gt 0 ] || return 0
  # What outlives its master (the starters and their jobs, which an
  # execution daemon leaves running when it stops).
  none_living && return 0
  for p in $(living); do kill -TERM "$p" 2>/dev/null || true; done
  within 15 none_living && return 0
  for p in $(living); do kill -KILL "$p" 2>/dev/null || true; done
  within 15 none_living || say "processes $(living | tr '\n' ' ')in $rig did not end"
}

# Removes the rig in $rig by its record. Answers non-zero when something of
# it could not be removed (the directory then stays, with its record).
remove_rig() {
  local what a b c left=0 pid start
  [ -d "$rig" ] || return 0
  touch "$rig/record"
  end_processes
  while read -r what pid start; do
    [ "$what" = munged ] || continue
    if same_proc "$pid" "$start"; then
      kill -TERM "$pid" 2>/dev/null || true
      within 10 eval '! same_proc "$pid" "$start"' || kill -KILL "$pid" 2>/dev/null || true
    fi
  done < "$rig/record"
  # The links and the bridges go with their namespaces; they are removed
  # first in case something outside the rig still holds a namespace.
  if [ -e "$rig/ns/switch.net" ] && is_mount "$rig/ns/switch.net"; then
    while read -r what a b c; do
      [ "$what" = link ] || continue
      [ "$(switch_ifindex "$a")" = "$b" ] && in_switch ip link del "$a" 2>/dev/null || true
    done < <(tac "$rig/record")
  fi
  # Mounts in the reverse order of their making: the namespace files, then
  # the directory holding them.
  while read -r what a; do
    [ "$what" = mount ] || continue
    if is_mount "$a"; then umount "$a" 2>/dev/null || umount -l "$a" 2>/dev/null || true; fi
    if is_mount "$a"; then
      say "cannot unmount $a"
      left=1
    fi
  done < <(tac "$rig/record")
  # Nothing may be mounted below the directory when it is removed.
  if awk -v p="$rig/" 'index($5 "/", p) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    say "mounts are left below $rig; it stays"
    return 1
  fi
  [ "$left" = 0 ] || return 1
  rm -rf "$rig"
}

# Removes every rig whose owner has ended. REQUIRES: the root lock.
sweep() {
  local d pid start
  for d in "$root"/slot-*; do
    [ -d "$d" ] || continue
    read -r _ pid start 2>/dev/null < "$d/owner" || true
    if [ -n "${pid:-}" ] && same_proc "$pid" "${start:-}"; then continue; fi
    say "removing the remains of $d"
    rig=$d remove_rig || say "could not remove all of $d"
    pid=
    start=
  done
}

lock_root() {
  mkdir -p "$root"
  chmod 0755 "$root"
  exec {lockfd}>> "$root/lock"
  flock -w 120 "$lockfd" || die "the rig directory $root stays locked"
}
unlock_root() { exec {lockfd}>&-; }

# ---------------------------------------------------------------- addresses

ip_int() {
  local IFS=.
  set -- $1
  echo $((($1 << 24) | ($2 << 16) | ($3 << 8) | $4))
}

# The IPv4 prefixes of the machine's addresses and routes (every table), as
# "address/length"; the default route, which covers everything, is left out.
machine_prefixes() {
  ip -4 -o addr show | awk '{ print $4 }'
  ip -4 route show table all | awk '
    $1 ~ /^(unicast|local|broadcast|multicast|throw|unreachable|prohibit|blackhole|nat|anycast)$/ { print $2; next }
    { print $1 }' | grep -v '^default$' || true
}

# Whether the /24 at integer $1 overlaps none of the prefixes on stdin.
unused_24() {
  local net=$1 p a len m
  while read -r p; do
    [ -n "$p" ] || continue
    a=${p%/*}
    len=32
    case $p in */*) len=${p#*/} ;; esac
    m=$((len < 24 ? len : 24))
    if [ "$m" = 0 ] || [ $(((net >> (32 - m)) ^ ($(ip_int "$a") >> (32 - m)))) = 0 ]; then return 1; fi
  done
  return 0
}

int_ip() { echo "$(($1 >> 24 & 255)).$(($1 >> 16 & 255)).$(($1 >> 8 & 255)).$(($1 & 255))"; }

# ---------------------------------------------------------------- start

bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }

program_path() {
  case $1 in
    master) bin Corva_master ;;
    negotiator) bin Corva_negotiator ;;
    schedd) bin Corva_schedd ;;
    startd) bin Corva_startd ;;
    starter) bin Corva_starter ;;
    resmgr) bin Corva_resource_mgr ;;
    *) die "unknown program $1" ;;
  esac
}

# Host $1's lines: name address cluster roles [name2 address2].
host_line() { grep "^$1 " "$rig/hosts.list"; }
host_field() { host_line "$1" | awk -v f="$2" '{ print $f }'; }
known_host() { [ -n "$1" ] && grep -q "^$1 " "$rig/hosts.list" 2>/dev/null; }

in_host() {
  local h=$1
  shift
  nsenter --net="$rig/ns/$h.net" --uts="$rig/ns/$h.uts" --mount="$rig/ns/$h.mnt" -- "$@"
}

# Makes host $1 (index $2) with its namespaces.
make_host() {
  local h=$1 i=$2 t f
  for t in net uts mnt; do
    f="$rig/ns/$h.$t"
    touch "$f"
    record mount "$f"
  done
  mkdir -p "$rig/hosts/$h"
  # Inside the new mount namespace (private: nothing propagates out of it):
  # no namespace file of any rig (which would hold those namespaces), the
  # rig's hosts file over /etc/hosts, the host's directory as "local".
  unshare --net="$rig/ns/$h.net" --uts="$rig/ns/$h.uts" --mount="$rig/ns/$h.mnt" --propagation private \
    -- /bin/sh -c '
      set -e
      hostname "$1"
      # A rig that stops meanwhile removes its directory, which takes its
      # mount away here too: only one that is still there is a failure.
      for m in $(awk -v r="$2/" "index(\$5, r) == 1 && \$5 ~ /\/ns\$/ { print \$5 }" /proc/self/mountinfo); do
        umount -l "$m" 2>/dev/null ||
          ! awk -v m="$m" "\$5 == m { f = 1 } END { exit !f }" /proc/self/mountinfo
      done
      mount --bind "$3/sysetc" /etc
      mount --bind "$3/hosts/$1" "$3/local"
      ip link set lo up' sh "$h" "$root" "$rig" ||
    die "cannot make the namespaces of $h"
}

# Links host $1 (index $2) to bridge $3 with address $4 (net $5: 1 or 2).
link_host() {
  local h=$1 br=$3 addr=$4 n=$5 port dev idx
  port=$h
  dev=eth0
  if [ "$n" = 2 ]; then
    port=${h}b
    dev=eth1
  fi
  in_switch ip link add "$port" type veth peer name "$dev" netns "$rig/ns/$h.net"
  idx=$(switch_ifindex "$port")
  record link "$port" "$idx"
  in_switch ip link set "$port" master "$br" up
  in_host "$h" ip addr add "$addr/24" dev "$dev"
  in_host "$h" ip link set "$dev" up
}

# Writes cluster $1's configuration for hosts $2... (name:roles).
write_config() {
  local c=$1 cm='' rm='' h roles d
  shift
  mkdir -p "$rig/etc/$c"
  # The candidates of each manager role, in host order.
  for h in "$@"; do
    roles=${h#*:}
    case ",$roles," in *,cm,*) cm="$cm${cm:+ }${h%%:*}" ;; esac
    case ",$roles," in *,rm,*) rm="$rm${rm:+ }${h%%:*}" ;; esac
  done
  [ -n "$cm" ] || die "cluster $c has no central manager"
  [ -n "$rm" ] || rm=${cm%% *}
  cat > "$rig/etc/$c/Corva.cfg" <<EOF
CorvaUserid = root
CorvaConfig = $rig/etc/$c/cluster.cfg
EOF
  {
    echo "CORVA_ADMIN = root"
    echo "RELEASEDIR = $build"
    for d in MASTER:Corva_master NEGOTIATOR:Corva_negotiator SCHEDD:Corva_schedd STARTD:Corva_startd \
      STARTER:Corva_starter RESOURCE_MGR:Corva_resource_mgr; do
      echo "${d%%:*} = $(bin "${d#*:}")"
      echo "${d%%:*}_LOG = $rig/local/log/$(echo "${d%%:*}" | tr A-Z a-z).log"
    done
    echo "SPOOL = $rig/local/spool"
    echo "EXECUTE = $rig/local/execute"
    echo "COMM = $rig/local/comm"
    echo "MAIL ="
    echo "MAIL_SPOOL = $rig/local/mail"
    echo "HISTORY = $rig/local/spool/history"
    # The masters' role records and RAS log.
    echo "LOG = $rig/local/log"
    echo "ACCT = A_ON"
    echo "CENTRAL_MANAGER_LIST = $cm"
    echo "RESOURCE_MANAGER_LIST = $rm"
    [ -z "$heartbeat" ] || echo "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = $heartbeat"
    [ -z "$retries" ] || echo "CENTRAL_MANAGER_TIMEOUT = $retries"
    echo "POLLING_FREQUENCY = 1"
    # Without it the master ends the whole cluster at the first death of
    # any daemon.
    echo "RESTARTS_PER_HOUR = 10"
    echo "NEGOTIATOR_DEBUG = D_TRANSACTION"
    echo "RESOURCE_MGR_DEBUG = D_COMMAND_TRACE"
    for d in "${extra[@]}"; do echo "$d"; done
    echo "[class No_Class]"
    echo "[machine default]"
    echo "schedd_runs_here = 0"
    echo "startd_runs_here = 0"
    echo "max_starters = 1"
    for h in "$@"; do
      roles=${h#*:}
      echo "[machine ${h%%:*}]"
      case ",$roles," in *,schedd,*) echo "schedd_runs_here = 1" ;; esac
      case ",$roles," in *,startd,*) echo "startd_runs_here = 1" ;; esac
    done
  } > "$rig/etc/$c/cluster.cfg"
}

# The primary of role $2 (cm, rm) in cluster $1: its first host with the
# role.
primary_of() {
  awk -v c="$1" -v r="$2" '$3 == c && index("," $4 ",", "," r ",") { print $1; exit }' "$rig/hosts.list"
}

# The ports that host $1's daemons listen on, by its roles, as hexadecimal.
# A manager listens on the primary only: an alternate starts it when it
# takes the role over.
wanted_ports() {
  local roles c
  roles=$(host_field "$1" 4)
  c=$(host_field "$1" 3)
  printf '%04X\n' 9616
  [ "$(primary_of "$c" cm)" != "$1" ] || printf '%04X\n' 9614
  case ",$roles," in *,rm,*) [ "$(primary_of "$c" rm)" != "$1" ] || printf '%04X\n' 9618 ;; esac
  case ",$roles," in *,schedd,*) printf '%04X\n' 9605 ;; esac
  case ",$roles," in *,startd,*) printf '%04X\n' 9611 ;; esac
}

host_listens() {
  local h=$1 have p
  have=" $(in_host "$h" awk 'FNR > 1 && $4 == "0A" { n = split($2, a, ":"); printf "%s ", a[n] }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null || true) "
  for p in $(wanted_ports "$h"); do
    case "$have" in *" $p "*) ;; *) return 1 ;; esac
  done
}

master_of() { grep "^master $1 " "$rig/record" | tail -n 1 | awk '{ print $3, $4 }'; }

host_up() {
  local pid start
  read -r pid start < <(master_of "$1")
  same_proc "$pid" "$start" && host_listens "$1"
}

show_logs() {
  local h=$1 f
  say "the logs of $h:"
  for f in "$rig/hosts/$h/log/"*; do
    [ -f "$f" ] || continue
    echo "--- $h: $(basename "$f") (its end)" >&2
    tail -n 40 "$f" >&2
  done
}

# Starts host $1's master (in the background, its output appended to the
# host's master.out) and records it.
start_master() {
  local h=$1 c pid
  c=$(host_field "$h" 3)
  setsid nsenter --net="$rig/ns/$h.net" --uts="$rig/ns/$h.uts" --mount="$rig/ns/$h.mnt" --wd="$rig/home" \
    -- env CORVA_CONFIG="$rig/etc/$c/Corva.cfg" CORVA_MUNGE_SOCKET="$rig/munge/socket" \
    "$(bin Corva_master)" -f < /dev/null >> "$rig/hosts/$h/log/master.out" 2>&1 &
  pid=$!
  record master "$h" "$pid" "$(proc_start "$pid")"
}

cmd_start() {
  local n=3 second='' clusters=1 owner=$PPID wait=120 opt masters=1
  local -A roles=()
  extra=()
  build=
  heartbeat=
  retries=
  OPTIND=1
  while getopts "b:n:2c:o:R:k:w:H:T:M" opt; do
    case $opt in
      b) build=$(cd "$OPTARG" && pwd) ;;
      n) n=$OPTARG ;;
      2) second=1 ;;
      c) clusters=$OPTARG ;;
      o) owner=$OPTARG ;;
      R) roles[${OPTARG%%=*}]=${OPTARG#*=} ;;
      k) extra+=("$OPTARG") ;;
      w) wait=$OPTARG ;;
      H) heartbeat=$OPTARG ;;
      T) retries=$OPTARG ;;
      M) masters= ;;
      *) die "usage: rig.sh start -b <build> [-n hosts] [-2] [-c clusters] [-o owner] [-R host=roles] [-k line] [-w s] [-H s] [-T count] [-M]" ;;
    esac
  done
  case ${heartbeat:-1} in *[!0-9]*) die "start: -H: seconds" ;; esac
  case ${retries:-1} in *[!0-9]*) die "start: -T: a count" ;; esac
  case $wait in '' | *[!0-9]*) die "start: -w: seconds" ;; esac
  [ -n "$build" ] || die "start: no build directory (-b)"
  case $n in [1-9] | [1-9][0-9]) ;; *) die "start: hosts: 1 to 99" ;; esac
  case $clusters in 1 | 2) ;; *) die "start: clusters: 1 or 2" ;; esac
  [ "$clusters" = 1 ] || [ "$n" -ge 2 ] || die "start: two clusters need two hosts"
  [ "$(id -u)" = 0 ] || die "run as root"
  local owner_start
  owner_start=$(proc_start "$owner")
  [ -n "$owner_start" ] || die "start: the owner process $owner does not run"
  for t in ip unshare nsenter runuser; do command -v "$t" > /dev/null || die "start: $t is missing"; done
  if ! unshare --net --uts --mount true 2>/dev/null; then
    say "this machine cannot make network, UTS and mount namespaces"
    exit 77
  fi

  # Whatever fails or stops the start once it has taken a slot removes the
  # rig: a signal ends the script through the EXIT trap, and only a start
  # that finished (started) keeps what it made.
  rig=
  started=
  trap 'rc=$?; if [ -z "$started" ] && [ -n "$rig" ]; then say "the start failed; removing $rig"; remove_rig || true; fi' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  trap 'exit 129' HUP

  lock_root
  sweep
  # A /23 of 198.18.0.0/15 for the rig: the first /24 for the first
  # network, the second for the second; free of the machine's addresses
  # and routes and of every other rig.
  local prefixes base=$((198 << 24 | 18 << 16)) s net=
  prefixes=$(machine_prefixes)
  # The directory's name tells its range; the start's pid makes it one no
  # earlier rig had, so that what names an earlier rig never names this one.
  local taken
  for s in $(seq 0 255); do
    taken=$(find "$root" -maxdepth 1 -name "slot-$s-*" -print -quit)
    [ -z "$taken" ] || continue
    net=$((base + s * 512))
    unused_24 "$net" <<< "$prefixes" && unused_24 $((net + 256)) <<< "$prefixes" || continue
    mkdir "$root/slot-$s-$$" 2>/dev/null || continue
    rig=$root/slot-$s-$$
    break
  done
  [ -n "$rig" ] || die "start: no free address range in 198.18.0.0/15"
  echo "owner $owner $owner_start" > "$rig/owner"
  touch "$rig/record"
  unlock_root
  chmod 0755 "$rig"
  # The caller learns the directory at once: a caller that gives up on the
  # start and kills it can still remove what it made.
  echo "CORVA_RIG=$rig"

  # The namespace files live in a private mount of their own: a namespace
  # file can be bound only where mounts do not propagate.
  mkdir -p "$rig/ns" "$rig/local" "$rig/etc" "$rig/home" "$rig/munge"
  record mount "$rig/ns"
  mount --bind "$rig/ns" "$rig/ns"
  mount --make-private "$rig/ns"

  touch "$rig/ns/switch.net"
  record mount "$rig/ns/switch.net"
  unshare --net="$rig/ns/switch.net" true
  in_switch ip link set lo up
  local br
  for br in rb1 ${second:+rb2}; do
    in_switch ip link add "$br" type bridge
    record link "$br" "$(switch_ifindex "$br")"
    in_switch ip link set "$br" up
  done

  # The hosts, their names and addresses.
  local i h c half=$(((n + 1) / 2)) r
  {
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
  } > "$rig/etc/hosts"
  : > "$rig/hosts.list"
  local members_a=() members_b=()
  for i in $(seq 1 "$n"); do
    h=host$i
    c=a
    if [ "$clusters" = 2 ] && [ "$i" -gt "$half" ]; then c=b; fi
    r=${roles[$h]:-}
    if [ -z "$r" ]; then
      if [ "$i" = 1 ] || { [ "$c" = b ] && [ "$i" = $((half + 1)) ]; }; then r=cm,rm,schedd,startd; else r=schedd,startd; fi
    fi
    echo "$(int_ip $((net + i))) $h" >> "$rig/etc/hosts"
    if [ -n "$second" ]; then
      echo "$(int_ip $((net + 256 + i))) $h-b" >> "$rig/etc/hosts"
      echo "$h $(int_ip $((net + i))) $c $r $h-b $(int_ip $((net + 256 + i)))" >> "$rig/hosts.list"
    else
      echo "$h $(int_ip $((net + i))) $c $r" >> "$rig/hosts.list"
    fi
    if [ "$c" = a ]; then members_a+=("$h:$r"); else members_b+=("$h:$r"); fi
  done
  write_config a "${members_a[@]}"
  [ "$clusters" = 1 ] || write_config b "${members_b[@]}"
  echo "$build" > "$rig/build"
  echo "$wait" > "$rig/wait"

  # The job owner: an account the rig's hosts alone know. Their account
  # files are the machine's with it added, in the copy of /etc bound over
  # /etc in the hosts' mount namespaces; its id is one the machine
  # does not use, chosen by the rig's range so that no other rig has it.
  local account=cvrig$s uid='' k
  for k in 0 1 2 3; do
    uid=$((59000 + s + 256 * k))
    if [ -z "$(getent passwd "$uid")" ] && [ -z "$(getent group "$uid")" ]; then break; fi
    uid=''
  done
  [ -n "$uid" ] || die "start: no free user id for the job owner"
  ! getent passwd "$account" > /dev/null || die "start: the machine has an account $account"
  cp /etc/passwd "$rig/etc/passwd"
  cp /etc/group "$rig/etc/group"
  echo "$account:x:$uid:$uid:rig job owner:$rig/home:/bin/sh" >> "$rig/etc/passwd"
  echo "$account:x:$uid:" >> "$rig/etc/group"
  chmod 0644 "$rig/etc/passwd" "$rig/etc/group"
  # The hosts' /etc: the machine's as it is now, with the rig's files.
  # Account tools make and remove lock and temporary files there while
  # other tests make accounts: a file gone between the listing and its copy
  # is left out (tar's status 1 says only that files changed or went).
  mkdir -p "$rig/sysetc"
  local st
  set +e
  (cd /etc && tar --ignore-failed-read --warning=no-file-changed --warning=no-file-removed \
    --warning=no-file-shrank -cf - .) | tar -C "$rig/sysetc" -xpf -
  st=("${PIPESTATUS[@]}")
  set -e
  [ "${st[0]}" -le 1 ] && [ "${st[1]}" = 0 ] || die "start: cannot copy /etc"
  for f in hosts passwd group; do
    rm -f "$rig/sysetc/$f"
    cp "$rig/etc/$f" "$rig/sysetc/$f"
  done
  echo "$account" > "$rig/account"
  echo "$uid" > "$rig/uid"
  chown "$uid:$uid" "$rig/home"

  for i in $(seq 1 "$n"); do
    h=host$i
    mkdir -p "$rig/hosts/$h"/{spool,execute,log,comm,mail}
    chmod 1777 "$rig/hosts/$h/comm" "$rig/hosts/$h/execute"
    chmod 0700 "$rig/hosts/$h/mail"
    make_host "$h" "$i"
    link_host "$h" "$i" rb1 "$(int_ip $((net + i)))" 1
    [ -z "$second" ] || link_host "$h" "$i" rb2 "$(int_ip $((net + 256 + i)))" 2
  done

  # One MUNGE daemon for the rig; its socket is reached by path from every
  # host (the hosts share the machine's file system).
  if ! mungekey --create --keyfile "$rig/munge/munge.key" 2>/dev/null; then
    dd if=/dev/urandom of="$rig/munge/munge.key" bs=1024 count=1 2>/dev/null
  fi
  chmod 0400 "$rig/munge/munge.key"
  setsid /usr/sbin/munged -F -f --socket="$rig/munge/socket" --key-file="$rig/munge/munge.key" \
    --pid-file="$rig/munge/munged.pid" --log-file="$rig/munge/munged.log" \
    --seed-file="$rig/munge/munged.seed" < /dev/null > "$rig/munge/munged.out" 2>&1 &
  record munged $! "$(proc_start $!)"
  within 10 test -S "$rig/munge/socket" || {
    cat "$rig/munge/munged.out" >&2
    die "the MUNGE daemon did not start"
  }


  # A master per host.
  if [ -n "$masters" ]; then
    for i in $(seq 1 "$n"); do start_master "host$i"; done
  fi
  local failed=
  for i in $(seq 1 "$n"); do
    [ -n "$masters" ] || break
    h=host$i
    if ! within "$wait" host_up "$h"; then
      say "$h did not come up within $wait seconds"
      show_logs "$h"
      failed=1
    fi
  done
  [ -z "$failed" ] || exit 1
  started=1
  trap - EXIT TERM INT HUP
  cat "$rig/hosts.list"
}

# ---------------------------------------------------------------- use

pick_rig() {
  if [ $# -gt 0 ] && [ "$1" = -r ]; then
    rig=$2
    shift_by=2
  else
    rig=${CORVA_RIG:-}
    shift_by=0
  fi
  [ -n "$rig" ] && [ -f "$rig/record" ] || die "no rig (-r <directory> or CORVA_RIG)"
  build=$(cat "$rig/build" 2>/dev/null || true)
}

cmd_exec() {
  local as_owner='' h c
  if [ "${1:-}" = -u ]; then
    as_owner=1
    shift
  fi
  h=${1:-}
  known_host "$h" || die "exec: no host $h in $rig"
  shift
  [ $# -gt 0 ] || die "exec: no command"
  c=$(host_field "$h" 3)
  local run=(env CORVA_CONFIG="$rig/etc/$c/Corva.cfg" CORVA_MUNGE_SOCKET="$rig/munge/socket")
  if [ -n "$as_owner" ]; then
    run=(runuser -u "$(cat "$rig/account")" -- "${run[@]}")
  fi
  nsenter --net="$rig/ns/$h.net" --uts="$rig/ns/$h.uts" --mount="$rig/ns/$h.mnt" --wd="$rig/home" \
    -- "${run[@]}" "$@"
}

# The live process of program $2 in host $1 (the oldest when several).
find_program() {
  local h=$1 path id p best='' best_start='' s
  path=$(program_path "$2")
  id=$(ns_ino "$rig/ns/$h.net")
  [ -n "$id" ] || return 1
  for p in $(procs_in_ns "$id"); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$path" ] || continue
    s=$(proc_start "$p")
    [ -n "$s" ] || continue
    if [ -z "$best" ] || [ "$s" -lt "$best_start" ]; then
      best=$p
      best_start=$s
    fi
  done
  [ -n "$best" ] && echo "$best $best_start"
}

cmd_pid() {
  local h=${1:-} p
  known_host "$h" || die "pid: no host $h in $rig"
  p=$(find_program "$h" "${2:?pid: no program}") || die "pid: no $2 runs on $h"
  echo "${p% *}"
}

cmd_kill() {
  local h=${1:-} p pid start
  known_host "$h" || die "kill: no host $h in $rig"
  p=$(find_program "$h" "${2:?kill: no program}") || die "kill: no $2 runs on $h"
  read -r pid start <<< "$p"
  record proc "$h" "$pid" "$start"
  same_proc "$pid" "$start" || die "kill: $2 on $h ended meanwhile"
  kill "-${3:-KILL}" "$pid"
  echo "$pid"
}

# Ends every process in host $1 (SIGTERM, then SIGKILL, each after a
# bounded wait); fails when one is left.
clear_host() {
  local id p
  id=$(ns_ino "$rig/ns/$1.net")
  [ -n "$id" ] || die "relaunch: the namespaces of $1 are gone"
  host_empty() { [ -z "$(procs_in_ns "$id")" ]; }
  host_empty && return 0
  for p in $(procs_in_ns "$id"); do kill -TERM "$p" 2>/dev/null || true; done
  within 15 host_empty && return 0
  for p in $(procs_in_ns "$id"); do kill -KILL "$p" 2>/dev/null || true; done
  within 15 host_empty || die "relaunch: processes $(procs_in_ns "$id" | tr '\n' ' ')in $1 did not end"
}

cmd_relaunch() {
  local h=${1:-} wait pid start
  known_host "$h" || die "relaunch: no host $h in $rig"
  [ -n "$build" ] || die "relaunch: the rig names no build"
  wait=$(cat "$rig/wait" 2>/dev/null || echo 120)
  clear_host "$h"
  start_master "$h"
  if ! within "$wait" host_up "$h"; then
    say "$h did not come up within $wait seconds"
    show_logs "$h"
    exit 1
  fi
  read -r pid start < <(master_of "$h")
  echo "$pid"
}

cmd_link() {
  local up=$1 h=${2:-} port
  known_host "$h" || die "no host $h in $rig"
  port=$h
  if [ "${3:-1}" = 2 ]; then port=${h}b; fi
  in_switch ip link set "$port" "$up"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case $cmd in
  start) cmd_start "$@" ;;
  sweep)
    [ "$(id -u)" = 0 ] || die "run as root"
    lock_root
    sweep
    ;;
  stop | hosts | owner | exec | pid | kill | relaunch | cut | restore)
    pick_rig "$@"
    shift "$shift_by"
    case $cmd in
      stop)
        lock_root
        remove_rig
        ;;
      hosts) cat "$rig/hosts.list" ;;
      owner) echo "$(cat "$rig/account") $(cat "$rig/uid")" ;;
      exec) cmd_exec "$@" ;;
      pid) cmd_pid "$@" ;;
      kill) cmd_kill "$@" ;;
      relaunch) cmd_relaunch "$@" ;;
      cut) cmd_link down "$@" ;;
      restore) cmd_link up "$@" ;;
    esac
    ;;
  *) die "usage: rig.sh start|hosts|owner|exec|pid|kill|relaunch|cut|restore|stop|sweep (see the head of $0)" ;;
esac
