# Shared by the fuzz scripts (sourced after they set $secs): a build-only mode and timed runs.
# A script given 0 seconds builds its programs and stops; tools/fuzz/build.sh builds them all that way.

# fuzz_built NAME: called once the script's programs are built.
fuzz_built() {
  echo "[fuzz] built $1"
  if [ "$secs" = 0 ]; then exit 0; fi
}

# fuzz_timed NAME PROGRAM ARGS...: runs one fuzz program and says how long it ran.
fuzz_timed() {
  fuzz_name=$1
  shift
  fuzz_t0=$(date +%s)
  fuzz_rc=0
  "$@" || fuzz_rc=$?
  echo "[fuzz] $fuzz_name ran $(($(date +%s) - fuzz_t0)) s (exit $fuzz_rc)"
  return $fuzz_rc
}
