#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer.
#
#   scripts/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTIONS...]
#
# TARGET is one of: ucd_ascii ucd_binary field stl_ascii stl_binary plot3d
# vtk param (tests/fuzz/fuzz_TARGET.cpp).  Builds the clang fuzz build in
# build-fuzz/ when needed (installing clang through scripts/setup.sh when it
# is missing), then fuzzes for SECONDS with a memory limit of 2 GB and a
# time limit of 10 s per input, starting from the committed seeds
# (tests/fuzz/corpus/TARGET/) and a working corpus outside the repository.
# The fuzzer runs in fork mode (-fork=N: N worker processes, each restarted
# after a crash, a time-out or an exhausted memory limit, so one run collects
# every finding instead of stopping at the first); ZOLK_FUZZ_FORK=N sets the
# number of workers (default 1), ZOLK_FUZZ_FORK=0 runs the fuzzer in one
# process, which stops at the first finding.  ZOLK_FUZZ_CPUS (a taskset list
# such as 8-13) keeps the fuzzer and its workers on those cores.  Further
# options go to the fuzzer as they are.
#
# Each process converts on one thread (OMP_NUM_THREADS=1 unless set): the
# inputs are far below the sizes at which the loops start threads, and a
# team of threads per worker would only contend for the cores.  The targets'
# scratch folders (their input files, fuzz_support.h) and libFuzzer's own
# files of the fork mode go to /dev/shm when it is writable (TMPDIR, unless
# set): every input is written, opened and removed, and the clean-up after a
# failed conversion removes every output name it could have made, which on a
# disk's file system took most of the time.
#
# Outside the repository, under $ZOLK_FUZZ_WORK (default /tmp/zolk-fuzz-work):
#   TARGET/corpus/     the working corpus (grows from run to run)
#   TARGET/crashes/    reproducers of crashes, leaks, time-outs, memory blow-ups
#   TARGET/fuzz.log    the fuzzer's output of the last run
# It ends with the executions, the speed, the coverage (cov: and ft:) and the
# reproducers found; the status is 1 when there are any.
#
# A reproducer is replayed without the fuzzer by
#   build/zolk_fuzz_replay_TARGET FILE        (gcc build; ZOLK_FUZZ_VERBOSE=1
#                                             shows the conversion's messages)
# or with the fuzzer build: build-fuzz/zolk_fuzz_TARGET FILE.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
targets="ucd_ascii ucd_binary field stl_ascii stl_binary plot3d vtk param"
if [ $# -lt 2 ] || [[ " $targets " != *" $1 "* ]] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 TARGET SECONDS [LIBFUZZER_OPTIONS...]   (TARGET: $targets)" >&2
    exit 2
fi
target="$1" seconds="$2"
shift 2

command -v clang++ >/dev/null 2>&1 || "$root/scripts/setup.sh" clang
"$root/scripts/setup.sh"

build="$root/build-fuzz"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DZOLK_FUZZ=ON -DZOLK_BUILD_TESTS=OFF -DZOLK_WERROR=ON >/dev/null
fi
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6
cmake --build "$build" --target "zolk_fuzz_$target" -j"$jobs" >/dev/null

work="${ZOLK_FUZZ_WORK:-/tmp/zolk-fuzz-work}/$target"
seeds="$root/tests/fuzz/corpus/$target"
if [ "$target" = vtk ] && [ -n "${ZOLK_FUZZ_VTK_RAW:-}" ]; then
    # Raw legacy files, VTK's parser included (tests/fuzz/fuzz_vtk.cpp): the
    # seeds are the example files and the small public samples.
    work="$work-raw"
    seeds="$work/seeds"
    mkdir -p "$seeds"
    cp "$root"/examples/vtk/*.vtk "$seeds/"
    find "$root/../shared/samples/vtk" -name '*.vtk' -size -20k -exec cp {} "$seeds/" \; 2>/dev/null || true
fi
mkdir -p "$work/corpus" "$work/crashes"
dict=()
[ -f "$root/tests/fuzz/dict/$target.dict" ] && dict=(-dict="$root/tests/fuzz/dict/$target.dict")

workers="${ZOLK_FUZZ_FORK:-1}"
mode=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
[ "$workers" = 0 ] && mode=(-print_final_stats=1)
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
pin=()
[ -n "${ZOLK_FUZZ_CPUS:-}" ] && pin=(taskset -c "$ZOLK_FUZZ_CPUS")

echo "== fuzzing $target for $seconds s, $workers worker(s)${ZOLK_FUZZ_CPUS:+ on cores $ZOLK_FUZZ_CPUS} (log: $work/fuzz.log)"
status=0
start=$SECONDS
(cd "$work" && "${pin[@]}" "$build/zolk_fuzz_$target" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
    -max_total_time="$seconds" -artifact_prefix="$work/crashes/" "${mode[@]}" "${dict[@]}" "$@" \
    "$work/corpus" "$seeds") >"$work/fuzz.log" 2>&1 || status=$?
elapsed=$((SECONDS - start))

# The last status line: "#N: cov: C ft: F ... exec/s: S ..." in fork mode,
# "#N DONE cov: C ft: F ... exec/s: S ..." otherwise.
last="$(grep -E '^#[0-9]+' "$work/fuzz.log" | tail -1 || true)"
execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -1)"
[ -n "$execs" ] || execs="$(grep -oE '^#[0-9]+' <<<"$last" | tr -d '#' || true)"
speed="?"
[ -n "$execs" ] && [ "$elapsed" -gt 0 ] && speed=$((execs / elapsed))
echo "target:     $target"
echo "executions: ${execs:-?} in ${elapsed} s, exec/s: $speed"
echo "coverage:   $(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last" || echo '?')"
echo "last line:  $last"
crashes=("$work"/crashes/*)
if [ -e "${crashes[0]}" ]; then
    echo "reproducers (${#crashes[@]}):"
    printf '  %s\n' "${crashes[@]}"
    exit 1
fi
echo "reproducers: none"
if [ "$status" -ne 0 ]; then
    echo "the fuzzer ended with status $status; see $work/fuzz.log" >&2
    exit 1
fi
