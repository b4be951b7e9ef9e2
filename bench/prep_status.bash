# Sourced by the benchmark scripts that time `kestry prep`. Their figures describe the whole job
# only for a run that did all of it: it passed (exit 0, "PASS: wrote ..."), its own verification
# passed over every photo of the export, and the package it left checks again with
# `kestry verify`. Anything else (a guard trip, G7's included, which is judged before a file is
# written; a failure; a dry run's CHECKED; a stop) leaves the job undone, and the benchmark
# prints no figure.

# prep_passed KESTRY STATUS STDOUT_FILE STDERR_FILE PACKAGE PHOTOS
#   STATUS, STDOUT_FILE, STDERR_FILE: the run's exit status and what it printed; PACKAGE: its
#   --out folder; PHOTOS: the number of photos in the export. Returns 0 for a run that did the
#   whole job; otherwise says why on standard error and returns 1.
prep_passed() {
  local kestry=$1 status=$2 out=$3 err=$4 package=$5 photos=$6
  local said
  said=$(head -1 "$out" 2> /dev/null) || said=
  if [[ $status != 0 || $said != "PASS: wrote "* ]]; then
    echo "kestry prep did not pass (exit $status): ${said:-it printed no verdict}" >&2
    return 1
  fi
  local summary
  summary=$(grep -m 1 '^verify: ' "$err" 2> /dev/null) || summary=
  if [[ $summary != "verify: PASS - "* ]]; then
    echo "kestry prep printed no passing verification line: ${summary:-none at all}" >&2
    return 1
  fi
  local images=${summary##*, }
  images=${images% images}
  if [[ $images != "$photos" ]]; then
    echo "kestry prep verified $images images where the export holds $photos photos:" \
      "$summary" >&2
    return 1
  fi
  local checked checked_status=0
  checked=$("$kestry" verify "$package" 2> /dev/null) || checked_status=$?
  if [[ $checked_status != 0 || $checked != "PASS: "* ]]; then
    echo "kestry verify of the package did not pass (exit $checked_status):" \
      "$(head -1 <<< "${checked:-it printed nothing}")" >&2
    return 1
  fi
  return 0
}
