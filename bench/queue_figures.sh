#!/usr/bin/env bash
# The figures of a large queue on one machine, for each queue size asked
# (default 1000 10000; 100000 too when named):
#   - the time of one standard cvrqueue listing (median of 3), and the
#     resource manager's CPU time a listing (the mean of the 3);
#   - the memory a queued job costs in the scheduling daemon, the central
#     manager stand-in and the resource manager: resident size over the
#     empty cluster's, divided by the jobs; the resource manager's also
#     after each of two restarts of the scheduling daemon;
#   - durable submissions per second with the queue at that size (cvsubmit,
#     each acknowledged job is in the spool): one client, 8 clients;
#   - a restart of the cluster on its spool until a listing shows every job;
# then, once: 1,000 /bin/true jobs end to end on 15 starter slots
# (one_machine_throughput.sh) and, when built, the daemon-side submission
# rate (SubmitBench). For each figure it prints the growth from one size to
# the next and names those that grow faster than the queue.
#
# Each size runs on a cluster of its own (tests/demo/cluster.sh), removed
# when that size is done or the script ends; the queued jobs are held, so
# they stay queued, and are submitted through cvsubmit by 16 clients at once.
# Every wait is bounded. The machine's core count and load average are
# printed at the start and the end.
#
# usage: queue_figures.sh <build directory> [sizes...]   (as root; the build
#        with the daemons and commands; SubmitBench with -DCVR_BENCH=ON)
# CORVA_BENCH_PROFILE=<dir>: also record perf profiles (perf record) of
#        the resource manager and of cvrqueue during one listing at each size
#        (with DWARF call graphs: perf report -i <file> --children).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build directory> [sizes...]" >&2; exit 2; }
[ -d "$1" ] || { echo "bench: no build directory $1" >&2; exit 1; }
build=$(cd "$1" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000)
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 600 ] || { echo "bench: a size is a number of jobs, 600 or more: $n" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "bench: run as root (the daemons switch users)" >&2; exit 1; }
for b in Corva_master Corva_schedd Corva_startd Corva_starter Corva_negotiator Corva_resource_mgr cvsubmit cvrqueue; do
  [ -n "$(find "$build" -name "$b" -type f -perm -u+x -print -quit)" ] ||
    { echo "bench: $b is not built in $build" >&2; exit 1; }
done
if [ -n "${CORVA_BENCH_PROFILE:-}" ]; then
  command -v perf > /dev/null || { echo "bench: CORVA_BENCH_PROFILE needs perf" >&2; exit 1; }
  mkdir -p "$CORVA_BENCH_PROFILE"
  CORVA_BENCH_PROFILE=$(cd "$CORVA_BENCH_PROFILE" && pwd)
fi

# Jobs submitted to measure the rate at each size (part of the size).
one_client_jobs=100
eight_client_jobs=400
fill_clients=16
# Bounds, in seconds.
fill_limit=3600
listing_limit=600
settle_limit=120

figures=$(mktemp /tmp/corva-figures.XXXXXX)
child=
finish() {
  local rc=$?
  set +e
  if [ -n "$child" ] && kill -0 "$child" 2> /dev/null; then
    kill -TERM "$child" 2> /dev/null
    wait "$child" 2> /dev/null
  fi
  rm -f "$figures"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
say() { echo "bench: $*" >&2; }
# A figure for the table: key, size, value.
record() { echo "$1 $2 $3" >> "$figures"; }

machine() {
  echo "machine: $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))," \
    "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) memory," \
    "load average $1: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# ---- One size, on a cluster of its own (run in a subshell) ----

# The resident size of process $1, in kB.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2> /dev/null || echo 0; }

# The process of the cluster that runs program $1.
daemon_pid() {
  local p
  track_tree
  for p in $(living); do
    if [ "$(basename "$(readlink "/proc/$p/exe" 2> /dev/null)" " (deleted)")" = "$1" ]; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

# The CPU time processes $@ have used, in clock ticks.
cpu_ticks() {
  local p stat sum=0
  for p in "$@"; do
    read -r stat 2> /dev/null < "/proc/$p/stat" || continue
    set -- ${stat##*) }
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}

# Waits (bounded) until the scheduling daemon, the central manager stand-in
# and the resource manager have been quiet (under a fifth of a core
# together each second) for three seconds in a row: the daemons' work after
# a submission burst or a restart (the spool read, the table sent again) is
# done.
wait_quiet() {
  local end=$((SECONDS + settle_limit)) pids="" d before after quiet=0
  for d in Corva_schedd Corva_negotiator Corva_resource_mgr; do pids="$pids $(daemon_pid "$d" || true)"; done
  before=$(cpu_ticks $pids)
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 1
    after=$(cpu_ticks $pids)
    if [ $((after - before)) -le 20 ]; then quiet=$((quiet + 1)); else quiet=0; fi
    before=$after
    [ "$quiet" -lt 3 ] || return 0
  done
  say "the daemons were still busy after $settle_limit s: measuring anyway"
}

# The resident size of $1 (kB) once it changes by less than 1% in two
# seconds (bounded). Call wait_quiet first.
settled_rss() {
  local end=$((SECONDS + settle_limit)) before after
  before=$(rss_kb "$1")
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 2
    after=$(rss_kb "$1")
    if [ $(((after > before ? after - before : before - after) * 100)) -le "$after" ]; then break; fi
    before=$after
  done
  rss_kb "$1"
}

as_owner() {
  (cd "$work/home" && runuser -u "$owner" -- env CORVA_CONFIG="$CORVA_CONFIG" \
    CORVA_MUNGE_SOCKET="$CORVA_MUNGE_SOCKET" "$@")
}

# The job count of a listing's last line; empty when there is none.
listed_count() { sed -n 's/^\([0-9][0-9]*\) job step(s) in queue.*/\1/p' "$1" | tail -1; }

# Times $1 standard listings; prints the seconds of each, one a line. The
# last listing is left in $work/home/listing.
timed_listings() {
  as_owner timeout "$listing_limit" bash -c '
    for _ in $(seq "$1"); do
      s=$(date +%s%N)
      "$2" > listing 2>&1 || { echo "failed"; cat listing >&2; exit 1; }
      e=$(date +%s%N)
      echo "$(( (e - s) / 1000 ))"
    done' _ "$1" "$cvrqueue" | awk '{ if ($1 == "failed") print; else printf "%.3f\n", $1 / 1e6 }'
}

# Submits $1 held jobs from $2 clients at once; prints the seconds taken.
submit_held() {
  local t0 t1
  t0=$(now)
  as_owner timeout "$fill_limit" bash -c 'seq "$1" | xargs -P "$2" -I{} "$3" -q held.cmd' _ "$1" "$2" "$cvsubmit" \
    > /dev/null || { say "some of $1 submissions ($2 clients) failed"; return 1; }
  t1=$(now)
  calc "$t1 - $t0"
}

# Waits (bounded) for a listing that shows $1 jobs; answers 1 past the bound.
wait_listed() {
  local end=$((SECONDS + $2)) got
  while [ "$SECONDS" -lt "$end" ]; do
    as_owner timeout "$listing_limit" "$cvrqueue" > "$work/wait.listing" 2>&1 || true
    got=$(listed_count "$work/wait.listing")
    [ "${got:-0}" -ge "$1" ] && return 0
    sleep 0.1
  done
  say "no listing showed $1 jobs within $2 s (last: ${got:-none})"
  return 1
}

# A perf profile of the resource manager and of cvrqueue over one listing.
profile_listing() {
  local dir=$CORVA_BENCH_PROFILE/listing-$1 rm_pid perf_pid
  mkdir -p "$dir"
  rm_pid=$(daemon_pid Corva_resource_mgr)
  perf record -q --call-graph dwarf -F 1000 -p "$rm_pid" -o "$dir/resmgr.data" 2> "$dir/resmgr.err" &
  perf_pid=$!
  sleep 1
  (cd "$work/home" &&
    timeout "$listing_limit" perf record -q --call-graph dwarf -F 1000 -o "$dir/cvrqueue.data" -- \
      runuser -u "$owner" -- env CORVA_CONFIG="$CORVA_CONFIG" CORVA_MUNGE_SOCKET="$CORVA_MUNGE_SOCKET" \
      "$cvrqueue" > /dev/null 2> "$dir/cvrqueue.err") || say "the profiled listing failed"
  kill -INT "$perf_pid" 2> /dev/null || true
  wait "$perf_pid" 2> /dev/null || true
  say "profiles of the listing at $1 jobs in $dir"
}

stop_schedd_and_wait_back() {
  local old new end=$((SECONDS + settle_limit)) port
  old=$(daemon_pid Corva_schedd)
  port=$(printf 'tcp:%04X' "$(sed -n 's/^SCHEDD_STREAM_PORT = //p' "$work/cluster.cfg")")
  kill -TERM "$old"
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 0.5
    new=$(daemon_pid Corva_schedd) || continue
    [ "$new" != "$old" ] || continue
    # daemon_pid ran in a subshell: know the new daemon here too.
    track_tree
    case " $(own_ports | tr '\n' ' ') " in *" $port "*) return 0 ;; esac
  done
  say "the scheduling daemon did not come back within $settle_limit s"
  return 1
}

# The seconds of a log line's time stamp ("12/29/2026 08:35:38.043 ...")
# since midnight.
stamp() { awk '{ split($2, t, ":"); printf "%.3f\n", t[1] * 3600 + t[2] * 60 + t[3] }'; }

# The seconds from the last start of the scheduling daemon (the master's
# log) to the end of its spool read (its own log).
scan_seconds() {
  local a b
  a=$(grep 'Corva_schedd started, pid' "$work/log/master.log" | tail -1 | stamp)
  b=$(grep 'Job Queue scanned' "$work/log/schedd.log" | tail -1 | stamp)
  if [ -n "$a" ] && [ -n "$b" ]; then calc "$b - $a"; else echo "-"; fi
}

# Starts the master again on the cluster's configuration and spool.
start_master_again() {
  "$(bin Corva_master)" -f >> "$work/log/master.out" 2>&1 &
  master_pid=$!
  procs=(["$master_pid"]="$(proc_start "$master_pid")")
  wait_up || { say "the cluster did not come back up"; return 1; }
}

one_size() {
  local n=$1 fill t m d pid base rm_pid
  export CORVA_CLUSTER_STARTERS=1
  # A second signal (the caller's, on its way out) leaves the cleanup be.
  trap 'trap "" INT TERM HUP; exit 130' INT TERM HUP
  source "$here/../tests/demo/cluster.sh" >&2
  cvsubmit=$(bin cvsubmit)
  cvrqueue=$(bin cvrqueue)
  cat > "$work/home/held.cmd" << 'EOS'
#!/bin/sh
#CORVA executable = /bin/true
#CORVA hold = user
#CORVA step
EOS
  chown "$owner" "$work/home/held.cmd"

  # The empty cluster, once its daemons have settled.
  declare -A empty=()
  wait_quiet
  for d in Corva_schedd Corva_negotiator Corva_resource_mgr; do
    pid=$(daemon_pid "$d") || { say "no $d runs"; exit 1; }
    empty[$d]=$(settled_rss "$pid")
  done

  fill=$((n - one_client_jobs - eight_client_jobs))
  say "$n jobs: submitting $fill held jobs from $fill_clients clients"
  t=$(submit_held "$fill" "$fill_clients")
  say "$n jobs: $fill submitted in $t s"
  record fill_rate "$n" "$(calc "$fill / $t" 0)"
  t=$(submit_held "$one_client_jobs" 1)
  record submit_1 "$n" "$(calc "$one_client_jobs / $t" 0)"
  t=$(submit_held "$eight_client_jobs" 8)
  record submit_8 "$n" "$(calc "$eight_client_jobs / $t" 0)"
  wait_listed "$n" "$listing_limit"

  rm_pid=$(daemon_pid Corva_resource_mgr)
  t=$(cpu_ticks "$rm_pid")
  timed_listings 3 > "$work/times" || true
  record listing_rm_cpu "$n" "$(calc "($(cpu_ticks "$rm_pid") - $t) / $(getconf CLK_TCK) / 3")"
  grep -q failed "$work/times" && { say "a listing failed"; exit 1; }
  [ "$(listed_count "$work/home/listing")" = "$n" ] ||
    { say "the listing shows $(listed_count "$work/home/listing") jobs, not $n"; exit 1; }
  record listing "$n" "$(sort -n "$work/times" | sed -n 2p)"
  record listing_bytes "$n" "$(wc -c < "$work/home/listing")"
  if [ -n "${CORVA_BENCH_PROFILE:-}" ]; then profile_listing "$n"; fi

  wait_quiet
  for d in Corva_schedd Corva_negotiator Corva_resource_mgr; do
    pid=$(daemon_pid "$d")
    m=$(settled_rss "$pid")
    record "mem_$d" "$n" "$(calc "($m - ${empty[$d]}) / $n" 1)"
    record "rss_$d" "$n" "$(calc "$m / 1024" 0)"
  done

  # Two restarts of the scheduling daemon: it sends its whole table again.
  base=${empty[Corva_resource_mgr]}
  rm_pid=$(daemon_pid Corva_resource_mgr)
  for m in 1 2; do
    stop_schedd_and_wait_back
    pid=$(daemon_pid Corva_resource_mgr)
    [ "$pid" = "$rm_pid" ] || { say "the resource manager ended during restart $m of the scheduling daemon"; exit 1; }
    wait_quiet
    record "rss_rm_restart$m" "$n" "$(calc "$(settled_rss "$pid") / 1024" 0)"
    record "mem_rm_restart$m" "$n" "$(calc "($(rss_kb "$pid") - $base) / $n" 1)"
  done
  wait_listed "$n" "$listing_limit"

  say "$n jobs: restarting the cluster on its spool"
  stop_master
  t=$(now)
  start_master_again
  wait_listed "$n" "$listing_limit"
  record restart "$n" "$(calc "$(now) - $t")"
  record restart_scan "$n" "$(scan_seconds)"
}

# ---- The whole run ----

machine start
echo "sizes: ${sizes[*]} queued jobs (held), one cluster each"
for n in "${sizes[@]}"; do
  started=$SECONDS
  (one_size "$n") &
  child=$!
  wait "$child" || { child=; echo "bench: the run at $n jobs failed"; exit 1; }
  child=
  say "$n jobs: done in $((SECONDS - started)) s"
done

say "1000 /bin/true jobs end to end on 15 slots"
# A failed end-to-end run still leaves the table of the sizes printed; the
# script then ends with a failure.
end_to_end_failed=
throughput=$(CORVA_CLUSTER_STARTERS=15 timeout 1800 "$here/one_machine_throughput.sh" "$build" 1000 2>&1) || {
  echo "$throughput" | tail -20
  echo "bench: the end-to-end run failed"
  end_to_end_failed=1
}
daemon_side=
submit_bench=$(find "$build" -name SubmitBench -type f -perm -u+x -print -quit)
if [ -n "$submit_bench" ]; then
  say "daemon-side submission (SubmitBench)"
  daemon_side=$(timeout 600 "$submit_bench" --benchmark_format=csv 2> /dev/null |
    awk -F, '/BM_Submit/ { printf "%s%.0f", sep, $(NF-3); sep = " and " }') || daemon_side=
fi

# ---- The table ----

value() { awk -v k="$1" -v n="$2" '$1 == k && $2 == n { print $3 }' "$figures"; }
# kind: "total" grows with the queue at most as fast as the queue; "perjob"
# and "rate" stay flat.
rows=(
  "listing|total|cvrqueue listing, s (median of 3)"
  "listing_bytes|total|  bytes printed"
  "listing_rm_cpu|total|  resource manager's CPU a listing, s"
  "mem_Corva_schedd|perjob|memory a job, scheduling daemon, KB"
  "mem_Corva_negotiator|perjob|memory a job, central manager stand-in, KB"
  "mem_Corva_resource_mgr|perjob|memory a job, resource manager, KB"
  "mem_rm_restart1|perjob|  resource manager, after a schedd restart, KB"
  "mem_rm_restart2|perjob|  resource manager, after a second restart, KB"
  "rss_Corva_schedd|total|resident, scheduling daemon, MB"
  "rss_Corva_negotiator|total|resident, central manager stand-in, MB"
  "rss_Corva_resource_mgr|total|resident, resource manager, MB"
  "rss_rm_restart1|total|  resource manager, after a schedd restart, MB"
  "rss_rm_restart2|total|  resource manager, after a second restart, MB"
  "submit_1|rate|durable submissions/s, 1 client"
  "submit_8|rate|durable submissions/s, 8 clients"
  "fill_rate|rate|  submissions/s while filling, $fill_clients clients"
  "restart|total|cluster restart until every job is listed, s"
  "restart_scan|total|  the scheduling daemon's start to its spool read, s"
)
faster=()
printf '\n%-52s' "figure"
for n in "${sizes[@]}"; do printf '%12s' "$n"; done
printf '   growth\n'
for row in "${rows[@]}"; do
  IFS='|' read -r key kind label <<< "$row"
  printf '%-52s' "$label"
  prev=
  prev_n=
  growth=
  for n in "${sizes[@]}"; do
    v=$(value "$key" "$n")
    printf '%12s' "${v:--}"
    if [ -n "$prev" ] && [ -n "$v" ]; then
      g=$(awk -v a="$prev" -v b="$v" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }')
      growth="$growth x$g"
      # The growth of the cost per job from one size to the next; over 1.25
      # the figure grows faster than the queue.
      per=$(awk -v g="$g" -v k="$kind" -v r="$(calc "$n / $prev_n")" 'BEGIN {
        if (g == "-") { print 0; exit }
        if (k == "total") print g / r; else if (k == "rate") print (g > 0 ? 1 / g : 99); else print g }')
      if awk -v p="$per" 'BEGIN { exit !(p > 1.25) }'; then
        faster+=("$(echo "$label" | sed 's/^ *//') ($prev_n -> $n: x$g for x$(calc "$n / $prev_n" 0) jobs)")
      fi
    fi
    prev=$v
    prev_n=$n
  done
  printf '  %s\n' "${growth:-}"
done
echo
if [ -n "$end_to_end_failed" ]; then
  echo "end to end, 15 slots: the run failed (above)"
else
  echo "end to end, 15 slots: $(echo "$throughput" | grep -E '^(latency|throughput|cpu)' | sed '2,$s/^/  /')"
fi
if [ -n "$daemon_side" ]; then
  echo "daemon-side submissions/s (SubmitBench, empty queue), 1 and 8 clients: $daemon_side"
fi
echo
if [ ${#faster[@]} -gt 0 ]; then
  echo "grows faster than the queue:"
  printf '  %s\n' "${faster[@]}"
else
  echo "grows faster than the queue: none"
fi
machine end
[ -z "$end_to_end_failed" ] || exit 1
