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

echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== tests (sanitizer build)"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
