#!/usr/bin/env bash
# Sets up, builds the normal and the sanitizer build, and runs the whole test
# suite in both.  Exits nonzero when anything fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
jobs="$(nproc)"

echo "== normal build"
scripts/build.sh normal
echo "== sanitizer build"
scripts/build.sh asan

# Both suites run even when the first one fails, so one run shows everything.
# A build that registered no tests is a failure too, not an empty success.
failed=0
echo "== tests (normal build)"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs" || failed=1

echo "== tests (sanitizer build)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs" || failed=1

echo "== Debian packages (normal build)"
scripts/check_package.sh build || failed=1

if [ "$failed" -ne 0 ]; then
    echo "run_tests: some tests failed" >&2
fi
exit "$failed"
