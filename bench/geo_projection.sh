#!/usr/bin/env bash
# Prints forward projections per second of Kestry's prepared projection and of PROJ's
# proj_trans_generic on the same points and grid parameters, per method. A ratio above 1
# means Kestry projects faster.
set -euo pipefail
build=${1:-build}
bench=$build/bench/geo_projection_bench
[[ -x $bench ]] || { echo "geo_projection_bench is not built (needs libproj-dev and -DKESTRY_BENCH=ON)"; exit 0; }
json=$("$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null)
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# A benchmark that failed (SkipWithError) has rows but did not do its work: no figures then.
failed = [b for b in json.loads(sys.argv[1])["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit("geo projection: no figures, since " + "; ".join(
        f"{b['name']} failed: {b.get('error_message', '')}" for b in failed))
rows = {b["run_name"]: b["items_per_second"] for b in json.loads(sys.argv[1])["benchmarks"]
        if b.get("aggregate_name") == "median"}
for arg, method in (("404", "Transverse Mercator"), ("103", "Lambert 1SP"), ("51", "Lambert 2SP")):
    ours = rows[f"BM_KestryPrepared/{arg}"]
    once = rows[f"BM_KestryOneShot/{arg}"]
    proj = rows[f"BM_ProjTransGeneric/{arg}"]
    print(f"{method}: kestry prepared {ours / 1e6:.2f} M/s, kestry one-shot {once / 1e6:.2f} M/s,"
          f" proj_trans_generic {proj / 1e6:.2f} M/s, ratio prepared/PROJ {ours / proj:.2f}")
PY
