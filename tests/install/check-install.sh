#!/usr/bin/env bash
# Installs a build into throw-away folders, the three ways cmake/Install.cmake
# offers, and checks what lands where:
#   a prefix install, a staged one (DESTDIR, as packages do) and the per-user one.
# Usage: check-install.sh <build dir>
set -euo pipefail

build=$(cd "${1:?usage: check-install.sh <build dir>}" && pwd)
uri="https://dravenholt.audio/plugins/corvane-corvane"
id=audio.dravenholt.corvanecorvane
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
app=$(find "$build/Corvane_artefacts" -path '*/Standalone/Corvane! Corvane!' -type f | head -n 1)
[ -n "$app" ] || { echo "FAIL: no standalone app in $build"; exit 1; }
exporter="$build/corvane-export"
[ -x "$exporter" ] || { echo "FAIL: no corvane-export in $build"; exit 1; }

# shellcheck source-path=SCRIPTDIR source=layout.sh
source "$(dirname "${BASH_SOURCE[0]}")/layout.sh"

echo "== cmake --install --prefix"
cmake --install "$build" --prefix "$work/prefix" >"$work/prefix.log"
check_layout "$work/prefix" "$work/prefix/bin/corvane-corvane" bin lib/lv2 lib/vst3 share
# the per-user copies stay out of a normal install
[ ! -e "$work/prefix/.lv2" ] && [ ! -e "$work/prefix/.local" ] || fail "the user component went into a prefix install"

echo "== DESTDIR=... cmake --install --component Corvane --prefix /usr"
DESTDIR="$work/stage" cmake --install "$build" --component Corvane --prefix /usr >"$work/stage.log"
check_layout "$work/stage/usr" /usr/bin/corvane-corvane bin lib/lv2 lib/vst3 share

echo "== cmake --install --component user --prefix <home>"
cmake --install "$build" --component user --prefix "$work/home" >"$work/home.log"
check_user_layout "$work/home"

verdict "every install layout holds the app, corvane-export, both bundles, the desktop entry and its icon"
