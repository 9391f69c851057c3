#!/usr/bin/env bash
# Figures of a multi-node step's tree: for rigs of 4, 8 and 16 hosts and a
# fan-out of 2 and 4, one parallel job with a node on every host, timed
# from the daemons' logs (the rig's hosts share one clock; log lines carry
# milliseconds):
#   start  the scheduling daemon's start order for the step, until the last
#          execution daemon has heard from its starter (every starter runs);
#   rollup the last node's READY from its starter, until the scheduling
#          daemon has every node's READY and orders the master task.
# Both should grow with the tree's depth, not with the number of nodes.
# Prints the median of the runs and the ratios 8/4 and 16/8 per fan-out.
# Needs root (tests/rig/rig.sh); exits 77 where namespaces cannot be made.
#
# usage: bench/hierarchical_figures.sh [build directory] [runs] [host counts] [fan-outs]
#        e.g. bench/hierarchical_figures.sh build 5 "4 8 16" "2 4"
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
sizes=${3:-4 8 16}
fanouts=${4:-2 4}
rigsh=$(cd "$(dirname "$0")/../tests/rig" && pwd)/rig.sh
[ "$(id -u)" = 0 ] || { echo "bench: run as root (the rig needs it)" >&2; exit 1; }
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }

rig=
out=$(mktemp /tmp/corva-hbench.XXXXXX)
fig=$(mktemp /tmp/corva-hbench-fig.XXXXXX)
cleanup() {
  set +e
  [ -z "$rig" ] || "$rigsh" stop -r "$rig" > /dev/null 2>&1
  rm -f "$out" "$fig"
}
trap cleanup EXIT

. "$(dirname "$0")/log_times.sh"

# One run: prints "start_ms rollup_ms". It runs in the script's own shell
# (never in a subshell), so that its rig is the one the exit trap stops and
# its exit status is the script's.
one_run() {
  local n=$1 f=$2 args=() i home owner uid id sid log t0 t1 t2 t3 t
  for i in $(seq 2 "$n"); do args+=(-R "host$i=startd"); done
  "$rigsh" start -b "$build" -n "$n" "${args[@]}" -o $$ -w 240 \
    -k "HIERARCHICAL_FANOUT = $f" -k "SCHEDD_DEBUG = D_HIERARCHICAL D_TRANSACTION" \
    -k "STARTD_DEBUG = D_HIERARCHICAL D_COMMAND_TRACE" > "$out" || {
    local rc=$?
    rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
    [ "$rc" != 77 ] || exit 77
    echo "bench: the rig of $n hosts did not come up" >&2
    exit 1
  }
  rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
  home=$rig/home
  read -r owner uid < <(CORVA_RIG=$rig "$rigsh" owner)
  cat > "$home/tree.cmd" <<EOF
#!/bin/sh
#CORVA job_name = tree
#CORVA job_type = parallel
#CORVA node = $n
#CORVA output = tree.out
#CORVA error = tree.err
#CORVA step
sleep 1
EOF
  chown "$uid:$uid" "$home/tree.cmd"
  id=$(CORVA_RIG=$rig "$rigsh" exec -u host1 "$(bin cvsubmit)" tree.cmd) || {
    echo "bench: the submission failed: $id" >&2
    exit 1
  }
  sid=$id.0
  log=$rig/hosts/host1/log/schedd.log
  ordered() { grep -qF "START_EXEC: Step $sid InitiateExecOutbound sent" "$log"; }
  within 180 ordered || {
    echo "bench: the step $sid never got its master task ordered on $n hosts" >&2
    exit 1
  }
  t0=$(first_ms "Instantiating Job Start Order for step $sid" "$log")
  t3=$(first_ms "START_EXEC: Step $sid InitiateExecOutbound sent" "$log")
  [ -n "$t0" ] && [ -n "$t3" ] || {
    echo "bench: no time stamp of the start order of $sid in $log" >&2
    exit 1
  }
  t1=0
  t2=0
  for i in $(seq 1 "$n"); do
    t=$(first_ms "@@@ JOB_STATUS: Status " "$rig/hosts/host$i/log/startd.log")
    [ -z "$t" ] || [ "$t" -le "$t1" ] || t1=$t
    t=$(first_ms "@@@ JOB_STATUS: Status READY, received from Step id $sid." "$rig/hosts/host$i/log/startd.log")
    [ -z "$t" ] || [ "$t" -le "$t2" ] || t2=$t
  done
  [ "$t1" -gt 0 ] && [ "$t2" -gt 0 ] || {
    echo "bench: no node's status of $sid in the execution daemons' logs" >&2
    exit 1
  }
  "$rigsh" stop -r "$rig" > /dev/null 2>&1 || true
  rig=
  echo "$((t1 - t0)) $((t3 - t2))"
}

declare -A start rollup
for f in $fanouts; do
  for n in $sizes; do
    s=()
    r=()
    for _ in $(seq 1 "$runs"); do
      one_run "$n" "$f" > "$fig"
      read -r a b < "$fig"
      s+=("$a")
      r+=("$b")
    done
    start[$n.$f]=$(printf '%s\n' "${s[@]}" | median)
    rollup[$n.$f]=$(printf '%s\n' "${r[@]}" | median)
  done
done

printf '%-8s %-8s %12s %12s\n' hosts fan-out "start, ms" "rollup, ms"
for f in $fanouts; do
  for n in $sizes; do
    printf '%-8s %-8s %12s %12s\n' "$n" "$f" "${start[$n.$f]}" "${rollup[$n.$f]}"
  done
done
echo
printf '%-8s %-10s %12s %12s\n' fan-out ratio start rollup
for f in $fanouts; do
  prev=
  for n in $sizes; do
    if [ -n "$prev" ]; then
      printf '%-8s %-10s %12s %12s\n' "$f" "$n/$prev" \
        "$(awk -v a="${start[$n.$f]}" -v b="${start[$prev.$f]}" 'BEGIN { printf "%.2f", b ? a / b : 0 }')" \
        "$(awk -v a="${rollup[$n.$f]}" -v b="${rollup[$prev.$f]}" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
    fi
    prev=$n
  done
done
