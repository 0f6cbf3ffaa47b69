#!/usr/bin/env bash
# scripts/test-releases' schedule, with a stand-in for the roots (tests/releases/root.sh)
# in a copy of the script's tree: each release's run starts once the one before it has
# built and before that one has ended, at a lower priority than the first; a run that
# ends before it builds does not hold up the next; each release gets the verdict of its
# own run, in the order the releases were given, and the status says whether any failed;
# the script stopped stops its runs.
# Needs root, as the script does (status 77 otherwise).
# Usage: check-releases.sh <source dir>
set -euo pipefail

root=$(cd "${1:?usage: check-releases.sh <source dir>}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: scripts/test-releases runs as root"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-releases.XXXXXX")
trap 'rm -rf "$work"' EXIT
# (the script asks for debootstrap, which the stand-in never calls)
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/debootstrap"
chmod +x "$work/bin/debootstrap"
export PATH=$work/bin:$PATH
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/tree/scripts" "$work/tree/tests/releases"
cp "$root/scripts/test-releases" "$work/tree/scripts/"
# The stand-in: every root is current; a run logs when it starts (with its niceness),
# when it has built and when it ends, as FAKE_<release> says:
# "<seconds to build> <seconds of checks> <status>", or "dies <status>" for a run that
# ends before its build stage.
cat >"$work/tree/tests/releases/root.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
events=$FAKE_EVENTS
case $1 in
    fresh) mkdir -p "$3" && echo "date today" >"$3/.corvane-root" ;;
    run)
        release=$(basename "$2") spec=FAKE_$(basename "$2")
        read -r build checks status <<<"${!spec}"
        echo "$release start $(nice)" >>"$events"
        echo $$ >"$events.$release.pid"
        if [ "$build" = dies ]; then
            echo "$release end" >>"$events"
            exit "$checks"
        fi
        echo "=== build"
        sleep "$build"
        echo "$release built" >>"$events"
        echo "=== build: passed, $build s"
        sleep "$checks"
        echo "$release end" >>"$events"
        exit "$status"
        ;;
    *) exit 1 ;;
esac
EOF
chmod +x "$work/tree/tests/releases/root.sh"

run() { # case name; FAKE_* in the environment
    : >"$work/events"
    local status=0
    env -u CI CORVANE_ROOTS_DIR="$work/roots-$1" FAKE_EVENTS="$work/events" \
        "$work/tree/scripts/test-releases" trixie sid >"$work/$1.log" 2>&1 || status=$?
    echo $status >"$work/$1.status"
    cp "$work/events" "$work/$1.events"
}
line() { grep -nx "$2" "$work/$1.events" | cut -d: -f1; } # case, event: its place in order
summary() { sed -n '/^=== releases$/,$p' "$work/$1.log" | sed -n 's/^    \([a-z]*\) *\([A-Za-z]*\) .*/\1 \2/p' | paste -sd ' '; }

# The second run starts after the first has built, before it ends, at a lower priority.
base=$(nice) lower=$(($(nice) + 9 > 19 ? 19 : $(nice) + 9))
FAKE_trixie="1 5 0" FAKE_sid="1 0 1" run overlap
[ "$(line overlap "trixie start $base")" = 1 ] || fail "overlap: the first run did not start first at niceness $base: $(paste -sd ';' "$work/overlap.events")"
built=$(line overlap 'trixie built') started=$(line overlap "sid start $lower") ended=$(line overlap 'trixie end')
if [ -z "$built" ] || [ -z "$started" ] || [ -z "$ended" ] || [ "$started" -lt "$built" ] || [ "$started" -gt "$ended" ]; then
    fail "overlap: sid did not start between trixie's build and its end, at niceness $lower: $(paste -sd ';' "$work/overlap.events")"
fi
[ "$(summary overlap)" = "trixie passed sid FAILED" ] || fail "overlap: verdicts \"$(summary overlap)\", expected \"trixie passed sid FAILED\""
[ "$(cat "$work/overlap.status")" = 1 ] || fail "overlap: status $(cat "$work/overlap.status") with a failed release, expected 1"

# A run that ends before its build stage: the next starts all the same.
FAKE_trixie="dies 3" FAKE_sid="0 0 0" run dies
[ -n "$(line dies 'sid end')" ] || fail "dies: sid never ran after trixie's run ended unbuilt: $(paste -sd ';' "$work/dies.events")"
[ "$(summary dies)" = "trixie FAILED sid passed" ] || fail "dies: verdicts \"$(summary dies)\", expected \"trixie FAILED sid passed\""

FAKE_trixie="0 0 0" FAKE_sid="0 0 0" run passing
if [ "$(summary passing)" != "trixie passed sid passed" ] || [ "$(cat "$work/passing.status")" != 0 ]; then
    fail "passing: verdicts \"$(summary passing)\", status $(cat "$work/passing.status"), expected both passed and 0"
fi

# Stopped, it stops the runs it started, which ignore an interrupt as background jobs.
rm -f "$work"/events*
FAKE_trixie="60 0 0" FAKE_sid="0 0 0" CORVANE_ROOTS_DIR="$work/roots-stopped" FAKE_EVENTS="$work/events" \
    "$work/tree/scripts/test-releases" trixie sid >"$work/stopped.log" 2>&1 &
stopped=$!
for _ in $(seq 100); do [ -s "$work/events.trixie.pid" ] && break; sleep 0.1; done
kill -TERM $stopped
wait $stopped || true
run_left=$(cat "$work/events.trixie.pid" 2>/dev/null || echo none)
sleep 0.5
if [ "$run_left" = none ] || kill -0 "$run_left" 2>/dev/null; then
    fail "stopped: the run of trixie (pid $run_left) outlived the script"
    pkill -P "$run_left" 2>/dev/null; kill "$run_left" 2>/dev/null || true
fi

if [ $failures -gt 0 ]; then
    for f in overlap dies passing stopped; do
        echo "--- $f"
        cat "$work/$f.log"
    done
    echo "FAIL: $failures of the release schedule checks"
    exit 1
fi
echo "PASS: each release's run starts beside the one before once it has built; verdicts and status by release"
