#!/usr/bin/env bash
# Figures of the central manager's take-over on the rig: three hosts, host1
# the primary central manager (nothing else), host2 the alternate (and the
# resource manager, a scheduling and an execution daemon), host3 a
# scheduling and an execution daemon. Jobs are submitted on host3, one a
# second; host1's master and central manager are killed; the figure is the
# time from the kill to the first job that the central manager started on
# host2 placed (its log's placement line; the rig's hosts share one clock
# and log lines carry milliseconds). Measured for heartbeat intervals of 5
# and 30 seconds with a retry count of 2: about two time-outs (2 x 2 x H)
# plus the manager's start. Prints the median of the runs per interval and
# the ratio 30 s / 5 s.
# Needs root (tests/rig/rig.sh); exits 77 where namespaces cannot be made.
#
# usage: bench/takeover_figures.sh [build directory] [runs] [heartbeats]
#        e.g. bench/takeover_figures.sh build 3 "5 30"
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
heartbeats=${3:-5 30}
retries=2
rigsh=$(cd "$(dirname "$0")/../tests/rig" && pwd)/rig.sh
[ "$(id -u)" = 0 ] || { echo "bench: run as root (the rig needs it)" >&2; exit 1; }
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }
submit=$(bin cvsubmit)
[ -n "$submit" ] || { echo "bench: no cvsubmit in $build" >&2; exit 1; }

rig=
feeder=
out=$(mktemp /tmp/corva-tbench.XXXXXX)
fig=$(mktemp /tmp/corva-tbench-fig.XXXXXX)
stop_feeder() {
  if [ -n "$feeder" ]; then
    kill "$feeder" 2> /dev/null || true
    wait "$feeder" 2> /dev/null || true
    feeder=
  fi
}
cleanup() {
  set +e
  stop_feeder
  [ -z "$rig" ] || "$rigsh" stop -r "$rig" > /dev/null 2>&1
  rm -f "$out" "$fig"
}
trap cleanup EXIT

. "$(dirname "$0")/log_times.sh"

# One run with heartbeat $1: prints the milliseconds from the kill to the
# first placement by host2's central manager. It runs in the script's own
# shell (never in a subshell), so that its rig and feeder are the ones the
# exit trap stops.
one_run() {
  local h=$1 home uid t_kill t_placed wait_s n=0
  "$rigsh" start -b "$build" -n 3 -R host1=cm -R host2=cm,rm,schedd,startd -R host3=schedd,startd \
    -H "$h" -T "$retries" -o $$ -w 240 > "$out" || {
    local rc=$?
    rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
    [ "$rc" != 77 ] || exit 77
    echo "bench: the rig did not come up" >&2
    exit 1
  }
  rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
  home=$rig/home
  read -r _ uid < <(CORVA_RIG=$rig "$rigsh" owner)
  cat > "$home/short.cmd" << EOF
#!/bin/sh
#CORVA job_name = short
#CORVA output = /dev/null
#CORVA error = /dev/null
#CORVA step
true
EOF
  chown "$uid:$uid" "$home/short.cmd"
  # Before the kill the primary places jobs: the cluster is warm.
  placed_by() { grep -qF "NEGOTIATE: Step " "$rig/hosts/$1/log/negotiator.log" 2> /dev/null; }
  (
    while :; do
      CORVA_RIG=$rig "$rigsh" exec -u host3 "$submit" short.cmd > /dev/null 2>&1 || true
      sleep 1
    done
  ) &
  feeder=$!
  within 180 placed_by host1 || {
    echo "bench: the primary central manager placed no job" >&2
    exit 1
  }
  t_kill=$(date +%s%3N)
  CORVA_RIG=$rig "$rigsh" kill host1 master > /dev/null
  CORVA_RIG=$rig "$rigsh" kill host1 negotiator > /dev/null
  wait_s=$((4 * retries * h + 180))
  within "$wait_s" placed_by host2 || {
    echo "bench: host2 placed no job within $wait_s s of the kill (heartbeat $h s)" >&2
    exit 1
  }
  t_placed=$(first_ms "NEGOTIATE: Step " "$rig/hosts/host2/log/negotiator.log")
  stop_feeder
  "$rigsh" stop -r "$rig" > /dev/null
  rig=
  [ -n "$t_placed" ] || { echo "bench: no time stamp of host2's first placement" >&2; exit 1; }
  echo $((t_placed - t_kill))
}

printf '%-10s %6s %14s %10s\n' heartbeat runs take-over_s time-out_s
declare -A med=()
for h in $heartbeats; do
  : > "$fig"
  for _ in $(seq 1 "$runs"); do
    one_run "$h" >> "$fig"
  done
  med[$h]=$(median < "$fig")
  printf '%-10s %6s %14.1f %10s\n' "${h}s" "$runs" "$(awk -v m="${med[$h]}" 'BEGIN { print m / 1000 }')" \
    $((h * retries))
done
set -- $heartbeats
if [ $# -ge 2 ]; then
  first=$1
  last=${!#}
  awk -v a="${med[$first]}" -v b="${med[$last]}" -v fa="$first" -v fb="$last" \
    'BEGIN { if (a > 0) printf "ratio %ss / %ss: %.2f\n", fb, fa, b / a }'
fi
