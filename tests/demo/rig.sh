#!/usr/bin/env bash
# The multi-host rig shown: N hosts (default 4) come up as one cluster on
# this machine (tests/rig/rig.sh), each with its own name, address and
# daemons; the central manager and the resource manager run on host1. One
# job per host is submitted on host1; the jobs wait for each other, so
# they run at once, one on every host (each host has one starter slot).
# cvrqueue lists them running and after their end; the rig is removed when
# the script exits, on every path. Needs root; exits non-zero on a failure,
# with the end of the hosts' logs, and 77 where the machine cannot make
# namespaces.
#
# usage: rig.sh [hosts] [build directory]
set -euo pipefail
n=${1:-4}
build=$(cd "${2:-build}" && pwd)
rigsh=$(cd "$(dirname "$0")/../rig" && pwd)/rig.sh
[ "$(id -u)" = 0 ] || { echo "demo: run as root (the rig needs it)"; exit 1; }
bin() { find "$build" -name "$1" -type f -perm -u+x -print -quit; }

out=$(mktemp /tmp/corva-rig-demo.XXXXXX)
rig=
cleanup() {
  set +e
  if [ -n "$rig" ]; then
    echo "demo: removing the rig"
    "$rigsh" stop -r "$rig"
  fi
  rm -f "$out"
}
trap cleanup EXIT

within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}

fail() {
  local f
  echo "demo: FAILED: $*"
  for f in "$rig"/hosts/*/log/*.log; do
    echo "demo: the end of $f:"
    tail -n 15 "$f" | sed 's/^/  /'
  done
  exit 1
}

echo "demo: starting a rig of $n hosts"
rc=0
"$rigsh" start -b "$build" -n "$n" -o $$ > "$out" || rc=$?
rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
if [ "$rc" = 77 ]; then
  echo "demo: skipped: this machine cannot make namespaces"
  exit 77
fi
[ "$rc" = 0 ] || { rig=; echo "demo: the rig did not come up (rig.sh: $rc)"; exit 1; }
echo "demo: the rig is in $rig; its hosts (name, address, cluster, roles):"
grep '^host' "$out" | sed 's/^/  /'
export CORVA_RIG=$rig
for h in $(awk '/^host/ { print $1 }' "$out"); do
  echo "demo: $h calls itself $("$rigsh" exec "$h" hostname) and finds host1 at $("$rigsh" exec "$h" getent hosts host1 | awk '{ print $1 }')"
done

read -r owner uid < <("$rigsh" owner)
home=$rig/home
queue() { "$rigsh" exec -u host1 "$(bin cvrqueue)" 2>&1 | sed 's/^/  /' || true; }

ids=()
for i in $(seq 1 "$n"); do
  cat > "$home/job$i.cmd" <<EOF
#!/bin/sh
#CORVA job_name = job$i
#CORVA output   = job$i.out
#CORVA error    = job$i.err
#CORVA step
echo "job$i ran on \$(hostname) as \$(id -un)"
i=0
while [ ! -e go ] && [ \$i -lt 600 ]; do sleep 0.2; i=\$((i + 1)); done
EOF
  # The owner is known on the rig's hosts alone: here by its id.
  chown "$uid:$uid" "$home/job$i.cmd"
  id=$("$rigsh" exec -u host1 "$(bin cvsubmit)" "job$i.cmd") || fail "the submission of job$i failed: $id"
  ids+=("$id")
  echo "demo: job$i submitted on host1 as $owner: $id"
done

all_started() {
  local i
  for i in $(seq 1 "$n"); do grep -qs " ran on " "$home/job$i.out" || return 1; done
}
within 180 all_started || fail "not every job started"
echo "demo: every job runs; cvrqueue on host1 says:"
queue
echo "demo: where they run:"
cat "$home"/job*.out | sed 's/^/  /'
hosts_used=$(awk '{ print $4 }' "$home"/job*.out | sort -u | wc -l)
[ "$hosts_used" = "$n" ] || fail "the $n jobs run on $hosts_used hosts"

touch "$home/go"
all_ended() {
  local id
  for id in "${ids[@]}"; do grep -qs "Notice 10 for step $id.0 " "$rig/hosts/host1/log/negotiator.log" || return 1; done
}
within 180 all_ended || fail "not every job reached its end"
echo "demo: every job ended; cvrqueue on host1 says:"
queue
echo "demo: passed"
