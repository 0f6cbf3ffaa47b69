#!/usr/bin/env bash
# The built LV2 bundle as Debian's LV2 tools and a real LV2 host see it.
#
#   check-lv2.sh validate <bundle.lv2 | build dir>
#       lv2_validate reports nothing beyond the known findings of JUCE's generated
#       TTL (listed with their reasons in lv2check.py); lv2info and the TTL show the
#       product's URI, name and version, 2 audio outputs, 1 MIDI input, 1 MIDI
#       output and the 7 parameters.
#   check-lv2.sh midi-in <bundle.lv2 | build dir>
#       jalv runs the plug-in headless on a JACK server with the dummy driver; its
#       output is silent until notes arrive at its MIDI input, then it sounds, the
#       same on both channels.
#   check-lv2.sh playback <bundle.lv2 | build dir>
#       jalv.gtk3 shows the plug-in's editor on a private X server; PLAY is pressed
#       there, and the first bar of the default lesson comes out of the MIDI output
#       while the audio outputs sound.
#
# Exit status 0 pass, 1 fail, 77 skipped (a tool is missing: scripts/install-deps).
# Each run has its own JACK server and X display (tests/lib/), so runs may go in
# parallel; every program it starts ends within 5 minutes even if this
# script is killed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
uri="https://dravenholt.audio/plugins/corvane-corvane"
mode=${1:-}
target=${2:-}

usage() { sed -n '2,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 2; }
if [ -z "$mode" ] || [ -z "$target" ]; then usage; fi

# On a heavily loaded machine JACK may skip a cycle of a client (an xrun), and
# the MIDI of that cycle never reaches the monitor. A run that fails with xruns
# in the server's log is inconclusive (exit status 3 inside) and goes once more.
if [ -z "${CORVANE_LV2_ATTEMPT:-}" ]; then
    for attempt in 1 2; do
        status=0
        CORVANE_LV2_ATTEMPT=$attempt "${BASH_SOURCE[0]}" "$@" || status=$?
        [ $status -eq 3 ] || exit $status
        echo "== JACK skipped cycles (xruns) during that run: once more"
    done
    exit 1
fi

if [ -f "$target/manifest.ttl" ]; then
    bundle=$(cd "$target" && pwd)
else
    bundle=$(find "$target" -path '*/LV2/*.lv2' -type d -name '*.lv2' 2>/dev/null | sort | head -n 1)
    [ -n "$bundle" ] || { echo "FAIL: no LV2 bundle under $target"; exit 1; }
    bundle=$(cd "$bundle" && pwd)
fi

# shellcheck source-path=SCRIPTDIR source=../lib/host-tests.sh
source "$here/../lib/host-tests.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-lv2.XXXXXX")
cleanup() {
    local status=$?
    if [ $status -ne 0 ]; then
        for log in "$work"/*.log "$work"/*.txt; do
            [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 40 "$log"; }
        done
        if [ $status -eq 1 ] && cat "$work"/jackd-*.log 2>/dev/null | grep -q XRun; then
            status=3
        fi
    fi
    exec 5>&- # the end of jalv's stdin, which it waits for rather than for SIGTERM
    stop_started
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# lv2_validate passes its arguments on unquoted, and the bundle's name has a
# space: give the tools a link without one. LV2_PATH then holds this bundle only
# (an installed copy in ~/.lv2 must not stand in for the build's).
mkdir -p "$work/lv2" "$work/home"
ln -s "$bundle" "$work/lv2/corvane.lv2"
export LV2_PATH="$work/lv2"
export HOME="$work/home"

has_port() { jack_lsp | grep -qx "$1"; }

# Records both audio outputs of a JACK client for whole seconds.
capture() {
    jack_record "$2" "$3" "$1:audio_out_1" "$1:audio_out_2"
}

case "$mode" in
    validate)
        need lv2_validate sord_validate sordi lv2ls lv2info python3
        echo "== lv2_validate ${bundle##*/}"
        lv2_validate "$work"/lv2/corvane.lv2/*.ttl >"$work/validate.txt" 2>&1 || true
        python3 "$here/lv2check.py" findings "$work/validate.txt" "$uri"

        echo "== lv2ls / lv2info"
        lv2ls | grep -qx "$uri" || { lv2ls; echo "FAIL: lv2ls does not list $uri"; exit 1; }
        lv2info "$uri" >"$work/lv2info.txt"
        python3 "$here/lv2check.py" description "$work/lv2/corvane.lv2" "$work/lv2info.txt" "$uri"
        ;;

    midi-in)
        need jackd jack_lsp jack_connect jack_rec jack_midiseq jalv python3
        start_jack_dummy || exit 1
        # headless: no X server at all, not even one of another test's
        no_display
        # jalv takes commands on stdin and quits at its end: hand it one that stays open.
        mkfifo "$work/stdin"
        exec 5<>"$work/stdin"
        timeout -k 5 300 jalv -x -n corvane "$uri" <"$work/stdin" >"$work/jalv.log" 2>&1 &
        pids+=($!)
        wait_for 15 has_port corvane:audio_out_1 || { cat "$work/jalv.log"; echo "FAIL: jalv did not load the plug-in"; exit 1; }

        echo "== no notes: silence"
        capture corvane 1 "$work/quiet.wav"
        python3 "$audio" silent "$work/quiet.wav"

        echo "== E3 and B3 sent to its MIDI input, twice a second: sound"
        timeout -k 5 300 jack_midiseq keys 24000 0 52 9000 12000 59 9000 >"$work/keys.log" 2>&1 &
        pids+=($!)
        wait_for 5 has_port keys:out || { echo "FAIL: jack_midiseq did not start"; exit 1; }
        jack_connect keys:out corvane:in
        capture corvane 2 "$work/notes.wav"
        python3 "$audio" sound "$work/notes.wav"
        ;;

    playback)
        need jackd jack_lsp jack_connect jack_rec jack_midi_dump stdbuf \
            jalv.gtk3 Xvfb xdotool xwininfo python3
        start_jack_dummy || exit 1
        start_xvfb || exit 1

        timeout -k 5 300 jalv.gtk3 -x -n corvane "$uri" >"$work/jalv.log" 2>&1 &
        pids+=($!)
        wait_for 20 has_port corvane:out || { cat "$work/jalv.log"; echo "FAIL: jalv.gtk3 did not load the plug-in"; exit 1; }
        windows=$(stable_editor_windows 20 1) || { cat "$work/jalv.log"; echo "FAIL: no plug-in window"; exit 1; }
        window=${windows%%$'\n'*}

        timeout -k 5 300 stdbuf -oL jack_midi_dump -a monitor >"$work/midi.txt" 2>&1 &
        pids+=($!)
        wait_for 5 has_port monitor:input || { echo "FAIL: jack_midi_dump did not start"; exit 1; }
        jack_connect corvane:out monitor:input

        # The editor is the innermost window of jalv's.
        read -r ex ey < <(xwininfo -tree -id "$window" | awk '
            /^ *0x[0-9a-f]+ / { depth = match($0, /[^ ]/); if (depth >= best) { best = depth; pos = $NF } }
            END { split(pos, p, "+"); print p[2], p[3] }')
        echo "== editor at ($ex, $ey) on display $DISPLAY: pressing PLAY"
        for attempt in 1 2 3; do
            press_play "$ex" "$ey"
            if wait_for 3 grep -q 'note on' "$work/midi.txt"; then
                break
            fi
            echo "no note yet after click $attempt"
        done

        capture corvane 2 "$work/lesson.wav"
        python3 "$audio" sound "$work/lesson.wav"
        python3 "$here/lv2check.py" first-bar "$work/midi.txt"
        ;;

    *)
        usage
        ;;
esac
