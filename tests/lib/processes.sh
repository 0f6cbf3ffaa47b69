# shellcheck shell=bash
# Sourced by the host tests: the programs a test starts, and how they end.
#
# Every long-running program goes under `timeout` and its pid into `pids`:
# should the test be killed outright, the program still ends on its own, and
# `stop_started` ends them all in order when the test is done.

pids=()
pool_name= # the name pool_start took last

# SKIP (exit 77) unless every tool named is installed.
need() {
    local tool missing=()
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "SKIP: not installed: ${missing[*]} (scripts/install-deps installs them)"
        exit 77
    fi
}

# Polls a command, quietly, for up to $1 seconds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# Ends one program: politely, then its whole process group (`timeout` leads
# one of its own) if it is still there after 3 seconds.
stop_pid() {
    local pid=$1 deadline=$((SECONDS + 3))
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# Newest first, each gone before the next, so clients leave before their server.
stop_started() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${pids[$i]}"
    done
    pids=()
}

# Starts a server under the first free name of a small fixed pool, for servers
# whose names other runs of these tests share (JACK's, X displays).
#
#   pool_start <lock prefix> <busy> <launch> <ready> <name>...
#
# A name is skipped while `<busy> name` succeeds or another run holds its lock
# file ${TMPDIR:-/tmp}/<lock prefix><name>.lock; the server inherits the lock,
# so it is held for as long as the server lives. `<launch> name` starts the
# server in the background, in this shell (so that $! is the server's
# `timeout`); `<ready> name` polled for up to 10 seconds says it answers. When
# every name is taken, it waits up to 40 seconds for one. On success the
# server's pid is in `pids`, the name in `pool_name` and this shell's descriptor
# of the lock in `pool_lock` (for a caller that stops the server before it ends).
pool_start() {
    local prefix=$1 busy=$2 launch=$3 ready=$4
    shift 4
    local name pid deadline lock give_up=$((SECONDS + 40))
    while [ $SECONDS -lt $give_up ]; do
        for name in "$@"; do
            "$busy" "$name" && continue
            exec {lock}>>"${TMPDIR:-/tmp}/$prefix$name.lock" || continue
            if ! flock -n "$lock"; then
                exec {lock}>&-
                continue
            fi
            "$launch" "$name"
            pid=$!
            deadline=$((SECONDS + 10))
            while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
                if "$ready" "$name" >/dev/null 2>&1; then
                    pids+=("$pid")
                    # shellcheck disable=SC2034 # for the caller
                    pool_name=$name pool_lock=$lock
                    return 0
                fi
                sleep 0.1
            done
            stop_pid "$pid"
            exec {lock}>&-
        done
        sleep 0.5 # every name is held by another run: wait for one
    done
    return 1
}
