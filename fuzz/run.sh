#!/bin/sh
# Runs every fuzzer of a build for FUZZ_SECONDS seconds each (default 60), one after the
# other, on its growing corpus (BUILD_DIR/corpus/<target>) and its seeds (BUILD_DIR/seeds/
# <target>). Fails on the first crash, leak, timeout (10 s) or memory excess (512 MB);
# findings land in BUILD_DIR/findings/<target>/. Prints executions per second and coverage.
# Usage: fuzz/run.sh BUILD_DIR [TARGET...]
set -eu
build=${1:?usage: fuzz/run.sh BUILD_DIR [TARGET...]}
shift
seconds=${FUZZ_SECONDS:-60}
targets=${*:-$(cd "$build/bin" && ls *_fuzzer | sed 's/_fuzzer$//')}

# Targets write their inputs to files; memory-backed scratch space keeps the disk out of it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

status=0
for target in $targets; do
  fuzzer="$build/bin/${target}_fuzzer"
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/findings/$target.log"
  mkdir -p "$corpus" "$findings" "$build/seeds/$target"
  echo "== $target: $seconds s"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$build/seeds/$target" >"$log" 2>&1; then
    # The last status line holds the coverage figures; the final stats the speed.
    grep -E '^#[0-9]+' "$log" | tail -n 1 | sed 's/^/   /'
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" | sed 's/^/   /'
  else
    status=1
    echo "   FINDING (log: $log)"
    grep -E 'ERROR|property failed|SUMMARY|Test unit written' "$log" | head -n 5 | sed 's/^/   /'
  fi
done
exit $status
