# Sourced by the host tests: starts a JACK server with the dummy driver (a sound
# card paced in real time that needs no hardware) and exports its name.
#
# JACK keeps up to 8 servers in a registry in /dev/shm, and an entry is only
# reclaimed when a later server takes the same name, so a server that dies
# without cleaning up (killed by a test timeout, say) holds its slot until then.
# A few fixed names, tried in turn, keep those leftovers few and reused; a name
# held by a live server (another test run) is skipped.
#
# Expects the caller's array `pids` (it appends the server's pid) and folder `work`.

export JACK_NO_START_SERVER=1 # a client must never start a server of its own

start_jack_dummy() {
    local name pid deadline
    for name in corvane-test-0 corvane-test-1 corvane-test-2 corvane-test-3; do
        # `timeout`: should this script be killed outright, the server still ends
        # (cleanly, so it leaves the registry) instead of running on.
        timeout -k 5 300 jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >"$work/jackd-$name.log" 2>&1 &
        pid=$!
        deadline=$((SECONDS + 10))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            # up, and still ours (a live server of that name would answer too)
            if JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1; then
                sleep 0.2
                if kill -0 "$pid" 2>/dev/null; then
                    pids+=("$pid")
                    export JACK_DEFAULT_SERVER=$name
                    return 0
                fi
            fi
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    cat "$work"/jackd-*.log
    echo "FAIL: no JACK dummy server could start"
    return 1
}
