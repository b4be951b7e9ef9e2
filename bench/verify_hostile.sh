#!/usr/bin/env bash
# Time and reading of `kestry verify` on a package whose frames.csv was replaced by a sparse
# file of VERIFY_HOSTILE_GIB gibibytes (default 10): its size already says it is not the file
# the run wrote, so the re-check judges it without reading it, and costs what the package's own
# files cost. Prints the seconds the re-check took, the bytes its process was handed by read(2)
# and its kin (rchar, which the kernel adds to the waiting shell's own /proc io) and the
# verdict's first line; fails when it reads 512 MiB or more, or takes more than its target of
# 60 s.
set -euo pipefail
build=${1:-build}
kestry=$build/bin/kestry
[[ -x $kestry ]] || { echo "kestry is not built"; exit 0; }
gib=${VERIFY_HOSTILE_GIB:-10}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" "$here/tools/gen_export.py" "$work/export" --frames 6 --photo-size 48 \
  --cloud-points 800 > /dev/null
"$kestry" prep "$work/export" --out "$work/package" > "$work/prep.out" 2> "$work/prep.err" ||
  { echo "verify hostile: no figures, since kestry prep failed: $(head -1 "$work/prep.out")" >&2
    exit 1; }
rm "$work/package/frames.csv"
truncate -s "${gib}G" "$work/package/frames.csv"

start=$(date +%s.%N)
status=0
read_bytes=$(sh -c '"$1" verify "$2" > "$3/verify.out" 2> "$3/verify.err"; s=$?;
  sed -n "s/^rchar: //p" /proc/$$/io; exit $s' sh "$kestry" "$work/package" "$work") || status=$?
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
if [[ $status != 1 ]] || ! grep -q "frames.csv" "$work/verify.out"; then
  echo "verify hostile: no figures, since kestry verify did not fail naming frames.csv" \
    "(exit $status): $(head -c 300 "$work/verify.out" | head -1)" >&2
  exit 1
fi
printf 'verify: frames.csv replaced by a %d GiB sparse file, %d cores\n' "$gib" "$(nproc)"
printf '  time                 %.2f s (target <= 60)\n' "$seconds"
printf '  read                 %d MiB (target < 512)\n' "$((read_bytes >> 20))"
printf '  verdict              %s\n' "$(head -c 160 "$work/verify.out" | head -1)"
((read_bytes < 512 << 20)) && awk -v s="$seconds" 'BEGIN { exit !(s <= 60) }'
