# shellcheck shell=bash
# Sourced by the host tests: starts a private X server and exports DISPLAY.
#
# Displays :111 to :119, clear of the numbers other tests and sessions use, each
# behind a lock between the runs of these tests and skipped while any X server
# holds it. Never :0: JUCE programs started without DISPLAY connect to ":0.0",
# and would die with a server of ours when it ends.
#
# Expects tests/lib/processes.sh sourced and the caller's folder `work`.
# shellcheck disable=SC2154 # work, pool_name, pool_lock: the caller's and pool_start's

x_held() { [ -e "/tmp/.X11-unix/X$1" ] || [ -e "/tmp/.X$1-lock" ]; }
# (a server outlives no run by more than 300 s)
x_launch() {
    timeout -k 5 300 Xvfb ":$1" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
}
x_answers() { [ -S "/tmp/.X11-unix/X$1" ]; }

start_xvfb() {
    if pool_start corvane-x x_held x_launch x_answers 111 112 113 114 115 116 117 118 119; then
        export DISPLAY=":$pool_name"
        x_server=${pids[-1]} x_lock=$pool_lock
        return 0
    fi
    cat "$work/xvfb.log" 2>/dev/null
    echo "FAIL: no X display free among :111 to :119"
    return 1
}

# The server start_xvfb started last, stopped before the run ends, and its display's lock
# let go, for a run that needs one server after another.
stop_xvfb() {
    stop_pid "$x_server"
    exec {x_lock}>&-
    unset DISPLAY
}

# For programs that must not reach any X server (JUCE would try ":0.0").
no_display() {
    export DISPLAY=unix:9999
}
