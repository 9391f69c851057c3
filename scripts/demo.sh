#!/usr/bin/env bash
# Installs what is needed, builds Corva and runs the main job: a one-machine
# cluster in a temporary directory that takes a submitted job to its end.
# While the daemons are still being built, it builds what exists, runs its
# self-checks and says what is not there yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
missing=()
for prog in Corva_master Corva_schedd Corva_startd Corva_starter Corva_negotiator Corva_resource_mgr cvsubmit; do
  [ -n "$(find build -name "$prog" -type f -perm -u+x -print -quit)" ] || missing+=("$prog")
done
if [ ${#missing[@]} -gt 0 ] || [ ! -f tests/demo/one_machine_job.sh ]; then
  echo "demo: built so far: the framework libraries and the programs not listed here"
  echo "demo: a job cannot run to its end yet; not built: ${missing[*]:-the step start and its end}"
  echo "demo: running the tests instead"
  ctest --test-dir build --output-on-failure -j"$(nproc)"
  exit 0
fi
exec bash tests/demo/one_machine_job.sh build
