#!/usr/bin/env bash
# The one entry point: installs every package the build needs, builds what is missing, runs.
#   ./setup.sh demo    start trel-sim on the bundled example world and run trel-ax against it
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
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

# The demo's simulated Mac and scratch directory: globals, because the EXIT trap runs after
# demo() has returned, when its locals are gone.
DEMO_SIM=""
DEMO_TMP=""
demo_cleanup() {
  if [ -n "${DEMO_SIM:-}" ]; then
    kill "$DEMO_SIM" 2>/dev/null || true
    wait "$DEMO_SIM" 2>/dev/null || true
  fi
  if [ -n "${DEMO_TMP:-}" ]; then rm -rf "$DEMO_TMP"; fi
  return 0
}

demo() {
  local bin=${TREL_DEMO_BIN:-}
  if [ -z "$bin" ]; then
    build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTREL_WERROR=OFF
    bin="$ROOT/build/release/bin"
  fi
  trap demo_cleanup EXIT
  trap 'exit 130' INT TERM
  DEMO_TMP=$(mktemp -d /tmp/trel-demo.XXXXXX)
  export TREL_SIM_SOCKET="$DEMO_TMP/sim.sock"
  # Not the terminal's stdin: the simulated Mac must never hold the terminal.
  "$bin/trel-sim" --world="$ROOT/examples/world.json" --socket="$TREL_SIM_SOCKET" \
    >"$DEMO_TMP/ready" </dev/null &
  DEMO_SIM=$!
  local up=""
  for _ in $(seq 200); do
    if grep -q ready "$DEMO_TMP/ready" 2>/dev/null; then up=1; break; fi
    sleep 0.05
  done
  if [ -z "$up" ]; then echo "setup: trel-sim did not start" >&2; return 1; fi
  run() { echo "\$ trel-ax $*"; "$bin/trel-ax" "$@"; echo; }
  run permcheck
  run permrequest screen
  run frontapp
  run windows
  run hittest 170 144
  run pressat 122 144
  run typeat 120 200 hello world
  run dump
  echo '{"op":"list","pid":501}' | run menu
  run movewindow 501 120 120 800 600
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
