#!/usr/bin/env bash
# Checks bench/prep_status.bash, the judge of the benchmarks that time `kestry prep`: it accepts
# only a run that passed, verified every photo and left a package that checks again, and refuses
# everything else with a reason. A stand-in `kestry` answers the re-check, so nothing is built or
# run here. Named .bash, as the judge is, so that scripts/bench takes neither for a benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in's `verify` prints $work/verify.out and exits with $work/verify.status.
cat > "$work/kestry" << EOF
#!/bin/sh
[ "\$1" = verify ] || exit 99
cat "$work/verify.out"
exit \$(cat "$work/verify.status")
EOF
chmod +x "$work/kestry"

pass_out='PASS: wrote 31 files to pkg in 2.0 s; the manifest is pkg/kestry-manifest.json'
pass_log='verify: PASS - 96 records over 9 carriers, 0 non-bit-exact fields, 12 images'
g7_out='GUARD TRIPPED: guard G7 (photometric attitude lock) TRIP: the LiDAR colour and the image do not agree at all at the shipped pose (+0.001 above a shuffled-colour null)'
recheck_pass='PASS: verify: PASS - 96 records over 9 carriers, 0 non-bit-exact fields, 12 images'
recheck_fail='FAIL: verify: FAIL - 96 records over 9 carriers, 0 non-bit-exact fields, 12 images'

failed=0
# case name | expected (accept/refuse) | exit status | first stdout line | verify line of the log |
# photos in the export | the re-check's output | the re-check's exit status
while IFS='|' read -r name expected status out log photos recheck recheck_status; do
  [[ -n $name ]] || continue
  printf '%s\n' "$out" > "$work/out.txt"
  printf 'surface: 100 points read\n%s\nwrote 31 files\n' "$log" > "$work/err.txt"
  printf '%s\n' "$recheck" > "$work/verify.out"
  echo "$recheck_status" > "$work/verify.status"
  got=accept
  prep_passed "$work/kestry" "$status" "$work/out.txt" "$work/err.txt" "$work/pkg" "$photos" \
    2> "$work/reason.txt" || got=refuse
  if [[ $got != "$expected" ]]; then
    echo "FAILED: $name: prep_passed would $got, it should $expected"
    failed=1
  elif [[ $got == refuse && ! -s $work/reason.txt ]]; then
    echo "FAILED: $name: refused without saying why"
    failed=1
  fi
done << EOF
a passed run|accept|0|$pass_out|$pass_log|12|$recheck_pass|0
G7 tripped before writing|refuse|2|$g7_out||12|$recheck_pass|0
G7 trip with exit 0|refuse|0|$g7_out|$pass_log|12|$recheck_pass|0
a PASS line but exit 2|refuse|2|$pass_out|$pass_log|12|$recheck_pass|0
a failed run|refuse|1|FAILED: the export could not be read||12|$recheck_pass|0
a dry run's CHECKED|refuse|0|CHECKED: the guards, the georeference and the manifest||12|$recheck_pass|0
a stopped run|refuse|1|CANCELLED: cancelled by the operator before the run could write the images||12|$recheck_pass|0
a PASS without a verification line|refuse|0|$pass_out||12|$recheck_pass|0
a PASS over a failed verification|refuse|0|$pass_out|verify: FAIL - 96 records over 9 carriers, 1 non-bit-exact fields, 12 images|12|$recheck_pass|0
a PASS over fewer photos than the export holds|refuse|0|$pass_out|$pass_log|13|$recheck_pass|0
a PASS whose package fails the re-check|refuse|0|$pass_out|$pass_log|12|$recheck_fail|1
a PASS whose re-check exits 0 without a PASS|refuse|0|$pass_out|$pass_log|12|FAILED: no manifest|0
EOF
((failed == 0)) || exit 1
echo "prep_status: every case judged right"
