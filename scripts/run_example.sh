#!/usr/bin/env bash
# Sets up, builds and converts the bundled AVS UCD ascii example
# (examples/ucd_ascii) into out/example_ucd_ascii/.  Exits with the
# converter's status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh normal >/dev/null

out="out/example_ucd_ascii"
rm -rf "$out"
mkdir -p "$out"

export FILTER_LOGFILE="$out/zolk_filter.log"
export FILTER_ERRFILE="$out/zolk_filter.err"

status=0
build/zolk_filter examples/ucd_ascii/params.txt || status=$?

echo
echo "output directory: $root/$out"
echo "log file:         $root/$FILTER_LOGFILE.0000"
if [ -s "$FILTER_ERRFILE.0000" ]; then
    echo "error file:       $root/$FILTER_ERRFILE.0000"
else
    echo "error file:       $root/$FILTER_ERRFILE.0000 (not written: no errors)"
fi
if [ "$status" -eq 0 ]; then
    echo "converted: $(find "$out" -name '*.kvsml' | wc -l) KVSML files, summary $out/hex.svi"
else
    echo "the conversion failed with status $status"
fi
exit "$status"
