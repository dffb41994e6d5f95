#!/usr/bin/env bash
# `./setup.sh demo` against the programs of this build (TREL_DEMO_BIN): it exits 0, every answer
# it shows is a success on the bundled world, and it leaves no process and no scratch folder.
#   demo_test.sh SOURCE_DIR
set -uo pipefail
root=$1
: "${TREL_DEMO_BIN:?names the bin directory of a build}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*"; echo "--- demo output"; cat "$out"; exit 1; }

# A session of its own: whatever the demo starts stays in it, so what is left can be listed.
setsid bash "$root/setup.sh" demo >"$out" 2>&1 </dev/null &
leader=$!
wait "$leader"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
left=$(ps -e -o pid=,sid=,args= | awk -v s="$leader" '$2 == s')
[ -z "$left" ] || fail "left running: $left"
grep -q '^setup:' "$out" && fail "the demo complained"
grep -Eq '"ok":false|"error"|^unavailable$' "$out" && fail "a failure answer"
# Each subsystem showed its answer.
for shown in '^\$ trel-ax windows' '"displays":\[{' '"kind":"ready"' '"input":"key"' \
  '"rowCount":3' '"pong":true' '"id":"e-standup"' '"Quarterly report.pdf"' '"stack3":' \
  '^0\.5000$' '"apps":\["us.zoom.xos"\]'; do
  grep -Eq -- "$shown" "$out" || fail "no line like $shown"
done
scratch=$(grep -o '/tmp/trel-demo\.[A-Za-z0-9]*' "$out" | head -n 1)
[ -n "$scratch" ] && [ -e "$scratch" ] && fail "left $scratch behind"
echo "demo: passed"
