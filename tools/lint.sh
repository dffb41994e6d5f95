#!/usr/bin/env bash
# One line per check: [OK] or [FAIL]. Exits 1 when any check fails.
cd "$(dirname "$0")/.."
status=0
report() { if [ "$2" = 0 ]; then echo "[OK] $1"; else echo "[FAIL] $1"; status=1; fi; }

files=$(git ls-files '*.cpp' '*.h' 2>/dev/null)
out=$(clang-format --dry-run -Werror $files 2>&1 | grep -c 'error:' || true)
[ "$out" = 0 ]; report "formatting (clang-format)" $?
[ "$out" = 0 ] || clang-format --dry-run $files 2>&1 | grep 'error:' | cut -d: -f1 | sort -u | head -20

subsystems="cli ax act dump windows perception voice daemon backends sources desk"
# Tests beside the code may choose an implementation; the libraries may not.
bad=$(for d in $subsystems; do [ -d "$d" ] && grep -rnE --exclude='*_test.cpp' --exclude='*_test_*.h' '#include\s+"(sim/|platform/sim/|platform/testing/)' "$d"; done)
[ -z "$bad" ]; report "layering: no subsystem includes the simulator" $?
[ -z "$bad" ] || echo "$bad"

sleeps=$(git ls-files 'tests/*' '*_test.cpp' | grep -v '^tests/support/' | xargs -r grep -nE 'sleep_for|sleep_until|usleep\(|nanosleep\(|::sleep\(|[^a-zA-Z_.>:]sleep\([0-9]' 2>/dev/null)
[ -z "$sleeps" ]; report "tests never wait on a fixed sleep" $?
[ -z "$sleeps" ] || echo "$sleeps"

exit $status
