#!/usr/bin/env bash
# The one entry point: installs every package the build needs, builds what is missing, runs.
#   ./setup.sh demo    start trel-sim on the bundled example world and run trel-ax against it
#   ./setup.sh test    sanitizer build, the whole test suite, then the lint checks
#   ./setup.sh build   optimised build only
#   ./setup.sh bench   benchmarks (optimised build)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

PACKAGES=(build-essential cmake ninja-build pkg-config git python3 clang-format
  nlohmann-json3-dev libasio-dev libicu-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  tesseract-ocr tesseract-ocr-eng libtesseract-dev libleptonica-dev libpng-dev
  liburiparser-dev)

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

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

demo() {
  build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
  local bin="$ROOT/build/release" tmp
  tmp=$(mktemp -d /tmp/trel-demo.XXXXXX)
  export TREL_SIM_SOCKET="$tmp/sim.sock"
  "$bin/bin/trel-sim" --world="$ROOT/examples/world.json" --socket="$TREL_SIM_SOCKET" >"$tmp/ready" &
  local sim=$!
  trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$tmp"' EXIT
  for _ in $(seq 200); do grep -q ready "$tmp/ready" 2>/dev/null && break; sleep 0.05; done
  run() { echo "\$ trel-ax $*"; "$bin/bin/trel-ax" "$@"; echo; }
  run permcheck
  run permrequest screen
  run pressat 120 200
  run typeat 120 200 hello world
  run windows
  run dump
  run movewindow abc 0 0 800 600
  run frobnicate
}

case "${1:-}" in
  demo) install_packages; demo ;;
  test)
    install_packages
    build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREL_SANITIZE=ON
    (cd "$ROOT/build/asan" && ctest --output-on-failure -j "$(jobs)" --timeout 300)
    bash "$ROOT/tools/lint.sh"
    ;;
  build) install_packages; build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release ;;
  bench)
    install_packages
    build "$ROOT/build/bench" -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=ON
    for b in "$ROOT"/build/bench/bin/trel_bench_*; do [ -x "$b" ] && "$b"; done
    ;;
  *) echo "usage: ./setup.sh demo|test|build|bench" >&2; exit 2 ;;
esac
