#!/bin/bash
# tools/fuzz/build.sh run in a temporary copy of its tree, with stub fuzz scripts, run.sh and
# setup-deps.sh: a fuzz build that fails makes the script fail, and the script has waited for every
# build when it ends. clang++ and dpkg-query are stubs on PATH and apt-get and sudo refuse, so
# neither clang nor the network is needed.
# Usage: fuzz_build_test.sh <path of build.sh>
set -u
script=${1:?usage: fuzz_build_test.sh <build.sh>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

mkdir -p "$tmp/bin"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/clang++"
printf '#!/bin/sh\necho "install ok installed"\n' >"$tmp/bin/dpkg-query"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s must not run here" >&2\nexit 99\n' "$tool" >"$tmp/bin/$tool"
done
chmod +x "$tmp/bin"/*

# A stub fuzz script: says it is built, or fails after its log got a line. "slow" ones take a
# moment first, so a script that does not wait for them ends before they do. Each leaves a mark
# in the work folder when it is done.
stub() {
  local file=$1 outcome=$2 pace=$3
  {
    echo '#!/bin/sh'
    echo 'name=$(basename "$0" .sh)'
    [[ $pace == slow ]] && echo 'sleep 1'
    echo 'touch "$2/done.$name"'
    if [[ $outcome == ok ]]; then
      echo 'echo "[fuzz] built $name"'
    else
      echo 'echo "compiler says no to $name"; exit 1'
    fi
  } >"$file"
}

# run_case NAME JOBS RUN_RC OUTCOME... (one "ok|fail:fast|slow" per stub a_fuzz, b_fuzz, ...)
# Sets rc, out and err.
run_case() {
  case_name=$1 jobs=$2 run_rc=$3
  shift 3
  local tree="$tmp/$case_name"
  mkdir -p "$tree/tools/fuzz" "$tree/deps"
  cp "$script" "$tree/tools/fuzz/build.sh"
  printf '#!/bin/bash\necho "%s/deps/deps.cmake"\n' "$tree" >"$tree/tools/setup-deps.sh"
  printf '#!/bin/bash\necho "run.sh $*" >>"%s/run.log"\nexit %s\n' "$tree" "$run_rc" >"$tree/tools/fuzz/run.sh"
  local letter=a
  for spec in "$@"; do
    stub "$tree/tools/fuzz/${letter}_fuzz.sh" "${spec%%:*}" "${spec##*:}"
    letter=$(echo "$letter" | tr 'a-y' 'b-z')
  done
  work="$tree/work"
  rc=0
  PATH="$tmp/bin:$PATH" JOBS=$jobs bash "$tree/tools/fuzz/build.sh" "$work" >"$tree/out" 2>"$tree/err" || rc=$?
  out=$(cat "$tree/out")
  err=$(cat "$tree/err")
  # Every build had finished by the time the script ended.
  letter=a
  for _ in "$@"; do
    [[ -e "$work/done.${letter}_fuzz" ]] || fail "ended before ${letter}_fuzz was built"
    letter=$(echo "$letter" | tr 'a-y' 'b-z')
  done
  [[ $err != *"must not run here"* ]] || fail "tried to install: $err"
}

expect_failed() {
  local name=$1
  ((rc != 0)) || fail "exit 0 although $name failed to build"
  [[ $err == *"[fuzz] $name failed to build:"* && $err == *"compiler says no to $name"* ]] ||
    fail "no report of $name with its log: $err"
}

run_case all-built 2 0 ok:fast ok:slow ok:fast
((rc == 0)) || fail "exit $rc: $err"
for name in a_fuzz b_fuzz c_fuzz; do
  [[ $out == *"[fuzz] built $name"* ]] || fail "no line for $name: $out"
done
[[ $(cat "$tmp/all-built/run.log" 2>/dev/null) == "run.sh 0" ]] || fail "run.sh was not asked to build only"

# More room than scripts: the failure is only seen by the wait after the last start.
run_case slow-failure-last 8 0 ok:fast ok:fast fail:slow
expect_failed c_fuzz

# One at a time: the failure is seen while the next scripts are started.
run_case failure-first 1 0 fail:fast ok:slow ok:fast
expect_failed a_fuzz

run_case failure-among-several 2 0 ok:slow fail:fast ok:fast fail:slow
expect_failed b_fuzz
expect_failed d_fuzz

run_case run-fails 4 1 ok:fast ok:fast
((rc != 0)) || fail "exit 0 although run.sh failed"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "fuzz build script: all cases passed"
