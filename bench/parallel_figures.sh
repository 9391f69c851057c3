#!/usr/bin/env bash
# Figures of parallel steps' starts: for rigs of 4, 8 and 16 hosts and 1
# and 4 tasks per node, timed from the daemons' logs and the tasks' own
# clocks (the rig's hosts share one clock; log lines carry milliseconds):
#   start  a parallel step run through the launcher (cvlaunch): from the
#          scheduling daemon's master task start order (64) until the last
#          node's starter has started all its tasks;
#   spawn  an MPICH step whose master task starts every rank at once with
#          the task spawner (cvspawn.stdio, the rank's output relayed): each
#          rank's time from the spawner's start until its end, the median and
#          the largest of a run.
# The start grows with the number of nodes (the start requests go to the
# nodes side by side), not with nodes times tasks: a node's tasks start in
# one request. The spawn grows with the ranks started at once
# (docs/performance.md says where the time goes). Each size runs on one rig, its runs taking the tasks per node
# in turn (both steps each), so that the figures compared at one size are
# taken side by side. Prints the median of the runs, the ratios 8/4 and
# 16/8 per tasks per node, 4/1 tasks per node at each size, and the runs'
# own figures. bench/spawn_stages.sh splits one MPICH step's spawns into
# their stages.
# Needs root (tests/rig/rig.sh); exits 77 where namespaces cannot be made.
#
# usage: bench/parallel_figures.sh [build directory] [runs] [host counts] [tasks per node]
#        e.g. bench/parallel_figures.sh build 5 "4 8 16" "1 4"
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
sizes=${3:-4 8 16}
tpns=${4:-1 4}
rigsh=$(cd "$(dirname "$0")/../tests/rig" && pwd)/rig.sh
[ "$(id -u)" = 0 ] || { echo "bench: run as root (the rig needs it)" >&2; exit 1; }
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }
cvlaunch=$(bin cvlaunch)
cvspawn=$(bin cvspawn)
[ -n "$cvlaunch" ] && [ -n "$cvspawn" ] || { echo "bench: no cvlaunch or cvspawn in $build" >&2; exit 1; }

rig=
out=$(mktemp /tmp/corva-pbench.XXXXXX)
fig=$(mktemp /tmp/corva-pbench-fig.XXXXXX)
cleanup() {
  set +e
  [ -z "$rig" ] || "$rigsh" stop -r "$rig" > /dev/null 2>&1
  rm -f "$out" "$fig"
}
trap cleanup EXIT

. "$(dirname "$0")/log_times.sh"
. "$(dirname "$0")/rig_steps.sh"

# Submits job file $1 (in the rig's home) as the job owner on host1: the step id.
submit() {
  local id
  chown "$uid:$uid" "$rig/home/$1"
  id=$(CORVA_RIG=$rig "$rigsh" exec -u host1 "$(bin cvsubmit)" "$1") || {
    echo "bench: the submission failed: $id" >&2
    exit 1
  }
  echo "$id" | grep -x 'host1\.[0-9]*' | sed 's/$/.0/'
}

# Waits for the step's completion notice at the central manager.
completed() { grep -qF "Notice 10 for step $1 " "$rig/hosts/host1/log/negotiator.log"; }

# A node's report of a step's end waits for its children no longer than
# a second (HIERARCHICAL_STATUS_WAIT), so that a slow node cannot stretch
# a run.
rig_opts=(-k "HIERARCHICAL_STATUS_WAIT = 1" -k "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG"
  -k "STARTER_DEBUG = D_TRANSACTION")

# One run of both steps on the rig, $1 hosts with $2 tasks per node, files
# named for $3: prints "start_ms spawn_median_ms spawn_max_ms". It runs in
# the script's own shell (never in a subshell), so that a failure's exit
# status is the script's.
one_run() {
  local n=$1 tpn=$2 name=$3 i sid t0 t1 t tasks=$(($1 * $2))

  # The start: a parallel step through the launcher.
  cat > "$rig/home/par-$name.cmd" <<EOF
#!/bin/sh
#CORVA job_name = par
#CORVA job_type = parallel
#CORVA node = $n
#CORVA tasks_per_node = $tpn
#CORVA environment = COPY_ALL
#CORVA output = par-$name.out
#CORVA error = par-$name.err
#CORVA step
exec $cvlaunch /bin/true
EOF
  sid=$(submit "par-$name.cmd")
  within 240 completed "$sid" || {
    echo "bench: the parallel step $sid did not complete on $n hosts" >&2
    exit 1
  }
  t0=$(first_ms "START_EXEC: Step $sid InitiateExecOutbound sent" "$rig/hosts/host1/log/schedd.log")
  [ -n "$t0" ] || {
    echo "bench: no time stamp of the master task start order of $sid" >&2
    exit 1
  }
  t1=0
  for i in $(seq 1 "$n"); do
    t=$(first_ms "$sid All parallel task started, command = " "$rig/hosts/host$i/log/"starter.log*)
    [ -n "$t" ] || {
      echo "bench: no tasks started on host$i for $sid" >&2
      exit 1
    }
    [ "$t" -le "$t1" ] || t1=$t
  done

  # The spawns: an MPICH step whose master task spawns every rank at once
  # and writes each one's time.
  cat > "$rig/home/mpi-$name.cmd" <<EOF
#!/bin/bash
#CORVA job_name = mpi
#CORVA job_type = mpich
#CORVA node = $n
#CORVA tasks_per_node = $tpn
#CORVA environment = COPY_ALL
#CORVA output = mpi-$name.out
#CORVA error = mpi-$name.err
#CORVA step
i=0
while read -r h; do
  ( a=\$(date +%s%N); $cvspawn.stdio "\$h" 'echo x' > /dev/null; b=\$(date +%s%N)
    echo "rank \$i \$(( (b - a) / 1000000 ))" ) &
  i=\$((i + 1))
done < "\$CORVA_HOSTFILE"
wait
EOF
  sid=$(submit "mpi-$name.cmd")
  within 240 completed "$sid" || {
    echo "bench: the MPICH step $sid did not complete on $n hosts" >&2
    exit 1
  }
  local times
  times=$(awk '$1 == "rank" { print $3 }' "$rig/home/mpi-$name.out")
  [ "$(echo "$times" | grep -c .)" = "$tasks" ] || {
    echo "bench: $(echo "$times" | grep -c .) of $tasks ranks timed for $sid" >&2
    exit 1
  }
  echo "$((t1 - t0)) $(echo "$times" | median) $(echo "$times" | sort -n | tail -n 1)"
}

# One rig a size; its runs take the tasks per node in turn, so that the
# figures of one size are taken side by side, under the same load.
declare -A s m x start smed smax
for n in $sizes; do
  rig_up "$n" "${rig_opts[@]}"
  echo "bench: $(date -u +%T) the rig of $n hosts is up" >&2
  for run in $(seq 1 "$runs"); do
    for tpn in $tpns; do
      one_run "$n" "$tpn" "$tpn-$run" > "$fig"
      read -r a b c < "$fig"
      echo "bench: $(date -u +%T) $n hosts, $tpn tasks per node, run $run: $a $b $c" >&2
      s[$n.$tpn]+="$a "
      m[$n.$tpn]+="$b "
      x[$n.$tpn]+="$c "
    done
  done
  "$rigsh" stop -r "$rig" > /dev/null 2>&1 || true
  rig=
  for tpn in $tpns; do
    start[$n.$tpn]=$(printf '%s\n' ${s[$n.$tpn]} | median)
    smed[$n.$tpn]=$(printf '%s\n' ${m[$n.$tpn]} | median)
    smax[$n.$tpn]=$(printf '%s\n' ${x[$n.$tpn]} | median)
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 0 }'; }

printf '%-6s %-6s %12s %16s %16s\n' hosts tasks "start, ms" "spawn med, ms" "spawn max, ms"
for tpn in $tpns; do
  for n in $sizes; do
    printf '%-6s %-6s %12s %16s %16s\n' "$n" "$tpn" "${start[$n.$tpn]}" "${smed[$n.$tpn]}" "${smax[$n.$tpn]}"
  done
done
echo
printf '%-6s %-10s %12s %16s %16s\n' tasks ratio start "spawn med" "spawn max"
for tpn in $tpns; do
  prev=
  for n in $sizes; do
    if [ -n "$prev" ]; then
      printf '%-6s %-10s %12s %16s %16s\n' "$tpn" "$n/$prev" "$(ratio "${start[$n.$tpn]}" "${start[$prev.$tpn]}")" \
        "$(ratio "${smed[$n.$tpn]}" "${smed[$prev.$tpn]}")" "$(ratio "${smax[$n.$tpn]}" "${smax[$prev.$tpn]}")"
    fi
    prev=$n
  done
done
set -- $tpns
if [ $# -ge 2 ]; then
  echo
  printf '%-6s %-10s %12s %16s %16s\n' hosts ratio start "spawn med" "spawn max"
  for n in $sizes; do
    printf '%-6s %-10s %12s %16s %16s\n' "$n" "$2/$1" "$(ratio "${start[$n.$2]}" "${start[$n.$1]}")" \
      "$(ratio "${smed[$n.$2]}" "${smed[$n.$1]}")" "$(ratio "${smax[$n.$2]}" "${smax[$n.$1]}")"
  done
fi
echo
echo "the runs' start, spawn median and spawn max, ms:"
for n in $sizes; do
  for tpn in $tpns; do
    printf '%-6s %-6s %s / %s / %s\n' "$n" "$tpn" "${s[$n.$tpn]% }" "${m[$n.$tpn]% }" "${x[$n.$tpn]% }"
  done
done
echo
echo "expected: the start grows with the hosts, and 4 tasks per node cost about what 1 does; the spawn grows with the ranks started at once (docs/performance.md)"
