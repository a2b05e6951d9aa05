#!/usr/bin/env bash
# Builds the Debian packages from a build directory and checks them:
#
#   scripts/check_package.sh [BUILD_DIR]      (default: build)
#
# - `cpack -G DEB` writes zolk-filter_<version>_<arch>.deb and, when MPI was
#   found, zolk-filter-mpi_<version>_<arch>.deb into BUILD_DIR/packages;
# - `dpkg-deb -I` shows their control fields: the serial package depends on
#   VTK and not on Open MPI, the MPI package on Open MPI and on zolk-filter
#   of the same version;
# - `dpkg-deb -x` unpacks both into a temporary folder, and every example
#   converts, checks and exports from there with the same output as the
#   build tree's executable (tests/install/run_installed.sh);
# - lintian reports no error (its warnings and notes are shown).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
fail() { echo "check_package: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack failed"; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
serial="$build/packages/zolk-filter_${version}_$arch.deb"
mpi="$build/packages/zolk-filter-mpi_${version}_$arch.deb"
[ -f "$serial" ] || fail "cpack wrote no $serial"
packages=("$serial")
[ ! -x "$build/zolk_filter_mpi" ] || { [ -f "$mpi" ] || fail "cpack wrote no $mpi"; packages+=("$mpi"); }

for deb in "${packages[@]}"; do
    echo "== dpkg-deb -I ${deb##*/}"
    dpkg-deb -I "$deb"
done
depends() { dpkg-deb -f "$1" Depends; }
[[ "$(depends "$serial")" == *libvtk* ]] || fail "zolk-filter does not depend on the VTK libraries"
[[ "$(depends "$serial")" != *mpi* ]] || fail "zolk-filter depends on MPI: $(depends "$serial")"
if [ "${#packages[@]}" -eq 2 ]; then
    [[ "$(depends "$mpi")" == *libopenmpi* ]] || fail "zolk-filter-mpi does not depend on Open MPI"
    [[ "$(depends "$mpi")" == *"zolk-filter (= $version)"* ]] || fail "zolk-filter-mpi does not depend on zolk-filter $version"
fi

for deb in "${packages[@]}"; do
    dpkg-deb -x "$deb" "$tmp/root"
done
echo "== the examples, run from the unpacked packages"
bash "$root/tests/install/run_installed.sh" "$tmp/root/usr" "$tmp/work" "$build/zolk_filter"

echo "== lintian"
status=0
lintian --tag-display-limit 0 --display-info "${packages[@]}" >"$tmp/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$tmp/lintian.txt" || true
! grep -q '^E: ' "$tmp/lintian.txt" || fail "lintian reports errors"
[ "$status" -eq 0 ] || fail "lintian failed (status $status)"
echo "check_package: ${packages[*]##*/} built and checked; lintian reports no errors"
