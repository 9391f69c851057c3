#!/usr/bin/env bash
# End-to-end figures of a one-machine cluster (needs root; a temporary
# cluster, removed afterwards):
#   - latency: from the submission of one job on an idle cluster to the start
#     of its program;
#   - throughput: N jobs of /bin/true submitted at once (default 1000), from
#     the first submission until the central manager has heard the end of
#     the last, in jobs per second.
# usage: one_machine_throughput.sh <build directory> [N]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
jobs=${2:-1000}
export CORVA_CLUSTER_STARTERS=${CORVA_CLUSTER_STARTERS:-$(nproc)}
source "$(dirname "$0")/../tests/demo/cluster.sh"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
ended() { grep -c "Notice 10 for step" "$work/log/negotiator.log" 2>/dev/null || true; }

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
t0=$(now)
export work owner build
export -f submit_as_owner bin
seq "$jobs" | xargs -P 16 -I{} bash -c 'submit_as_owner -q true.cmd' >/dev/null ||
  { echo "bench: some submissions failed"; exit 1; }
t_submitted=$(now)
for _ in $(seq 36000); do [ "$(ended)" -ge $((base + jobs)) ] && break; sleep 0.1; done
t1=$(now)
done_jobs=$(( $(ended) - base ))
echo "throughput: $done_jobs of $jobs jobs ended in $(calc "$t1 - $t0") s" \
  "(submitted in $(calc "$t_submitted - $t0") s): $(calc "$done_jobs / ($t1 - $t0)") jobs/s" \
  "with $CORVA_CLUSTER_STARTERS starter slots"
[ "$done_jobs" -ge "$jobs" ] || { echo "bench: not every job ended"; exit 1; }
