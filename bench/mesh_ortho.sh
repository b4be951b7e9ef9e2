#!/usr/bin/env bash
# Renders a generated mesh of about 5,000,000 faces in 20 tiles with 4096 x 4096 atlases at
# 1 cm, once on 1 thread and once on every core, and prints:
#   whole run  the wall time on all cores against the same program's 1-thread run (target: at
#              most 1/6 of it on 8 threads), and each run's printed total against its wall time
#              (target: within 5 %), with the load average, since other work on the machine
#              takes cores from the run;
#   parse      against `cat` of the OBJ files and against reading plus storing the values
#              (obj_parse_bench), for information;
#   decode     against `djpeg` of the same atlases,
#   write      against `gdal_translate -co COMPRESS=LZW` of the same rasters,
#   memory     peak resident size against the rasters' size plus the parsed tiles'.
# The mesh is generated once under BUILD/bench-data (about 300 MB) and kept for later runs.
# Environment: MESH_ORTHO_BENCH_FACES (default 5000000), MESH_ORTHO_BENCH_GSD (default 0.01),
# MESH_ORTHO_BENCH_REPS (default 1: runs of each thread count, the fastest counts).
set -euo pipefail
build=${1:-build}
program=$build/bin/mesh-ortho
[[ -x $program ]] || { echo "mesh-ortho is not built"; exit 0; }
faces=${MESH_ORTHO_BENCH_FACES:-5000000}
gsd=${MESH_ORTHO_BENCH_GSD:-0.01}
data=$build/bench-data/mesh-$faces
out=$build/bench-data/out
if [[ ! -f $data/.complete ]]; then
  rm -rf "$data"
  echo "generating $faces faces in 20 tiles under $data ..."
  /usr/bin/python3 tools/make_mesh_export.py --mode large --faces "$faces" --tiles 20 \
    --atlas 4096 "$data"
  touch "$data/.complete"
fi
rm -rf "$out"
mkdir -p "$out"
# The rasters come to gigabytes: only the logs and records stay once the figures are printed.
trap 'rm -f "$out"/*.tif' EXIT
cores=$(nproc)

seconds() {  # seconds of wall time a command takes, output discarded
  /usr/bin/python3 -c 'import subprocess, sys, time
t = time.perf_counter(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(time.perf_counter() - t)' "$@"
}

objs=("$data"/Model/OBJ/Data/*/*.obj)
atlases=("$data"/Model/OBJ/Data/*/atlas.jpg)
cat "${objs[@]}" > /dev/null  # warm the page cache
cat_s=$(seconds cat "${objs[@]}")
djpeg_s=0
for a in "${atlases[@]}"; do
  djpeg_s=$(/usr/bin/python3 -c "print($djpeg_s + $(seconds djpeg -outfile /dev/null "$a"))")
done

# What storing the parsed values costs by itself: as much fresh memory as they fill, one byte
# written a page (no parse can store them for less), timed by the parse driver.
fresh_s=0
if [[ -x $build/bench/obj_parse_bench ]]; then
  fresh_s=$("$build/bench/obj_parse_bench" "$data" 1 |
    sed -n 's/^fresh memory for the parsed values .*: \([0-9.]*\) s$/\1/p')
fi

reps=${MESH_ORTHO_BENCH_REPS:-1}
load() { cut -d' ' -f1 /proc/loadavg; }
run() {  # threads prefix -> wall seconds, peak RSS in KiB and the share of a core used, in
  # $out/prefix.rss; of several repetitions the fastest is kept
  local best=
  for ((r = 0; r < reps; ++r)); do
    /usr/bin/time -f '%e %M %P' -o "$out/$2.try" "$program" --input "$data" --output "$out/$2" \
      --gsd "$gsd" --units metres --threads "$1" > "$out/$2.trylog" || {
      tail -n 5 "$out/$2.trylog" >&2
      echo "mesh-ortho: no figures, since the $1-thread run failed" >&2
      exit 1
    }
    local wall; wall=$(tail -1 "$out/$2.try" | cut -d' ' -f1)
    if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then
      best=$wall
      tail -1 "$out/$2.try" > "$out/$2.rss"
      mv "$out/$2.trylog" "$out/$2.log"
      cp "$out/$2_stats.json" "$out/$2_best_stats.json"
    fi
  done
}
load_before=$(load)
run 1 one
load_between=$(load)
run "$cores" all
load_after=$(load)
cmp -s "$out/one.tif" "$out/all.tif" && cmp -s "$out/one_dsm.tif" "$out/all_dsm.tif" ||
  { echo "the 1-thread and the $cores-thread products differ"; exit 1; }

# The writing floor: GDAL compressing the same rasters, from uncompressed copies.
gdal_translate -q -co COMPRESS=NONE "$out/all.tif" "$out/plain.tif"
gdal_translate -q -co COMPRESS=NONE "$out/all_dsm.tif" "$out/plain_dsm.tif"
gdal_s=$(/usr/bin/python3 -c "print($(seconds gdal_translate -q -co COMPRESS=LZW "$out/plain.tif" "$out/gdal.tif") + $(seconds gdal_translate -q -co COMPRESS=LZW "$out/plain_dsm.tif" "$out/gdal_dsm.tif"))")

/usr/bin/python3 - "$out" "$cat_s" "$djpeg_s" "$gdal_s" "$cores" "$fresh_s" \
  "$load_before $load_between $load_after" <<'PY'
import json, re, sys
out, cat_s, djpeg_s, gdal_s = sys.argv[1], *map(float, sys.argv[2:5])
cores, fresh_s, loads = int(sys.argv[5]), float(sys.argv[6]), sys.argv[7]
one = json.load(open(f"{out}/one_best_stats.json"))
full = json.load(open(f"{out}/all_best_stats.json"))
decode = sum(float(m) for m in re.findall(r"decoded \d+ texel\(s\) in ([0-9.]+)s",
                                          open(f"{out}/one.log").read()))
# What the tiles hold once parsed: 24 bytes a vertex, 8 a texture coordinate, 24 a face.
tiles = (one["vertices"] * (24 + 8) + one["stats"]["triangles"] * 24)
rasters = 7 * one["width"] * one["height"]
one_wall = float(open(f"{out}/one.rss").read().split()[-3])
wall_text, rss_text, cpu_text = open(f"{out}/all.rss").read().split()[-3:]
wall, rss = float(wall_text), int(rss_text) * 1024
print(f"mesh-ortho on {one['stats']['triangles']} faces, {one['tiles']} tiles, "
      f"grid {one['width']} x {one['height']} at {one['gsd']} {one['linear_unit']}/px, {cores} cores")
# Scaling means little when other work holds the processors: say how busy the machine was and
# how much CPU the run got.
print(f"load average before, between and after the runs: {loads}; "
      f"the {cores}-thread run kept {cpu_text} of one core busy on average")
target = " (target >= 6 on 8 threads)" if cores == 8 else ""
speedup = one_wall / wall
print(f"whole  1 thread {one_wall:.2f}s, {cores} threads {wall:.2f}s wall: "
      f"{cores} threads take 1/{speedup:.2f} of the 1-thread run{target}")
# The kernel shares the processors between sessions before threads: with other sessions busy
# a run gets fewer cores than it has threads, and the speed-up can only reach what it got.
got = float(cpu_text.rstrip("%")) / 100
if got > 0:
    print(f"       the {cores}-thread run got {got:.2f} cores on average; the speed-up is "
          f"{100 * speedup / got:.0f}% of those cores")
# The printed total is the run's last summary line; the record is built before the products
# are written, so its own total leaves the writing out.
for name, log, seconds in (("1-thread", "one", one_wall), (f"{cores}-thread", "all", wall)):
    total = float(re.search(r" total ([0-9.]+)s$", open(f"{out}/{log}.log").read(), re.M).group(1))
    print(f"       {name} run: printed total {total:.2f}s is {100 * (total / seconds - 1):+.1f}% "
          f"of its wall time {seconds:.2f}s (target within 5%)")
print(f"parse  1 thread {one['seconds_parse']:.2f}s vs cat {cat_s:.2f}s: "
      f"{one['seconds_parse'] / cat_s:.2f}x cat; "
      f"{cores} threads {full['seconds_parse']:.2f}s, scaling {one['seconds_parse'] / full['seconds_parse']:.2f}x")
if fresh_s > 0:
    floor = cat_s + fresh_s
    print(f"       floor of reading and storing: cat {cat_s:.2f}s + fresh memory for the parsed "
          f"values {fresh_s:.2f}s = {floor:.2f}s ({floor / cat_s:.2f}x cat); "
          f"parse {one['seconds_parse'] / floor:.2f}x that floor")
print(f"decode {decode:.2f}s vs djpeg {djpeg_s:.2f}s: {decode / djpeg_s:.2f}x (target <= 1.2)")
print(f"render 1 thread {one['seconds_render']:.2f}s, {cores} threads {full['seconds_render']:.2f}s, "
      f"scaling {one['seconds_render'] / full['seconds_render']:.2f}x")
log = open(f"{out}/all.log").read()
m = re.search(r"write ([0-9.]+)s total", log)
write = float(m.group(1))
print(f"write  {write:.2f}s vs gdal_translate LZW {gdal_s:.2f}s: {write / gdal_s:.2f}x (target <= 1)")
print(f"memory peak {rss / 2**30:.2f} GiB vs rasters {rasters / 2**30:.2f} GiB + tiles "
      f"{tiles / 2**30:.2f} GiB: {rss / (rasters + tiles):.2f}x")
PY
