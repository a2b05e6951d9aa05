#!/usr/bin/env bash
# Drives the bash completion of zolk_filter as bash-completion does and
# compares what it offers with what each command line takes:
#
#   tests/install/check_completion.sh COMPLETION_FILE
set -euo pipefail

completion="$(realpath "$1")"
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "check_completion: no $framework (scripts/setup.sh installs bash-completion)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/files"
cd "$tmp/files"
touch run.svi other.svi params.txt out.vtm
mkdir sub

# The completion runs in a bash of its own (no user settings) that loads
# the framework and the file, then answers one command line per input line
# with the sorted words offered.
bash --norc --noprofile -c '
    source "$1" && source "$2" || exit 1
    while IFS= read -r line; do
        COMP_LINE="$line" COMP_POINT=${#line}
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        complete -p "${COMP_WORDS[0]}" >/dev/null 2>&1 || { echo "no completion for ${COMP_WORDS[0]}"; continue; }
        _zolk_filter "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s|%s\n" "$line" "$(printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//")"
    done
' completion "$framework" "$completion" >"$tmp/got" <<'EOF'
zolk_filter --
zolk_filter --e
zolk_filter p
zolk_filter 
zolk_filter params.txt 
zolk_filter --help 
zolk_filter --version 
zolk_filter --info 
zolk_filter --info --
zolk_filter --info --json --
zolk_filter --info run.svi 
zolk_filter --check 
zolk_filter --check run.svi 
zolk_filter --check --
zolk_filter --check --verbose --
zolk_filter --export 
zolk_filter --export run.svi 
zolk_filter --export run.svi out.vtm 
zolk_filter --export run.svi out.vtm --
zolk_filter --export run.svi out.vtm --step 
zolk_filter --export run.svi --step 3 
zolk_filter_mpi --
zolk_filter_mpi p
EOF

cat >"$tmp/expected" <<'EOF'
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
zolk_filter_mpi --|--check --export --help --info --version
zolk_filter_mpi p|params.txt
EOF
if ! diff "$tmp/expected" "$tmp/got"; then
    echo "check_completion: the completion (>) offers other words than expected (<)" >&2
    exit 1
fi
echo "check_completion: $(wc -l <"$tmp/expected") command lines complete as expected"
