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

# Geometry of a window: X Y WIDTH HEIGHT.
geometry() {
    xdotool getwindowgeometry --shell "$1" | awk -F= '{ v[$1] = $2 } END { print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }'
}

# JUCE draws its own frame: a border all round and a title bar above the editor.
# Sets the caller's x y w h (the window's geometry), border and bar (its height).
# shellcheck disable=SC2034 # x y w h border bar: for the caller
read_frame() {
    read -r x y w h < <(geometry "$1")
    border=$(((w - editor_width) / 2))
    bar=$((h - editor_height - 2 * border))
}

# The editor's top left corner on screen: X Y.
editor_origin() {
    local x y w h border bar
    read_frame "$1"
    echo $((x + border)) $((y + border + bar))
}
