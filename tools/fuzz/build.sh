#!/bin/bash
# Builds every fuzz program from a clean checkout and runs none of them (CI calls this).
# Usage: tools/fuzz/build.sh [work dir]   (default: build/fuzz). Each tools/fuzz/*_fuzz.sh and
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
t0=$(date +%s)
# The scripts compile a few files each: side by side, each with its own log.
pids=()
for script in "$root"/tools/fuzz/*_fuzz.sh; do
  name=$(basename "$script" .sh)
  sh "$script" 0 "$work" >"$work/logs/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    echo "[fuzz] ${entry#*:} failed to build:" >&2
    tail -n 20 "$work/logs/${entry#*:}.log" >&2
    status=1
  else
    grep '^\[fuzz\]' "$work/logs/${entry#*:}.log"
  fi
done
bash "$root/tools/fuzz/run.sh" 0 || status=1
echo "[fuzz] fuzz programs built in $(($(date +%s) - t0)) s"
exit $status
