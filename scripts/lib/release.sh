# shellcheck shell=bash
# Sourced by install-deps, check-sanitizers and fuzz: which Debian release this is, and
# the names that differ between the releases the project is built and tested on.
#
# Sets:
#   release         bookworm, trixie or sid; empty for a system this file does not know
#   release_title   "Debian 12 (bookworm)", ... or the system's own PRETTY_NAME
#   clang_version   the clang of AddressSanitizer, UBSan, ThreadSanitizer and libFuzzer
#   rtsan_version   the clang of RealtimeSanitizer (clang 20 brought it)
#   ardour_major    the Ardour the release packages (its programs are ardourN-lua, ...)
#   jack_tools      the package of jack_lsp, jack_connect, jack_rec, ... beside jackd2
#                   (empty where jackd2 ships them itself)
#   format_package  clang-format 14, whose output the tree is formatted to, where the
#                   release packages it (later releases have later versions only)
#
# CORVANE_OS_RELEASE names another os-release file (a release root's, say).

release= release_title= clang_version= rtsan_version= ardour_major= jack_tools= format_package=

read_os_release() {
    local file=${CORVANE_OS_RELEASE:-/etc/os-release} line
    [ -r "$file" ] || file=/usr/lib/os-release
    # The file is shell assignments; read in a subshell, it sets nothing here.
    line=$(
        # shellcheck disable=SC1090
        . "$file" 2>/dev/null
        printf '%s|%s|%s' "${ID:-}" "${VERSION_ID:-}" "${PRETTY_NAME:-unknown system}"
    )
    local id=${line%%|*} rest=${line#*|}
    local version=${rest%%|*} pretty=${rest#*|}
    release_title=$pretty
    case $id/$version in
        debian/12) release=bookworm release_title="Debian 12 (bookworm)" ;;
        debian/13) release=trixie release_title="Debian 13 (trixie)" ;;
        # Unstable carries no version number; testing's name is "<next>/sid" too, and
        # is close enough to unstable to take the same names.
        debian/) case $pretty in */sid) release=sid release_title="Debian unstable (sid)" ;; esac ;;
    esac
}
read_os_release

case $release in
    bookworm) clang_version=14 rtsan_version=22 ardour_major=7 jack_tools= format_package=clang-format-14 ;; # clang 22 from bookworm-security
    trixie) clang_version=19 rtsan_version=22 ardour_major=8 jack_tools=jack-example-tools ;;
    sid) clang_version=21 rtsan_version=21 ardour_major=9 jack_tools=jack-example-tools ;;
esac

# A release's clang program, or the unversioned one where the release is unknown.
#   clang_program <version> [clang|clang++]
clang_program() {
    local name=${2:-clang}
    if [ -n "$1" ]; then echo "$name-$1"; else echo "$name"; fi
}

# Its llvm-symbolizer (sanitizer reports name functions and lines through it).
symbolizer_program() {
    if [ -n "$1" ] && [ -x "/usr/lib/llvm-$1/bin/llvm-symbolizer" ]; then
        echo "/usr/lib/llvm-$1/bin/llvm-symbolizer"
    else
        command -v llvm-symbolizer || echo llvm-symbolizer
    fi
}
