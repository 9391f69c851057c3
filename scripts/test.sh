#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every check. Each stage
# runs even when an earlier one failed; each prints its result, and the script
# exits non-zero at the end when any failed.
#   gcc    the include check of the layers (scripts/check_layers.py, and
#          no cycle between the build's targets), then the unit and system
#          tests in a normal gcc build (warnings are errors), build/;
#   demo   two demonstration clusters side by side on the gcc build, each
#          stopped while the other runs, then a job on each host of a
#          four-host rig (tests/demo/rig.sh; skipped without namespaces);
#   asan   the whole suite again in a clang build under AddressSanitizer and
#          UndefinedBehaviorSanitizer, build-asan/ (which holds the fuzz
#          targets too);
#   tsan   the system tests and the concurrency tests under ThreadSanitizer,
#          build-tsan/;
#   fuzz   the fuzz targets of build-asan/ under libFuzzer, each for a bounded
#          time, several at once.
# At the end, whatever the stages' results, the rigs whose owners have ended
# are removed (tests/rig/rig.sh sweep).
# The system tests start the daemons as processes of their own, so sanitizer
# reports go to files (one directory per stage, under build-reports/), not to
# the daemons' standard error: any report fails its stage and is printed.
#
# CVR_STAGES="gcc tsan" runs only the stages named; CVR_JOBS sets the build
# and test parallelism (default: the number of processors), which also bounds
# the fuzz targets run at once; CVR_FUZZ_SECONDS the fuzzing time of each
# target (60).
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

jobs=${CVR_JOBS:-$(nproc)}
all_stages="gcc demo asan tsan fuzz"
stages=${CVR_STAGES:-$all_stages}
for s in $stages; do
  case " $all_stages " in
    *" $s "*) ;;
    *) echo "test.sh: no stage \"$s\" (the stages: $all_stages)"; exit 2 ;;
  esac
done
if ! bash scripts/deps.sh; then
  echo "deps: FAILED (the packages could not be installed)"
  exit 1
fi
began=$(date +%s)
reports=$top/build-reports
supp=$top/scripts/sanitizers

results=()
failed=0
gcc_built=0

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

# A fresh, empty directory for a stage's sanitizer reports. Anyone may write
# into it: the starter and its helpers run as other users.
report_dir() {
  rm -rf "${reports:?}/$1"
  mkdir -p "$reports/$1"
  chmod 1777 "$reports" "$reports/$1"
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

# Each test's time limit is its build's CVR_TEST_TIMEOUT.
gcc_stage() {
  rm -f build/.summary
  python3 scripts/check_layers.py || return 1
  # The target graph (one file per target beside it) in a folder of its own.
  rm -rf build/graphviz && mkdir -p build/graphviz &&
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo --graphviz=build/graphviz/targets.dot >/dev/null &&
    python3 scripts/check_layers.py --graphviz build/graphviz/targets.dot &&
    cmake --build build -j"$jobs" || return 1
  gcc_built=1
  run_ctest build
}

demo_stage() {
  if wanted gcc && [ "$gcc_built" -ne 1 ]; then
    echo "demo: the gcc build failed"
    return 1
  fi
  [ -x build/master/Corva_master ] || { echo "demo: the gcc build is missing"; return 1; }
  local rc=0 rig=0
  bash tests/demo/two_clusters.sh build || rc=1
  bash tests/demo/rig.sh 4 build || rig=$?
  # A machine that cannot make namespaces has no rig.
  [ "$rig" = 0 ] || [ "$rig" = 77 ] || rc=1
  return "$rc"
}

# One clang tree under AddressSanitizer and UndefinedBehaviorSanitizer for
# the tests and the fuzz targets.
asan_build() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -DCVR_SANITIZE=address -DCVR_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVR_TEST_TIMEOUT=600 >/dev/null &&
    cmake --build build-asan -j"$jobs"
}

asan_stage() {
  local r rc=0
  r=$(report_dir asan)
  rm -f build-asan/.summary
  asan_build || return 1
  # Keep print_suppressions=0: every suppression that matched would
  # otherwise write a file of its own into the report directory.
  ASAN_OPTIONS="log_path=$r/asan:log_exe_name=1:detect_leaks=1:halt_on_error=1" \
    UBSAN_OPTIONS="log_path=$r/ubsan:log_exe_name=1:print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    run_ctest build-asan || rc=1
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
  # Every process reports everything it finds (a daemon that stopped at
  # its first report would fail its test for another reason and hide the
  # rest); a process that reported exits 66, and the directory is checked.
  opts="log_path=$r/tsan:log_exe_name=1:halt_on_error=0:second_deadlock_stack=1:history_size=4"
  TSAN_OPTIONS=$opts run_ctest build-tsan -L system || rc=1
  TSAN_OPTIONS=$opts run_ctest build-tsan -L unit -R Concurrency || rc=1
  no_reports "$r" || rc=1
  return "$rc"
}

# One fuzz target for its time, with the seeds checked in for it
# (<folder>/fuzz/corpus/<target>/) beside a fresh corpus; an input that
# fails is kept in the crash directory. Its output goes to <logs>/<name>.log
# and its exit status to <logs>/<name>.rc.
fuzz_one() {
  local fuzzer=$1 crashes=$2 logs=$3 name corpus d rc=0
  local seeds=()
  name=$(basename "$fuzzer")
  for d in */fuzz/corpus/"$name" */*/fuzz/corpus/"$name"; do
    if [ -d "$d" ]; then seeds+=("$d"); fi
  done
  corpus=$(mktemp -d)
  # A single input that runs for -timeout seconds is a hang and fails too.
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    "$fuzzer" -max_total_time="${CVR_FUZZ_SECONDS:-60}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1 || rc=1
  rm -rf "$corpus"
  echo "$rc" >"$logs/$name.rc"
}

# Every fuzz target of build-asan/ under libFuzzer for a bounded time, up to
# CVR_JOBS of them at once: any crash, leak, hang or sanitizer report fails
# the stage.
fuzz_stage() {
  local fuzzer rc=0 crashes logs name
  local fuzzers=()
  crashes=$(report_dir fuzz)
  asan_build || return 1
  while IFS= read -r fuzzer; do fuzzers+=("$fuzzer"); done \
    < <(find build-asan -name '*Fuzz' -type f -perm -u+x | sort)
  [ "${#fuzzers[@]}" -gt 0 ] || { echo "fuzz: no fuzz target was built"; return 1; }
  logs=$(mktemp -d)
  for fuzzer in "${fuzzers[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    echo "fuzz: $(basename "$fuzzer") started"
    fuzz_one "$fuzzer" "$crashes" "$logs" &
  done
  wait
  for fuzzer in "${fuzzers[@]}"; do
    name=$(basename "$fuzzer")
    echo "--- fuzz: $name"
    tail -n 12 "$logs/$name.log"
    if [ "$(cat "$logs/$name.rc" 2>/dev/null)" != 0 ]; then
      echo "fuzz: $name FAILED"
      rc=1
    fi
  done
  rm -rf "$logs"
  # An input that crashed a target is kept there, to be replayed.
  [ -z "$(ls -A "$crashes")" ] || { echo "fuzz: inputs that failed are in $crashes"; rc=1; }
  return "$rc"
}

for s in gcc demo asan tsan fuzz; do
  if wanted "$s"; then stage "$s" "${s}_stage"; fi
done

# Whatever the stages' results, what a killed rig test left (a rig whose
# owner has ended) does not outlive the run. Rigs need root: without it, or
# with no rig directory, there is nothing to remove.
sweep_rigs() {
  [ "$(id -u)" = 0 ] || return 0
  [ -d "${CORVA_RIG_ROOT:-/run/corva-rig}" ] || return 0
  bash tests/rig/rig.sh sweep
}
if ! sweep_rigs; then
  results+=("rig sweep: FAILED (remains of a rig may be left)")
  failed=1
fi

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
echo "(all stages: $(($(date +%s) - began)) s)"
if [ "$failed" -ne 0 ]; then
  echo "=== some checks FAILED"
  exit 1
fi
echo "=== every check passed"
