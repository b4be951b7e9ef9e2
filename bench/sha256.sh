#!/usr/bin/env bash
# Prints the file-hashing throughput of Kestry's SHA-256 against coreutils' sha256sum over the
# same 256 MiB file in the page cache. A ratio above 1 means Kestry hashes faster.
set -euo pipefail
build=${1:-build}
bench=$build/bench/sha256_bench
[[ -x $bench ]] || { echo "sha256_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
json=$("$bench" --benchmark_filter='File' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# A benchmark that failed (SkipWithError) has rows but did not do its work: no figures then.
failed = [b for b in json.loads(sys.argv[1])["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit("sha256: no figures, since " + "; ".join(
        f"{b['name']} failed: {b.get('error_message', '')}" for b in failed))
rows = {b["run_name"]: b["bytes_per_second"] for b in json.loads(sys.argv[1])["benchmarks"]
        if b.get("aggregate_name") == "median"}
ours = rows["BM_Sha256File/real_time"]
theirs = rows["BM_Sha256sumFile/real_time"]
print(f"sha256 file hashing: kestry {ours / 2**20:.0f} MiB/s, sha256sum {theirs / 2**20:.0f} MiB/s,"
      f" ratio {ours / theirs:.2f}")
PY
