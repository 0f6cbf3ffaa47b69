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
#   - the release's Ardour (7 on Debian 12, 8 on 13, 9 on unstable), installed then with
#     apt, plays the installed LV2 and VST3 where the package put them: the session test
#     of tests/ardour/check-ardour.sh --installed, both formats at once; then Ardour goes
#     with every package it brought, and the root has the packages it had with the
#     plug-in alone; what Ardour's packages leave of files (netbase's /etc/hosts on 13
#     and unstable) is listed, and holds no path of the package;
#   - `apt-get purge` leaves no file of the package; purging lilv's tools and
#     `autoremove --purge` leave the root with the packages and files it had before
#     (apt's lists and caches, dpkg's backups and the logs aside), but for what
#     Ardour's packages left, which they left before the package's purge began.
#
#   check-package.sh <deb> [release...]     (default: bookworm trixie sid)
#   check-package.sh --prepare [release...] only makes the kept fresh roots that are
#                                           missing or stale (scripts/test, while the
#                                           machine builds: debootstrap is mostly downloads)
#
# Each root is a copy of a pristine one kept by tests/lib/debian-root.sh, removed when
# its check ends; commands run in it through tests/releases/root.sh. The archives apt
# downloads in a root (Ardour's are 110 to 195 MB a release) are kept for the next run in
# $CORVANE_ROOTS_DIR/apt-archives/<release> (default /var/cache/corvane-roots), linked
# into the copy's /var/cache/apt/archives before its first install; apt checks each one
# against the archive's index and fetches again what does not match. What the archive
# no longer offers is dropped from them.
#
# Exit status 0 pass, 1 fail, 77 skipped: not root, a host tool missing, a root that
# could not be made (no network, no debootstrap), or a release whose archive has no
# Ardour. Under CI=true each of those fails the check.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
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

mode=check
if [ "${1:-}" = --prepare ]; then
    mode=prepare
    shift
else
    deb=${1:?usage: check-package.sh <deb> [release...]}
    shift
fi
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie sid)

if [ $mode = prepare ]; then
    # Where no root can be made, the check itself says why.
    if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null 2>&1; then
        echo "check-package: no roots made here (needs root and debootstrap)"
        exit 0
    fi
    status=0
    for release in "${releases[@]}"; do
        debian_root_pristine "$release" >/dev/null || status=1
    done
    exit $status
fi

# Why the check skips, for scripts/test's verdict table.
note_skip() { [ -z "${CORVANE_STAGE_NOTE:-}" ] || echo "$*" >>"$CORVANE_STAGE_NOTE"; }

[ -f "$deb" ] || { echo "FAIL: no package $deb (scripts/package makes it)"; exit 1; }
deb=$(realpath "$deb")
[ -f "$roots_sh" ] || { echo "FAIL: $roots_sh is missing"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
    [ "${CI:-}" != true ] || { echo "FAIL: the package check needs root (debootstrap, chroot), and CI runs as root"; exit 1; }
    echo "SKIP: the package check needs root (debootstrap, chroot)"
    note_skip "needs root (debootstrap, chroot)"
    exit 77
fi
missing=()
for tool in Xvfb xdotool import convert unshare chroot; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    [ "${CI:-}" != true ] || { echo "FAIL: not installed: ${missing[*]} (scripts/install-deps installs them); under CI that fails the check"; exit 1; }
    echo "SKIP: not installed: ${missing[*]} (scripts/install-deps installs them)"
    note_skip "not installed: ${missing[*]} (scripts/install-deps installs them)"
    exit 77
fi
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

passed=() failed=() skipped=()
errors=0
fail() {
    echo "  FAIL: $*"
    errors=$((errors + 1))
}

archives=${CORVANE_ROOTS_DIR:-/var/cache/corvane-roots}/apt-archives

# The kept archives of a release into a root's apt cache: hard links where both are on
# one file system (apt replaces a file it fetches again, so the kept one is never written
# through the link), copies otherwise.
seed_archives() { # release root
    local kept=$archives/$1 cache=$2/var/cache/apt/archives f
    for f in "$kept"/*.deb; do
        [ -f "$f" ] && [ ! -e "$cache/${f##*/}" ] || continue
        ln "$f" "$cache/" 2>/dev/null || cp "$f" "$cache/"
    done
}

# Back from the root: what apt fetched, each file put in place whole (two checks of one
# release may run at once); and what it no longer holds (autoclean dropped what the
# archive no longer offers) goes.
keep_archives() { # release root
    local kept=$archives/$1 cache=$2/var/cache/apt/archives f name
    mkdir -p "$kept" || return 0
    for f in "$cache"/*.deb; do
        [ -f "$f" ] || continue
        name=${f##*/}
        [ -e "$kept/$name" ] && continue
        { ln "$f" "$kept/.$name.new" 2>/dev/null || cp "$f" "$kept/.$name.new"; } &&
            mv -f "$kept/.$name.new" "$kept/$name"
    done
    for f in "$kept"/*.deb; do
        [ -e "$f" ] && [ ! -e "$cache/${f##*/}" ] && rm -f "$f"
    done
    return 0
}

# What the before/after comparison leaves aside: apt's package lists, caches and its
# record of which packages were installed as dependencies, dpkg's and debconf's backup
# copies of their databases, the logs, the dynamic linker's cache.
volatile='^. /var/(lib/apt/lists|cache/apt|cache/debconf|log|cache/ldconfig)(/|$)|^. /var/lib/apt/extended_states$|^. /var/lib/dpkg/[^/]*-old$|^. /etc/ld\.so\.cache$'
kept() { grep -Ev "$volatile" "$1"; }
# The lines two sorted listings do not share, "- line" for the first's, "+ line" for the
# second's; and of such lines those a list of expected ones (a file, perhaps empty) lacks.
changed() { diff -U0 "$1" "$2" | grep '^[-+][^-+]' | sed 's/^\(.\)/\1 /'; }
unexplained() { if [ -f "$1" ]; then grep -vxFf "$1" || true; else cat; fi; }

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
    # (the id once it holds still: JUCE 9, in a package made on Debian 13 or unstable,
    # replaces the first window at once)
    w=$(stable_windows 10 1 --onlyvisible --name '^Corvane! Corvane!( - no audio device)?$' | head -n 1)
    [ -n "$w" ] || w=$(app_window)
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

# The release's Ardour plays the installed bundles; then it goes, and all it brought.
check_ardour() { # release dir
    local release=$1 dir=$2 status=0 fmt start=$SECONDS
    in_root packages >"$dir/packages.plugin" && in_root files >"$dir/files.plugin" ||
        { fail "the root could not be listed"; return; }
    bash "$roots_sh" run net "$root" "$src" "" bash /src/in-root.sh ardour >"$dir/ardour-install.log" 2>&1 || status=$?
    sed 's/^/  ardour: /' "$dir/ardour-install.log"
    keep_archives "$release" "$root"
    if [ $status -eq 77 ]; then
        if [ "${CI:-}" = true ]; then
            fail "no Ardour to install (under CI that fails the check)"
        else
            echo "  SKIP: the session test in Ardour (above)"
            ardour_skipped=true
        fi
        return
    fi
    [ $status -eq 0 ] || { fail "Ardour did not install"; return; }
    echo "  Ardour installed in $((SECONDS - start)) s"

    # The two formats in two Ardour processes at once (their sessions and settings are
    # apart), without the network; the DAW's own summary of each is printed.
    start=$SECONDS
    local runs=() statuses=() i
    for fmt in lv2 vst3; do
        setsid bash "$roots_sh" run "$root" "$src" "" bash /src/ardour/check-ardour.sh --installed "$fmt" >"$dir/ardour-$fmt.log" 2>&1 &
        runs+=($!)
        pids+=($!)
    done
    for i in 0 1; do
        status=0
        wait "${runs[$i]}" || status=$?
        statuses+=("$status")
    done
    for i in 0 1; do
        fmt=$([ "$i" = 0 ] && echo lv2 || echo vst3)
        sed -n 's/^\(Ardour [0-9]*\): .*/\1/p' "$dir/ardour-$fmt.log" | head -n 1 | sed "s/^/  $fmt in /"
        sed -n '/^=== summary/,$p' "$dir/ardour-$fmt.log" | sed '1d; s/^/    /'
        if [ "${statuses[$i]}" -ne 0 ]; then
            grep -E 'FAIL|crashed|differs|^SKIP' "$dir/ardour-$fmt.log" | head -n 20 | sed 's/^/    | /'
            fail "the $fmt in Ardour: status ${statuses[$i]} (log: $dir/ardour-$fmt.log)"
        fi
    done
    echo "  session test in $((SECONDS - start)) s"

    # Ardour goes, with all it brought: purged, what nothing needs any more, and then by
    # name what apt keeps although nothing needs it, because a package of the base system
    # recommends it (13's and unstable's libc6 recommends libidn2-0, which Ardour's
    # libcurl brings, and libidn2-0 needs libunistring5).
    start=$SECONDS
    in_root purge ardour python3-numpy | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "apt-get purge ardour python3-numpy"
    in_root autoremove | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "apt-get autoremove --purge, after Ardour"
    local brought
    brought=$(in_root packages | cut -d' ' -f1 | LC_ALL=C comm -13 <(cut -d' ' -f1 "$dir/packages.plugin") - | tr '\n' ' ')
    if [ -n "$brought" ]; then
        echo "  kept by autoremove: $brought"
        # shellcheck disable=SC2086 # (package names, one word each)
        in_root purge $brought | sed 's/^/  /'
        [ "${PIPESTATUS[0]}" -eq 0 ] || fail "apt-get purge $brought"
    fi
    in_root packages >"$dir/packages.unardour" && in_root files >"$dir/files.unardour"
    # What Ardour's packages leave is theirs (the root is as the plug-in's checks left it
    # otherwise): netbase's postinst writes an /etc/hosts that its purge keeps, and an
    # upgrade Ardour needed stays. The final comparison allows these lines and no others;
    # none of them may be a path of the package or the package itself.
    changed "$dir/packages.plugin" "$dir/packages.unardour" >"$dir/ardour-left.packages"
    changed <(kept "$dir/files.plugin") <(kept "$dir/files.unardour") >"$dir/ardour-left.files"
    if [ -s "$dir/ardour-left.packages" ] || [ -s "$dir/ardour-left.files" ]; then
        echo "  left by Ardour's packages (- before Ardour, + after):"
        head -n 20 "$dir/ardour-left.packages" "$dir/ardour-left.files" | grep '^[-+]' | sed 's/^/    /'
    fi
    if grep -q "^[-+] $package:" "$dir/ardour-left.packages"; then
        fail "installing and removing Ardour changed $package"
    fi
    local theirs
    theirs=$(cut -c3- "$dir/ardour-left.files" | cut -d' ' -f2- | grep -xFf "$dir/owned")
    [ -z "$theirs" ] || fail "installing and removing Ardour changed paths of $package: $theirs"
    echo "  Ardour removed in $((SECONDS - start)) s: the root holds the packages it had before it," \
        "and its files but $(wc -l <"$dir/ardour-left.files") paths of Ardour's packages"
}

check_release() { # release
    local release=$1 dir=$work/$1 start=$SECONDS
    root=$dir/root src=$dir/src
    mkdir -p "$src"
    cp "$deb" "$here/in-root.sh" "$src/"
    cp -r "$repo/tests/ardour" "$src/ardour"
    echo "=== $release"
    # The Ardour session test's probe, built here: the root has no compiler (it is plain C
    # on glibc, and each release's glibc is as new as this one's or newer).
    cc -O2 -shared -fPIC -o "$src/ardour/session_dirty_probe.so" "$repo/tests/ardour/session_dirty_probe.c" -ldl ||
        echo "  the session probe did not build: the Ardour test's modified-state checks will fail"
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
    seed_archives "$release" "$root"

    in_root install "/src/$(basename "$deb")" | sed 's/^/  /'
    if [ "${PIPESTATUS[0]}" -ne 0 ]; then
        fail "the package did not install"
        return
    fi
    in_root owned >"$dir/owned" || fail "dpkg lists no files of $package"
    in_root binaries | grep -v '^libraries found' | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the installed programs (above)"
    in_root lv2 | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the LV2 plug-in (above)"
    # An X server for each release's app: the three releases' checks take longer on a
    # loaded machine than a test server lives (25 minutes on 2 cores beside the sanitizers).
    if start_xvfb; then
        check_app "$dir"
        stop_xvfb
    else
        fail "no X server for the app"
    fi
    : >"$dir/ardour-left.packages"
    : >"$dir/ardour-left.files"
    check_ardour "$release" "$dir"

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
    # Against the fresh root, but for what Ardour's packages left (above).
    changed "$dir/packages.before" "$dir/packages.after" | unexplained "$dir/ardour-left.packages" >"$dir/packages.diff"
    if [ -s "$dir/packages.diff" ]; then
        head -n 20 "$dir/packages.diff" | sed 's/^/    /'
        fail "the root's packages differ from the fresh root's (above: - before, + after)"
    fi
    changed <(kept "$dir/files.before") <(kept "$dir/files.after") | unexplained "$dir/ardour-left.files" >"$dir/files.diff"
    if [ -s "$dir/files.diff" ]; then
        head -n 20 "$dir/files.diff" | sed 's/^/    /'
        fail "the root's files differ from the fresh root's (above: - before, + after)"
    else
        echo "  removed: the root holds the packages and files it had before ($(kept "$dir/files.after" | wc -l) paths;" \
            "$(wc -l <"$dir/ardour-left.files") of Ardour's left)"
    fi
    echo "  $release took $((SECONDS - start)) s"
}

for release in "${releases[@]}"; do
    errors=0 ardour_skipped=false
    check_release "$release"
    if [ -d "$root" ]; then debian_root_remove "$root" || fail "could not remove $root"; fi
    if [ $errors -gt 0 ]; then
        failed+=("$release")
        keep=true
    elif [ $ardour_skipped = true ]; then
        skipped+=("$release (no Ardour)")
    elif [[ " ${skipped[*]} " != *" $release "* ]]; then
        passed+=("$release")
    fi
done

echo "=== package check: passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || exit 1
if [ ${#skipped[@]} -gt 0 ]; then
    for r in "${skipped[@]}"; do
        case $r in
            *" (no Ardour)") note_skip "${r% (no Ardour)}: no Ardour to install" ;;
            *) note_skip "$r: no root could be made" ;;
        esac
    done
    exit 77
fi
exit 0
