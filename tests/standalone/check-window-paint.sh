#!/usr/bin/env bash
# The standalone app's window, uncovered, unmapped and mapped again at random moments,
# shows what a full paint of the same state shows, pixel for pixel.
#
#   check-window-paint.sh <build dir> [<output dir>]
#
# Two copies of the app, each on an X server of its own and both on one JACK server:
# the one checked, as built, and a twin with CORVANE_FULL_REPAINT=1, which repaints its
# whole window on every tick: the reference. Both are worked alike (pointer, lesson
# list, PLAY); only the checked one is covered, unmapped and mapped. After each of these
# and a settle of 250 ms, the editor's area of both is grabbed and compared: all of it
# while stopped; while playing, all but the fretboard and the tab, which follow the step
# (the two copies play at phases of their own).
#   - 100 rounds at random moments, 50 stopped and 50 playing: the window unmapped and
#     mapped again after 0 to 80 ms, every other round first covered by another window
#     (xlogo, at a random place and size) for 0 to 150 ms;
#   - the lesson list opened and closed, by a choice and by Escape, in both states;
#   - in both states, the window unmapped and mapped while the X server is held
#     (tests/lib/hold_server.py) and the pointer is over it: the app, asking the server
#     where the pointer is, reads the exposes while it waits for the answer, where a
#     message loop that looks only at the connection's socket never sees them.
# A grab that differs is taken again for up to a second more before it fails (a loaded
# machine), and both pictures and their difference stay in the output folder (default
# <build dir>/window-check). CORVANE_CHECK_SEED=N replays a run (each prints its seed).
#
# Exit status 0 pass, 1 fail, 77 skipped (a tool is missing: scripts/install-deps). It takes
# about a minute and a half; every program it starts ends within 5 minutes even if it is killed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() { sed -n '2,27s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 2; }
[ -d "${1:-}" ] || usage
build=$(cd "$1" && pwd)
out=${2:-$build/window-check}

title="Corvane! Corvane!"
app=$(find "$build/Corvane_artefacts" -path "*/Standalone/$title" -type f 2>/dev/null | head -n 1)
[ -n "$app" ] || { echo "FAIL: no standalone app in $build (target Corvane_Standalone)"; exit 1; }

# shellcheck source-path=SCRIPTDIR source=../lib/host-tests.sh
source "$here/../lib/host-tests.sh"
need jackd jack_lsp Xvfb xdotool xlogo convert compare python3
hold_server=$here/../lib/hold_server.py
same_pixels=$here/../lib/same_pixels.py

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.png "$out"/*.log

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-window-paint.XXXXXX")
cleanup() {
    stop_started
    cp "$work"/*.log "$out"/ 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    echo "FAIL: $*"
    local log
    for log in "$work"/app-*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
    exit 1
}

seed=${CORVANE_CHECK_SEED:-$((($(date +%s) ^ $$) % 32768))}
RANDOM=$seed
echo "seed $seed (CORVANE_CHECK_SEED=$seed replays these moments)"

start_jack_dummy || fail "no JACK server"

modes=(checked twin)
declare -A display window origin
for mode in "${modes[@]}"; do
    start_xvfb || fail "no X server"
    display[$mode]=$DISPLAY
    mkdir -p "$work/home-$mode"
    if [ "$mode" = twin ]; then
        HOME="$work/home-$mode" CORVANE_FULL_REPAINT=1 timeout -k 5 300 "$app" >"$work/app-$mode.log" 2>&1 &
    else
        HOME="$work/home-$mode" timeout -k 5 300 "$app" >"$work/app-$mode.log" 2>&1 &
    fi
    pids+=($!)
done

# Runs a command on the X server of a mode, or of both.
on() {
    local mode=$1
    shift
    DISPLAY=${display[$mode]} "$@"
}
both() {
    on checked "$@"
    on twin "$@"
}

for mode in "${modes[@]}"; do
    windows=$(on "$mode" stable_editor_windows 20 1) || fail "no window on ${display[$mode]}"
    window[$mode]=${windows%%$'\n'*}
    origin[$mode]=$(on "$mode" editor_origin "${window[$mode]}")
done
[ "$(jack_lsp | grep -c ':out_1$')" = 2 ] || fail "both copies of the app should be JACK clients"
checked=${window[checked]}

# A point of the editor, on both; the pointer off the window, where it lights up nothing.
point_both() {
    local mode ex ey
    for mode in "${modes[@]}"; do
        read -r ex ey <<<"${origin[$mode]}"
        on "$mode" xdotool mousemove $((ex + $1)) $((ey + $2))
    done
}
click_both() {
    point_both "$1" "$2"
    both xdotool click 1
}
pointer_away() { both xdotool mousemove 1590 1190; }

# The covering window, unmapped until a round maps it over the checked one.
DISPLAY=${display[checked]} timeout -k 5 300 xlogo -geometry 200x200+0+0 >"$work/xlogo.log" 2>&1 &
pids+=($!)
wait_for 10 on checked xdotool search --class xlogo || fail "no xlogo window"
cover=$(on checked xdotool search --class xlogo | head -n 1)
on checked xdotool windowunmap --sync "$cover"

state=stopped
# While playing, the fretboard and the tab show each copy's own step (x0,y0,x1,y1 in the
# editor, corners included).
dynamic="28,352,1091,551 28,590,1091,727"

# The editor's area of both copies compared by one process that grabs them from their X
# servers (tests/lib/same_pixels.py), a few milliseconds a comparison where ImageMagick's
# import and compare took a few hundred; it answers how many pixels differ.
read -r checked_x checked_y <<<"${origin[checked]}"
read -r twin_x twin_y <<<"${origin[twin]}"
coproc same_pixels {
    python3 "$same_pixels" "${display[checked]}" "$checked_x" "$checked_y" "${display[twin]}" "$twin_x" "$twin_y" \
        "$editor_width" "$editor_height" 2>"$work/same-pixels.log"
}
pids+=("$same_pixels_PID")
# The pixels of the editor that differ now; with a name, both grabs are kept as
# <name>-checked.png and <name>-twin.png when they differ.
differing_now() {
    local ask=- n
    [ $state = playing ] && ask=$dynamic
    echo "$ask${1:+ save=$work/$1}" >&"${same_pixels[1]}"
    read -r -t 30 n <&"${same_pixels[0]}" || return 1
    if [ -n "${1:-}" ] && [ "$n" -gt 0 ]; then
        convert "$work/$1-1.ppm" "$work/$1-checked.png" && convert "$work/$1-2.ppm" "$work/$1-twin.png"
    fi
    echo "$n"
}

compared=0
# After a settle, the checked window must look like the twin's, allowing a loaded machine
# a second more.
same_as_full_paint() {
    local what=$1 attempt n
    sleep 0.25
    for attempt in 1 2 3 4 5; do
        n=$(differing_now "$([ $attempt -eq 5 ] && echo now)") ||
            fail "$what: the pictures could not be compared ($(tail -n 3 "$work/same-pixels.log"))"
        [ "$n" -eq 0 ] && { compared=$((compared + 1)); return 0; }
        [ $attempt -lt 5 ] && sleep 0.25
    done
    cp "$work/now-checked.png" "$out/differs-checked.png"
    cp "$work/now-twin.png" "$out/differs-full-paint.png"
    compare "$work/now-checked.png" "$work/now-twin.png" "$out/differs-where.png" 2>/dev/null || true
    fail "$what ($state): $n pixels of the editor differ from a full paint after 1.25 s (pictures in $out)"
}

# 0 to $1 ms, in seconds for sleep.
moment() { printf '0.%03d' $((RANDOM % ($1 + 1))); }

unmap_and_map() {
    sleep "$(moment 100)"
    on checked xdotool windowunmap --sync "$checked"
    sleep "$(moment 80)"
    on checked xdotool windowmap --sync "$checked"
    same_as_full_paint "round $1, unmapped and mapped"
}

# A random part of the editor, at least 210 pixels high, so that it always reaches a part
# that holds still while playing.
cover_and_uncover() {
    local ex ey w h x y
    read -r ex ey <<<"${origin[checked]}"
    w=$((150 + RANDOM % 700)) h=$((210 + RANDOM % 400))
    x=$((ex + RANDOM % (editor_width - w))) y=$((ey + RANDOM % (editor_height - h)))
    sleep "$(moment 100)"
    on checked xdotool windowsize "$cover" "$w" "$h" windowmove "$cover" "$x" "$y" windowmap --sync "$cover" windowraise "$cover"
    sleep "$(moment 150)"
    on checked xdotool windowunmap --sync "$cover"
    same_as_full_paint "round $1, covered at ${w}x$h+$((x - ex))+$((y - ey)) and uncovered"
}

# The lesson list (a window named "menu"), closed with Escape or by choosing the lesson
# below the current one. The keys go to the window with the keyboard, which an unmapped
# window has lost.
menus() { on "$1" xdotool search --onlyvisible --name '^menu$'; }
no_menus() { ! menus "$1"; }
lesson_list() {
    local mode
    for mode in "${modes[@]}"; do
        on "$mode" xdotool windowfocus "${window[$mode]}"
    done
    click_both 600 183
    for mode in "${modes[@]}"; do
        wait_for 10 menus "$mode" || fail "the lesson list did not open ($mode)"
    done
    if [ "$1" = choice ]; then
        both xdotool key Down Return
    else
        both xdotool key Escape
    fi
    for mode in "${modes[@]}"; do
        wait_for 10 no_menus "$mode" || fail "the lesson list did not close ($mode)"
    done
    pointer_away
    same_as_full_paint "the lesson list closed by $1"
}

# The server held while the window is unmapped and mapped; the pointer over the sheet (no
# tooltip there), so that the app keeps asking the server where it is.
held_server() {
    point_both 700 130
    sleep 0.4
    on checked python3 "$hold_server" 0.4 "unmap:$checked" "map:$checked" || fail "hold_server.py failed"
    same_as_full_paint "the window unmapped and mapped with the X server held ($1)"
    pointer_away
}

pointer_away
same_as_full_paint "the window as it opened"

round=0
for state in stopped playing; do
    if [ $state = playing ]; then
        click_both 78 235 # PLAY
        pointer_away
        sleep 1
    fi
    echo "== $state"
    for choice in choice escape; do lesson_list $choice; done
    for attempt in 1 2 3; do held_server "$attempt of 3"; done
    for ((i = 0; i < 50; i++)); do
        round=$((round + 1))
        [ $((round % 2)) -eq 0 ] && cover_and_uncover $round
        unmap_and_map $round
    done
done

echo "PASS: $compared pictures of the window the same as a full paint ($round rounds unmapped and mapped, $((round / 2)) covered, the lesson list and a held server in both states)"
