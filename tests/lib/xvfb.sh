# Sourced by the host tests: starts a private X server and exports DISPLAY.
#
# Displays :111 to :119, clear of the numbers other tests and sessions use, each
# behind a lock between the runs of these tests and skipped while any X server
# holds it. Never :0: JUCE programs started without DISPLAY connect to ":0.0",
# and would die with a server of ours when it ends.
#
# Expects the caller's array `pids` (it appends the server's pid) and folder `work`.

start_xvfb() {
    local n pid deadline lock give_up=$((SECONDS + 40))
    while [ $SECONDS -lt $give_up ]; do
        for n in 111 112 113 114 115 116 117 118 119; do
            [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
            exec {lock}>>"${TMPDIR:-/tmp}/corvane-x$n.lock" || continue
            if ! flock -n "$lock"; then
                exec {lock}>&-
                continue
            fi
            timeout -k 5 300 Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
            pid=$!
            deadline=$((SECONDS + 10))
            while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
                if [ -S "/tmp/.X11-unix/X$n" ]; then
                    pids+=("$pid")
                    export DISPLAY=":$n"
                    return 0
                fi
                sleep 0.1
            done
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            exec {lock}>&-
        done
        sleep 0.5
    done
    cat "$work/xvfb.log" 2>/dev/null
    echo "FAIL: no X display free among :111 to :119"
    return 1
}

# For programs that must not reach any X server (JUCE would try ":0.0").
no_display() {
    export DISPLAY=unix:9999
}
