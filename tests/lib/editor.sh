# shellcheck shell=bash
# Sourced by the tests that work the plug-in's window with xdotool on a private
# X server (tests/lib/xvfb.sh).

# The windows titled with the product's name, standalone app's and host's alike.
editor_windows() { xdotool search --onlyvisible --name '^Corvane! Corvane!$' 2>/dev/null; }
count_editor_windows() { [ "$(editor_windows | wc -l)" -ge "$1" ]; }

# The editor opens at 1120 x 880; PLAY/PAUSE lies at (28, 216, 100, 38) in it.
# shellcheck disable=SC2034 # for the callers
editor_width=1120 editor_height=880
# Clicks PLAY/PAUSE of an editor whose top left corner is on screen at ($1, $2).
press_play() {
    xdotool mousemove $(($1 + 78)) $(($2 + 235)) click 1
}
