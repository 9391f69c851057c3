#!/usr/bin/env bash
# The main job: a one-machine cluster in a temporary directory (its own
# configuration, ports, spool, logs and MUNGE daemon) started by the master,
# a sample job submitted by a non-root user, shown queued and running (as
# the central manager hears it and as cvrqueue lists it), its end awaited,
# its output, history record and mail shown, and the cluster stopped. Needs root (daemons, accounts); reads no input; cleans up.
#
# usage: one_machine_job.sh <build directory>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "$0")/cluster.sh"

cat > "$work/home/hello.cmd" <<'EOF'
#!/bin/sh
#CORVA job_name = hello
#CORVA output   = hello.out
#CORVA error    = hello.err
#CORVA notification = complete
#CORVA step
echo "hello from $(id -un) on $(hostname), step $CORVA_STEP_ID"
sleep 2
EOF
chown "$owner" "$work/home/hello.cmd"
echo "demo: submitting a job as $owner"
job=$(submit_as_owner hello.cmd)
echo "demo: queued as $job"

# The step's states as the central manager hears them.
said=
state() {
  local log="$work/log/negotiator.log"
  if grep -q "Notice 10 for step $job.0 " "$log" 2>/dev/null; then echo "ended"
  elif grep -q "Notice 9 for step $job.0 " "$log" 2>/dev/null; then echo "running"
  elif grep -q "Step $job.0 placed" "$log" 2>/dev/null; then echo "starting"
  else echo "queued"; fi
}
done=
for _ in $(seq "${CORVA_DEMO_WAIT:-300}"); do
  if grep -q "hello from $owner" "$work/home/hello.out" 2>/dev/null && [ -s "$work/spool/history" ] &&
    ls "$work/mail"/* >/dev/null 2>&1; then
    done=1
    break
  fi
  s=$(state)
  case " $said " in
    *" $s "*) ;;
    *)
      echo "demo: $job.0 is $s; cvrqueue says:"
      queue_as_owner | sed 's/^/  /'
      said="$said $s"
      ;;
  esac
  sleep 1
done
echo "demo: cvrqueue after the end:"
queue_as_owner | sed 's/^/  /'
echo "demo: output of the job:"
cat "$work/home/hello.out" 2>/dev/null || echo "  (none)"
echo "demo: history record (the readable fields of $work/spool/history):"
if [ -s "$work/spool/history" ]; then
  tr -c '[:print:]' '\n' < "$work/spool/history" | grep -E '.{3,}' | head -n 12 | sed 's/^/  /'
else
  echo "  (none)"
fi
echo "demo: mail to the owner:"
cat "$work/mail"/* 2>/dev/null || echo "  (none)"
[ -n "$done" ] || { echo "demo: the job did not reach its end; the end of each log (the directory goes with the demo):"; tail -n "${CORVA_DEMO_TAIL:-20}" "$work"/log/*.log; exit 1; }
echo "demo: stopping the cluster"
