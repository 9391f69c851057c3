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
for prog in Corva_master Corva_schedd Corva_startd Corva_starter Corva_negotiator cvsubmit; do
  [ -x "build/bin/$prog" ] || missing+=("$prog")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "demo: the framework library is built; not built yet: ${missing[*]}"
  echo "demo: running the framework's own tests instead"
  ctest --test-dir build --output-on-failure -j"$(nproc)"
  exit 0
fi
exec bash tests/demo/one_machine_job.sh build
