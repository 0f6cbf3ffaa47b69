#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Debian package as a user gets it, in a fresh minimal root of each release
# (Debian 12, 13 and unstable: nothing but debootstrap's minbase):
#   - `apt-get install ./corvane-corvane_*.deb` resolves its dependencies from that
#     release's archive;
#   - every library each binary links is found; corvane-export lists the 16 lessons and
#     renders a lesson to a WAV and a MIDI file; the menu entry's program and icon exist;
#   - the app, run in the root on a private X server of the host, shows its window with
#     its text drawn (the PLAY button's label is not blank: without a font or the font
#     configuration every label is empty) and is still running; the root has no sound
#     device and no JACK, so its title says "- no audio device";
#   - lilv's lv2ls, installed after the package (so it brings none of its dependencies),
#     lists the plug-in, and lv2info finds it in /usr/lib/lv2;
#   - `apt-get purge` leaves no file of the package; purging lilv's tools and
#     `autoremove --purge` leave the root with the packages and files it had before
#     (apt's lists and caches, dpkg's backups and the logs aside).
#
#   check-package.sh <deb> [release...]     (default: bookworm trixie sid)
#
# Each root is a copy of a pristine one kept by tests/lib/debian-root.sh, removed when
# its check ends; commands run in it through tests/releases/root.sh. The releases' Ardour
# playing the installed bundles is not checked yet (tests/ardour/check-ardour.sh takes
# its bundles from a build folder).
#
# Exit status 0 pass, 1 fail, 77 skipped: not root, a host tool missing, or a root that
# could not be made (no network, no debootstrap). Under CI=true a root that cannot be
# made fails the check.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
deb=${1:?usage: check-package.sh <deb> [release...]}
shift
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie sid)
roots_sh=$repo/tests/releases/root.sh
package=corvane-corvane

# shellcheck source=../lib/processes.sh
source "$repo/tests/lib/processes.sh"
# shellcheck source=../lib/xvfb.sh
source "$repo/tests/lib/xvfb.sh"
# shellcheck source=../lib/editor.sh
source "$repo/tests/lib/editor.sh"
# shellcheck source=../lib/debian-root.sh
source "$repo/tests/lib/debian-root.sh"

[ -f "$deb" ] || { echo "FAIL: no package $deb (scripts/package makes it)"; exit 1; }
deb=$(realpath "$deb")
[ -f "$roots_sh" ] || { echo "FAIL: $roots_sh is missing"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
    [ "${CI:-}" != true ] || { echo "FAIL: the package check needs root (debootstrap, chroot), and CI runs as root"; exit 1; }
    echo "SKIP: the package check needs root (debootstrap, chroot)"
    exit 77
fi
need Xvfb xdotool import convert unshare chroot
# debootstrap: from scripts/install-deps test, or here, as the roots need it
if ! command -v debootstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 debootstrap >/dev/null 2>&1 || true
fi

work=$(mktemp -d "${CORVANE_CHECK_TMP:-/var/tmp}/corvane-package.XXXXXX")
keep=false
cleanup() {
    stop_started
    local d
    for d in "$work"/*/root; do
        [ -d "$d" ] && debian_root_remove "$d"
    done
    if [ $keep = true ]; then echo "(logs kept in $work)"; else rm -rf "$work"; fi
}
trap cleanup EXIT

start_xvfb || exit 1

passed=() failed=() skipped=()
errors=0
fail() {
    echo "  FAIL: $*"
    errors=$((errors + 1))
}

# What the before/after comparison leaves aside: apt's package lists, caches and its
# record of which packages were installed as dependencies, dpkg's and debconf's backup
# copies of their databases, the logs, the dynamic linker's cache.
volatile='^. /var/(lib/apt/lists|cache/apt|cache/debconf|log|cache/ldconfig)(/|$)|^. /var/lib/apt/extended_states$|^. /var/lib/dpkg/[^/]*-old$|^. /etc/ld\.so\.cache$'
kept() { grep -Ev "$volatile" "$1"; }

# The window of the app, as the test server shows it.
app_window() {
    xdotool search --onlyvisible --name '^Corvane! Corvane!( - no audio device)?$' 2>/dev/null | head -n 1
}
app_window_shown() { [ -n "$(app_window)" ]; }
app_shown_or_ended() { app_window_shown || ! kill -0 "$1" 2>/dev/null; }

check_app() { # release dir
    local dir=$1 log=$1/app.log app w title ox oy sd
    setsid bash "$roots_sh" run net "$root" "$src" "" env DISPLAY="$DISPLAY" bash /src/in-root.sh app >"$log" 2>&1 &
    app=$!
    pids+=("$app")
    wait_for 40 app_shown_or_ended "$app"
    if ! app_window_shown; then
        tail -n 15 "$log" | sed 's/^/    | /'
        if kill -0 "$app" 2>/dev/null; then
            fail "the app's window did not appear within 40 s"
        else
            wait "$app"
            fail "the app ended with status $? and showed no window"
        fi
        stop_pid "$app"
        return
    fi
    w=$(app_window)
    sleep 2 # its first paint, and a moment to crash in
    if ! kill -0 "$app" 2>/dev/null; then
        tail -n 15 "$log" | sed 's/^/    | /'
        fail "the app ended after its window appeared"
        return
    fi
    title=$(xdotool getwindowname "$w")
    # The PLAY button's inside, without its border: one flat colour unless the label is drawn.
    read -r ox oy < <(editor_origin "$w")
    import -window root -crop 84x22+$((ox + 36))+$((oy + 224)) "$dir/play.png" 2>/dev/null
    import -window root "$dir/window.png" 2>/dev/null
    sd=$(convert "$dir/play.png" -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null)
    if awk -v s="${sd:-0}" 'BEGIN { exit !(s > 0.03) }'; then
        echo "  app: window \"$title\", its labels drawn (PLAY: grey deviation $sd)"
    else
        fail "the app's window \"$title\" shows no label text (PLAY: grey deviation ${sd:-none}; $dir/window.png)"
        keep=true
    fi
    # Disconnected from the X server, the app ends.
    xdotool windowkill "$w" 2>/dev/null || true
    wait_for 15 bash -c "! kill -0 $app" || true
    stop_pid "$app"
}

check_release() { # release
    local release=$1 dir=$work/$1 start=$SECONDS
    root=$dir/root src=$dir/src
    mkdir -p "$src"
    cp "$deb" "$here/in-root.sh" "$src/"
    echo "=== $release"
    if ! debian_root_copy "$release" "$root" 2>"$dir/root.log"; then
        sed 's/^/  /' "$dir/root.log"
        if [ "${CI:-}" = true ]; then
            fail "no $release root could be made (under CI that fails the check)"
            return
        fi
        echo "  SKIP: no $release root could be made"
        skipped+=("$release")
        return
    fi
    sed 's/^/  /' "$dir/root.log"
    in_root() { bash "$roots_sh" run net "$root" "$src" "" bash /src/in-root.sh "$@"; }
    in_root files >"$dir/files.before" && in_root packages >"$dir/packages.before" ||
        { fail "the root could not be listed"; return; }
    echo "  fresh root: $(wc -l <"$dir/packages.before") packages"

    if ! in_root install "/src/$(basename "$deb")" | sed 's/^/  /'; then
        fail "the package did not install"
        return
    fi
    in_root owned >"$dir/owned" || fail "dpkg lists no files of $package"
    in_root binaries | grep -v '^libraries found' | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the installed programs (above)"
    in_root lv2 | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the LV2 plug-in (above)"
    check_app "$dir"

    in_root purge "$package" | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "apt-get purge $package"
    in_root packages >"$dir/packages.purged"
    if grep -q "^$package:" "$dir/packages.purged"; then
        fail "$package is still installed after apt-get purge"
    fi
    # None of its paths is left, but folders that other installed packages share.
    local left=0 path
    in_root files >"$dir/files.purged"
    while IFS= read -r path; do
        [ "$path" != /. ] || continue
        if grep -qxF "f $path" "$dir/files.purged" || grep -qxF "l $path" "$dir/files.purged"; then
            echo "    left: $path"
            left=$((left + 1))
        elif grep -qxF "d $path" "$dir/files.purged" && ! grep -qxF "d $path" "$dir/files.before" &&
            ! bash "$roots_sh" run "$root" "$src" "" dpkg-query -S "$path" >/dev/null 2>&1; then
            echo "    left: $path/ (a folder no installed package has)"
            left=$((left + 1))
        fi
    done <"$dir/owned"
    [ $left -eq 0 ] && echo "  purged: none of its $(wc -l <"$dir/owned") paths left" ||
        fail "$left paths of $package left after apt-get purge"

    in_root purge lilv-utils | sed 's/^/  /'
    in_root autoremove | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "apt-get autoremove --purge"
    in_root files >"$dir/files.after" && in_root packages >"$dir/packages.after"
    if ! diff -u "$dir/packages.before" "$dir/packages.after" >"$dir/packages.diff"; then
        sed -n 's/^[-+][^-+]/    &/p' "$dir/packages.diff" | head -n 20
        fail "the root's packages differ from the fresh root's (above: - before, + after)"
    fi
    if ! diff -u <(kept "$dir/files.before") <(kept "$dir/files.after") >"$dir/files.diff"; then
        grep '^[-+][^-+]' "$dir/files.diff" | head -n 20 | sed 's/^/    /'
        fail "the root's files differ from the fresh root's (above: - before, + after)"
    else
        echo "  removed: the root holds the packages and files it had before ($(kept "$dir/files.after" | wc -l) paths)"
    fi
    echo "  $release took $((SECONDS - start)) s"
}

for release in "${releases[@]}"; do
    errors=0
    check_release "$release"
    if [ -d "$root" ]; then debian_root_remove "$root" || fail "could not remove $root"; fi
    if [ $errors -gt 0 ]; then
        failed+=("$release")
        keep=true
    elif [[ " ${skipped[*]} " != *" $release "* ]]; then
        passed+=("$release")
    fi
done

echo "=== package check: passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || exit 1
[ ${#skipped[@]} -eq 0 ] || exit 77
exit 0
