#!/usr/bin/env bash
# Installs the build dependencies that are missing (Debian/Ubuntu packages).
# Quiet and without network access when everything is already installed.
#
#   scripts/setup.sh            the build and test dependencies
#   scripts/setup.sh clang      those and clang with libFuzzer, the
#                               sanitizer runtimes and LLVM's OpenMP
#                               (scripts/fuzz.sh, the thread sanitizer build)
set -euo pipefail

packages=(cmake g++ make python3 libvtk9-dev libgtest-dev nlohmann-json3-dev libexpat1-dev libopenmpi-dev openmpi-bin
          libhdf5-dev libcgns-dev)
# The install test and the Debian packages (scripts/check_package.sh): the
# manual pages rendered, the bash completion driven, the .deb built and linted.
packages+=(man-db groff-base bash-completion pkg-config dpkg-dev file lintian)
for extra in "$@"; do
    case "$extra" in
        clang) packages+=(clang libclang-rt-dev libomp-dev) ;;
        *) echo "usage: $0 [clang]" >&2; exit 2 ;;
    esac
done

# A removed package whose configuration files remain is still known to
# dpkg, so the status line is checked, not only the exit code.
installed() {
    local status
    status="$(dpkg -s "$1" 2>/dev/null)" || return 1
    [[ "$status" == *"Status: install ok installed"* ]]
}

missing=()
for pkg in "${packages[@]}"; do
    if ! installed "$pkg"; then
        missing+=("$pkg")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup: ${missing[*]} missing; run this script as root or install sudo" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
