#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR, then the installed tree as a
# user meets it:
#
#   tests/install/install_test.sh BUILD_DIR SOURCE_DIR
#
# - exactly the expected files are installed (nothing the executables do
#   not use: no test, benchmark or fuzz program, no static library);
# - every example converts with the installed zolk_filter from another
#   working directory, VTK input included (the installed module is found),
#   and --check, --info and --export work on the result, with the same
#   output as the build tree's executable (tests/install/run_installed.sh);
# - the manual pages render without warnings and match the help
#   (tests/install/check_manual.sh);
# - the bash completion lies where bash-completion looks, passes `bash -n`
#   and completes the options and file names.
set -euo pipefail

build="$(cd "$1" && pwd)" source="$(cd "$2" && pwd)"
here="$source/tests/install"
fail() { echo "install_test: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >"$tmp/install.log" ||
    { cat "$tmp/install.log"; fail "cmake --install failed"; }
root="$tmp/stage/usr"
doc=usr/share/doc/zolk-filter

# The installed files, against the list the install rules promise.
{
    printf '%s\n' usr/bin/zolk_filter usr/lib/zolk-filter/zolk_filter_vtk.so \
        usr/share/man/man1/zolk_filter.1.gz usr/share/bash-completion/completions/zolk_filter \
        $doc/README.md $doc/copyright $doc/changelog.gz
    (cd "$source" && find docs -name '*.md' -not -path 'docs/man/*') | sed "s|^|$doc/|"
    (cd "$source" && find examples -type f -not -path '*/__pycache__/*') | sed "s|^|$doc/|"
    if [ -x "$build/zolk_filter_mpi" ]; then
        printf '%s\n' usr/bin/zolk_filter_mpi usr/share/man/man1/zolk_filter_mpi.1.gz \
            usr/share/bash-completion/completions/zolk_filter_mpi \
            usr/share/doc/zolk-filter-mpi/copyright usr/share/doc/zolk-filter-mpi/changelog.gz
    fi
} | sort >"$tmp/expected"
(cd "$tmp/stage" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$tmp/installed"
diff "$tmp/expected" "$tmp/installed" >"$tmp/difference" ||
    { cat "$tmp/difference"; fail "the installed files (>) differ from the expected ones (<)"; }
echo "install_test: $(wc -l <"$tmp/installed") files installed, as expected"

bash "$here/run_installed.sh" "$root" "$tmp/work" "$build/zolk_filter"

# A copy of the executable alone: --version says that the module can not
# be loaded, and still succeeds.
mkdir "$tmp/lone"
cp "$root/bin/zolk_filter" "$tmp/lone/"
"$tmp/lone/zolk_filter" --version >"$tmp/lone/version.txt" || fail "--version fails without the module"
grep -q '^VTK module: can not be loaded: zolk_filter_vtk.so is neither beside the executable' "$tmp/lone/version.txt" ||
    fail "--version without the module says: $(cat "$tmp/lone/version.txt")"

mpi_page=()
[ ! -x "$build/zolk_filter_mpi" ] || mpi_page=("$root/share/man/man1/zolk_filter_mpi.1.gz")
bash "$here/check_manual.sh" "$root/bin/zolk_filter" "$root/share/man/man1/zolk_filter.1.gz" "${mpi_page[@]}"

# The completion: where bash-completion looks for it under the prefix, and
# what it completes.
completions="$(pkg-config --variable=completionsdir bash-completion 2>/dev/null)" ||
    fail "bash-completion is not installed (scripts/setup.sh installs it)"
[ -f "$tmp/stage$completions/zolk_filter" ] || fail "no completion in $completions, where bash-completion looks"
bash -n "$root/share/bash-completion/completions/zolk_filter" || fail "the completion script does not parse"
bash "$here/check_completion.sh" "$root/share"
