# shellcheck shell=bash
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
# Expects tests/lib/processes.sh sourced and the caller's folder `work`.
# shellcheck disable=SC2154 # work, pool_name: the caller's and pool_start's

export JACK_NO_START_SERVER=1 # a client must never start a server of its own

jack_never_busy() { false; } # a live server of a name would hold its lock
jack_launch() {
    # `timeout`: should the test be killed outright, the server still ends
    # (cleanly, so it leaves the registry) instead of running on. -t: a client is
    # given 2 s, not JACK's 0.5, to open and to answer, so that a machine busy
    # building elsewhere (several test runs, or a release root's) does not turn
    # the clients of a check away.
    timeout -k 5 300 jackd --no-realtime -t 2000 -n "$1" -d dummy -r 48000 -p 256 >"$work/jackd-$1.log" 2>&1 &
}
jack_answers() { JACK_DEFAULT_SERVER=$1 jack_lsp; }

start_jack_dummy() {
    if pool_start "" jack_never_busy jack_launch jack_answers \
        corvane-test-0 corvane-test-1 corvane-test-2 corvane-test-3; then
        export JACK_DEFAULT_SERVER=$pool_name
        return 0
    fi
    cat "$work"/jackd-*.log 2>/dev/null
    echo "FAIL: no JACK dummy server could start"
    return 1
}

# Records JACK ports for whole seconds into a 16-bit WAV file, a channel a port.
# jack_rec is JACK's own recorder, in jackd2 on Debian 12 and in jack-example-tools
# later (jack_capture, which Debian 13 no longer packages, is not needed).
#   jack_record <seconds> <file.wav> <port>...
jack_record() {
    local seconds=$1 file=$2
    shift 2
    timeout -k 5 $((seconds + 30)) jack_rec -f "$file" -d "$seconds" -b 16 "$@" </dev/null >/dev/null
}
