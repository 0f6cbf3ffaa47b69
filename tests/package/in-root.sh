#!/bin/bash
# The package check's steps inside a release root (check-package.sh runs each one
# through tests/releases/root.sh, with the package and this script at /src). Plain
# bash and Debian's minimal base system only: the root has nothing else until the
# package brings it.
#
#   in-root.sh files | packages          what the root holds, for the before/after comparison
#   in-root.sh install <deb file>        apt installs it, its dependencies from the archive
#   in-root.sh owned                     the package's paths, as dpkg lists them
#   in-root.sh binaries                  every library found, the exporter runs, the menu entry
#   in-root.sh lv2                       lilv's tools, installed now, find the plug-in
#   in-root.sh app                       the app (DISPLAY from the caller), ended by the caller
#   in-root.sh ardour                    the release's Ardour and numpy, for the session test
#   in-root.sh purge <package>...        apt-get purge
#   in-root.sh autoremove                what nothing needs any more, purged
set -u
name=corvane-corvane
uri=https://dravenholt.audio/plugins/corvane-corvane
lv2_bundle="/usr/lib/lv2/Corvane! Corvane!.lv2"
apt_opts=(-y -q -o Acquire::Check-Valid-Until=false -o DPkg::Lock::Timeout=120)
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }

case ${1:-} in
    files)
        # Every path but the mounts' (other file systems) and the check's own /src, with the
        # copy root.sh makes of it for each command (a new name every time).
        find / -xdev \( -path /src -o -path '/var/tmp/corvane-src.*' \) -prune -o -printf '%y %p\n' | LC_ALL=C sort
        ;;
    packages)
        dpkg-query -W -f='${db:Status-Abbrev}${Package}:${Architecture} ${Version}\n' | sed -n 's/^ii *//p' | LC_ALL=C sort
        ;;
    install)
        cd "$(dirname "$2")" || exit 1
        apt-get "${apt_opts[@]}" update >/tmp/apt-update.log 2>&1 || { tail -n 20 /tmp/apt-update.log; echo "FAIL: apt-get update"; exit 1; }
        # As a user installs it: recommended packages too.
        if ! apt-get "${apt_opts[@]}" install "./$(basename "$2")" >/tmp/apt-install.log 2>&1; then
            tail -n 30 /tmp/apt-install.log
            echo "FAIL: apt-get install ./$(basename "$2")"
            exit 1
        fi
        echo "packages set up: $(grep -c '^Setting up ' /tmp/apt-install.log):" \
            "$(sed -n 's/^Setting up \([^: ]*\).*/\1/p' /tmp/apt-install.log | LC_ALL=C sort | tr '\n' ' ')"
        grep -E '^(Need to get|After this operation)' /tmp/apt-install.log
        dpkg-query -W -f='installed: ${Package} ${Version} ${db:Status-Abbrev}\n' "$name"
        ;;
    owned)
        dpkg-query -L "$name"
        ;;
    binaries)
        # Every library each binary links is there (the X11 libraries the framework opens
        # by name do not show here; the app's window shows them).
        while IFS= read -r f; do
            [ -f "$f" ] && is_elf "$f" || continue
            missing=$(ldd "$f" 2>&1 | grep 'not found')
            [ -z "$missing" ] || fail "$f: $missing"
            echo "libraries found: $f"
        done < <(dpkg-query -L "$name")

        out=$(corvane-export --list 2>&1)
        status=$?
        rows=$(printf '%s\n' "$out" | grep -cE '^[0-9]{2}  ')
        if [ $status -ne 0 ] || [ "$rows" -ne 16 ] || ! printf '%s\n' "$out" | grep -q '^05  Drop-D crusher'; then
            printf '%s\n' "$out" | head -n 5
            fail "corvane-export --list: status $status, $rows lessons (16 expected)"
        else
            echo "corvane-export --list: 16 lessons"
        fi
        # A render through the processor, both files.
        if corvane-export 5 --loops 1 --tail 0.5 -o /tmp/take.wav --midi /tmp/take.mid --quiet; then
            [ "$(head -c 4 /tmp/take.wav)" = RIFF ] && [ "$(head -c 12 /tmp/take.wav | tail -c 4)" = WAVE ] ||
                fail "corvane-export wrote no WAV file"
            [ "$(stat -c %s /tmp/take.wav)" -gt 100000 ] || fail "the WAV file holds only $(stat -c %s /tmp/take.wav) bytes"
            [ "$(head -c 4 /tmp/take.mid)" = MThd ] || fail "corvane-export wrote no MIDI file"
            echo "corvane-export 5: $(stat -c %s /tmp/take.wav) bytes of WAV, $(stat -c %s /tmp/take.mid) of MIDI"
        else
            fail "corvane-export 5 -o /tmp/take.wav: status $?"
        fi

        # The menu entry starts the installed program and names an installed icon.
        entry=$(dpkg-query -L "$name" | grep '^/usr/share/applications/.*\.desktop$')
        if [ -z "$entry" ]; then
            fail "no menu entry"
        else
            exec_line=$(sed -n 's/^Exec=//p' "$entry")
            # (the program is the first word, or the first quoted string)
            case $exec_line in
                \"*) program=${exec_line#\"} program=${program%%\"*} ;;
                *) program=${exec_line%% *} ;;
            esac
            [ -x "$program" ] || fail "the menu entry's Exec ($exec_line) is no installed program"
            icon=$(sed -n 's/^Icon=//p' "$entry")
            ls /usr/share/icons/hicolor/*/apps/"$icon".png >/dev/null 2>&1 || fail "the menu entry's icon $icon is not installed"
            echo "menu entry: $program, icon $icon"
        fi
        ;;
    lv2)
        # Installed after the package, so that they brought in none of its dependencies.
        apt-get "${apt_opts[@]}" install --no-install-recommends lilv-utils >/tmp/apt-lilv.log 2>&1 ||
            { tail -n 20 /tmp/apt-lilv.log; echo "FAIL: apt-get install lilv-utils"; exit 1; }
        if lv2ls | grep -qxF "$uri"; then
            echo "lv2ls: $uri"
        else
            lv2ls
            fail "lv2ls does not list $uri"
        fi
        # (its file URIs with the space, and whatever else lilv escapes, decoded)
        info=$(lv2info "$uri" 2>&1 | sed 's/%20/ /g; s/%21/!/g')
        if printf '%s\n' "$info" | grep -q 'Name: *Corvane! Corvane!$' &&
            printf '%s\n' "$info" | grep -qxF "	Binary:            file://$lv2_bundle/libCorvane! Corvane!.so"; then
            echo "lv2info: Corvane! Corvane! in $lv2_bundle"
        else
            printf '%s\n' "$info" | head -n 20
            fail "lv2info does not show the plug-in in $lv2_bundle"
        fi
        ;;
    ardour)
        # What tests/ardour/check-ardour.sh runs on: Ardour's programs (ardourN-lua,
        # ardourN-export, the VST3 scanner, the Dummy backend) come with the package's own
        # dependencies; what it and they recommend (its video timeline, for one: about as
        # many packages again) the headless session never touches. Installed after the
        # plug-in, so that it brought none of the plug-in's dependencies. (dpkg without
        # fsync: the root is thrown away.)
        if [ -z "$(apt-cache policy ardour | sed -n 's/^ *Candidate: *\([^(].*\)/\1/p')" ]; then
            echo "this release's archive has no ardour package"
            exit 77
        fi
        if ! apt-get "${apt_opts[@]}" -o Dpkg::Options::=--force-unsafe-io install --no-install-recommends \
            ardour python3-numpy >/tmp/apt-ardour.log 2>&1; then
            tail -n 30 /tmp/apt-ardour.log
            echo "FAIL: apt-get install ardour python3-numpy"
            exit 1
        fi
        echo "packages set up: $(grep -c '^Setting up ' /tmp/apt-ardour.log)"
        grep -E '^(Need to get|After this operation)' /tmp/apt-ardour.log
        dpkg-query -W -f='installed: ${Package} ${Version}\n' ardour
        # The archives apt no longer offers go from its cache (which the caller keeps).
        apt-get -q autoclean >/dev/null 2>&1 || true
        ;;
    app)
        # Its settings go to the private /tmp, and the caller ends it.
        export HOME=/tmp
        exec timeout -k 5 90 corvane-corvane
        ;;
    purge)
        shift
        apt-get "${apt_opts[@]}" purge "$@" >/tmp/apt-purge.log 2>&1 ||
            { tail -n 20 /tmp/apt-purge.log; echo "FAIL: apt-get purge $*"; exit 1; }
        echo "purged: $*"
        ;;
    autoremove)
        apt-get "${apt_opts[@]}" autoremove --purge >/tmp/apt-autoremove.log 2>&1 ||
            { tail -n 20 /tmp/apt-autoremove.log; echo "FAIL: apt-get autoremove --purge"; exit 1; }
        echo "autoremoved: $(grep -c '^Removing ' /tmp/apt-autoremove.log) packages"
        ;;
    *)
        sed -n '2,17s/^# \{0,1\}//p' "$0"
        exit 2
        ;;
esac
[ $failures -eq 0 ]
