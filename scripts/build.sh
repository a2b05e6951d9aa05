#!/usr/bin/env bash
# Configures and builds the filter and its tests.
#   scripts/build.sh          normal build in build/
#   scripts/build.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-normal}"

case "$kind" in
    normal) dir="$root/build"; extra=() ;;
    asan) dir="$root/build-asan"; extra=(-DZOLK_SANITIZE=ON) ;;
    *) echo "usage: $0 [normal|asan]" >&2; exit 2 ;;
esac

# Warnings are errors in every build the scripts make, as in CI.
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLK_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
