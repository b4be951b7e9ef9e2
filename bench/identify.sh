#!/usr/bin/env bash
# Prints the time to identify the grid of 10,000 camera stations (every executable registry
# row against every station) on one thread and on all processors, and the speed-up.
set -euo pipefail
build=${1:-build}
bench=$build/bench/identify_bench
[[ -x $bench ]] || { echo "identify_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
json=$("$bench" --benchmark_filter='Identify' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# A benchmark that failed (SkipWithError) has rows but did not do its work: no figures then.
failed = [b for b in json.loads(sys.argv[1])["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit("identification: no figures, since " + "; ".join(
        f"{b['name']} failed: {b.get('error_message', '')}" for b in failed))
rows = {}
for b in json.loads(sys.argv[1])["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rows[b["run_name"]] = (b["real_time"], b.get("label", ""))
one, one_label = rows["BM_IdentifyGeoreference/1/real_time"]
all_, all_label = rows["BM_IdentifyGeoreference/0/real_time"]
threads = all_label.split(",")[0].split("=")[1]
print(f"identification of 10,000 stations: {one:.0f} ms on 1 thread, {all_:.0f} ms on {threads} "
      f"threads, speed-up {one / all_:.2f}")
PY
