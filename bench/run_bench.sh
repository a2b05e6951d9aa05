#!/usr/bin/env bash
# The converter against its I/O floor and against a Python + VTK + numpy
# peer, side by side, from one run: for every input format, data set size
# and octree depth, the conversion on one thread and on all threads, the
# floor (reading the inputs and writing the same output bytes as the same
# number of files), their ratios, the peak memory (GNU time's largest
# process and the whole process tree's Pss) against the mesh plus one step
# of values, VTK's own read of one step, and the peer's time; every time the
# median of RUNS runs.  See bench/README.md.
#
#   bench/run_bench.sh [-f FORMATS] [-s "100 200"] [-l "1 2 3 4"] [-p "1 2"] [-F]
#                      [-r RUNS] [-t THREADS] [-w WORK_DIR] [-b BUILD_DIR] [-k "KEY=VALUE ..."]
#
#   -f  input formats (default: all of them)
#         binary ascii            AVS UCD binary and ascii
#         vtk vtu vtuz            legacy binary VTK; VTK XML appended raw;
#                                 VTK XML appended, zlib-compressed
#         vtk-shared vtu-shared   the same files with vtk_shared_nodes=1,
#                                 beside the binary UCD conversion
#         exo exo-shared          an Exodus II copy (vtk_file), without and
#                                 with vtk_shared_nodes=1
#       (the rows of a key or format the converter does not take are
#       skipped with a note: a tiny conversion finds out)
#   -s  hexahedra per axis (n^3 cells) (default: 100 200, i.e. 1M and 8M)
#   -l  octree depths n_layer          (default: 1 2 3 4)
#   -p  depths at which the peer runs  (default: 1 2; "" none)
#   -F  run the rows of keys and formats the converter does not take too
#       (a conversion that fails ends the run; an output that differs from
#       the reference conversion's or the peer's is reported)
#   -r  runs per figure                (default: 5)
#   -t  "all threads"                  (default: nproc)
#   -w  work directory                 (default: /tmp/zolk-bench)
#   -b  build directory                (default: /tmp/zolk-bench-build)
#   -k  parameter lines added to every conversion's file, e.g. "vtk_reads=5"
#       to compare another number of reads in flight (default: none)
set -euo pipefail

FORMATS="binary ascii vtk vtu vtuz vtk-shared vtu-shared exo exo-shared"
SIZES="100 200" LAYERS="1 2 3 4" PEER_LAYERS="1 2" RUNS=5 THREADS=$(nproc)
WORK=/tmp/zolk-bench BUILD=/tmp/zolk-bench-build FORCE=0 KEYS=""
while getopts "f:s:l:p:r:t:w:b:k:Fh" opt; do
    case "$opt" in
        f) FORMATS=$OPTARG ;;
        s) SIZES=$OPTARG ;;
        l) LAYERS=$OPTARG ;;
        p) PEER_LAYERS=$OPTARG ;;
        r) RUNS=$OPTARG ;;
        t) THREADS=$OPTARG ;;
        w) WORK=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        k) KEYS=$OPTARG ;;
        F) FORCE=1 ;;
        *) sed -n '2,36p' "$0"; exit 2 ;;
    esac
done
STEPS=5
REPO=$(cd "$(dirname "$0")/.." && pwd)
BENCH="$REPO/bench"
PY=/usr/bin/python3

# Debian packages: GNU time for the largest process's peak resident memory;
# VTK's Python modules and numpy for the format copies and the peer.
apt_install() {
    echo "installing $* ..." >&2
    if ! apt-get install -y -qq "$@" >/dev/null 2>&1; then
        apt-get update -qq >/dev/null && apt-get install -y -qq "$@" >/dev/null
    fi
}
[ -x /usr/bin/time ] || apt_install time
case " $FORMATS " in
    *" vt"* | *" exo"*)
        "$PY" -c "import vtkmodules, numpy" 2>/dev/null || apt_install python3-vtk9 python3-numpy ;;
esac

cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOLK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zolk_filter zolk_bench_ucdgen zolk_bench_ucdascii zolk_bench_vtkgen \
    zolk_bench_floor zolk_bench_vtkread zolk_bench_treemem >/dev/null
mkdir -p "$WORK"
OUT="$WORK/out" PEER_OUT="$WORK/peer_out" REF_OUT="$WORK/ref_out"
export FILTER_LOGFILE="$WORK/bench.log" FILTER_ERRFILE="$WORK/bench.err"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

label() {
    case "$1" in
        binary) echo "UCD binary" ;; ascii) echo "UCD ascii" ;; vtk) echo "legacy VTK" ;;
        vtu) echo "VTK XML raw" ;; vtuz) echo "VTK XML zlib" ;; exo) echo "Exodus II" ;;
        vtk-shared) echo "legacy VTK shared" ;; vtu-shared) echo "VTK XML raw shared" ;;
        exo-shared) echo "Exodus II shared" ;; *) echo "$1" ;;
    esac
}
# The files a format reads: the shared-nodes rows read the files of their
# format without the suffix.
input_kind() { echo "${1%-shared}"; }
is_vtk_family() { case "$1" in vtk* | vtu* | exo*) return 0 ;; *) return 1 ;; esac; }
# The steps of an Exodus II file are its time steps, counted from 0.
step_shift() { case "$1" in exo*) echo 1 ;; *) echo 0 ;; esac; }
first_step() { echo $((1 - $(step_shift "$1"))); }

# The inputs of one format and size, generated once and kept.
inputs() {  # inputs KIND N -> prints the input directory
    local kind="$1" n="$2" dir="$WORK/in_${1}_$2" legacy
    if [ ! -f "$dir/.complete" ]; then
        case "$kind" in vtu | vtuz | exo) legacy=$(inputs vtk "$n") ;; esac
        rm -rf "$dir" && mkdir -p "$dir"
        echo "generating the $kind inputs of $n^3 cells ..." >&2
        case "$kind" in
            binary) "$BUILD/zolk_bench_ucdgen" "$dir" "$n" "$n" "$n" "$STEPS" --unframed --geom-every-step >&2 ;;
            ascii) "$BUILD/zolk_bench_ucdascii" "$dir/case.inp" "$n" "$n" "$n" "$STEPS" >&2 ;;
            vtk) "$BUILD/zolk_bench_vtkgen" "$dir" "$n" "$n" "$n" "$STEPS" >&2 ;;
            vtu) "$PY" "$BENCH/vtk_formats.py" xml "$legacy" "$dir" "$STEPS" ;;
            vtuz) "$PY" "$BENCH/vtk_formats.py" xml "$legacy" "$dir" "$STEPS" --zlib ;;
            exo) "$PY" "$BENCH/vtk_formats.py" exodus "$legacy" "$dir/case.exo" "$STEPS" ;;
        esac
        touch "$dir/.complete"
    fi
    echo "$dir"
}

write_params() {  # write_params FORMAT IN_DIR N_LAYER OUT_DIR PARAM_FILE
    local first
    first=$(first_step "$1")
    {
        echo "in_dir=$2"
        case "$1" in
            binary) printf 'in_prefix=case\nin_suffix=.bin\nformat=%%05d\n' ;;
            ascii) echo "ucd_inp=case.inp" ;;
            vtk | vtk-shared) printf 'vtk_in_prefix=case\nvtk_in_suffix=vtk\n' ;;
            vtu*) printf 'vtk_in_prefix=case\nvtk_in_suffix=vtu\n' ;;
            exo*) echo "vtk_file=case.exo" ;;
        esac
        case "$1" in *-shared) echo "vtk_shared_nodes=1" ;; esac
        # VTK's Exodus II reader adds the block's ObjectId cell array; the
        # other copies hold the generator's two point arrays alone.
        case "$1" in exo*) echo "vtk_arrays=pressure,velocity" ;; esac
        printf 'start_step=%d\nend_step=%d\nn_layer=%d\nfile_type=0\nout_dir=%s\nout_prefix=bench\n' \
            "$first" $((first + STEPS - 1)) "$3" "$4"
        for key in $KEYS; do echo "$key"; done
    } >"$5"
}

# Every timed run starts alike: no output, dirty pages written back, the
# inputs (of the row, or those given) read once so that they are in the
# page cache.
fresh_start() {  # fresh_start [INPUT_DIR]
    rm -rf "$OUT" "$PEER_OUT" "$REF_OUT" && mkdir -p "$OUT" "$PEER_OUT" "$REF_OUT"
    sync
    find "${1:-$IN}" -type f ! -name .complete -exec cat {} + >/dev/null
}

# One conversion: wall seconds and peak resident kilobytes (GNU time).
convert() {  # convert THREADS [PARAM_FILE]
    local t0 t1
    t0=$(date +%s.%N)
    OMP_NUM_THREADS="$1" /usr/bin/time -f "%M" -o "$WORK/rss.txt" "$BUILD/zolk_filter" "${2:-$WORK/param.txt}" >/dev/null ||
        { echo "conversion failed; see $FILTER_ERRFILE.0000" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$(calc "$t1 - $t0") $(tail -1 "$WORK/rss.txt")"
}

# A command under the process-tree sampler: wall seconds and the tree's
# peak Pss in kilobytes.
sampled() {  # sampled COMMAND...
    local t0 t1
    t0=$(date +%s.%N)
    "$BUILD/zolk_bench_treemem" -o "$WORK/tree.txt" -- "$@" >/dev/null ||
        { echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$(calc "$t1 - $t0") $(awk '{ print $2 }' "$WORK/tree.txt")"
}

# The peer's command line, into PEER_OUT: PEER_CMD.
peer_command() {  # peer_command FORMAT IN_DIR N_LAYER
    local suffix=vtk
    case "$1" in vtu*) suffix=vtu ;; esac
    PEER_CMD=("$PY" "$BENCH/peer_convert.py" --in-dir "$2" --prefix case --suffix "$suffix" --start 1
        --end "$STEPS" --n-layer "$3" --out-dir "$PEER_OUT")
    case "$1" in *-shared) PEER_CMD+=(--shared-nodes) ;; esac
}
peer_reads() { case "$1" in vtk | vtu | vtuz | vtk-shared | vtu-shared) return 0 ;; *) return 1 ;; esac; }

# The mesh and one step of values as the converter holds them, in MB: the
# coordinates (12 bytes a node), the connectivity (4 bytes a corner) and one
# step's values (4 bytes a node and kind), from the summary's counts.
model_mb() {
    local head nodes elements type kinds corners
    head=$(od -An -t d4 -N 24 -v "$OUT/bench.svi" | tr -s "\n" " ")
    read -r nodes elements type _ _ kinds <<<"$head"
    case "$type" in 7) corners=8 ;; 4) corners=4 ;; 5) corners=5 ;; 6) corners=6 ;; *) corners=8 ;; esac
    calc "(12 * $nodes + 4 * $corners * $elements + 4 * $kinds * $nodes) / 1e6"
}

# What the converter takes, found by converting a tiny data set: 2 x 2 x 2
# hexahedra, 27 points.
PROBE="$WORK/probe"
probe_convert() {  # probe_convert FORMAT IN_DIR -> the summary's node count, or nothing
    rm -rf "$PROBE/out" && mkdir -p "$PROBE/out"
    write_params "$1" "$2" 0 "$PROBE/out" "$PROBE/param.txt"
    sed -i "s/^end_step=.*/end_step=$(first_step "$1")/" "$PROBE/param.txt"
    if FILTER_LOGFILE="$PROBE/log" FILTER_ERRFILE="$PROBE/err" "$BUILD/zolk_filter" "$PROBE/param.txt" \
        >/dev/null 2>&1 && [ -f "$PROBE/out/bench.svi" ]; then
        od -An -t d4 -N 4 "$PROBE/out/bench.svi" | tr -d ' '
    fi
}
declare -A SUPPORTED=()
supported() {  # supported FORMAT: whether the converter converts it as the row means
    local fmt="$1" nodes
    case "$fmt" in binary | ascii | vtk | vtu | vtuz) return 0 ;; esac
    if [ -z "${SUPPORTED[$fmt]+set}" ]; then
        mkdir -p "$PROBE/vtk"
        [ -f "$PROBE/vtk/case000001.vtk" ] || "$BUILD/zolk_bench_vtkgen" "$PROBE/vtk" 2 2 2 1 >/dev/null
        case "$(input_kind "$fmt")" in
            vtu) [ -f "$PROBE/vtu/case000001.vtu" ] ||
                { mkdir -p "$PROBE/vtu" && "$PY" "$BENCH/vtk_formats.py" xml "$PROBE/vtk" "$PROBE/vtu" 1; } ;;
            exo) [ -f "$PROBE/exo/case.exo" ] ||
                { mkdir -p "$PROBE/exo" && "$PY" "$BENCH/vtk_formats.py" exodus "$PROBE/vtk" "$PROBE/exo/case.exo" 1; } ;;
        esac
        nodes=$(probe_convert "$fmt" "$PROBE/$(input_kind "$fmt")")
        # With shared nodes the 27 points are the nodes; without, every
        # corner of the 8 cells is one (64).
        case "$fmt" in
            *-shared) [ "$nodes" = 27 ] && SUPPORTED[$fmt]=1 || SUPPORTED[$fmt]=0 ;;
            *) [ -n "$nodes" ] && SUPPORTED[$fmt]=1 || SUPPORTED[$fmt]=0 ;;
        esac
    fi
    [ "${SUPPORTED[$fmt]}" = 1 ]
}

# The conversion whose output a row's must equal: the binary UCD one of the
# same mesh for the shared-nodes rows, the legacy VTK one for the other
# VTK-read copies.
reference_of() {
    case "$1" in *-shared) echo binary ;; vtu | vtuz | exo) echo vtk ;; *) echo "" ;; esac
}

ROWS="$WORK/rows.txt" NOTES="$WORK/notes.txt"
: >"$ROWS"; : >"$NOTES"
for fmt in $FORMATS; do
    if [ "$FORCE" = 0 ] && ! supported "$fmt"; then
        echo "$(label "$fmt"): not run, the converter does not take it yet (a tiny conversion found out)" | tee -a "$NOTES" >&2
        continue
    fi
    REF=$(reference_of "$fmt")
    for n in $SIZES; do
        IN=$(inputs "$(input_kind "$fmt")" "$n")
        [ -z "$REF" ] || REF_IN=$(inputs "$REF" "$n")
        IN_BYTES=$(find "$IN" -type f ! -name .complete -printf '%s\n' | awk '{ s += $1 } END { print s }')
        find "$IN" -type f ! -name .complete | sort >"$WORK/inputs.txt"
        for layer in $LAYERS; do
            write_params "$fmt" "$IN" "$layer" "$OUT" "$WORK/param.txt"
            [ -z "$REF" ] || write_params "$REF" "$REF_IN" "$layer" "$REF_OUT" "$WORK/param_ref.txt"
            # A first conversion gives the output files whose sizes the floor
            # writes, the summary the memory model is taken from, and the
            # output that the reference conversion's and the peer's must equal.
            fresh_start
            convert "$THREADS" >/dev/null
            find "$OUT" -type f -printf '%s\n' >"$WORK/sizes.txt"
            FILES=$(wc -l <"$WORK/sizes.txt")
            MODEL=$(model_mb)
            SAME="" PEER_OK=0
            if [ -n "$REF" ]; then
                convert "$THREADS" "$WORK/param_ref.txt" >/dev/null
                if "$PY" "$BENCH/same_output.py" "$REF_OUT" "$OUT" "$(step_shift "$fmt")" >"$WORK/same.txt"; then
                    SAME="output = $(label "$REF")"
                else
                    SAME="OUTPUT DIFFERS FROM $(label "$REF")"
                    echo "$(label "$fmt") n=$n n_layer=$layer: $(cat "$WORK/same.txt")" >>"$NOTES"
                fi
            fi
            if peer_reads "$fmt" && [[ " $PEER_LAYERS " == *" $layer "* ]]; then
                peer_command "$fmt" "$IN" "$layer"
                "${PEER_CMD[@]}"
                if diff -r -q "$OUT" "$PEER_OUT" >"$WORK/peer_diff.txt" 2>&1; then
                    PEER_OK=1
                    echo "$(label "$fmt") n=$n n_layer=$layer: diff -r -q of the converter's and the peer's output: no difference ($FILES files)" >>"$NOTES"
                else
                    echo "$(label "$fmt") n=$n n_layer=$layer: the peer's output differs, not timed: $(head -3 "$WORK/peer_diff.txt" | tr '\n' ' ')" | tee -a "$NOTES" >&2
                fi
            fi
            for f in t1 tn m1 mn pss ts floor floor_write vtkread vtkstep peer peerpss b1 bn; do : >"$WORK/$f.txt"; done
            for ((r = 1; r <= RUNS; ++r)); do
                echo "== $fmt n=$n n_layer=$layer run $r/$RUNS (load $(cut -d' ' -f1 /proc/loadavg))" >&2
                fresh_start
                mkdir -p "$OUT/floor"
                read -r _ _ _ fw _ ft < <("$BUILD/zolk_bench_floor" "$WORK/inputs.txt" "$WORK/sizes.txt" "$OUT/floor")
                echo "$ft" >>"$WORK/floor.txt"
                echo "$fw" >>"$WORK/floor_write.txt"
                fresh_start
                read -r s kb < <(convert "$THREADS")
                echo "$s" >>"$WORK/tn.txt"
                echo "$kb" >>"$WORK/mn.txt"
                fresh_start
                read -r s kb < <(convert 1)
                echo "$s" >>"$WORK/t1.txt"
                echo "$kb" >>"$WORK/m1.txt"
                # The same conversion as the all-threads one, under the tree
                # sampler: its Pss, and its time against the plain runs'.
                fresh_start
                read -r s kb < <(OMP_NUM_THREADS="$THREADS" sampled "$BUILD/zolk_filter" "$WORK/param.txt")
                echo "$s" >>"$WORK/ts.txt"
                echo "$kb" >>"$WORK/pss.txt"
                if [ -n "$REF" ] && [ "$REF" = binary ]; then
                    # The binary UCD conversion of the same mesh, timed in the
                    # same runs as the shared-nodes rows.
                    fresh_start "$REF_IN"
                    read -r s _ < <(convert "$THREADS" "$WORK/param_ref.txt")
                    echo "$s" >>"$WORK/bn.txt"
                    fresh_start "$REF_IN"
                    read -r s _ < <(convert 1 "$WORK/param_ref.txt")
                    echo "$s" >>"$WORK/b1.txt"
                fi
                if is_vtk_family "$fmt"; then
                    fresh_start
                    if [[ $fmt == exo* ]]; then
                        "$PY" "$BENCH/vtk_formats.py" read-exodus "$IN/case.exo"
                    else
                        # shellcheck disable=SC2046
                        "$BUILD/zolk_bench_vtkread" $(cat "$WORK/inputs.txt")
                    fi >"$WORK/vtkread_one.txt"
                    awk '{ print $2 }' "$WORK/vtkread_one.txt" >>"$WORK/vtkread.txt"
                    awk '{ print $6 }' "$WORK/vtkread_one.txt" >>"$WORK/vtkstep.txt"
                fi
                if [ "$PEER_OK" = 1 ]; then
                    fresh_start
                    read -r s kb < <(sampled "${PEER_CMD[@]}")
                    echo "$s" >>"$WORK/peer.txt"
                    echo "$kb" >>"$WORK/peerpss.txt"
                fi
            done
            T1=$(median <"$WORK/t1.txt") TN=$(median <"$WORK/tn.txt") TS=$(median <"$WORK/ts.txt")
            FLOOR=$(median <"$WORK/floor.txt") FLOOR_WRITE=$(median <"$WORK/floor_write.txt")
            M1=$(median <"$WORK/m1.txt") MN=$(median <"$WORK/mn.txt")
            PEAK=$(calc "($M1 > $MN ? $M1 : $MN) / 1024 * 1.048576")
            PSS=$(calc "$(median <"$WORK/pss.txt") / 1024 * 1.048576")
            VTK="" PEER="" PEER_RATIO="" PEER_PSS="" VS_BINARY=""
            if is_vtk_family "$fmt"; then
                VR=$(median <"$WORK/vtkread.txt")
                VTK=$(printf '%.3f (%.3f)' "$(median <"$WORK/vtkstep.txt")" "$VR")
            fi
            if [ "$PEER_OK" = 1 ]; then
                P=$(median <"$WORK/peer.txt")
                PEER=$(printf '%.3f' "$P") PEER_RATIO=$(printf '%.2f' "$(calc "$P / $TN")")
                PEER_PSS=$(printf '%.0f' "$(calc "$(median <"$WORK/peerpss.txt") / 1024 * 1.048576")")
            fi
            if [ -s "$WORK/bn.txt" ]; then
                VS_BINARY=$(printf '%.2f / %.2f' "$(calc "$TN / $(median <"$WORK/bn.txt")")" \
                    "$(calc "$T1 / $(median <"$WORK/b1.txt")")")
            fi
            EXTRA="$SAME"
            case "$fmt" in
                ascii) EXTRA=$(printf '%.0f / %.0f MB/s' "$(calc "$IN_BYTES / $T1 / 1e6")" "$(calc "$IN_BYTES / $TN / 1e6")") ;;
                vtk | vtu | vtuz | exo)
                    EXTRA="${EXTRA:+$EXTRA; }$(printf 'limit %.3f s' "$(calc "$VR + 1.5 * $FLOOR_WRITE")")" ;;
            esac
            printf '%s | %gM | %d | %d | %.3f | %.3f | %.3f | %.2f | %.2f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %s | %s | %s | %s | %s | %s\n' \
                "$(label "$fmt")" "$(awk "BEGIN { printf \"%.3g\", $n * $n * $n / 1e6 }")" "$layer" "$FILES" "$T1" "$TN" "$FLOOR" \
                "$(calc "$T1 / $FLOOR")" "$(calc "$TN / $FLOOR")" "$PEAK" "$PSS" "$MODEL" \
                "$(calc "$PEAK / $MODEL")" "$(calc "$PSS / $MODEL")" "$(calc "$TS / $TN")" \
                "$VTK" "$PEER" "$PEER_RATIO" "$PEER_PSS" "$VS_BINARY" "$EXTRA" >>"$ROWS"
            rm -rf "$OUT" "$PEER_OUT" "$REF_OUT"
        done
    done
done

echo
echo "$(nproc) cores, all threads = $THREADS, $STEPS steps, layout 0, medians of $RUNS runs, ${KEYS:+keys $KEYS, }$(date -u +%Y-%m-%d)"
echo "input | cells | n_layer | files | 1 thread s | $THREADS threads s | floor s | 1T/floor | ${THREADS}T/floor" \
    "| peak MB (GNU time) | tree Pss MB | model MB | peak/model | Pss/model | sampled/plain" \
    "| VTK read s: one step (all) | peer s | peer/${THREADS}T | peer Pss MB | ${THREADS}T / 1T x UCD binary | "
cat "$ROWS"
if [ -s "$NOTES" ]; then
    echo
    cat "$NOTES"
fi
