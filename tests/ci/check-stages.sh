#!/usr/bin/env bash
# scripts/test's verdicts (scripts/lib/stages.sh): a stage is passed, FAILED or skipped as
# its status says, a skipped one carries the reason it gave, a skip through strict_skip
# fails under CI=true, a stage run beside others is judged the same and its output held
# back until they are done, and the counts match the table. Then the stages that skip where
# they cannot run, run so: the format check with no clang-format 14 on the PATH, and the
# package check and the other releases as a user who is not root (as a new user runs
# scripts/test, or inside a container); each must be skipped, with its reason.
# Usage: check-stages.sh <source dir>
set -euo pipefail

root=$(cd "${1:?usage: check-stages.sh <source dir>}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-stages.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# (run by a stage of scripts/test, this has its note file: the stages here have their own)
unset CORVANE_STAGE_NOTE
# The stages write their skip notes where a user who is not root can write too.
mkdir -m 1777 "$work/notes"
# shellcheck disable=SC2034 # (stages.sh reads it)
stage_note_file=$work/notes/note
# shellcheck source=../../scripts/lib/stages.sh
source "$root/scripts/lib/stages.sh"

# The verdict line of a stage.
line_of() { printf '%s\n' "${verdicts[@]}" | grep "^$1 " || true; }
expect() { # stage, pattern (extended) its line must match
    local line
    line=$(line_of "$1")
    [[ $line =~ $2 ]] || fail "stage \"$1\": \"$line\", expected /$2/"
}

unset CI
stage ok true >"$work/out" 2>&1
stage broken false >>"$work/out" 2>&1
stage noted bash -c 'echo "no widget here" >>"$CORVANE_STAGE_NOTE"; exit 77' >>"$work/out" 2>&1
stage silent bash -c 'exit 77' >>"$work/out" 2>&1
stage lenient strict_skip bash -c 'echo "not here" >>"$CORVANE_STAGE_NOTE"; exit 77' >>"$work/out" 2>&1
CI=true stage strict strict_skip bash -c 'exit 77' >>"$work/out" 2>&1
CI=true stage strict-pass strict_skip true >>"$work/out" 2>&1
stage status3 bash -c 'exit 3' >>"$work/out" 2>&1
stage after-skip true >>"$work/out" 2>&1
# A stage beside the next ones: its output after theirs, its verdict as stage gives it.
stage_beside aside bash -c 'echo "no dock" >>"$CORVANE_STAGE_NOTE"; sleep 1; echo "from aside"; exit 77' >>"$work/out" 2>&1
stage meanwhile bash -c 'echo "from meanwhile"; sleep 3' >>"$work/out" 2>&1
stage_join >>"$work/out" 2>&1
stage_beside broken-aside bash -c 'exit 4' >>"$work/out" 2>&1
stage_join >>"$work/out" 2>&1
# With no stage beside, a join gives no verdict.
stage_join >>"$work/out" 2>&1
# A note of one stage is not the next one's.
expect ok '^ok +passed +[0-9]+ s$'
expect broken '^broken +FAILED \(status 1\) +[0-9]+ s$'
expect noted '^noted +skipped +[0-9]+ s  no widget here$'
expect silent '^silent +skipped +[0-9]+ s$'
expect lenient '^lenient +skipped +[0-9]+ s  not here$'
expect strict '^strict +FAILED \(status 1\)'
expect strict-pass '^strict-pass +passed '
expect status3 '^status3 +FAILED \(status 3\)'
expect after-skip '^after-skip +passed +[0-9]+ s$'
# (its own second or two, not the three of the stage beside it as well)
expect aside '^aside +skipped +[12] s  no dock$'
expect meanwhile '^meanwhile +passed +[3-9] s$'
expect broken-aside '^broken-aside +FAILED \(status 4\) +[0-9]+ s$'
[ "$(grep -x 'from meanwhile\|from aside' "$work/out" | paste -sd ' ')" = "from meanwhile from aside" ] ||
    fail "the output of a stage beside others is not held back until they are done: $(grep '^from ' "$work/out" | paste -sd ' ')"
[ -z "${CORVANE_STAGE_NOTE:-}" ] || fail "CORVANE_STAGE_NOTE is left set in the caller: $CORVANE_STAGE_NOTE"
[ "${failed[*]}" = "broken strict status3 broken-aside" ] || fail "failed: \"${failed[*]}\", expected \"broken strict status3 broken-aside\""
grep -qx '=== noted: skipped, [0-9]* s: no widget here' "$work/out" || fail "the stage's own line lacks its reason: $(grep '^=== noted:' "$work/out")"
status=0
stage_counts >"$work/counts" || status=$?
[ $status -eq 1 ] || fail "stage_counts: status $status with failed stages, expected 1"
grep -qx 'stages: 4 passed, 4 failed, 4 skipped' "$work/counts" || fail "counts: $(tail -n 1 "$work/counts")"

# The real stages that skip.
# shellcheck disable=SC2034 # (stages.sh keeps them)
verdicts=() kinds=() failed=()
mkdir "$work/bin"
for f in /usr/bin/* /usr/sbin/* /bin/*; do
    case ${f##*/} in clang-format*) continue ;; esac
    [ -e "$work/bin/${f##*/}" ] || ln -s "$f" "$work/bin/${f##*/}"
done
PATH=$work/bin stage format "$root/scripts/format" --check >"$work/format.log" 2>&1
expect format '^format +skipped +[0-9]+ s  no clang-format 14: the tree is formatted to clang-format 14'"'"'s output$'

# As a user who is not root: nobody, when this runs as root.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
: >"$work/corvane-corvane_0.1.0_amd64.deb"
chmod 0644 "$work/corvane-corvane_0.1.0_amd64.deb"
stage "package check" strict_skip "${as_user[@]}" env HOME="$work" "$root/tests/package/check-package.sh" "$work/corvane-corvane_0.1.0_amd64.deb" >"$work/package.log" 2>&1
expect "package check" '^package check +skipped +[0-9]+ s  needs root \(debootstrap, chroot\)$'
stage releases "${as_user[@]}" env HOME="$work" CORVANE_ROOTS_DIR="$work/roots" "$root/scripts/test-releases" trixie sid >"$work/releases.log" 2>&1
expect releases '^releases +skipped +[0-9]+ s  trixie sid: needs root \(debootstrap, chroot, mount namespaces\)$'
[ ! -e "$work/roots" ] || fail "the releases stage made $work/roots as a user who is not root"

if [ $failures -gt 0 ]; then
    for f in out format.log package.log releases.log; do
        echo "--- $f"
        cat "$work/$f"
    done
    echo "--- the table"
    printf '    %s\n' "${verdicts[@]}"
    echo "FAIL: $failures of the stage verdict checks"
    exit 1
fi
echo "PASS: stage verdicts, skip reasons and counts, a stage beside others; format, package check and releases skip with their reasons"
