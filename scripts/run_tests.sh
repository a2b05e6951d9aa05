#!/usr/bin/env bash
# Sets up, builds the normal, the address sanitizer and the thread sanitizer
# build, and runs the whole test suite in each.  Exits nonzero when anything
# fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh clang  # clang and LLVM's OpenMP for the thread sanitizer build
jobs="$(nproc)"

echo "== normal build"
scripts/build.sh normal
echo "== sanitizer build"
scripts/build.sh asan
echo "== thread sanitizer build"
scripts/build.sh tsan

# Every suite runs even when one before fails, so one run shows everything.
# A build that registered no tests is a failure too, not an empty success.
failed=0
echo "== tests (normal build)"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs" || failed=1

echo "== tests (sanitizer build)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs" || failed=1

# Its tests set their own environment (4 threads, the OpenMP tool, the
# suppressions: CMakeLists.txt) and leave out tests/tsan/excluded_tests.txt.
# Reports go to files, so that those of the converters that tests start
# count too, whatever a test makes of the converter's exit status.
echo "== tests (thread sanitizer build)"
rm -rf build-tsan/tsan-reports && mkdir -p build-tsan/tsan-reports
ctest --test-dir build-tsan --no-tests=error --output-on-failure -j"$jobs" || failed=1
if races="$(grep -l "WARNING: ThreadSanitizer" build-tsan/tsan-reports/report.* 2>/dev/null)"; then
    cat $races
    echo "run_tests: ThreadSanitizer reported the races above (build-tsan/tsan-reports)" >&2
    failed=1
fi

echo "== Debian packages (normal build)"
scripts/check_package.sh build || failed=1

if [ "$failed" -ne 0 ]; then
    echo "run_tests: some tests failed" >&2
fi
exit "$failed"
