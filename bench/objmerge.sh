#!/usr/bin/env bash
# Merge time of objmerge against `cat` of the same tiles into one file (the floor: the same
# bytes read and written, with nothing parsed), side by side, plus peak memory at two input
# sizes to show it stays flat. Both sides end with the output flushed to disk, as objmerge
# does. Size: OBJMERGE_BENCH_MB (default 256; the design target is measured at 2048).
set -euo pipefail
build=${1:-build}
bin=$build/bin/objmerge
py=/usr/bin/python3
mb=${OBJMERGE_BENCH_MB:-256}
if [[ ! -x $bin ]]; then
  echo "objmerge is not built ($bin)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One tile of grid 300 is about 12.5 MB of OBJ text.
make_set() {  # folder megabytes
  local tiles=$(( ($2 + 11) / 12 ))
  "$py" tools/objmerge_fixture.py "$1" --tiles "$tiles" --grid 300 --same
}

best_of_3() {  # command... ; prints the best wall time in seconds, or fails when a run fails
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || return 1
    t1=$(date +%s.%N)
    best=$(awk -v a="$best" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}')" \
      'BEGIN{ if (a == "" || b < a) print b; else print a }')
  done
  echo "$best"
}

peak_kb() {  # command... ; prints the peak resident set in KB
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
}

make_set "$work/big" "$mb"
make_set "$work/small" $(( mb / 8 > 12 ? mb / 8 : 12 ))
tiles=("$work"/big/Model/OBJ/Data/*/*.obj)
bytes=$(cat "${tiles[@]}" | wc -c)

cat_floor() { cat "${tiles[@]}" > "$work/cat.obj" && sync "$work/cat.obj"; }
merge() { "$bin" "$work/big/Model" --out "$work/out" --name bench; }

# Only runs that did the whole job give figures.
no_figures() { echo "objmerge: no figures, since $1 failed" >&2; exit 1; }
t_cat=$(best_of_3 cat_floor) || no_figures "cat of the tiles"
t_merge=$(best_of_3 merge) || no_figures "a timed merge"
m_big=$(peak_kb "$bin" "$work/big/Model" --out "$work/out" --name bench) ||
  no_figures "the merge measured for memory"
m_small=$(peak_kb "$bin" "$work/small/Model" --out "$work/out_small" --name bench) ||
  no_figures "the smaller merge measured for memory"

awk -v n="${#tiles[@]}" -v b="$bytes" -v c="$t_cat" -v m="$t_merge" -v mb="$m_big" -v ms="$m_small" 'BEGIN {
  printf "objmerge: %d tiles, %.0f MB of OBJ\n", n, b / 1e6
  printf "  cat (floor)  %7.3f s  %7.1f MB/s\n", c, b / 1e6 / c
  printf "  objmerge     %7.3f s  %7.1f MB/s\n", m, b / 1e6 / m
  printf "  ratio objmerge/cat: %.2f (target 1.5)\n", m / c
  printf "  peak memory: %d KB at this size, %d KB at 1/8 of it\n", mb, ms
}'
