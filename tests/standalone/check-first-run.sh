#!/usr/bin/env bash
# The standalone app where a first run may find nothing, with a private home.
#
#   check-first-run.sh <build dir> no-display
#     - with no X display to open it says it needs a graphical session and exits 1:
#       no crash, no audio system reached, no settings written; DISPLAY unset too
#       unless this machine has a display :0 (JUCE would use that one);
#   check-first-run.sh <build dir> no-device
#     - on an X server, with no JACK server and no sound card, the window's title
#       says "no audio device" and the audio settings open, titled so;
#     - PLAY pressed then brings the settings back and does not stay PAUSE;
#     - the terminal hears the app alone: its line about the missing output once,
#       nothing else (JACK's client library looking for a server said several).
#   check-first-run.sh <build dir> damaged-settings
#     - a settings file that would crash the framework's readers (a saved state of
#       size -1, an entity that refers to itself) is moved aside as ".damaged": the
#       app comes up with its defaults and says so once, on standard error and in a
#       message box; started again, it says nothing;
#     - a saved state that the processor refuses (a binary attribute) starts it
#       with the defaults, silently, the file left where it is.
#
# Exit status 0 pass, 1 fail, 77 skipped (a tool is missing: scripts/install-deps;
# or, for no-device, this machine has a sound card).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() { sed -n '2,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 2; }
[ -d "${1:-}" ] || usage
build=$(cd "$1" && pwd)
mode=${2:-}

title="Corvane! Corvane!"
app=$(find "$build/Corvane_artefacts" -path "*/Standalone/$title" -type f 2>/dev/null | head -n 1)
[ -n "$app" ] || { echo "FAIL: no standalone app in $build (target Corvane_Standalone)"; exit 1; }

# shellcheck source-path=SCRIPTDIR source=../lib/host-tests.sh
source "$here/../lib/host-tests.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-first-run.XXXXXX")
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
mkdir -p "$work/home"
export HOME="$work/home"
# No JACK server of this name exists, and none may be started for it.
export JACK_DEFAULT_SERVER="corvane-none-$$" JACK_NO_START_SERVER=1

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
    exit 1
}

# Runs the app with the display given ("" = unset) and checks how it ends.
without_display() {
    local display=$1 rc=0 what
    what=${display:+DISPLAY=$display}
    what=${what:-DISPLAY unset}
    if [ -n "$display" ]; then
        DISPLAY=$display timeout -k 5 30 "$app" >"$work/app.log" 2>&1 || rc=$?
    else
        env -u DISPLAY -u WAYLAND_DISPLAY timeout -k 5 30 "$app" >"$work/app.log" 2>&1 || rc=$?
    fi
    [ $rc -ne 124 ] && [ $rc -ne 137 ] || fail "$what: still running after 30 s"
    [ $rc -eq 1 ] || fail "$what: exit status $rc, expected 1"
    grep -q "^$title needs a graphical desktop session" "$work/app.log" || fail "$what: no message saying a desktop session is needed"
    ! grep -qi 'jack' "$work/app.log" || fail "$what: it reached for JACK before finding it has no display"
    [ -z "$(find "$HOME" -name '*.settings')" ] || fail "$what: it wrote $(find "$HOME" -name '*.settings')"
    echo "$what: exit 1, \"$(head -n 1 "$work/app.log")\""
}

case $mode in
    no-display)
        no_display
        without_display "$DISPLAY"
        if [ -e /tmp/.X11-unix/X0 ]; then
            echo "(this machine has a display :0, which JUCE opens when DISPLAY is unset: not tried)"
        else
            without_display ""
        fi
        echo "PASS: without a display the app says so and exits 1"
        ;;

    no-device)
        need Xvfb xdotool import compare
        if compgen -G '/dev/snd/pcmC*' >/dev/null; then
            echo "SKIP: this machine has a sound card, which the app would open"
            exit 77
        fi
        # ALSA devices defined by configuration (PulseAudio's, PipeWire's) out of reach too.
        : >"$work/asound.conf"
        export ALSA_CONFIG_PATH="$work/asound.conf"
        start_xvfb || fail "no X server"

        timeout -k 5 300 "$app" >"$work/app.log" 2>&1 &
        pids+=($!)
        find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
        # The first window JUCE 9 shows is replaced at once: the id of the one that stays.
        windows=$(stable_windows 20 1 --onlyvisible --name "^$title - no audio device\$") ||
            fail "no window titled \"$title - no audio device\" (that stayed)"
        window=${windows%%$'\n'*}
        settings="Audio/MIDI Settings - no audio device"
        stable_windows 10 1 --onlyvisible --name "^$settings\$" >/dev/null || fail "the audio settings did not open"
        echo "window \"$title - no audio device\" and \"$settings\" open"

        # Closed, the settings stay closed until PLAY is pressed.
        xdotool windowactivate --sync "$(find_window "$settings")" 2>/dev/null || xdotool windowfocus --sync "$(find_window "$settings")"
        xdotool key Escape
        wait_for 5 bash -c "! xdotool search --onlyvisible --name '^$settings\$'" || fail "the settings did not close"
        sleep 2
        [ -z "$(find_window "$settings")" ] || fail "the settings opened again by themselves"

        read -r x0 y0 < <(editor_origin "$window")
        button="100x38+$((x0 + 28))+$((y0 + 216))"
        xdotool mousemove 0 0
        sleep 0.3
        import -window root -crop "$button" +repage "$work/play-before.png"
        press_play "$x0" "$y0"
        wait_for 5 find_window "$settings" || fail "PLAY with no audio device did not bring the settings back"
        xdotool mousemove 0 0
        sleep 0.5
        import -window root -crop "$button" +repage "$work/play-after.png"
        differ=$(pixels_differing "$work/play-before.png" "$work/play-after.png") || fail "the pictures of the PLAY button could not be compared"
        [ "$differ" -eq 0 ] || fail "the PLAY button changed ($differ pixels) though nothing can play"
        echo "PLAY pressed: the settings are back and the button reads PLAY again"

        told=$(grep -c "^$title: no audio output could be opened" "$work/app.log" || true)
        [ "$told" = 1 ] || fail "the app said $told times on the terminal that no audio output could be opened, not once"
        # JACK's lines do not all name it ("Cannot connect to server socket"): none but the app's.
        others=$(grep -v "^$title: " "$work/app.log" || true)
        [ -z "$others" ] || fail "more than the app's own word on the terminal: $(head -n 3 <<<"$others" | tr '\n' '|')"
        echo "terminal: \"$(head -n 1 "$work/app.log")\""
        echo "PASS: with no audio device the app says so"
        ;;

    damaged-settings)
        need Xvfb xdotool python3
        : >"$work/asound.conf"
        export ALSA_CONFIG_PATH="$work/asound.conf"
        start_xvfb || fail "no X server"
        mkdir -p "$HOME/.config"
        settings="$HOME/.config/$title.settings"
        find_window() { xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n 1; }
        notice="$title - settings reset"

        # Starts the app on the settings there are, leaves it running for $1 s after its
        # window appears, and ends it. Sets `said` to the number of notices on stderr.
        run_app() {
            local seconds=$1 pid
            "$app" >"$work/app.log" 2>&1 &
            pid=$!
            pids+=("$pid")
            wait_for 20 find_window "$title" || fail "no window after starting with $(basename "$settings")"
            sleep "$seconds"
            kill -0 "$pid" 2>/dev/null || fail "the app ended by itself: $(tail -n 3 "$work/app.log")"
            stop_pid "$pid"
            said=$(grep -c "settings file .* could not be used" "$work/app.log" || true)
        }

        # The framework's encoding of a block: its size, a '.', then six bits a character.
        juce_base64() {
            python3 -c 'import sys
data = sys.stdin.buffer.read()
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
print(f"{len(data)}." + "".join(table[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)), end="")'
        }
        settings_with_state() {
            printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' "$1" >"$settings"
        }

        for damage in size entity; do
            case $damage in
                size) settings_with_state "-1." ;;
                entity) printf '<!DOCTYPE a [<!ENTITY e "&&e;">]><PROPERTIES>&e;</PROPERTIES>\n' >"$settings" ;;
            esac
            cp "$settings" "$work/crafted"
            rm -f "$settings".damaged*
            "$app" >"$work/app.log" 2>&1 &
            pid=$!
            pids+=("$pid")
            wait_for 20 find_window "$notice" || fail "$damage: no message box \"$notice\""
            [ -n "$(find_window "$title")" ] || fail "$damage: no main window"
            sleep 1
            kill -0 "$pid" 2>/dev/null || fail "$damage: the app ended: $(tail -n 3 "$work/app.log")"
            stop_pid "$pid"
            [ "$(grep -c "settings file .* could not be used" "$work/app.log")" = 1 ] || fail "$damage: not said once on stderr"
            cmp -s "$work/crafted" "$settings.damaged" || fail "$damage: the damaged file was not kept as $settings.damaged"
            echo "$damage: $(grep -o "could not be used: [^.]*" "$work/app.log"), kept as .damaged"

            # Started again: the file moved aside, nothing to say.
            run_app 2
            [ "$said" = 0 ] || fail "$damage: said again at the next start"
            [ -z "$(find_window "$notice")" ] || fail "$damage: the message box came again"
        done

        # A state the framework decodes and the processor's own guard refuses.
        state_xml='<?xml version="1.0" encoding="UTF-8"?>
<CORVANE_CORVANE><PARAM id="bpm" value="100" base64:x="-1."/></CORVANE_CORVANE>'
        blob=$(python3 -c 'import sys, struct
text = sys.argv[1].encode() + b"\0"
sys.stdout.buffer.write(b"VC2!" + struct.pack("<I", len(text)) + text)' "$state_xml" | juce_base64)
        settings_with_state "$blob"
        cp "$settings" "$work/crafted"
        rm -f "$settings".damaged*
        run_app 2
        [ "$said" = 0 ] || fail "a state the processor refuses was reported as a damaged file"
        cmp -s "$work/crafted" "$settings" || [ -f "$settings" ] || fail "the settings file went away"
        [ -z "$(ls "$settings".damaged* 2>/dev/null)" ] || fail "a state the processor refuses was moved aside"
        echo "binary attribute in the saved state: started with the defaults, nothing said"
        echo "PASS: a damaged settings file is moved aside and the app starts"
        ;;

    *) usage ;;
esac
