#!/usr/bin/env bash
# Converts a generated binary UCD data set (default 100 x 100 x 100
# hexahedra, 40 steps, layout 0, n_layer 2) with zolk_filter_mpi on R = 1, 2,
# 4 and 8 processes of this machine and prints, per R, the median wall time
# of the runs, the speed-up over R = 1 and its ratio to R; beside it the
# launch (mpirun starting and ending R processes of the converter that
# convert nothing), the conversion without it (wall - launch) with its
# speed-up, the largest peak resident memory of a process (GNU time for one
# process, the processes' logs for several) and its ratio to one process's,
# the slowest process's seconds per phase (geometry read, division,
# geometry output, steps) from the processes' logs, and what the machine's
# I/O allows: R floors at once (bench/io_floor.cpp), each with its speed-up
# over one floor, and the conversion's speed-up divided by the floors'.
#
# The split is mpi_div's (-d): with 0 the processes share the sub-volumes
# and each reads and holds a share of the mesh; floor r then reads the r-th
# of R byte ranges of every input file.  Without -d the converter's default
# split (mostly by steps) is taken, and floor r reads the first step file
# (the mesh) and the files of the r-th of R step ranges.  Either way floor
# r writes the r-th of R runs of the output's files, sizes as a conversion
# wrote them.
#
#   bench/run_mpi_bench.sh [-x NX] [-y NY] [-z NZ] [-s STEPS] [-l N_LAYER]
#                          [-r "1 2 4 8"] [-n RUNS] [-t THREADS] [-w WORK_DIR]
#                          [-b BUILD_DIR] [-B BINDING] [-d MPI_DIV]
#                          [-f ucd|pvtu] [-p PIECES]
#
# The input is binary UCD (-f ucd, the default: one file per step) or
# parallel VTK XML (-f pvtu: one .pvtu per step of PIECES pieces, default 8,
# each piece a slab of the grid's layers in binary appended data; with
# volume division each process reads only its pieces).
#
# The figures of the issue on holding a share of the mesh (8M hexahedra,
# 5 steps, n_layer 2, volume division):
#
#   bench/run_mpi_bench.sh -x 200 -y 200 -z 200 -s 5 -d 0 -n 5
#   bench/run_mpi_bench.sh -x 200 -y 200 -z 200 -s 5 -d 0 -n 3 -f pvtu -p 8
#
# Each process runs THREADS threads (OMP_NUM_THREADS, default 1), so R
# processes use R cores.  With one thread a process is bound to a core of its
# own, as batch systems run such jobs: process r (and floor r) to the r-th of
# the cores the script may run on (its affinity, e.g. `taskset -c 4-12
# bench/run_mpi_bench.sh ...`), since mpirun itself binds to the machine's
# first cores whatever the affinity; otherwise to none.  -B gives mpirun's
# binding instead (none, socket, ...).  The inputs are read once before the runs
# so that they are in the page cache for every R alike.
set -euo pipefail

NX=100 NY=100 NZ=100 STEPS=40 LAYER=2 RANKS="1 2 4 8" RUNS=3 THREADS=1
WORK=/tmp/zolk-mpi-bench
BUILD="" BIND="" DIV="" FORMAT=ucd PIECES=8
while getopts "x:y:z:s:l:r:n:t:w:b:B:d:f:p:h" opt; do
    case "$opt" in
        x) NX=$OPTARG ;;
        y) NY=$OPTARG ;;
        z) NZ=$OPTARG ;;
        s) STEPS=$OPTARG ;;
        l) LAYER=$OPTARG ;;
        r) RANKS=$OPTARG ;;
        n) RUNS=$OPTARG ;;
        t) THREADS=$OPTARG ;;
        w) WORK=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        B) BIND=$OPTARG ;;
        d) DIV=$OPTARG ;;
        f) FORMAT=$OPTARG ;;
        p) PIECES=$OPTARG ;;
        *) sed -n '2,36p' "$0"; exit 2 ;;
    esac
done

REPO=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$BUILD" ]; then
    BUILD=/tmp/zolk-mpi-bench-build
    cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOLK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target zolk_filter_mpi zolk_bench_ucdgen zolk_bench_pvtugen zolk_bench_floor -j"$(nproc)" >/dev/null
fi
[ -x "$BUILD/zolk_filter_mpi" ] || { echo "no $BUILD/zolk_filter_mpi (is MPI installed?)" >&2; exit 1; }
[ -x "$BUILD/zolk_bench_floor" ] || { echo "no $BUILD/zolk_bench_floor" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time: apt-get install time)" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
# The cores this script may use (its affinity, e.g. under taskset), in
# order: floor r is bound to the r-th of them, as mpirun binds process r.
allowed_cores() {
    local list part
    list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
    for part in ${list//,/ }; do
        if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
    done
}
mapfile -t CORE_LIST < <(allowed_cores)
CORES=${#CORE_LIST[@]}
export OMP_NUM_THREADS=$THREADS
# A process of one thread keeps its core's caches; "overload-allowed" lets R
# exceed the cores (the runs then only show how the work divides).
[ -n "$BIND" ] || { [ "$THREADS" -eq 1 ] && BIND=core:overload-allowed || BIND=none; }
# mpirun binds to the machine's cores whatever this script's affinity: with
# core binding each process binds itself to its core of CORE_LIST instead.
MPI_BIND=$BIND PIN=()
if [ "${BIND%%:*}" = core ]; then
    mkdir -p "$WORK"
    cat >"$WORK/pin_rank.sh" <<'EOF'
#!/usr/bin/env bash
cores=($ZOLK_BENCH_CORES)
exec taskset -c "${cores[$((OMPI_COMM_WORLD_RANK % ${#cores[@]}))]}" "$@"
EOF
    chmod +x "$WORK/pin_rank.sh"
    export ZOLK_BENCH_CORES="${CORE_LIST[*]}"
    MPI_BIND=none PIN=("$WORK/pin_rank.sh")
fi

case "$FORMAT" in
    ucd)
        IN="$WORK/in_${NX}x${NY}x${NZ}_$STEPS"
        INPUT_FILES=(-name "*.bin")
        # The files of step s (for the floors of a split by steps).
        step_files() { printf "%s/case%05d.bin\n" "$IN" "$1"; }
        INPUT_KEYS="in_prefix=case
in_suffix=.bin
format=%05d" ;;
    pvtu)
        IN="$WORK/in_${NX}x${NY}x${NZ}_${STEPS}_pvtu$PIECES"
        INPUT_FILES=(-name "*.vtu" -o -name "*.pvtu")
        step_files() { printf "%s\n" "$IN"/case"$(printf %06d "$1")"*; }
        INPUT_KEYS="vtk_in_prefix=case
vtk_in_suffix=pvtu" ;;
    *) echo "-f takes ucd or pvtu" >&2; exit 2 ;;
esac
if [ ! -e "$IN/done" ]; then
    rm -rf "$IN" && mkdir -p "$IN"
    echo "generating $NX x $NY x $NZ hexahedra, $STEPS steps ($FORMAT) in $IN ..."
    if [ "$FORMAT" = pvtu ]; then
        "$BUILD/zolk_bench_pvtugen" "$IN" "$NX" "$NY" "$NZ" "$STEPS" "$PIECES" >/dev/null
    else
        "$BUILD/zolk_bench_ucdgen" "$IN" "$NX" "$NY" "$NZ" "$STEPS" >/dev/null
    fi
    touch "$IN/done"
fi
find "$IN" -type f \( "${INPUT_FILES[@]}" \) -exec cat {} + >/dev/null

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Seconds that R floors take at once, each bound as mpirun binds the
# processes (needs $WORK/out_sizes.txt: "name size" of every output file).
# Floor r writes the r-th of R runs of the output files and reads, with
# volume division, the r-th of R byte ranges of every input file (dd), else
# the first step file and the files of its share of the steps.
floor_at_once() {
    local R=$1 r first last files
    files=$(wc -l <"$WORK/out_sizes.txt")
    for r in $(seq 0 $((R - 1))); do
        first=$((r * STEPS / R + 1)) last=$(((r + 1) * STEPS / R))
        : >"$WORK/floor_in.$r" && : >"$WORK/floor_ranges.$r"
        if [ "$DIV" = 0 ]; then
            for f in $(find "$IN" -type f \( "${INPUT_FILES[@]}" \) | sort); do
                size=$(stat -c %s "$f")
                echo "$f $((size * r / R)) $((size * (r + 1) / R - size * r / R))" >>"$WORK/floor_ranges.$r"
            done
        else
            {
                [ "$first" -gt 1 ] && step_files 1
                for step in $(seq "$first" "$last"); do step_files "$step"; done
            } >"$WORK/floor_in.$r"
        fi
        awk -v r="$r" -v R="$R" -v n="$files" 'NR > int(r * n / R) && NR <= int((r + 1) * n / R) {print $2}' \
            "$WORK/out_sizes.txt" >"$WORK/floor_sizes.$r"
        rm -rf "$WORK/floor.$r" && mkdir -p "$WORK/floor.$r"
    done
    sync
    local start end
    start=$(date +%s.%N)
    for r in $(seq 0 $((R - 1))); do
        (
            [ "${BIND%%:*}" = core ] && pin="taskset -c ${CORE_LIST[$((r % CORES))]}" || pin=""
            while read -r f offset count; do
                $pin dd if="$f" of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip="$offset" count="$count" status=none
            done <"$WORK/floor_ranges.$r"
            $pin "$BUILD/zolk_bench_floor" "$WORK/floor_in.$r" "$WORK/floor_sizes.$r" "$WORK/floor.$r" >/dev/null
        ) &
    done
    wait
    end=$(date +%s.%N)
    rm -rf "$WORK"/floor.* "$WORK"/floor_in.* "$WORK"/floor_sizes.* "$WORK"/floor_ranges.*
    echo "$end - $start" | bc -l
}

printf "%s cores (load %s), %s x %s x %s hexahedra (%s), %s steps, n_layer %s, layout 0, mpi_div %s, %s thread(s) per process, binding %s, median of %s runs\n" \
    "$(nproc --all)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$NX" "$NY" "$NZ" "$([ "$FORMAT" = pvtu ] && echo ".pvtu of $PIECES pieces" || echo "binary UCD")" "$STEPS" "$LAYER" "${DIV:-default}" "$THREADS" \
    "$BIND" "$RUNS"
printf "%4s %9s %9s %6s | %9s %10s %9s %6s | %10s %6s | %9s %9s %6s %8s | %s\n" R "wall [s]" speed-up "/ R" "launch [s]" \
    "convert [s]" speed-up "/ R" "peak [MB]" "/ R=1" "floor [s]" speed-up "/ R" "conv/flr" \
    "slowest process [s]: geometry, division, geometry output, steps"
base="" conv_base="" floor_base="" peak_base=""
rm -f "$WORK/out_sizes.txt"
for R in $RANKS; do
    # What Open MPI itself costs: starting and ending R processes of the
    # converter that convert nothing.
    launches=()
    for _ in $(seq "$RUNS"); do
        start=$(date +%s.%N)
        mpirun --oversubscribe --bind-to "$MPI_BIND" -np "$R" "${PIN[@]}" "$BUILD/zolk_filter_mpi" --version >/dev/null
        end=$(date +%s.%N)
        launches+=("$(echo "$end - $start" | bc -l)")
    done
    launch=$(printf "%s\n" "${launches[@]}" | median)
    walls=() peaks=()
    for _ in $(seq "$RUNS"); do
        OUT="$WORK/out"
        rm -rf "$OUT" "$WORK"/log.* "$WORK"/err.* && mkdir -p "$OUT"
        cat >"$WORK/params.txt" <<EOF
${DIV:+mpi_div=$DIV}
in_dir=$IN
$INPUT_KEYS
out_dir=$OUT
out_prefix=bench
start_step=1
end_step=$STEPS
n_layer=$LAYER
file_type=0
EOF
        # One process's peak from GNU time around it (its log has none).
        timed=()
        [ "$R" -eq 1 ] && timed=(/usr/bin/time -f %M -o "$WORK/rss.1")
        start=$(date +%s.%N)
        (cd "$WORK" && FILTER_LOGFILE="$WORK/log" FILTER_ERRFILE="$WORK/err" \
            mpirun --oversubscribe --bind-to "$MPI_BIND" -np "$R" "${timed[@]}" "${PIN[@]}" "$BUILD/zolk_filter_mpi" params.txt >/dev/null)
        end=$(date +%s.%N)
        walls+=("$(echo "$end - $start" | bc -l)")
        if [ "$R" -eq 1 ]; then
            peaks+=("$(tail -1 "$WORK/rss.1")")
        else
            peaks+=("$(sed -n 's/.*peak resident memory \([0-9]*\) kB.*/\1/p' "$WORK"/log.* | sort -n | tail -1)")
        fi
    done
    wall=$(printf "%s\n" "${walls[@]}" | median)
    peak=$(printf "%s\n" "${peaks[@]}" | median)
    [ -n "$peak_base" ] || peak_base=$peak
    [ -f "$WORK/out_sizes.txt" ] || (cd "$WORK/out" && find . -type f -printf "%P %s\n" | sort >"$WORK/out_sizes.txt")
    floors=()
    for _ in $(seq "$RUNS"); do floors+=("$(floor_at_once "$R")"); done
    floor=$(printf "%s\n" "${floors[@]}" | median)
    [ -n "$floor_base" ] || floor_base=$floor
    floor_speed=$(echo "$floor_base / $floor" | bc -l)
    [ -n "$base" ] || base=$wall
    phases=$(cat "$WORK"/log.* | sed -n 's/.*#### process [0-9]* seconds: geometry \([0-9.]*\), division \([0-9.]*\), geometry output \([0-9.]*\), steps \([0-9.]*\)/\1 \2 \3 \4/p' |
        awk 'BEGIN {g = d = o = s = 0} {if ($1 > g) g = $1; if ($2 > d) d = $2; if ($3 > o) o = $3; if ($4 > s) s = $4}
             END {if (NR) printf "%.2f, %.2f, %.2f, %.2f", g, d, o, s; else printf "(one process: no phase times)"}')
    conv=$(echo "$wall - $launch" | bc -l)
    [ -n "$conv_base" ] || conv_base=$conv
    speed=$(echo "$base / $wall" | bc -l)
    conv_speed=$(echo "$conv_base / $conv" | bc -l)
    printf "%4s %9.2f %9.2f %6.2f | %9.2f %10.2f %9.2f %6.2f | %10.1f %6.2f | %9.2f %9.2f %6.2f %8.2f | %s\n" "$R" \
        "$wall" "$speed" "$(echo "$speed / $R" | bc -l)" "$launch" "$conv" "$conv_speed" \
        "$(echo "$conv_speed / $R" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$(echo "$peak / $peak_base" | bc -l)" \
        "$floor" "$floor_speed" "$(echo "$floor_speed / $R" | bc -l)" "$(echo "$conv_speed / $floor_speed" | bc -l)" \
        "$phases"
done
rm -rf "$WORK/out" "$WORK/out_sizes.txt"
