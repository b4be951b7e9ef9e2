#!/usr/bin/env bash
# Runs one fuzz target for a while over its seed corpus:
#   run_fuzzer.sh TARGET SECONDS SEEDS WORK [extra libFuzzer options]
# New inputs go to WORK/corpus, never into the seeds; a finding is written to WORK as
# crash-*, leak-*, timeout-* or oom-*, named on the last lines, and the script exits non-zero.
set -euo pipefail
target=$1 seconds=$2 seeds=$3 work=$4
shift 4
mkdir -p "$work/corpus"
# The sanitizers name source lines through llvm-symbolizer; Debian's llvm-16 installs it only
# under a versioned name.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && ! command -v llvm-symbolizer >/dev/null; then
  if symbolizer=$(command -v llvm-symbolizer-16); then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
  fi
fi
seed_args=()
[[ -d $seeds ]] && seed_args=("$seeds")
status=0
"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "${seed_args[@]}" || status=$?
if (( status != 0 )); then
  echo "finding in $(basename "$target"); reproduce with: $target <file>" >&2
  ls -1 "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null >&2 || true
fi
exit "$status"
