#!/usr/bin/env bash
# Converts a set of inputs with two builds of the converter and compares
# what they leave: the exit status and the output tree, byte for byte (and,
# with --messages, the error files and the logs).  Used to show that a change of the code
# leaves every output as it was.
#
#   scripts/compare_builds.sh --old-rev REV            build REV in a scratch
#                                                       worktree and compare it
#                                                       with build/zolk_filter
#   scripts/compare_builds.sh --old OLD_EXE [--new NEW_EXE]
#
# Options:
#   --samples DIR   public sample files (default ../shared/samples)
#   --work DIR      scratch directory (default a fresh one under /tmp)
#   --messages      also require identical error files and logs
#   --keep          keep the scratch directory
#
# The inputs: every sample file of every format, the bundled examples, and
# generated data sets (AVS UCD binary framed and unframed in both value
# layouts; large AVS UCD binary, ascii and legacy VTK ones that take the
# threaded paths), each converted in the output layouts 0, 1 and 2 at depth 1
# and in layout 0 at depth 2, also with a selected component.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old_exe="" new_exe="$root/build/zolk_filter" old_rev="" samples="$root/../shared/samples"
work="" messages=0 keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --old) old_exe="$2"; shift 2 ;;
        --new) new_exe="$2"; shift 2 ;;
        --old-rev) old_rev="$2"; shift 2 ;;
        --samples) samples="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --messages) messages=1; shift ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 (--old EXE | --old-rev REV) [--new EXE] [--samples DIR] [--work DIR] [--messages] [--keep]" >&2
           exit 2 ;;
    esac
done
[ -n "$work" ] || work="$(mktemp -d /tmp/zolk-compare.XXXXXX)"
mkdir -p "$work"
cleanup() { if [ "$keep" -eq 0 ]; then rm -rf "$work"; else echo "kept $work"; fi; }
trap cleanup EXIT

if [ -n "$old_rev" ]; then
    echo "== building $old_rev"
    git -C "$root" worktree add --detach "$work/old-src" "$old_rev" >/dev/null
    cmake -S "$work/old-src" -B "$work/old-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/old-build" --target zolk_filter -j"$(nproc)" >/dev/null
    old_exe="$work/old-build/zolk_filter"
    git -C "$root" worktree remove --force "$work/old-src"
fi
[ -x "$old_exe" ] || { echo "no old converter (--old or --old-rev)" >&2; exit 2; }
[ -x "$new_exe" ] || { echo "no new converter: $new_exe" >&2; exit 2; }
old_exe="$(cd "$(dirname "$old_exe")" && pwd)/$(basename "$old_exe")"
new_exe="$(cd "$(dirname "$new_exe")" && pwd)/$(basename "$new_exe")"

cases="$work/cases"
mkdir -p "$cases"
# add_case NAME IN_DIR PARAM_LINES...: a parameter file without out_dir,
# file_type, n_layer and component, which every run adds.
add_case() {
    local name="$1" in_dir="$2"
    shift 2
    mkdir -p "$cases/$name"
    {
        echo "in_dir=$in_dir"
        printf '%s\n' "$@"
    } >"$cases/$name/base.txt"
}

if [ -d "$samples" ]; then
    for f in "$samples"/ucd/*.inp; do
        n="$(basename "$f" .inp)"
        add_case "ucd_$n" "$samples/ucd" "ucd_inp=$(basename "$f")" "out_prefix=$n" "start_step=1" "end_step=1"
    done
    add_case ucd_mixed_asked "$samples/ucd" "ucd_inp=lagrit_hex_tet_mixed.inp" "out_prefix=mix" \
        "multi_element_type=1" "start_step=1" "end_step=1"
    add_case ucd_binary_single_file "$samples/ucd" "in_prefix=ucd2d_avsbinary_" "in_suffix=.inp" \
        "format=%05d" "out_prefix=u2d" "start_step=0" "end_step=1"
    for f in "$samples"/stl/*.stl; do
        n="$(basename "$f" .stl)"
        case "$n" in
            ascii_*) key=stl_ascii_file ;;
            *) key=stl_bin_file ;;
        esac
        add_case "stl_$n" "$samples/stl" "$key=$(basename "$f")" "out_prefix=$n"
    done
    for f in "$samples"/vtk/*.vtk; do
        n="$(basename "$f" .vtk)"
        add_case "vtk_$n" "$samples/vtk" "vtk_file=$(basename "$f")" "out_prefix=$n"
    done
    add_case field_autodock "$samples/field/autodock_protein_tz" "field_file=protein_tz.maps.fld" "out_prefix=tz"
    # PLOT3D: a configuration file per data set, written into its case.
    plot3d_case() {
        local name="$1" grid="$2" solution="$3" function="$4" options="$5" grid_options="$6"
        add_case "plot3d_$name" "$samples/plot3d" "plot3d_config_file=CONFIG" "out_prefix=$name"
        local cfg="$cases/plot3d_$name/config.txt" kind file opts o
        : >"$cfg"
        for kind in coordinate solution function; do
            case "$kind" in
                coordinate) file="$grid"; opts="$options $grid_options" ;;
                solution) file="$solution"; opts="$options" ;;
                function) file="$function"; opts="$options" ;;
            esac
            [ -n "$file" ] || continue
            echo "${kind}_file_prefix=${file%.*}" >>"$cfg"
            echo "${kind}_file_suffix=${file##*.}" >>"$cfg"
            for o in $opts; do echo "${kind}_$o" >>"$cfg"; done
        done
    }
    raw="read_mode=binary mode_endian=big mode_usebytecount=0 mode_precision=float mode_useblockcount=0"
    plot3d_case comb comb_xyz.bin comb_q.bin "" "$raw" ""
    plot3d_case bluntfin bluntfin_xyz.bin bluntfin_q.bin "" "$raw" ""
    plot3d_case post post_xyz_iblank.bin post_q.bin "" "$raw" "mode_iblanks=1"
    plot3d_case multi_bin multi_bin.xyz multi_bin.q multi_bin.f "read_mode=binary" ""
    plot3d_case multi_bin_c multi_bin_c.xyz multi_bin_c.q "" "read_mode=binary mode_usebytecount=0" ""
    plot3d_case multi_ascii multi_ascii.xyz multi_ascii.q "" "mode_precision=float" ""
    plot3d_case mbwavelet_ascii mbwavelet_ascii.xyz mbwavelet_ascii.q "" "mode_precision=float" ""
else
    echo "note: no sample files at $samples; comparing the examples and generated inputs only"
fi

add_case example_ucd_ascii "$root/examples/ucd_ascii" "ucd_inp=hex_3x3x3.inp" "out_prefix=hex" \
    "start_step=1" "end_step=3"
add_case example_field_uniform "$root/examples/field_uniform" "field_file=uniform.fld" "out_prefix=uniform" \
    "start_step=0" "end_step=2"

# Generated data sets (the benchmark's generators): small AVS UCD binary
# ones in every record layout, and data sets large enough (64,000
# hexahedra) that the converter runs its loops on the threads, in AVS UCD
# binary and ascii and legacy VTK.
gen="$root/build/zolk_bench_ucdgen"
if [ -x "$gen" ]; then
    for variant in framed unframed layout2 large; do
        d="$work/gen_$variant"
        mkdir -p "$d"
        case "$variant" in
            framed) "$gen" "$d" 6 5 4 2 >/dev/null ;;
            unframed) "$gen" "$d" 6 5 4 2 --unframed >/dev/null ;;
            layout2) "$gen" "$d" 6 5 4 2 --value-layout 2 --geom-every-step >/dev/null ;;
            large) "$gen" "$d" 40 40 40 2 --geom-every-step >/dev/null ;;
        esac
        add_case "ucdbin_$variant" "$d" "in_prefix=case" "in_suffix=.bin" "format=%05d" "out_prefix=case" \
            "start_step=1" "end_step=2"
    done
fi
if [ -x "$root/build/zolk_bench_ucdascii" ]; then
    mkdir -p "$work/gen_ascii"
    "$root/build/zolk_bench_ucdascii" "$work/gen_ascii/case.inp" 40 40 40 2 >/dev/null
    add_case ucdascii_large "$work/gen_ascii" "ucd_inp=case.inp" "out_prefix=case" "start_step=1" "end_step=2"
fi
if [ -x "$root/build/zolk_bench_vtkgen" ]; then
    mkdir -p "$work/gen_vtk"
    "$root/build/zolk_bench_vtkgen" "$work/gen_vtk" 30 30 30 2 >/dev/null
    add_case vtk_large "$work/gen_vtk" "vtk_in_prefix=case" "vtk_in_suffix=vtk" "out_prefix=case" \
        "start_step=1" "end_step=2"
fi

run() {  # run EXE CASE RUN_DIR EXTRA_LINES...
    local exe="$1" case_dir="$2" dir="$3"
    shift 3
    mkdir -p "$dir/out"
    # The configuration file of a PLOT3D case is named relative to in_dir.
    local in_dir config
    in_dir="$(sed -n 's/^in_dir=//p' "$case_dir/base.txt")"
    config="$(realpath --relative-to="$in_dir" "$case_dir/config.txt")"
    {
        sed "s|plot3d_config_file=CONFIG|plot3d_config_file=$config|" "$case_dir/base.txt"
        echo "out_dir=out"
        printf '%s\n' "$@"
    } >"$dir/params.txt"
    local status=0
    (cd "$dir" && FILTER_LOGFILE=log FILTER_ERRFILE=err timeout 300 "$exe" params.txt >stdout 2>stderr) || status=$?
    echo "$status" >"$dir/status"
}

# same_file A B: both absent, or both present with the same bytes.
same_file() {
    if [ -e "$1" ] || [ -e "$2" ]; then cmp -s "$1" "$2"; else return 0; fi
}
report_message_difference() {
    if [ "$messages" -eq 1 ]; then
        echo "DIFFER $1: $2"
        differ=$((differ + 1))
    fi
}

runs=0 differ=0 message_differ=0 log_differ=0
for case_dir in "$cases"/*/; do
    name="$(basename "$case_dir")"
    for variant in "0 1" "1 1" "2 1" "0 2" "0 1 c0" "2 1 c0"; do
        set -- $variant
        layout="$1" depth="$2" comp="${3:-}"
        extra=("file_type=$layout" "n_layer=$depth")
        [ "$comp" = "c0" ] && extra+=("component=0")
        tag="${name}_l${layout}_d${depth}${comp:+_$comp}"
        run "$old_exe" "$case_dir" "$work/old/$tag" "${extra[@]}"
        run "$new_exe" "$case_dir" "$work/new/$tag" "${extra[@]}"
        runs=$((runs + 1))
        o="$work/old/$tag" n="$work/new/$tag"
        if ! cmp -s "$o/status" "$n/status"; then
            echo "DIFFER $tag: exit status $(cat "$o/status") -> $(cat "$n/status")"
            differ=$((differ + 1))
        elif ! diff -r -q "$o/out" "$n/out" >/dev/null; then
            echo "DIFFER $tag: output trees differ:"
            diff -r -q "$o/out" "$n/out" | head -5 | sed 's/^/    /'
            differ=$((differ + 1))
        else
            # The messages: the error file and the log.  They differ only
            # where a change meant them to; --messages makes that a failure.
            if ! same_file "$o/err.0000" "$n/err.0000"; then
                message_differ=$((message_differ + 1))
                report_message_difference "$tag" "error files differ"
            fi
            if ! same_file "$o/log.0000" "$n/log.0000"; then
                log_differ=$((log_differ + 1))
                report_message_difference "$tag" "logs differ"
            fi
        fi
    done
done
echo "compared $runs conversions: $differ differ; $message_differ error files and $log_differ logs differ"
[ "$differ" -eq 0 ]
