#!/usr/bin/env bash
# Sets up, builds and converts a bundled example, then checks the result
# with `zolk_filter --check` and describes it with `zolk_filter --info`.
#
#   scripts/run_example.sh            the AVS UCD ascii example (examples/ucd_ascii)
#   scripts/run_example.sh NAME       the example examples/NAME
#   scripts/run_example.sh all        every example, converted and checked
#
# Example NAME is converted from the repository root into out/example_NAME/
# with each of its parameter files (params.txt, param.txt, params_*.txt);
# their in_dir and out_dir are set to examples/NAME and out/example_NAME, so
# examples written to run from their own directory work too.  The log and
# error files go into the output directory.  Exits nonzero when a
# conversion or a check fails (for `all`: when any example fails).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh normal >/dev/null
exe="build/zolk_filter"

# Converts and checks one example; describes it too unless $2 is "quiet".
run_one() {
    local name="$1" mode="${2:-}"
    local dir="examples/$name" out="out/example_$name"
    local params=()
    local p
    for p in "$dir"/params.txt "$dir"/param.txt "$dir"/params_*.txt; do
        [ -f "$p" ] && params+=("$p")
    done
    if [ "${#params[@]}" -eq 0 ]; then
        echo "run_example: $dir has no parameter file (params.txt, param.txt or params_*.txt)" >&2
        return 1
    fi
    rm -rf "$out"
    mkdir -p "$out"
    export FILTER_LOGFILE="$out/zolk_filter.log"
    export FILTER_ERRFILE="$out/zolk_filter.err"

    local status=0
    for p in "${params[@]}"; do
        local run="$out/$(basename "$p" .txt).run.txt"
        { cat "$p"; printf '\nin_dir=%s\nout_dir=%s\n' "$dir" "$out"; } >"$run"
        echo "== $name: converting $p"
        if ! "$exe" "$run" >"$out/$(basename "$p" .txt).stdout"; then
            echo "run_example: the conversion of $p failed; see $root/$FILTER_ERRFILE.0000" >&2
            status=1
        fi
    done

    local summaries=()
    while IFS= read -r s; do summaries+=("$s"); done < <(find "$out" -maxdepth 1 -name '*.svi' | sort)
    echo
    echo "output directory: $root/$out"
    echo "log file:         $root/$FILTER_LOGFILE.0000"
    if [ -s "$FILTER_ERRFILE.0000" ]; then
        echo "error file:       $root/$FILTER_ERRFILE.0000"
    else
        echo "error file:       $root/$FILTER_ERRFILE.0000 (not written: no errors)"
    fi
    if [ "${#summaries[@]}" -eq 0 ]; then
        echo "run_example: $name wrote no summary file" >&2
        return 1
    fi
    echo "converted: $(find "$out" -name '*.kvsml' | wc -l) KVSML files, summaries: ${summaries[*]}"

    echo
    echo "== $name: zolk_filter --check"
    "$exe" --check "${summaries[@]}" || status=1
    if [ "$mode" != quiet ]; then
        local s
        for s in "${summaries[@]}"; do
            echo
            echo "== $name: zolk_filter --info $s"
            "$exe" --info "$s" || status=1
        done
    fi
    return "$status"
}

target="${1:-ucd_ascii}"
if [ "$target" != all ]; then
    if [ ! -d "examples/$target" ]; then
        echo "run_example: no example examples/$target" >&2
        exit 2
    fi
    run_one "$target"
    exit $?
fi

failed=()
for d in examples/*/; do
    name="$(basename "$d")"
    if ! run_one "$name" quiet; then failed+=("$name"); fi
    echo
done
if [ "${#failed[@]}" -ne 0 ]; then
    echo "run_example: failed: ${failed[*]}" >&2
    exit 1
fi
echo "run_example: every example converted and checked"
