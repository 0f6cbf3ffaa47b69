# Sourced by the host tests: starts a JACK server with the dummy driver (a sound
# card paced in real time that needs no hardware) and exports its name.
#
# JACK keeps up to 8 servers in a registry in /dev/shm, and an entry is only
# reclaimed when a later server takes the same name, so a server that dies
# without cleaning up (killed by a test timeout, say) holds its slot until then.
# A few fixed names, tried in turn, keep those leftovers few and reused; a name
# another run of these tests holds is skipped, and when all are held the run
# waits for one.
#
# Expects the caller's array `pids` (it appends the server's pid) and folder `work`.

export JACK_NO_START_SERVER=1 # a client must never start a server of its own

start_jack_dummy() {
    local name pid deadline lock give_up=$((SECONDS + 40))
    while [ $SECONDS -lt $give_up ]; do
        for name in corvane-test-0 corvane-test-1 corvane-test-2 corvane-test-3; do
            # A lock per name between the runs of these tests: a live server of
            # that name would answer our clients too. The server inherits the
            # lock, so it is held for as long as the server lives.
            exec {lock}>>"${TMPDIR:-/tmp}/$name.lock" || continue
            if ! flock -n "$lock"; then
                exec {lock}>&-
                continue
            fi
            # `timeout`: should this script be killed outright, the server still
            # ends (cleanly, so it leaves the registry) instead of running on.
            timeout -k 5 300 jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >"$work/jackd-$name.log" 2>&1 &
            pid=$!
            deadline=$((SECONDS + 10))
            while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
                if JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1; then
                    pids+=("$pid")
                    export JACK_DEFAULT_SERVER=$name
                    return 0
                fi
                sleep 0.1
            done
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            exec {lock}>&-
        done
        sleep 0.5 # every name is held by another run: wait for one
    done
    cat "$work"/jackd-*.log 2>/dev/null
    echo "FAIL: no JACK dummy server could start"
    return 1
}
