# shellcheck shell=bash
# Sourced by the tests that work the plug-in's window with xdotool on a private
# X server (tests/lib/xvfb.sh).

# The windows titled with the product's name, standalone app's and host's alike.
editor_windows() { xdotool search --onlyvisible --name '^Corvane! Corvane!$' 2>/dev/null; }

# Waits up to $1 seconds for at least $2 windows that xdotool's search (the rest of the
# arguments) finds, and for the list to hold still, then prints their ids. JUCE 9 replaces
# a standalone app's first window by another some 80 ms after showing it: an id taken at
# once may name a window that is gone. Still means the same ids for half a second.
#   stable_windows <seconds> <count> <xdotool search argument>...
stable_windows() {
    local deadline=$((SECONDS + $1)) count=$2 ids last= same=0
    shift 2
    while [ $SECONDS -lt $deadline ]; do
        ids=$(xdotool search "$@" 2>/dev/null | sort | tr '\n' ' ')
        if [ "$(wc -w <<<"$ids")" -ge "$count" ] && [ "$ids" = "$last" ]; then
            same=$((same + 1))
            if [ $same -ge 5 ]; then
                tr ' ' '\n' <<<"$ids" | sed '/^$/d'
                return 0
            fi
        else
            same=0
        fi
        last=$ids
        sleep 0.1
    done
    return 1
}
# The editor windows once at least $2 of them hold still, within $1 seconds.
stable_editor_windows() { stable_windows "$1" "$2" --onlyvisible --name '^Corvane! Corvane!$'; }

# How many pixels two pictures of the same size differ in, as ImageMagick's compare
# counts them: ImageMagick 6 prints "N", 7 "N (fraction)". Status 2, and nothing on
# standard output, when its answer is no number (a missing file, another size), so
# that neither "same" nor "differ" can pass on what it could not read.
pixels_differing() {
    local answer count
    answer=$(compare -metric AE "$1" "$2" null: 2>&1) || true
    count=$(awk 'NR == 1 && $1 ~ /^[0-9]+(\.[0-9]+)?([eE][+]?[0-9]+)?$/ { printf "%d\n", $1 }' <<<"$answer")
    if [ -z "$count" ]; then
        echo "compare $1 $2: no pixel count in \"$answer\"" >&2
        return 2
    fi
    echo "$count"
}
pictures_same() { local n; n=$(pixels_differing "$1" "$2") && [ "$n" -eq 0 ]; }
pictures_differ() { local n; n=$(pixels_differing "$1" "$2") && [ "$n" -gt 0 ]; }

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
