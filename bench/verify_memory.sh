#!/usr/bin/env bash
# Peak memory of `kestry verify` on a package whose photos were replaced by files far past a
# photo's size: VERIFY_MEMORY_PHOTOS photos (default 12) become sparse files of
# VERIFY_MEMORY_MB megabytes (default 510) of zeros, which the re-check reads whole. The photos
# the workers hold at once are bounded by the photo budget (1 GiB), whatever the thread count,
# so the peak stays near that bound instead of growing with the threads. Prints the peak
# resident size (from /usr/bin/time -v) and the verdict's first line, and fails when the peak
# passes its target of 1536 MiB (the budget and what the program holds besides).
set -euo pipefail
build=${1:-build}
kestry=$build/bin/kestry
[[ -x $kestry ]] || { echo "kestry is not built"; exit 0; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed"; exit 0; }
photos=${VERIFY_MEMORY_PHOTOS:-12}
mb=${VERIFY_MEMORY_MB:-510}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" "$here/tools/gen_export.py" "$work/export" --frames $(((photos + 1) / 2)) \
  --prj site > /dev/null
status=0
"$kestry" prep "$work/export" --out "$work/package" --images copy --masks none \
  > "$work/prep.out" 2> /dev/null || status=$?
prep_did_all_its_work "$status" "$work/prep.out" ||
  { echo "kestry prep failed: $(head -1 "$work/prep.out")"; exit 1; }
mapfile -t files < <(find "$work/package/images" -name '*.jpg' | sort | head -n "$photos")
for f in "${files[@]}"; do
  rm "$f"
  truncate -s "${mb}M" "$f"
done

/usr/bin/time -v "$kestry" verify "$work/package" > "$work/verify.out" 2> "$work/time.txt" || true
peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
printf 'verify: %d photos replaced by %d MB sparse files, %d cores\n' "${#files[@]}" "$mb" \
  "$(nproc)"
printf '  peak resident size   %d MiB (target <= 1536; photo budget 1024 MiB)\n' \
  "$((peak_kib / 1024))"
printf '  verdict              %s\n' "$(head -c 160 "$work/verify.out" | head -1)"
((peak_kib <= 1536 * 1024))
