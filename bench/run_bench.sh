#!/usr/bin/env bash
# Converts a generated AVS UCD binary data set (layout 0) and prints, from
# one run: elements per second, bytes written per second, peak resident
# memory, and the ratio of the conversion's wall time to the I/O floor
# (reading the inputs with cat, writing as many bytes with dd into the same
# output disk) measured in the same run.
#
#   bench/run_bench.sh [-x NX] [-y NY] [-z NZ] [-s STEPS] [-l N_LAYER]
#                      [-w WORK_DIR] [-b BUILD_DIR] [-k]
#
# Defaults: 100 x 100 x 100 hexahedra, 5 steps, n_layer 1, work dir
# /tmp/zolk-bench, build dir /tmp/zolk-bench-build.  -k keeps the output.
set -euo pipefail

NX=100 NY=100 NZ=100 STEPS=5 LAYER=1
WORK=/tmp/zolk-bench
BUILD=/tmp/zolk-bench-build
KEEP=0
while getopts "x:y:z:s:l:w:b:kh" opt; do
    case "$opt" in
        x) NX=$OPTARG ;;
        y) NY=$OPTARG ;;
        z) NZ=$OPTARG ;;
        s) STEPS=$OPTARG ;;
        l) LAYER=$OPTARG ;;
        w) WORK=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        k) KEEP=1 ;;
        *) sed -n '2,14p' "$0"; exit 2 ;;
    esac
done

REPO=$(cd "$(dirname "$0")/.." && pwd)

# GNU time for the peak resident memory (Debian package "time").
if [ ! -x /usr/bin/time ]; then
    echo "installing GNU time ..." >&2
    if ! apt-get install -y -qq time >/dev/null 2>&1; then
        apt-get update -qq >/dev/null && apt-get install -y -qq time >/dev/null
    fi
fi

cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOLK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zolk_filter zolk_bench_ucdgen >/dev/null

IN="$WORK/in_${NX}x${NY}x${NZ}_s${STEPS}"
OUT="$WORK/out"
mkdir -p "$WORK"
if [ ! -f "$IN/.complete" ]; then
    rm -rf "$IN" && mkdir -p "$IN"
    "$BUILD/zolk_bench_ucdgen" "$IN" "$NX" "$NY" "$NZ" "$STEPS" >&2
    touch "$IN/.complete"
fi
rm -rf "$OUT" && mkdir -p "$OUT"

PARAM="$WORK/param.txt"
cat > "$PARAM" <<EOF
in_dir=$IN
in_prefix=case
in_suffix=.bin
format=%05d
start_step=1
end_step=$STEPS
n_layer=$LAYER
file_type=0
out_dir=$OUT
out_prefix=bench
EOF

now() { date +%s.%N; }
# Floating-point arithmetic: calc "expression".
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# The conversion.
export FILTER_LOGFILE="$WORK/bench.log" FILTER_ERRFILE="$WORK/bench.err"
rm -f "$WORK"/bench.log.* "$WORK"/bench.err.*
sync
t0=$(now)
/usr/bin/time -v -o "$WORK/time.txt" "$BUILD/zolk_filter" "$PARAM" >/dev/null ||
    { echo "conversion failed; see $WORK/bench.err.0000" >&2; exit 1; }
t1=$(now)
WALL=$(calc "$t1 - $t0")
RSS_KB=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
WRITTEN=$(find "$OUT" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
READ=$(find "$IN" -type f -name '*.bin' -printf '%s\n' | awk '{s += $1} END {print s + 0}')

# The I/O floor: read the inputs, write as many bytes into the output disk.
t0=$(now)
cat "$IN"/*.bin > /dev/null
t1=$(now)
MB=$(( (WRITTEN + 1048575) / 1048576 ))
dd if=/dev/zero of="$OUT/io_floor.tmp" bs=1M count="$MB" status=none
t2=$(now)
rm -f "$OUT/io_floor.tmp"
READ_T=$(calc "$t1 - $t0")
WRITE_T=$(calc "$t2 - $t1")
FLOOR=$(calc "$READ_T + $WRITE_T")

ELEMS=$(( NX * NY * NZ ))
printf 'data set            : %d x %d x %d hexahedra (%d elements), %d steps, n_layer %d\n' \
    "$NX" "$NY" "$NZ" "$ELEMS" "$STEPS" "$LAYER"
printf 'input               : %.1f MB in %d files\n' "$(calc "$READ / 1000000")" "$STEPS"
printf 'conversion wall     : %.3f s\n' "$WALL"
printf 'elements per second : %.0f (%.0f element-steps per second)\n' \
    "$(calc "$ELEMS / $WALL")" "$(calc "$ELEMS * $STEPS / $WALL")"
printf 'bytes written       : %d (%.1f MB/s)\n' "$WRITTEN" "$(calc "$WRITTEN / $WALL / 1000000")"
printf 'peak resident memory: %.1f MB\n' "$(calc "$RSS_KB / 1024")"
printf 'I/O floor           : %.3f s (cat %.3f s + dd %.3f s)\n' "$FLOOR" "$READ_T" "$WRITE_T"
printf 'wall / I/O floor    : %.2f\n' "$(calc "$WALL / $FLOOR")"

if [ "$KEEP" = 0 ]; then rm -rf "$OUT"; fi
