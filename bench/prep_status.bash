# Sourced by the benchmark scripts that run `kestry prep` on an export given photos of a real
# camera's size. Those photos are synthetic pictures, not views of the generated cloud, so the
# photometric attitude lock (guard G7) rightly trips on them, in the verification at the end of
# the run, once every file is written: the run has still done all its work. Any other failure,
# and a trip of any other guard, still fails the benchmark.

# prep_did_all_its_work STATUS STDOUT_FILE
prep_did_all_its_work() {
  (($1 == 0)) && return 0
  (($1 == 2)) && head -1 "$2" | grep -q '^GUARD TRIPPED: guard G7 '
}
