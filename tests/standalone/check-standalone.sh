#!/usr/bin/env bash
# The standalone app on a private X server and a JACK server with the dummy
# driver, with a private home, worked like a user works it.
#
#   check-standalone.sh <build dir> [--screenshot <file.png>]
#     - its window is titled "Corvane! Corvane!" (class too) and shows the editor;
#     - it joins JACK by itself with two audio outputs and no audio input;
#     - PLAY pressed in the window makes it sound: the audio callback runs;
#     - closing the window writes ~/.config/Corvane! Corvane!.settings with the
#       wrapper's keys, and no other settings file;
#     - started again from those settings, two instances at once, it comes up
#       stopped (silent) although it was playing when it was closed.
#     --screenshot saves the playing window (scripts/screenshot makes docs/standalone.png).
#
#   check-standalone.sh <build dir> --editor [<output dir>]
#     - PLAY clicked with the mouse starts playback, PAUSE holds the step;
#     - Home and the arrow keys step, Space plays;
#     - keys typed into the tempo box stay there and set the tempo;
#     - a press on the fretboard sounds its note on the audio thread.
#     The screenshots, the captured audio and the logs stay in the output folder
#     (default <build dir>/standalone-check).
#
# Exit status 0 pass, 1 fail, 77 skipped (a tool is missing: scripts/install-deps).
# Each run has its own JACK server and X display (tests/lib/), so runs may go in
# parallel; every program it starts ends within 5 minutes even if this script
# is killed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() { sed -n '2,26s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 2; }
[ -d "${1:-}" ] || usage
build=$(cd "$1" && pwd)
mode=shell
shot=
out=
case "${2:-}" in
    "") ;;
    --screenshot)
        shot=$(cd "$(dirname "${3:?--screenshot needs a file}")" && pwd)/$(basename "$3")
        ;;
    --editor)
        mode=editor
        out=${3:-$build/standalone-check}
        ;;
    *) usage ;;
esac

title="Corvane! Corvane!"
app=$(find "$build/Corvane_artefacts" -path "*/Standalone/$title" -type f 2>/dev/null | head -n 1)
[ -n "$app" ] || { echo "FAIL: no standalone app in $build (target Corvane_Standalone)"; exit 1; }

# shellcheck source-path=SCRIPTDIR source=../lib/host-tests.sh
source "$here/../lib/host-tests.sh"

if [ $mode = shell ]; then
    need jackd jack_lsp jack_rec Xvfb xdotool xprop import python3
else
    need jackd jack_lsp jack_rec Xvfb xdotool import convert compare aubiopitch python3
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    rm -f "$out"/*.png "$out"/*.wav "$out"/*.log
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-standalone.XXXXXX")
cleanup() {
    stop_started
    [ -z "$out" ] || cp "$work"/*.log "$out"/ 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

show_app_logs() {
    local log
    for log in "$work"/app*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
}

fail() {
    echo "FAIL: $*"
    show_app_logs
    exit 1
}

mkdir -p "$work/home"
export HOME="$work/home"
start_jack_dummy || fail "no JACK server"
start_xvfb || fail "no X server"

app_pids=()
start_app() {
    timeout -k 5 300 "$app" >"$work/app$1.log" 2>&1 &
    pids+=($!)
    app_pids+=($!)
}

# The close button is the rightmost of the title bar, as wide as the bar is high.
click_close() {
    local x y w h border bar
    read_frame "$1"
    xdotool mousemove $((x + w - border - bar / 2)) $((y + border + bar / 2)) click 1
}

# Both outputs of an instance for whole seconds.
capture() {
    jack_record "$1" "$3" "$2:out_1" "$2:out_2"
}

client="$title"

echo "== first start"
start_app 1
windows=$(stable_editor_windows 20 1) || fail "no window titled \"$title\" (that stayed)"
window=${windows%%$'\n'*}
wait_for 10 jack_lsp "$client:out_2" || fail "the app did not join the JACK server"
read -r x0 y0 < <(editor_origin "$window")

# ---------------------------------------------------------------------------
shell_checks() {
    local class outputs inputs settings others key n instance

    class=$(xprop -id "$window" WM_CLASS)
    echo "window $window: $class"
    [ "$class" = "WM_CLASS(STRING) = \"$title\", \"$title\"" ] || fail "window class: $class"

    jack_lsp -p "$client" >"$work/ports.txt"
    outputs=$(grep -c 'properties: output' "$work/ports.txt" || true)
    inputs=$(grep -c 'properties: input' "$work/ports.txt" || true)
    echo "JACK client \"$client\": $outputs outputs, $inputs inputs"
    if [ "$outputs" != 2 ] || [ "$inputs" != 0 ]; then
        cat "$work/ports.txt"
        fail "expected 2 audio outputs and no input"
    fi

    echo "== PLAY"
    press_play "$x0" "$y0"
    sleep 0.5
    capture 2 "$client" "$work/playing.wav"
    python3 "$audio" sound "$work/playing.wav" || fail "no sound after PLAY"
    if [ -n "$shot" ]; then
        import -window "$window" "$shot"
        echo "screenshot: $shot"
    fi

    echo "== closing the window"
    click_close "$window"
    wait_for 10 bash -c "! kill -0 ${app_pids[0]} 2>/dev/null" || fail "the app did not quit from its close button"
    settings="$HOME/.config/$title.settings"
    [ -f "$settings" ] || { find "$HOME" -type f; fail "no $settings"; }
    others=$(find "$HOME" -type f -name '*.settings' ! -path "$settings" | wc -l)
    [ "$others" = 0 ] || fail "other settings files: $(find "$HOME" -name '*.settings')"
    for key in audioSetup shouldMuteInput filterState windowX windowY; do
        grep -q "<VALUE name=\"$key\"" "$settings" || fail "the settings file has no \"$key\""
    done
    if [ -e /dev/snd/seq ]; then
        ! grep -q 'MIDIINPUT' "$settings" || fail "MIDI inputs were opened without being asked"
    else
        echo "(no ALSA sequencer here: no MIDI devices to leave closed)"
    fi
    echo "settings: $settings with audioSetup, shouldMuteInput, filterState, windowX, windowY"

    echo "== two instances from the saved settings"
    start_app 2
    stable_editor_windows 20 1 >/dev/null || fail "no window on the second start"
    start_app 3
    stable_editor_windows 20 2 >/dev/null || fail "a second instance did not open its window"
    wait_for 10 bash -c "[ \$(jack_lsp | grep -c ':out_[12]\$') -ge 4 ]" || { jack_lsp; fail "both instances should be JACK clients"; }
    n=0
    while read -r instance; do
        n=$((n + 1))
        capture 1 "$instance" "$work/restarted$n.wav"
        python3 "$audio" silent "$work/restarted$n.wav" || fail "\"$instance\" plays without PLAY"
    done < <(jack_lsp | grep ':out_1$' | sed 's/:out_1$//')

    echo "PASS: the standalone app"
}

# ---------------------------------------------------------------------------
# Pictures of the screen, and parts of them in the editor's coordinates, compared
# pixel for pixel.
picture() { import -window root "$out/$1.png"; }
crop() { convert "$out/$1.png" -crop "$3x$4+$((x0 + $5))+$((y0 + $6))" +repage "$out/$2.png"; }
# Both fail when compare's answer cannot be read.
same() { pictures_same "$out/$1.png" "$out/$2.png"; }
differ() { pictures_differ "$out/$1.png" "$out/$2.png"; }
# Moves the pointer to a point of the editor, then does the rest of xdotool's commands.
move_to() { xdotool mousemove $((x0 + $1)) $((y0 + $2)) "${@:3}"; }
header() { picture frame; crop frame "$1" 420 20 42 598; } # "TAB / STEP n OF m / ..."
play_button() { picture frame; crop frame "$1" 100 38 28 216; }
tempo_box() { picture frame; crop frame "$1" 70 26 335 275; }
# The editor's frame ring, 2 pixels wide and 12 inside its edges, once it is painted.
painted() {
    import -window root -crop "1x1+$((x0 + 12))+$((y0 + 400))" -depth 8 txt:- 2>/dev/null | grep -qi '#542419'
}

# Takes a picture until it compares to another as asked, for up to 5 seconds
# (the editor repaints on a timer, later on a busy machine).
#   settle <picture fn> <name> same|differ <other name>
settle() {
    local deadline=$((SECONDS + 5))
    "$1" "$2"
    until "$3" "$2" "$4"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
        "$1" "$2"
    done
}

failures=0
check() { # description, command...
    local what=$1
    shift
    if "$@"; then echo "PASS  $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi
}

editor_checks() {
    local before during pitch

    wait_for 10 painted || fail "the editor was not painted at ($x0, $y0)"
    echo "editor at $x0,$y0"
    picture start
    convert "$out/start.png" -crop "${editor_width}x$editor_height+$x0+$y0" +repage "$out/editor.png"

    # The mouse goes back over the window on no control after every click, so
    # that a button is pictured as it reads, not lit up under the pointer.
    move_to 700 100
    header step1
    crop start play-before 100 38 28 216

    press_play "$x0" "$y0"
    move_to 700 100
    check "PLAY clicked with the mouse: the button changes" settle play_button play-after differ play-before
    header playing-a
    picture playing
    sleep 1
    header playing-b
    check "playback runs: the shown step changes within a second" differ playing-a playing-b

    press_play "$x0" "$y0" # PAUSE
    move_to 700 100
    settle play_button paused-button same play-before || true # it reads PLAY again
    header paused-a
    sleep 1
    header paused-b
    check "PAUSE clicked: the step stays" same paused-a paused-b

    xdotool key Home
    check "Home returns to the first step" settle header home same step1
    xdotool key Right
    check "Right arrow shows the next step" settle header right differ step1
    xdotool key Left
    check "Left arrow shows the previous step again" settle header left same step1

    xdotool key space
    check "Space plays in the standalone app" settle header space differ step1
    xdotool key space Home
    settle header stopped same step1 || true

    # The tempo text box keeps its keys: the arrows move its caret, Return sets the tempo.
    crop start tempo-before 70 26 335 275
    move_to 370 288 click 1
    sleep 0.3
    xdotool key Right ctrl+a
    xdotool type --delay 40 "123"
    xdotool key Return
    check "keys typed into the tempo box set the tempo" settle tempo_box tempo-box differ tempo-before
    header typed
    check "and stay there: the shown step does not move" same typed step1
    move_to 700 100

    # A press on the high e string in fret space 12 (note 76, 659.3 Hz), paused.
    jack_record 3 "$out/audition.wav" "$client:out_1" >"$work/capture.log" 2>&1 &
    local recorder=$!
    sleep 1
    move_to $((78 + 964 * 23 / 36)) 386 mousedown 1
    sleep 0.8
    xdotool mouseup 1
    wait "$recorder" || true

    read -r before during < <(python3 "$audio" levels "$out/audition.wav" 0.0 0.8 1.1 1.6 || echo 1 0)
    pitch=$(python3 "$audio" pitch "$out/audition.wav" 1.05 1.7 || echo 0)
    echo "audition: level before $before, while pressed $during, pitch $pitch Hz"
    check "silent before the press" awk -v l="$before" 'BEGIN { exit ! (l < 0.0005) }'
    check "the press sounds" awk -v l="$during" 'BEGIN { exit ! (l > 0.002) }'
    check "at the pressed note (659.3 Hz within 2 %)" awk -v p="$pitch" 'BEGIN { exit ! (p > 646 && p < 672) }'

    echo "screenshots, audio and logs in $out"
    [ "$failures" = 0 ] || fail "$failures of the editor's checks"
    echo "PASS: the standalone app's editor"
}

${mode}_checks
