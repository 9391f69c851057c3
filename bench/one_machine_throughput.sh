#!/usr/bin/env bash
# End-to-end figures of a one-machine cluster (needs root; a temporary
# cluster, removed afterwards):
#   - latency: from the submission of one job on an idle cluster to the start
#     of its program;
#   - throughput: N jobs of /bin/true submitted at once (default 1000), from
#     the first submission until the central manager has heard the end of
#     the last, in jobs per second;
#   - cpu: the CPU time the cluster's daemons used over the throughput run,
#     a job, each daemon with the children it has reaped (the execution
#     daemon's include its starters and their jobs).
# usage: one_machine_throughput.sh <build directory> [N]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
jobs=${2:-1000}
export CORVA_CLUSTER_STARTERS=${CORVA_CLUSTER_STARTERS:-$(nproc)}
source "$(dirname "$0")/../tests/demo/cluster.sh"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
ended() { grep -c "Notice 10 for step" "$work/log/negotiator.log" 2>/dev/null || true; }

# "<program> <clock ticks>" for the master and each daemon it started: their
# own CPU time and that of the children they have reaped.
daemon_ticks() {
  local p stat name
  for p in "$master_pid" $(ps -o pid= --ppid "$master_pid"); do
    read -r stat 2>/dev/null < "/proc/$p/stat" || continue
    name=$(basename "$(readlink "/proc/$p/exe" 2>/dev/null)" " (deleted)")
    set -- ${stat##*) }
    echo "$name $((${12} + ${13} + ${14} + ${15}))"
  done
}

cat > "$work/home/stamp.cmd" <<EOS
#!/bin/sh
#CORVA step
date +%s.%N > $work/home/started
EOS
cat > "$work/home/true.cmd" <<'EOS'
#!/bin/sh
#CORVA executable = /bin/true
#CORVA step
EOS
chown "$owner" "$work/home"/*.cmd

t0=$(now)
submit_as_owner -q stamp.cmd
for _ in $(seq 600); do [ -s "$work/home/started" ] && break; sleep 0.1; done
[ -s "$work/home/started" ] || { echo "bench: the job did not start"; exit 1; }
echo "latency: submission to start of one job: $(calc "$(cat "$work/home/started") - $t0") s"
for _ in $(seq 600); do [ "$(ended)" -ge 1 ] && break; sleep 0.1; done
[ "$(ended)" -ge 1 ] || { echo "bench: the first job did not end"; exit 1; }

base=$(ended)
ticks0=$(daemon_ticks)
t0=$(now)
export work owner build
export -f submit_as_owner bin
seq "$jobs" | xargs -P 16 -I{} bash -c 'submit_as_owner -q true.cmd' >/dev/null ||
  { echo "bench: some submissions failed"; exit 1; }
t_submitted=$(now)
for _ in $(seq 36000); do [ "$(ended)" -ge $((base + jobs)) ] && break; sleep 0.1; done
t1=$(now)
ticks1=$(daemon_ticks)
done_jobs=$(( $(ended) - base ))
echo "throughput: $done_jobs of $jobs jobs ended in $(calc "$t1 - $t0") s" \
  "(submitted in $(calc "$t_submitted - $t0") s): $(calc "$done_jobs / ($t1 - $t0)") jobs/s" \
  "with $CORVA_CLUSTER_STARTERS starter slots"
[ "$done_jobs" -ge "$jobs" ] || { echo "bench: not every job ended"; exit 1; }
hz=$(getconf CLK_TCK)
echo "cpu: $(printf '%s\n' "$ticks0" | awk -v hz="$hz" -v n="$done_jobs" -v after="$ticks1" '
  { before[$1] += $2 }
  END {
    m = split(after, lines, "\n")
    for (i = 1; i <= m; i++) { split(lines[i], f, " "); used[f[1]] += f[2] - before[f[1]] }
    for (d in used) { total += used[d]; part = part sprintf(", %s %.1f", d, used[d] * 1000 / hz / n) }
    printf "%.1f ms a job (daemons and what they reaped%s)", total * 1000 / hz / n, part
  }')"
