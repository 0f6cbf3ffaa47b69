#!/usr/bin/env bash
# scripts/install from build folders of every state, into throw-away folders:
#   - a half-built folder (the app only): `cmake --install` refuses with nothing
#     copied; scripts/install builds the rest and installs it all;
#   - a folder that does not exist yet: scripts/install --user configures, builds
#     and installs;
#   - a place where one part cannot go: it fails and leaves nothing of the install;
#   - installing again over an install replaces the bundles whole;
#   - per user with ~/.local/bin off PATH it says how each shell gets it there, and
#     with the folder on PATH it says nothing of the sort.
# Usage: check-install-script.sh <source dir>
# The build folders sit beside ./build so that the compiler cache serves them
# (CORVANE_CMAKE_ARGS, set by the test: what this build was configured with that the
# compiler sees).
set -euo pipefail

root=$(cd "${1:?usage: check-install-script.sh <source dir>}" && pwd)
uri="https://dravenholt.audio/plugins/corvane-corvane"
id=audio.dravenholt.corvanecorvane
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-install-script.XXXXXX")
half=$(mktemp -d "$root/build-install-check.XXXXXX")
fresh=$half-fresh
trap 'rm -rf "$work" "$half" "$fresh"' EXIT
failures=0
# The per-user install runs with a throw-away HOME; the compiler cache stays the real one.
if [ -z "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null 2>&1; then
    CCACHE_DIR=$(ccache -k cache_dir)
    export CCACHE_DIR
fi

# shellcheck source-path=SCRIPTDIR source=layout.sh
source "$(dirname "${BASH_SOURCE[0]}")/layout.sh"

# Every path under a folder with its type: what a run left behind.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort); }

echo "== a half-built folder"
CORVANE_BUILD_DIR=$half CORVANE_CMAKE_ARGS="${CORVANE_CMAKE_ARGS:-} -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF" \
    "$root/scripts/build" --target Corvane_Standalone >"$work/half-build.log"
for component in "" "--component Corvane"; do
    # shellcheck disable=SC2086 # the component's two words
    if cmake --install "$half" $component --prefix "$work/refused" >"$work/refused.log" 2>&1; then
        fail "cmake --install $component succeeded with the plug-ins not built"
    fi
    grep -q "Nothing installed: these are not built" "$work/refused.log" || fail "cmake --install $component: no reason given: $(tail -n 3 "$work/refused.log")"
    [ ! -e "$work/refused" ] || fail "cmake --install $component refused but copied: $(find "$work/refused" | head -n 5)"
done
echo "cmake --install refuses, nothing copied"

CORVANE_BUILD_DIR=$half "$root/scripts/install" --prefix "$work/prefix" >"$work/install-half.log" 2>&1 \
    || { tail -n 20 "$work/install-half.log"; fail "scripts/install --prefix from a half-built folder"; }
app="$half/Corvane_artefacts/Release/Standalone/Corvane! Corvane!" exporter=$half/corvane-export
check_layout "$work/prefix" "$work/prefix/bin/corvane-corvane" bin lib/lv2 lib/vst3 share
echo "scripts/install --prefix built the rest and installed it"

echo "== again, over that install"
stale="$work/prefix/lib/lv2/Corvane! Corvane!.lv2/stale.ttl"
touch "$stale"
CORVANE_BUILD_DIR=$half "$root/scripts/install" --prefix "$work/prefix" >"$work/install-again.log" 2>&1 \
    || { tail -n 20 "$work/install-again.log"; fail "scripts/install over an install"; }
[ ! -e "$stale" ] || fail "a file of the old bundle survived the new install"
check_layout "$work/prefix" "$work/prefix/bin/corvane-corvane" bin lib/lv2 lib/vst3 share
[ -z "$(find "$work/prefix" -name '.*.new.*' -o -name '.*.old.*')" ] || fail "left-overs: $(find "$work/prefix" -name '.*.new.*' -o -name '.*.old.*')"

echo "== a place where one part cannot go"
mkdir -p "$work/blocked/lib"
echo "not a folder" >"$work/blocked/lib/vst3"
before=$(snapshot "$work/blocked")
if CORVANE_BUILD_DIR=$half "$root/scripts/install" --prefix "$work/blocked" >"$work/blocked.log" 2>&1; then
    fail "scripts/install succeeded where the VST3 folder cannot be made"
fi
grep -q "nothing installed" "$work/blocked.log" || fail "no \"nothing installed\" in: $(tail -n 3 "$work/blocked.log")"
after=$(snapshot "$work/blocked")
[ "$before" = "$after" ] || fail "a failed install left: $(diff <(echo "$before") <(echo "$after") | grep '^>' | head -n 5)"
echo "it failed and left the place as it was"

echo "== a folder that does not exist yet, per user"
mkdir -p "$work/home"
HOME=$work/home CORVANE_BUILD_DIR=$fresh "$root/scripts/install" --user >"$work/install-fresh.log" 2>&1 \
    || { tail -n 20 "$work/install-fresh.log"; fail "scripts/install --user into a new build folder"; }
app="$fresh/Corvane_artefacts/Release/Standalone/Corvane! Corvane!" exporter=$fresh/corvane-export
check_user_layout "$work/home"

# The tests' PATH has no ~/.local/bin of that home: the install says what each shell reads
# (the words of the message, not paths to expand).
# shellcheck disable=SC2088
grep -q "~/.local/bin is not on your PATH" "$work/install-fresh.log" || fail "--user with ~/.local/bin off PATH: not said"
# shellcheck disable=SC2088,SC2016
for hint in '~/.bashrc' '~/.profile' '~/.zshrc' 'fish_add_path ~/.local/bin' 'export PATH="$HOME/.local/bin:$PATH"'; do
    grep -qF -- "$hint" "$work/install-fresh.log" || fail "--user with ~/.local/bin off PATH: no word of $hint"
done
HOME=$work/home PATH="$work/home/.local/bin:$PATH" CORVANE_BUILD_DIR=$fresh "$root/scripts/install" --user >"$work/install-on-path.log" 2>&1 \
    || { tail -n 20 "$work/install-on-path.log"; fail "scripts/install --user with ~/.local/bin on PATH"; }
! grep -q "not on your PATH" "$work/install-on-path.log" || fail "--user with ~/.local/bin on PATH: said it is not"
echo "per user: how to put ~/.local/bin on PATH said when it is missing, and only then"

verdict "scripts/install builds what it installs, installs it whole or not at all"
