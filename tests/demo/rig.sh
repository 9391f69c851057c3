#!/usr/bin/env bash
# The multi-host rig shown: N hosts (default 4) come up as one cluster on
# this machine (tests/rig/rig.sh), each with its own name, address and
# daemons; the central manager and the resource manager run on host1. One
# parallel job of N nodes (job_type = parallel, node = N) is submitted on
# host1: the central manager places it on every host (one starter slot
# each), the start order travels the step's node tree (each host logs its
# place in it), and the master task runs once every node is ready. cvrqueue
# lists the job running and after its end; the rig is removed when the
# script exits, on every path. Needs root; exits non-zero on a failure,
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
"$rigsh" start -b "$build" -n "$n" -o $$ -k "STARTD_DEBUG = D_HIERARCHICAL D_TRANSACTION" > "$out" || rc=$?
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

# The scheduling daemon learns the nodes' protocol versions from the
# resource manager: every execution daemon registers there first.
registered() {
  local h
  for h in $(awk '/^host/ { print $1 }' "$out"); do
    grep -qs "@@@ StartdInfo machine $h" "$rig/hosts/host1/log/resource_mgr.log" || return 1
  done
}
within 120 registered || fail "not every execution daemon registered with the resource manager"

cat > "$home/par.cmd" <<EOF
#!/bin/sh
#CORVA job_name = par
#CORVA job_type = parallel
#CORVA node     = $n
#CORVA output   = par.out
#CORVA error    = par.err
#CORVA step
echo "the master task of the $n-node job ran on \$(hostname) as \$(id -un)"
i=0
while [ ! -e go ] && [ \$i -lt 600 ]; do sleep 0.2; i=\$((i + 1)); done
EOF
# The owner is known on the rig's hosts alone: here by its id.
chown "$uid:$uid" "$home/par.cmd"
id=$("$rigsh" exec -u host1 "$(bin cvsubmit)" par.cmd) || fail "the submission failed: $id"
sid=$id.0
echo "demo: a job of $n nodes submitted on host1 as $owner: $id"

placed() { grep -qs "NEGOTIATE: Step $sid placed on $n machine(s)" "$rig/hosts/host1/log/negotiator.log"; }
within 120 placed || fail "the central manager did not place $sid on $n machines"
echo "demo: the central manager placed $sid on $n machines"
all_ordered() {
  local h
  for h in $(awk '/^host/ { print $1 }' "$out"); do
    grep -qs "My current level in Hierarchical Tree is" "$rig/hosts/$h/log/startd.log" || return 1
  done
}
within 120 all_ordered || fail "not every host got its part of the start order"
for h in $(awk '/^host/ { print $1 }' "$out"); do
  echo "demo: $h: $(grep -h -o "My current level in Hierarchical Tree is ([0-9]*)" "$rig/hosts/$h/log/startd.log" | tail -n 1)"
done

started() { grep -qs " ran on " "$home/par.out"; }
within 180 started || fail "the master task did not start"
echo "demo: the job runs; cvrqueue on host1 says:"
queue
echo "demo: $(cat "$home/par.out")"

touch "$home/go"
ended() { grep -qs "Notice 10 for step $sid " "$rig/hosts/host1/log/negotiator.log"; }
within 180 ended || fail "the job did not reach its end"
echo "demo: the job ended; cvrqueue on host1 says:"
queue
echo "demo: passed"
