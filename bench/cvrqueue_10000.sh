#!/usr/bin/env bash
# The time of one cvrqueue standard listing with 10,000 one-step jobs in the
# queue. A resource manager runs on loopback with a private MUNGE daemon; the
# jobs are entered into its job table through the scheduling daemon's job
# events (played by the test program), then one cvrqueue run is timed from
# start to exit, its output going to a file. Prints the figure.
# usage: cvrqueue_10000.sh <build directory>   (built with CVR_TESTS on:
#        the targets system_cluster_tests, Corva_resource_mgr and cvrqueue)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tests="$build/tests/system_cluster_tests"
for f in "$tests" "$build/commands/cvrqueue/cvrqueue" "$build/resmgr/Corva_resource_mgr"; do
  [ -x "$f" ] || { echo "bench: $f is not built"; exit 1; }
done
out=$("$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='CvrQueueOnResMgr.DISABLED_TimesOneListingOfTenThousandJobs' 2>&1) || {
  echo "$out" | tail -40
  echo "bench: the run failed"
  exit 1
}
echo "$out" | grep '^cvrqueue: one standard listing of'
