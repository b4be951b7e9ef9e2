#!/usr/bin/env bash
# Prints how long loading a 10,000-frame export with a million-sample .PosL takes beyond
# hashing its files: the parsing, the camera-centre fit and the guards.
set -euo pipefail
build=${1:-build}
bench=$build/bench/export_load_bench
[[ -x $bench ]] || { echo "export_load_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
json=$("$bench" --benchmark_format=json)
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# A benchmark that failed (SkipWithError) has rows but did not do its work: no figures then.
failed = [b for b in json.loads(sys.argv[1])["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit("export load: no figures, since " + "; ".join(
        f"{b['name']} failed: {b.get('error_message', '')}" for b in failed))
rows = {b["name"].split("/")[0]: b for b in json.loads(sys.argv[1])["benchmarks"]}
load = rows["BM_LoadProject"]["real_time"] / 1000
hashing = rows["BM_HashInputs"]["real_time"] / 1000
posl = rows["BM_ReadPosl"]["real_time"] / 1000
samples = int(rows["BM_ReadPosl"]["samples"])
print(f"export load: {load:.3f} s in all, {hashing:.3f} s of it hashing, "
      f"{load - hashing:.3f} s parsing, fitting and guards beyond hashing; "
      f".PosL of {samples} samples read in {posl:.3f} s")
PY
