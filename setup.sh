#!/usr/bin/env bash
# The one entry point: installs every package the build needs, builds what is missing, runs.
#   ./setup.sh demo    build only trel-ax, trel-sim and what they load, start trel-sim on the
#                      bundled world (examples/) and show each subsystem at work on it
#   ./setup.sh test    sanitizer build, the whole test suite, then the lint checks
#   ./setup.sh build   optimised build only
#   ./setup.sh bench   benchmarks (optimised build)
#   ./setup.sh fuzz [RUNS]   every fuzz target under ASan and UBSan with clang's libFuzzer, RUNS
#                            executions each (default 10 million); findings land in the corpora
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

PACKAGES=(build-essential cmake ninja-build pkg-config git python3 clang-format
  nlohmann-json3-dev libasio-dev libicu-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  tesseract-ocr tesseract-ocr-eng libtesseract-dev libleptonica-dev libpng-dev
  clang libclang-rt-dev
  libjpeg62-turbo-dev libswscale-dev libwebp-dev
  liburiparser-dev
  libsamplerate0-dev libsndfile1-dev)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

jobs() { nproc 2>/dev/null || echo 4; }

# Warnings stop only the test build: the optimised builds people run must not fail on a warning
# that another compiler or optimisation level invents (GCC at -O3 reports uses it cannot rule out).
build() {  # build DIR [cmake options...] [-- targets...]
  local dir=$1; shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  cmake -S "$ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$(jobs)" "${targets[@]}"
}

# What the demo runs, and what those load beside themselves at run time (the simulated Mac's
# script and open tools, the text recognizer's engine): not the tests.
DEMO_TARGETS=(trel-ax trel-sim trel-sim-osascript trel-sim-open trel-ocr-engine)

# The demo's processes and scratch directory: globals, because the EXIT trap runs after demo()
# has returned, when its locals are gone.
DEMO_BIN=""
DEMO_PIDS=()
DEMO_TMP=""
demo_cleanup() {
  local p
  for p in "${DEMO_PIDS[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [ -n "${DEMO_TMP:-}" ]; then rm -rf "$DEMO_TMP"; fi
  return 0
}

# Waits up to 10 s for a line of FILE that matches the pattern.
await_line() {  # await_line FILE PATTERN
  local _
  for _ in $(seq 200); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "setup: no line like $2 in $(basename "$1")" >&2
  return 1
}

# Reaped processes leave the list: their pid may soon name another's.
forget() {  # forget PID
  local p kept=()
  for p in "${DEMO_PIDS[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  DEMO_PIDS=("${kept[@]}")
}

# Waits up to 10 s for a process of ours to end; its exit status.
await_exit() {  # await_exit PID
  local _
  for _ in $(seq 200); do
    if ! kill -0 "$1" 2>/dev/null; then
      forget "$1"
      wait "$1"
      return $?
    fi
    sleep 0.05
  done
  echo "setup: process $1 did not end" >&2
  return 1
}

# Sends JSON lines on a Unix socket and prints the answer to each (for the daemon, the reply with
# the request's id), after skipping the first SKIP lines the peer writes. Bash has no Unix sockets.
socket_lines() {  # socket_lines SOCKET SKIP REQUEST...
  python3 - "$@" <<'PY'
import json, socket, sys
path, skip, requests = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect(path)
f = s.makefile("rwb")
for _ in range(skip):
    print(f.readline().decode().rstrip("\n"))
for r in requests:
    f.write(r.encode() + b"\n")
    f.flush()
    want = json.loads(r).get("id")
    while True:
        line = f.readline().decode().rstrip("\n")
        if not line or want is None or json.loads(line).get("id") == want:
            break
    print(line)
PY
}

# An answer that says something failed: the demo's world is made for every command to succeed.
DEMO_FAILED=0
check() {  # check TEXT
  if grep -Eq '"ok":false|"error"|^unavailable$' <<<"$1"; then
    echo "setup: that answer is a failure" >&2
    DEMO_FAILED=1
  fi
}

# One command with its answer; long answers are cut for the eye (the check sees them whole).
run() {  # run ARGS...
  run_with "" "$@"
}
run_with() {  # run_with STDIN ARGS...
  local input=$1 out
  shift
  if [ -n "$input" ]; then
    echo "\$ echo '$input' | trel-ax $*"
    out=$("$DEMO_BIN/trel-ax" "$@" <<<"$input") || DEMO_FAILED=1
  else
    echo "\$ trel-ax $*"
    out=$("$DEMO_BIN/trel-ax" "$@" </dev/null) || DEMO_FAILED=1
  fi
  show "$out"
  check "$out"
}
show() { awk '{ if (length($0) > 800) print substr($0, 1, 800) " …"; else print }' <<<"$1"; echo; }

demo() {
  DEMO_BIN=${TREL_DEMO_BIN:-}
  if [ -z "$DEMO_BIN" ]; then
    build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTREL_WERROR=OFF -- "${DEMO_TARGETS[@]}"
    DEMO_BIN="$ROOT/build/release/bin"
  fi
  trap demo_cleanup EXIT
  trap 'exit 130' INT TERM
  # A private folder (mktemp makes it 0700): the simulated Mac's tools trust no other.
  DEMO_TMP=$(mktemp -d /tmp/trel-demo.XXXXXX)
  local t=$DEMO_TMP
  export TREL_SIM_SOCKET="$t/sim.sock"
  # A home of its own, with the world's Messages history in it.
  export HOME="$t/home"
  mkdir -p "$HOME/Library/Messages"
  python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[2]); c.executescript(open(sys.argv[1]).read()); c.commit()' \
    "$ROOT/examples/messages.sql" "$HOME/Library/Messages/chat.db"
  # Not the terminal's stdin: the simulated Mac must never hold the terminal.
  "$DEMO_BIN/trel-sim" --world="$ROOT/examples/world.json" --socket="$TREL_SIM_SOCKET" \
    >"$t/sim.out" </dev/null &
  DEMO_PIDS+=($!)
  await_line "$t/sim.out" '^ready$' || { echo "setup: trel-sim did not start" >&2; return 1; }

  echo "# Accessibility, windows and input"
  run permcheck
  run permrequest screen
  run frontapp
  run windows
  run hittest 170 144
  run pressat 122 144
  run typeat 120 200 hello world
  run dump
  run_with '{"op":"list","pid":501}' menu
  run movewindow 503 320 220 720 440

  echo "# Screen perception: eyes until its stdin closes, pixel rows of a screenshot"
  echo "\$ trel-ax eyes --display=1   (the user presses a key and clicks; then stdin closes)"
  mkfifo "$t/eyes.in"
  "$DEMO_BIN/trel-ax" eyes --display=1 <"$t/eyes.in" >"$t/eyes.out" &
  local eyes=$!
  DEMO_PIDS+=($eyes)
  exec 7>"$t/eyes.in"
  await_line "$t/eyes.out" '"full":true' || DEMO_FAILED=1
  socket_lines "$TREL_SIM_SOCKET" 0 '{"op":"world.event","type":10,"keyCode":0}' \
    '{"op":"world.event","type":1,"location":[600,400]}' >/dev/null || DEMO_FAILED=1
  await_line "$t/eyes.out" '"input":"mouse"' || DEMO_FAILED=1
  exec 7>&-
  await_exit "$eyes" || DEMO_FAILED=1
  local lines
  lines=$(grep -v '"kind":"heartbeat"' "$t/eyes.out")
  show "$lines"
  check "$lines"
  run pixelrows --image="$ROOT/examples/screen.png"

  echo "# The daemon: two JSON-RPC calls on its socket, then its stdin closes"
  echo "\$ trel-ax daemon --socket=…   ← ping, frontapp"
  mkfifo "$t/daemon.in"
  "$DEMO_BIN/trel-ax" daemon --socket="$t/daemon.sock" <"$t/daemon.in" >"$t/daemon.out" &
  local daemon=$!
  DEMO_PIDS+=($daemon)
  exec 8>"$t/daemon.in"
  await_line "$t/daemon.out" 'daemon.ready' || DEMO_FAILED=1
  lines=$(socket_lines "$t/daemon.sock" 1 '{"id":1,"method":"ping"}' \
    '{"id":2,"method":"frontapp"}') || DEMO_FAILED=1
  exec 8>&-
  await_exit "$daemon" || DEMO_FAILED=1
  show "$lines"
  check "$lines"

  echo "# Personal data, files, the desk, audio and the meeting"
  run_with '{}' localsource calendar_list_events
  run_with '{"query":"kMDItemFSName == \"*.pdf\"","scopes":["/Users/demo"]}' filefind
  run desk-layout
  run audiovol
  run meeting

  if [ "$DEMO_FAILED" -ne 0 ]; then
    echo "setup: the demo saw a failure" >&2
    return 1
  fi
  return 0
}

case "${1:-}" in
  demo) install_packages; demo ;;
  test)
    install_packages
    build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREL_SANITIZE=ON
    (cd "$ROOT/build/asan" && ctest --output-on-failure -j "$(jobs)" --timeout 300)
    bash "$ROOT/tools/lint.sh"
    ;;
  build) install_packages; build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTREL_WERROR=OFF ;;
  bench)
    install_packages
    build "$ROOT/build/bench" -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=ON -DTREL_WERROR=OFF
    for b in "$ROOT"/build/bench/bin/trel_bench_*; do [ -x "$b" ] && "$b"; done
    ;;
  fuzz)
    install_packages
    CC=clang CXX=clang++ build "$ROOT/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTREL_SANITIZE=ON -DTREL_FUZZ=ON
    runs=${2:-10000000}
    for f in "$ROOT"/build/fuzz/bin/trel_*_fuzzer; do
      name=$(basename "$f" _fuzzer); name=${name#trel_}
      # New inputs go to the corpus CTest replays; crashes are left beside it to be added.
      "$f" -runs="$runs" -max_len=70000 -artifact_prefix="$ROOT/tests/fuzz/$name/" \
        "$ROOT/tests/fuzz/$name/corpus"
    done
    ;;
  *) echo "usage: ./setup.sh demo|test|build|bench|fuzz" >&2; exit 2 ;;
esac
