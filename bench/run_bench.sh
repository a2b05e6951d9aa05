#!/usr/bin/env bash
# The converter against its I/O floor, side by side, from one run: for every
# input format (AVS UCD binary, AVS UCD ascii, legacy VTK), data set size and
# octree depth, the conversion on one thread and on all threads, the floor
# (reading the inputs and writing the same output bytes as the same number
# of files), their ratios, and the peak memory against the mesh plus one
# step of values; every time the median of RUNS runs.  See bench/README.md.
#
#   bench/run_bench.sh [-f "binary ascii vtk"] [-s "100 200"] [-l "1 2 3 4"]
#                      [-r RUNS] [-t THREADS] [-w WORK_DIR] [-b BUILD_DIR]
#
#   -f  input formats                 (default: binary ascii vtk)
#   -s  hexahedra per axis (n^3 cells) (default: 100 200, i.e. 1M and 8M)
#   -l  octree depths n_layer          (default: 1 2 3 4)
#   -r  runs per figure                (default: 5)
#   -t  "all threads"                  (default: nproc)
#   -w  work directory                 (default: /tmp/zolk-bench)
#   -b  build directory                (default: /tmp/zolk-bench-build)
set -euo pipefail

FORMATS="binary ascii vtk" SIZES="100 200" LAYERS="1 2 3 4" RUNS=5 THREADS=$(nproc)
WORK=/tmp/zolk-bench BUILD=/tmp/zolk-bench-build
while getopts "f:s:l:r:t:w:b:h" opt; do
    case "$opt" in
        f) FORMATS=$OPTARG ;;
        s) SIZES=$OPTARG ;;
        l) LAYERS=$OPTARG ;;
        r) RUNS=$OPTARG ;;
        t) THREADS=$OPTARG ;;
        w) WORK=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        *) sed -n '2,19p' "$0"; exit 2 ;;
    esac
done
STEPS=5
REPO=$(cd "$(dirname "$0")/.." && pwd)

# GNU time for the peak resident memory (Debian package "time").
if [ ! -x /usr/bin/time ]; then
    echo "installing GNU time ..." >&2
    if ! apt-get install -y -qq time >/dev/null 2>&1; then
        apt-get update -qq >/dev/null && apt-get install -y -qq time >/dev/null
    fi
fi

cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOLK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zolk_filter zolk_bench_ucdgen zolk_bench_ucdascii zolk_bench_vtkgen \
    zolk_bench_floor zolk_bench_vtkread >/dev/null
mkdir -p "$WORK"
OUT="$WORK/out"
export FILTER_LOGFILE="$WORK/bench.log" FILTER_ERRFILE="$WORK/bench.err"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The inputs of one format and size, generated once and kept.
inputs() {  # inputs FORMAT N -> prints the input directory
    local fmt="$1" n="$2" dir="$WORK/in_${1}_$2"
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir" && mkdir -p "$dir"
        case "$fmt" in
            binary) "$BUILD/zolk_bench_ucdgen" "$dir" "$n" "$n" "$n" "$STEPS" --unframed --geom-every-step >&2 ;;
            ascii) "$BUILD/zolk_bench_ucdascii" "$dir/case.inp" "$n" "$n" "$n" "$STEPS" >&2 ;;
            vtk) "$BUILD/zolk_bench_vtkgen" "$dir" "$n" "$n" "$n" "$STEPS" >&2 ;;
        esac
        touch "$dir/.complete"
    fi
    echo "$dir"
}

write_params() {  # write_params FORMAT IN_DIR N_LAYER
    {
        echo "in_dir=$2"
        case "$1" in
            binary) printf 'in_prefix=case\nin_suffix=.bin\nformat=%%05d\n' ;;
            ascii) echo "ucd_inp=case.inp" ;;
            vtk) printf 'vtk_in_prefix=case\nvtk_in_suffix=vtk\n' ;;
        esac
        printf 'start_step=1\nend_step=%d\nn_layer=%d\nfile_type=0\nout_dir=%s\nout_prefix=bench\n' "$STEPS" "$3" "$OUT"
    } >"$WORK/param.txt"
}

# Every timed run starts alike: no output, dirty pages written back, the
# inputs read once so that they are in the page cache.
fresh_start() {
    rm -rf "$OUT" && mkdir -p "$OUT"
    sync
    find "$IN" -type f ! -name .complete -exec cat {} + >/dev/null
}

# One conversion: wall seconds and peak resident kilobytes.
convert() {  # convert THREADS
    local t0 t1
    t0=$(date +%s.%N)
    OMP_NUM_THREADS="$1" /usr/bin/time -f "%M" -o "$WORK/rss.txt" "$BUILD/zolk_filter" "$WORK/param.txt" >/dev/null ||
        { echo "conversion failed; see $FILTER_ERRFILE.0000" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$(calc "$t1 - $t0") $(tail -1 "$WORK/rss.txt")"
}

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

ROWS="$WORK/rows.txt"
: >"$ROWS"
for fmt in $FORMATS; do
    for n in $SIZES; do
        IN=$(inputs "$fmt" "$n")
        IN_BYTES=$(find "$IN" -type f ! -name .complete -printf '%s\n' | awk '{ s += $1 } END { print s }')
        find "$IN" -type f ! -name .complete | sort >"$WORK/inputs.txt"
        for layer in $LAYERS; do
            write_params "$fmt" "$IN" "$layer"
            # A first conversion gives the output files whose sizes the floor
            # writes, and the summary the memory model is taken from.
            fresh_start
            convert "$THREADS" >/dev/null
            find "$OUT" -type f -printf '%s\n' >"$WORK/sizes.txt"
            FILES=$(wc -l <"$WORK/sizes.txt")
            MODEL=$(model_mb)
            : >"$WORK/t1.txt"; : >"$WORK/tn.txt"; : >"$WORK/m1.txt"; : >"$WORK/mn.txt"
            : >"$WORK/floor.txt"; : >"$WORK/floor_write.txt"; : >"$WORK/vtkread.txt"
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
                if [ "$fmt" = vtk ]; then
                    fresh_start
                    # shellcheck disable=SC2046
                    "$BUILD/zolk_bench_vtkread" $(cat "$WORK/inputs.txt") | awk '{ print $2 }' >>"$WORK/vtkread.txt"
                fi
            done
            T1=$(median <"$WORK/t1.txt") TN=$(median <"$WORK/tn.txt")
            FLOOR=$(median <"$WORK/floor.txt") FLOOR_WRITE=$(median <"$WORK/floor_write.txt")
            M1=$(median <"$WORK/m1.txt") MN=$(median <"$WORK/mn.txt")
            PEAK=$(calc "($M1 > $MN ? $M1 : $MN) / 1024 * 1.048576")
            EXTRA=""
            case "$fmt" in
                ascii) EXTRA=$(printf '%.0f / %.0f MB/s' "$(calc "$IN_BYTES / $T1 / 1e6")" "$(calc "$IN_BYTES / $TN / 1e6")") ;;
                vtk)
                    VR=$(median <"$WORK/vtkread.txt")
                    EXTRA=$(printf 'VTK read %.3f s; limit %.3f s' "$VR" "$(calc "$VR + 1.5 * $FLOOR_WRITE")") ;;
            esac
            printf '%-6s | %5.1fM | %d | %6d | %7.3f | %7.3f | %7.3f | %5.2f | %5.2f | %6.0f | %6.0f | %4.2f | %s\n' \
                "$fmt" "$(calc "$n * $n * $n / 1e6")" "$layer" "$FILES" "$T1" "$TN" "$FLOOR" \
                "$(calc "$T1 / $FLOOR")" "$(calc "$TN / $FLOOR")" "$PEAK" "$MODEL" "$(calc "$PEAK / $MODEL")" \
                "$EXTRA" >>"$ROWS"
            rm -rf "$OUT"
        done
    done
done

echo
echo "$(nproc) cores, all threads = $THREADS, $STEPS steps, layout 0, medians of $RUNS runs, $(date -u +%Y-%m-%d)"
echo "format | cells  | n_layer | files | 1 thread s | $THREADS threads s | floor s | 1T/floor | ${THREADS}T/floor | peak MB | model MB | peak/model | "
cat "$ROWS"
