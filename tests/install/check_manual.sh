#!/usr/bin/env bash
# Checks that the manual pages render without a warning and say what
# `zolk_filter --help` says:
#
#   tests/install/check_manual.sh ZOLK_FILTER PAGE.1[.gz] [MPI_PAGE.1[.gz]]
#
# - every page renders through man(1) and groff without a warning;
# - every option and every parameter key (with its aliases) that the help
#   lists appears in zolk_filter(1), and every key that the page describes
#   in THE PARAMETER FILE is one the help lists;
# - the page has the sections a user looks for (options, exit statuses,
#   environment, files) and names the environment variables the
#   converter reads;
# - the MPI keys of the help appear in zolk_filter_mpi(1).
set -euo pipefail

exe="$1" page="$2" mpi_page="${3:-}"
fail() { echo "check_manual: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The roff source and the plain text of a page.
source_of() { case "$1" in *.gz) gzip -dc "$1" ;; *) cat "$1" ;; esac; }
render() {
    local warnings="$tmp/warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" >/dev/null 2>"$warnings" ||
        fail "man can not render $1: $(cat "$warnings")"
    [ ! -s "$warnings" ] || fail "man warns on $1: $(cat "$warnings")"
    source_of "$1" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>"$warnings" || fail "groff fails on $1"
    [ ! -s "$warnings" ] || fail "groff warns on $1: $(cat "$warnings")"
    source_of "$1" | LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou 2>/dev/null
}
render "$page" >"$tmp/page.txt"
[ -z "$mpi_page" ] || render "$mpi_page" >"$tmp/mpi.txt"

"$exe" --help >"$tmp/help.txt"
# The key list of the help: the lines indented by two blanks between its
# first line about the parameter file and "Output layouts:"; the key names
# stand before the first run of two blanks.
sed -n '/parameter file holds/,/^Output layouts:/p' "$tmp/help.txt" |
    grep -E '^  [a-z]' | sed -E 's/^  //; s/  .*//' | grep -oE '[a-z][a-z0-9_]*' | sort -u >"$tmp/help_keys"
[ "$(wc -l <"$tmp/help_keys")" -ge 30 ] || fail "found only $(wc -l <"$tmp/help_keys") keys in the help"
grep -oE -- '(^| |\[)--?[a-z]+' "$tmp/help.txt" | grep -oE -- '--?[a-z]+' | sort -u >"$tmp/help_options"
for o in --info --json --verbose --check --export --step; do
    grep -qxe "$o" "$tmp/help_options" || fail "the help does not name $o"
done
# The options the help itself does not list.
printf '%s\n' --help -h --version >>"$tmp/help_options"

missing=()
while IFS= read -r word; do
    grep -qwe "$word" "$tmp/page.txt" || missing+=("$word")
done < <(cat "$tmp/help_keys" "$tmp/help_options")
[ "${#missing[@]}" -eq 0 ] || fail "zolk_filter(1) does not name what the help lists: ${missing[*]}"

# The keys the page describes: the tags (the line after .TP) of the section
# THE PARAMETER FILE, font changes and macro names removed.
source_of "$page" | sed -n '/^\.SH "*THE PARAMETER FILE/,/^\.SH /p' | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' |
    sed -E 's/^\.[A-Z]+ //; s/\\f[A-Z]//g' | grep -oE '[a-z][a-z0-9_]*' | sort -u >"$tmp/page_keys"
extra="$(comm -23 "$tmp/page_keys" "$tmp/help_keys" | tr '\n' ' ')"
[ -z "$extra" ] || fail "zolk_filter(1) describes keys the help does not list: $extra"

for section in SYNOPSIS OPTIONS "THE PARAMETER FILE" "OUTPUT LAYOUTS" FILES ENVIRONMENT "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" "$tmp/page.txt" || fail "zolk_filter(1) has no section $section"
done
for variable in FILTER_LOGFILE FILTER_ERRFILE FILTER_PROGRESS OMP_NUM_THREADS zolk_filter_mpi; do
    grep -qwe "$variable" "$tmp/page.txt" || fail "zolk_filter(1) does not name $variable"
done

if [ -n "$mpi_page" ]; then
    for key in $(grep -E '^mpi_' "$tmp/help_keys"); do
        grep -qwe "$key" "$tmp/mpi.txt" || fail "zolk_filter_mpi(1) does not name $key"
    done
fi
echo "check_manual: the pages render cleanly; zolk_filter(1) names the $(wc -l <"$tmp/help_keys") keys and $(wc -l <"$tmp/help_options") options of the help"
