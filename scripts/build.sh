#!/usr/bin/env bash
# Configures and builds the filter and its tests.
#   scripts/build.sh          normal build in build/
#   scripts/build.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/build.sh tsan     ThreadSanitizer build (clang, LLVM's OpenMP) in build-tsan/
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-normal}"

case "$kind" in
    normal) dir="$root/build"; extra=() ;;
    asan) dir="$root/build-asan"; extra=(-DZOLK_SANITIZE=ON) ;;
    tsan) dir="$root/build-tsan"; extra=(-DZOLK_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "usage: $0 [normal|asan|tsan]" >&2; exit 2 ;;
esac

# Warnings are errors in every build the scripts make, as in CI.
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLK_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
