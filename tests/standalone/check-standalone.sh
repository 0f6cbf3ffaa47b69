#!/usr/bin/env bash
# The standalone app on a private X server and a JACK server with the dummy
# driver, with a private home:
#   - its window is titled "Corvane! Corvane!" (class too) and shows the editor;
#   - it joins JACK by itself with two audio outputs and no audio input;
#   - PLAY pressed in the window makes it sound: the audio callback runs;
#   - closing the window writes ~/.config/Corvane! Corvane!.settings with the
#     wrapper's keys, and no other settings file;
#   - started again from those settings, two instances at once, it comes up
#     stopped (silent) although it was playing when it was closed.
#
# Usage: check-standalone.sh <build dir> [--screenshot <file.png>]
#   --screenshot saves the playing window (scripts/screenshot makes docs/standalone.png).
# Exit status 0 pass, 1 fail, 77 skipped (a tool is missing: scripts/install-deps).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: check-standalone.sh <build dir> [--screenshot <file.png>]}" && pwd)
shot=
if [ "${2:-}" = "--screenshot" ]; then
    shot=$(cd "$(dirname "${3:?--screenshot needs a file}")" && pwd)/$(basename "$3")
fi

title="Corvane! Corvane!"
app=$(find "$build/Corvane_artefacts" -path "*/Standalone/$title" -type f 2>/dev/null | head -n 1)
[ -n "$app" ] || { echo "FAIL: no standalone app in $build"; exit 1; }

missing=()
for tool in jackd jack_lsp jack_capture Xvfb xdotool xprop import python3; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: not installed: ${missing[*]} (scripts/install-deps installs them)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-standalone.XXXXXX")
pids=()
cleanup() {
    # newest first, each gone before the next, so clients leave before their server
    local pid deadline
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[$i]}
        kill "$pid" 2>/dev/null || true
        deadline=$((SECONDS + 3))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.05
        done
        # each runs under `timeout`, which leads a process group of its own
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL -- "-$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    echo "FAIL: $*"
    for log in "$work"/app*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
    exit 1
}

wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

mkdir -p "$work/home"
export HOME="$work/home"
# shellcheck source=../lib/jack-dummy.sh
source "$here/../lib/jack-dummy.sh"
start_jack_dummy || fail "no JACK server"

# shellcheck source=../lib/xvfb.sh
source "$here/../lib/xvfb.sh"
start_xvfb || fail "no X server"

windows() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null; }
count_windows() { [ "$(windows | wc -l)" -ge "$1" ]; }
app_pids=()

start_app() {
    timeout -k 5 300 "$app" >"$work/app$1.log" 2>&1 &
    pids+=($!)
    app_pids+=($!)
}

# Geometry of a window: X Y WIDTH HEIGHT.
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

# JUCE draws its own frame: a border all round and a title bar above the editor,
# which opens at 1120 x 880. Clicks a point given in the editor's coordinates.
click_editor() {
    local x y w h border bar
    read -r x y w h < <(geometry "$1")
    border=$(((w - 1120) / 2))
    bar=$((h - 880 - 2 * border))
    xdotool mousemove $((x + border + $2)) $((y + border + bar + $3)) click 1
}

# The close button is the rightmost of the title bar, as wide as the bar is high.
click_close() {
    local x y w h border bar
    read -r x y w h < <(geometry "$1")
    border=$(((w - 1120) / 2))
    bar=$((h - 880 - 2 * border))
    xdotool mousemove $((x + w - border - bar / 2)) $((y + border + bar / 2)) click 1
}

ports() { jack_lsp "$1" 2>/dev/null | grep -c . || true; }

capture() {
    jack_capture --daemon -d "$1" -b 16 -c 2 -f wav -p "$2:out_1" -p "$2:out_2" "$3"
}

echo "== first start"
start_app 1
wait_for 20 count_windows 1 || fail "no window titled \"$title\""
window=$(windows | head -n 1)
class=$(xprop -id "$window" WM_CLASS)
echo "window $window: $class"
[ "$class" = "WM_CLASS(STRING) = \"$title\", \"$title\"" ] || fail "window class: $class"

client="$title"
wait_for 10 jack_lsp "$client:out_2" || fail "the app did not join the JACK server"
jack_lsp -p "$client" >"$work/ports.txt"
outputs=$(grep -c 'properties: output' "$work/ports.txt" || true)
inputs=$(grep -c 'properties: input' "$work/ports.txt" || true)
echo "JACK client \"$client\": $outputs outputs, $inputs inputs"
[ "$outputs" = 2 ] && [ "$inputs" = 0 ] || { cat "$work/ports.txt"; fail "expected 2 audio outputs and no input"; }

echo "== PLAY"
click_editor "$window" 78 235
sleep 0.5
capture 2 "$client" "$work/playing.wav"
python3 "$here/../lv2/lv2check.py" sound "$work/playing.wav" || fail "no sound after PLAY"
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
wait_for 20 count_windows 1 || fail "no window on the second start"
start_app 3
wait_for 20 count_windows 2 || fail "a second instance did not open its window"
wait_for 10 bash -c "[ \$(jack_lsp | grep -c ':out_[12]\$') -ge 4 ]" || { jack_lsp; fail "both instances should be JACK clients"; }
n=0
while read -r instance; do
    n=$((n + 1))
    capture 1 "$instance" "$work/restarted$n.wav"
    python3 "$here/../lv2/lv2check.py" silent "$work/restarted$n.wav" || fail "\"$instance\" plays without PLAY"
done < <(jack_lsp | grep ':out_1$' | sed 's/:out_1$//')

echo "PASS: the standalone app"
