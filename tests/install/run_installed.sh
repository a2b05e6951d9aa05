#!/usr/bin/env bash
# Converts every bundled example with an installed zolk_filter, from a
# working directory of its own, and checks the result:
#
#   tests/install/run_installed.sh ROOT WORK [REFERENCE]
#
# ROOT is the installed prefix as it lies on disk (DESTDIR/usr, or the
# folder a .deb was extracted into, plus usr); the examples are read from
# ROOT/share/doc/zolk-filter/examples, where the installation put them.
# WORK is a new empty folder.  Each example's parameter files get in_dir
# set to the installed example and out_dir to a folder under WORK; each
# conversion must succeed, `--check` must pass on every summary and `--info`
# must describe it, and an export must be written.  The VTK examples need
# the installed VTK module, so their success shows that the executable
# found it in its installed place (a decoy module in the working directory
# is never loaded).  With REFERENCE (the build tree's zolk_filter) the same
# conversions are run with it too and the output trees must be identical.
# When ROOT/bin/zolk_filter_mpi exists and mpirun is found, two processes
# convert the VTK example and must write the serial tree.
set -euo pipefail

root="$1" work="$2" reference="${3:-}"
exe="$root/bin/zolk_filter"
examples="$root/share/doc/zolk-filter/examples"
fail() { echo "run_installed: $*" >&2; exit 1; }
[ -x "$exe" ] || fail "no executable $exe"
[ -d "$examples" ] || fail "no examples in $examples"

mkdir -p "$work/run"
cd "$work/run"
# Not a module: an executable that took the working directory's file would
# fail every VTK conversion.
echo "not a module" >zolk_filter_vtk.so
export FILTER_LOGFILE="$work/run/zolk_filter.log" FILTER_ERRFILE="$work/run/zolk_filter.err"

"$exe" --version >"$work/version.txt" || fail "--version failed"
grep -q '^VTK module: built against VTK [0-9]' "$work/version.txt" ||
    fail "--version names no VTK version of the installed module: $(cat "$work/version.txt")"

# Converts every example with executable $1 into $work/out/NAME.
convert_all() {
    local program="$1" dir name p run
    rm -rf "$work/out"
    for dir in "$examples"/*/; do
        name="$(basename "$dir")"
        mkdir -p "$work/out/$name"
        for p in "$dir"params.txt "$dir"param.txt "$dir"params_*.txt; do
            [ -f "$p" ] || continue
            run="$work/run/$name.$(basename "$p")"
            { cat "$p"; printf '\nin_dir=%s\nout_dir=%s\n' "${dir%/}" "$work/out/$name"; } >"$run"
            "$program" "$run" >/dev/null ||
                fail "$program $p failed: $(cat "$FILTER_ERRFILE.0000" 2>/dev/null)"
        done
    done
}

convert_all "$exe"
summaries=()
while IFS= read -r s; do summaries+=("$s"); done < <(find "$work/out" -name '*.svi' | sort)
[ "${#summaries[@]}" -ge 8 ] || fail "only ${#summaries[@]} summaries were written"
[ -f "$work/out/vtk/cube.svi" ] || fail "the VTK example wrote no summary"
"$exe" --check "${summaries[@]}" >"$work/check.txt" || { cat "$work/check.txt"; fail "--check found problems"; }
for s in "${summaries[@]}"; do
    "$exe" --info "$s" >"$work/info.txt" || fail "--info $s failed"
    grep -q "sub-volumes" "$work/info.txt" || fail "--info $s says nothing of sub-volumes"
done
"$exe" --export "$work/out/vtk/cube.svi" "$work/cube.vtm" --step 2 >/dev/null || fail "--export failed"
[ -s "$work/cube.vtm" ] || fail "--export wrote no $work/cube.vtm"
echo "run_installed: ${#summaries[@]} summaries converted, checked and described with $exe"

if [ -n "$reference" ]; then
    mv "$work/out" "$work/installed"
    convert_all "$reference"
    diff -r "$work/installed" "$work/out" >/dev/null || fail "the installed $exe and $reference write different files"
    echo "run_installed: the same output as $reference"
    rm -rf "$work/out"
    mv "$work/installed" "$work/out"
fi

if [ -x "$root/bin/zolk_filter_mpi" ] && command -v mpirun >/dev/null; then
    session="$(mktemp -d)"
    mpi_env=(TMPDIR="$session" OMPI_MCA_orte_tmpdir_base="$session" ASAN_OPTIONS=detect_leaks=0)
    [ "$(id -u)" -ne 0 ] || mpi_env+=(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
    mkdir -p "$work/mpi"
    { cat "$examples/vtk/params.txt"; printf '\nin_dir=%s\nout_dir=%s\n' "$examples/vtk" "$work/mpi"; } >"$work/run/mpi.txt"
    env "${mpi_env[@]}" mpirun --oversubscribe -np 2 "$root/bin/zolk_filter_mpi" "$work/run/mpi.txt" >/dev/null ||
        fail "zolk_filter_mpi on two processes failed: $(cat "$FILTER_ERRFILE.0000" "$FILTER_ERRFILE.0001" 2>/dev/null)"
    rm -rf "$session"
    # The serial folder also holds the structured example's files.
    (cd "$work/mpi" && ls) >"$work/mpi.files"
    (cd "$work/out/vtk" && ls cube*) >"$work/serial.files"
    diff "$work/serial.files" "$work/mpi.files" >/dev/null || fail "zolk_filter_mpi wrote other files than zolk_filter"
    while IFS= read -r f; do
        cmp -s "$work/out/vtk/$f" "$work/mpi/$f" || fail "zolk_filter_mpi wrote another $f than zolk_filter"
    done <"$work/mpi.files"
    echo "run_installed: $root/bin/zolk_filter_mpi on two processes wrote the same files"
fi
