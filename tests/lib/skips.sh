# shellcheck shell=bash
# Sourced by scripts/test and its check: the host checks a CTest run skipped.
#
# A host check skips (exit 77) when a tool it needs is missing, and CTest counts that
# as passed. These read what was skipped and why, so a run never passes quietly
# having checked less.

# The names of the tests CTest's output (as printed, in a file) lists as skipped.
skipped_tests() {
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1"
}

# The list and the reasons the checks gave (their SKIP lines in the build's test log).
# report_skips <build dir> <name>...
report_skips() {
    local build=$1
    shift
    echo "=== host checks skipped: $*"
    grep -h '^SKIP' "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u | sed 's/^/    /' || true
    echo "    (scripts/install-deps installs what they need)"
}

# Under CI (CI=true) a skipped check fails the run: status 1, with the report.
# skips_allowed <build dir> <name>...
skips_allowed() {
    [ $# -gt 1 ] && [ "${CI:-}" = true ] || return 0
    report_skips "$@"
    echo "=== under CI a skipped host check fails the run" >&2
    return 1
}
