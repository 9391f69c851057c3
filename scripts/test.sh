#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every check. Each stage
# runs even when an earlier one failed; each prints its result, and the script
# exits non-zero at the end when any failed.
#   gcc    the unit and system tests in a normal gcc build (warnings are
#          errors), build/;
#   demo   two demonstration clusters side by side on the gcc build, each
#          stopped while the other runs;
#   asan   the whole suite again in a clang build under AddressSanitizer and
#          UndefinedBehaviorSanitizer, build-asan/;
#   tsan   the system tests and the concurrency tests under ThreadSanitizer,
#          build-tsan/;
#   fuzz   the object decoder under libFuzzer for a bounded time, build-fuzz/.
# The system tests start the daemons as processes of their own, so sanitizer
# reports go to files (one directory per stage, under build-reports/), not to
# the daemons' standard error: any report fails its stage and is printed.
#
# CVR_STAGES="gcc tsan" runs only the stages named; CVR_JOBS sets the build
# and test parallelism (default: the number of processors); CVR_FUZZ_SECONDS
# the fuzzing time (60).
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

if ! bash scripts/deps.sh; then
  echo "deps: FAILED (the packages could not be installed)"
  exit 1
fi
jobs=${CVR_JOBS:-$(nproc)}
stages=${CVR_STAGES:-gcc demo asan tsan fuzz}
reports=$top/build-reports
supp=$top/scripts/sanitizers

results=()
failed=0

# stage NAME COMMAND...: runs the command, records and prints its result.
stage() {
  local name=$1 start rc took
  shift
  start=$(date +%s)
  echo "=== stage $name: started"
  "$@"
  rc=$?
  took=$(($(date +%s) - start))
  if [ "$rc" -eq 0 ]; then
    results+=("$name: passed ($took s)")
    echo "=== stage $name: passed ($took s)"
  else
    results+=("$name: FAILED ($took s)")
    echo "=== stage $name: FAILED ($took s)"
    failed=1
  fi
}

wanted() { case " $stages " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# A fresh, empty directory for a stage's sanitizer reports.
report_dir() {
  rm -rf "${reports:?}/$1"
  mkdir -p "$reports/$1"
  echo "$reports/$1"
}

# Fails (and prints them) when the stage's processes wrote reports.
no_reports() {
  local dir=$1 found=0 f
  for f in "$dir"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "--- sanitizer report $f:"
    head -c 20000 "$f"
    echo
  done
  if [ "$found" -ne 0 ]; then
    echo "sanitizer reports in $dir"
    return 1
  fi
  return 0
}

# ctest over a build tree; the summary line is added to the tree's .summary
# for the final report.
run_ctest() {
  local tree=$1 out rc
  shift
  out=$(mktemp)
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" --no-tests=error "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  grep -E 'tests passed, .* tests failed out of' "$out" | tail -n 1 >>"$tree/.summary"
  rm -f "$out"
  return "$rc"
}

summary_of() { if [ -f "$1/.summary" ]; then sed 's/^/    /' "$1/.summary"; fi; }

gcc_stage() {
  rm -f build/.summary
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j"$jobs" &&
    run_ctest build --timeout 300
}

demo_stage() {
  [ -x build/master/Corva_master ] || { echo "demo: the gcc build is missing"; return 1; }
  bash tests/demo/two_clusters.sh build
}

asan_stage() {
  local r rc=0
  r=$(report_dir asan)
  rm -f build-asan/.summary
  CC=clang CXX=clang++ cmake -S . -B build-asan -DCVR_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCVR_TEST_TIMEOUT=600 >/dev/null &&
    cmake --build build-asan -j"$jobs" || return 1
  ASAN_OPTIONS="log_path=$r/asan:detect_leaks=1:halt_on_error=1" \
    UBSAN_OPTIONS="log_path=$r/ubsan:print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    run_ctest build-asan --timeout 600 || rc=1
  no_reports "$r" || rc=1
  return "$rc"
}

tsan_stage() {
  local r rc=0 opts
  r=$(report_dir tsan)
  rm -f build-tsan/.summary
  cmake -S . -B build-tsan -DCVR_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVR_TEST_TIMEOUT=900 \
    >/dev/null &&
    cmake --build build-tsan -j"$jobs" || return 1
  opts="log_path=$r/tsan:halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
  TSAN_OPTIONS=$opts run_ctest build-tsan --timeout 900 -L system || rc=1
  TSAN_OPTIONS=$opts run_ctest build-tsan --timeout 900 -R Concurrency || rc=1
  no_reports "$r" || rc=1
  return "$rc"
}

# The object decoder under libFuzzer for a bounded time: any crash, leak or
# sanitizer report fails the stage.
fuzz_stage() {
  local fuzzer rc=0 corpus
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCVR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build-fuzz -j"$jobs" || return 1
  for fuzzer in build-fuzz/lib/*Fuzz; do
    corpus=$(mktemp -d)
    "$fuzzer" -max_total_time="${CVR_FUZZ_SECONDS:-60}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
      >"$corpus.log" 2>&1 || rc=1
    tail -n 12 "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
  done
  return "$rc"
}

for s in gcc demo asan tsan fuzz; do
  if wanted "$s"; then stage "$s" "${s}_stage"; fi
done

echo
echo "=== results"
for line in "${results[@]}"; do
  echo "$line"
  case $line in
    gcc:*) summary_of build ;;
    asan:*) summary_of build-asan ;;
    tsan:*) summary_of build-tsan ;;
  esac
done
if [ "$failed" -ne 0 ]; then
  echo "=== some checks FAILED"
  exit 1
fi
echo "=== every check passed"
