#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
#   1. the unit and system tests in a normal build;
#   2. the concurrency tests again under ThreadSanitizer.
# Exits non-zero on any failure. Build trees: build/ and build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300 | tee "$summary"
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$summary" | tail -n 1)

cmake -S . -B build-tsan -DCVR_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R 'Concurrency' --timeout 600

# The object decoder under libFuzzer for a bounded time: any crash, leak or
# sanitizer report fails the run.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCVR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs"
for fuzzer in build-fuzz/lib/*Fuzz; do
  corpus=$(mktemp -d)
  "$fuzzer" -max_total_time="${CVR_FUZZ_SECONDS:-60}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  rm -rf "$corpus"
done
echo "fuzz: no crash, leak or sanitizer report"
echo "tests: ${total:-0} passed, 0 failed"
