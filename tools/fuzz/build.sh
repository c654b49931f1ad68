#!/bin/bash
# Builds every fuzz program from a clean checkout and runs none of them (CI calls this).
# Usage: [JOBS=n] tools/fuzz/build.sh [work dir]   (defaults: nproc, build/fuzz). Each tools/fuzz/*_fuzz.sh and
# tools/fuzz/run.sh takes its fuzzing time as the first argument; 0 means build only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build/fuzz}
mkdir -p "$work/logs"
cache=$(bash "$root/tools/setup-deps.sh")
# libFuzzer comes with clang's runtime libraries.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}\n' libclang-rt-14-dev 2>/dev/null | grep -q 'ok installed'; then
  SUDO=""; [[ $EUID -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq >&2
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi
export IMGUI_DIR=${IMGUI_DIR:-$(dirname "$cache")/src/imgui}
# At most JOBS compilers at once, as the rest of the build (run.sh reads it too).
export JOBS=${JOBS:-$(nproc)}
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || { echo "[fuzz] JOBS must be a positive number, not '$JOBS'" >&2; exit 2; }
t0=$(date +%s)
# Each script runs one compiler at a time: up to JOBS of them side by side, each with its own log.
declare -A names=()
status=0
# Waits for any one script and reports how it went.
reap() {
  local pid rc=0
  wait -n -p pid || rc=$?
  local name=${names[$pid]}
  unset "names[$pid]"
  if ((rc)); then
    echo "[fuzz] $name failed to build:" >&2
    tail -n 20 "$work/logs/$name.log" >&2
    status=1
  else
    grep '^\[fuzz\]' "$work/logs/$name.log" || true
  fi
}
for script in "$root"/tools/fuzz/*_fuzz.sh; do
  ((${#names[@]} < JOBS)) || reap
  name=$(basename "$script" .sh)
  sh "$script" 0 "$work" >"$work/logs/$name.log" 2>&1 &
  names[$!]=$name
done
while ((${#names[@]})); do reap; done
bash "$root/tools/fuzz/run.sh" 0 || status=1
echo "[fuzz] fuzz programs built in $(($(date +%s) - t0)) s"
exit $status
