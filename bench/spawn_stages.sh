#!/usr/bin/env bash
# Where the time of a rank's start by the task spawner goes: one MPICH step
# on a rig of N hosts with T tasks per node whose master task (on host1)
# starts every rank at once with cvspawn.stdio, as bench/parallel_figures.sh
# does, timed per rank from the job's own clock and the daemons' logs (the
# rig's hosts share one clock; log lines carry milliseconds):
#   client   the spawner's start until the execution daemon has read the
#            request (its start, configuration, connection and preamble);
#   queue    until the node's starter serves the passed connection (it
#            serves one at a time, under its lock for writing, which its
#            other work also takes: the report of an ended task to the
#            master task's starter, say);
#   serve    until the task is started (the exchange with the spawner and
#            the fork);
#   tail     until the spawner has the task's end of output and exits;
#   total    the spawner's whole time (what bench/parallel_figures.sh
#            prints as "spawn").
# Also, on the nodes without the master task, how long a task's end holds
# the starter's lock while it is reported to the master task's starter
# ("report"); and, to tell the spawners' own start from the starters', as
# many spawners started at once from host1 for a step that is on no node,
# which the execution daemon answers -8 itself ("refused", start to exit).
# The stages of a node are paired in the order they happened,
# so a rank's are approximate; the medians and maxima are of all ranks.
# A rank command that runs a while ("sleep 1; echo x") keeps the reports of
# ended ranks out of the other ranks' starts (its tail then holds the
# second).
# Needs root (tests/rig/rig.sh); exits 77 where namespaces cannot be made.
#
# usage: bench/spawn_stages.sh [build directory] [hosts] [tasks per node] [rank command]
#        e.g. bench/spawn_stages.sh build 8 4 'echo x'
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-8}
tpn=${3:-4}
command=${4:-echo x}
rigsh=$(cd "$(dirname "$0")/../tests/rig" && pwd)/rig.sh
[ "$(id -u)" = 0 ] || { echo "bench: run as root (the rig needs it)" >&2; exit 1; }
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }
cvspawn=$(bin cvspawn)
[ -n "$cvspawn" ] || { echo "bench: no cvspawn in $build" >&2; exit 1; }

rig=
out=$(mktemp /tmp/corva-sbench.XXXXXX)
work=$(mktemp -d /tmp/corva-sbench.XXXXXX)
cleanup() {
  set +e
  [ -z "$rig" ] || "$rigsh" stop -r "$rig" > /dev/null 2>&1
  rm -rf "$out" "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/log_times.sh"
. "$(dirname "$0")/rig_steps.sh"

rig_up "$n" -k "HIERARCHICAL_STATUS_WAIT = 1" -k "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG" \
  -k "STARTD_DEBUG = D_TRANSACTION" -k "STARTER_DEBUG = D_TRANSACTION"

cat > "$rig/home/mpi.cmd" <<EOF
#!/bin/bash
#CORVA job_name = mpi
#CORVA job_type = mpich
#CORVA node = $n
#CORVA tasks_per_node = $tpn
#CORVA environment = COPY_ALL
#CORVA output = mpi.out
#CORVA error = mpi.err
#CORVA step
while read -r h; do
  ( a=\$(date +%s%N); $cvspawn.stdio "\$h" '$command' > /dev/null; b=\$(date +%s%N)
    echo "rank \$h \$(( a / 1000000 )) \$(( b / 1000000 ))" ) &
done < "\$CORVA_HOSTFILE"
wait
EOF
chown "$uid:$uid" "$rig/home/mpi.cmd"
sid=$(CORVA_RIG=$rig "$rigsh" exec -u host1 "$(bin cvsubmit)" mpi.cmd | grep -x 'host1\.[0-9]*' | sed 's/$/.0/') || {
  echo "bench: the submission failed" >&2
  exit 1
}
completed() { grep -qF "Notice 10 for step $1 " "$rig/hosts/host1/log/negotiator.log"; }
within 240 completed "$sid" || {
  echo "bench: the MPICH step $sid did not complete on $n hosts" >&2
  exit 1
}
[ "$(grep -c '^rank ' "$rig/home/mpi.out")" = $((n * tpn)) ] || {
  echo "bench: not every rank of $sid was timed" >&2
  exit 1
}

# The times (ms since the epoch) of the log lines of files $2... holding $1, sorted.
log_ms() {
  local what=$1
  shift
  cat "$@" 2>/dev/null | grep -F -- "$what" | stamp_ms | sort -n
}
# Prints "b - a" for each pair of lines of the sorted files $1 (a) and $2 (b).
spans() { paste -d ' ' "$1" "$2" | awk 'NF == 2 { print $2 - $1 }'; }

for i in $(seq 1 "$n"); do
  h=host$i
  log=$rig/hosts/$h/log
  awk -v h="$h" '$1 == "rank" && $2 == h { print $3 }' "$rig/home/mpi.out" | sort -n > "$work/begin"
  awk -v h="$h" '$1 == "rank" && $2 == h { print $4 }' "$rig/home/mpi.out" | sort -n > "$work/end"
  log_ms "PASS_SOCKET: received SpawnMpichParallelTaskCmd for job step $sid," "$log/startd.log"* > "$work/read"
  log_ms "$sid Received PassOpenSocket command." "$log/starter.log"* > "$work/served"
  log_ms "$sid Mpich  parallel task started," "$log/starter.log"* > "$work/started"
  spans "$work/begin" "$work/read" >> "$work/client"
  spans "$work/read" "$work/served" >> "$work/queue"
  spans "$work/served" "$work/started" >> "$work/serve"
  spans "$work/started" "$work/end" >> "$work/tail"
  spans "$work/begin" "$work/end" >> "$work/total"
  if [ "$i" != 1 ]; then
    log_ms "$sid Task process (" "$log/starter.log"* > "$work/exited"
    log_ms "$sid taskCompletes: master task not running on this node" "$log/starter.log"* > "$work/reported"
    spans "$work/exited" "$work/reported" >> "$work/report"
  fi
done

# The client stage alone: as many spawners at once, from host1, for a step
# that no node has (the execution daemon answers -8 itself).
cat > "$rig/home/refused.sh" <<EOF
#!/bin/bash
for i in \$(seq 1 $n); do
  for t in \$(seq 1 $tpn); do
    ( a=\$(date +%s%N); CORVA_STEP_ID=host1.999999.0 $cvspawn.stdio "host\$i" 'echo x' > /dev/null 2>&1
      b=\$(date +%s%N); echo \$(( (b - a) / 1000000 )) ) &
  done
done
wait
EOF
chown "$uid:$uid" "$rig/home/refused.sh"
CORVA_RIG=$rig "$rigsh" exec -u host1 /bin/bash refused.sh > "$work/refused"

echo "MPICH step of $n hosts x $tpn tasks per node, rank command: $command"
printf '%-8s %8s %8s\n' stage "med, ms" "max, ms"
for s in client queue serve tail total report refused; do
  [ -s "$work/$s" ] || touch "$work/$s"
  printf '%-8s %8s %8s\n' "$s" "$(median < "$work/$s")" "$(sort -n "$work/$s" | tail -n 1)"
done
