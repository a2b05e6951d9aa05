#!/usr/bin/env bash
# Drives the installed bash completion of zolk_filter as bash-completion
# does and compares what it offers with what each command line takes:
#
#   tests/install/check_completion.sh SHARE_DIR
#
# SHARE_DIR is the installed share folder (DESTDIR/usr/share).  The file is
# loaded by bash-completion's own on-demand loader, with XDG_DATA_DIRS
# naming SHARE_DIR only, for zolk_filter and (when installed) for
# zolk_filter_mpi: so its name and place are the ones bash-completion
# looks for.
set -euo pipefail

share="$(realpath "$1")"
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "check_completion: no $framework (scripts/setup.sh installs bash-completion)" >&2; exit 1; }
[ -f "$share/bash-completion/completions/zolk_filter" ] || { echo "check_completion: no completion in $share" >&2; exit 1; }
commands=(zolk_filter)
[ ! -e "$share/bash-completion/completions/zolk_filter_mpi" ] || commands+=(zolk_filter_mpi)
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/files"
cd "$tmp/files"
touch run.svi other.svi params.txt out.vtm
mkdir sub

# Each case: a command line, "|", the words it must offer.  The MPI
# command comes first, so that its own file is what loads the completion.
{
    if [ "${#commands[@]}" -eq 2 ]; then
        echo "zolk_filter_mpi --|--check --export --help --info --version"
        echo "zolk_filter_mpi p|params.txt"
    fi
    cat <<'EOF'
zolk_filter --|--check --export --help --info --version
zolk_filter --e|--export
zolk_filter p|params.txt
zolk_filter |other.svi out.vtm params.txt run.svi sub
zolk_filter params.txt |
zolk_filter --help |
zolk_filter --version |
zolk_filter --info |other.svi run.svi sub
zolk_filter --info --|--json --verbose
zolk_filter --info --json --|--verbose
zolk_filter --info run.svi |
zolk_filter --check |other.svi run.svi sub
zolk_filter --check run.svi |other.svi run.svi sub
zolk_filter --check --|--verbose
zolk_filter --check --verbose --|
zolk_filter --export |other.svi run.svi sub
zolk_filter --export run.svi |out.vtm sub
zolk_filter --export run.svi out.vtm |
zolk_filter --export run.svi out.vtm --|--step
zolk_filter --export run.svi out.vtm --step |
zolk_filter --export run.svi --step 3 |out.vtm sub
EOF
} >"$tmp/expected"
sed 's/|.*//' "$tmp/expected" >"$tmp/lines"

# The completion runs in a bash of its own (no user settings) that loads
# the framework, then answers one command line per input line with the
# sorted words offered; a command line of a command whose completion the
# loader did not find is answered so.
XDG_DATA_DIRS="$share" BASH_COMPLETION_USER_DIR="$tmp/none" bash --norc --noprofile -c '
    source "$1" || exit 1
    while IFS= read -r line; do
        COMP_LINE="$line" COMP_POINT=${#line}
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        if ! complete -p "${COMP_WORDS[0]}" >/dev/null 2>&1 && ! __load_completion "${COMP_WORDS[0]}"; then
            echo "$line|(bash-completion found no completion for ${COMP_WORDS[0]})"
            continue
        fi
        [[ "$(complete -p "${COMP_WORDS[0]}")" == "complete -F _zolk_filter ${COMP_WORDS[0]}" ]] ||
            { echo "$line|(not the completion of zolk_filter: $(complete -p "${COMP_WORDS[0]}"))"; continue; }
        _zolk_filter "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s|%s\n" "$line" "$(printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//")"
    done
' completion "$framework" <"$tmp/lines" >"$tmp/got"
if ! diff "$tmp/expected" "$tmp/got"; then
    echo "check_completion: the completion (>) offers other words than expected (<)" >&2
    exit 1
fi
echo "check_completion: $(wc -l <"$tmp/expected") command lines of ${commands[*]} complete as expected"
