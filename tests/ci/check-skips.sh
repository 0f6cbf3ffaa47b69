#!/usr/bin/env bash
# A host check whose tool is missing, run the way scripts/test runs the host checks:
# under CI=true the run fails and names the check and the tool; elsewhere it passes
# and still lists them. The tool (xdotool) is hidden by a PATH that lacks it.
# Usage: check-skips.sh <source dir> <build dir>
set -euo pipefail

root=$(cd "${1:?usage: check-skips.sh <source dir> <build dir>}" && pwd)
build=$(cd "${2:?usage: check-skips.sh <source dir> <build dir>}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-skips.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shellcheck source=../lib/skips.sh
source "$root/tests/lib/skips.sh"

mkdir "$work/bin"
for f in /usr/bin/* /usr/sbin/*; do
    [ "${f##*/}" = xdotool ] || ln -sf "$f" "$work/bin/${f##*/}"
done

# A CTest project of one host check, the real one, so the output parsed is CTest's own.
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(skips NONE)
enable_testing()
add_test(NAME Standalone.no-device COMMAND "$root/tests/standalone/check-first-run.sh" "$build" no-device)
set_tests_properties(Standalone.no-device PROPERTIES SKIP_RETURN_CODE 77 LABELS host ENVIRONMENT "PATH=$work/bin")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" --output-on-failure -L host --repeat until-pass:2 >"$work/host.log" 2>&1 || true

mapfile -t skipped < <(skipped_tests "$work/host.log")
[ "${skipped[*]}" = "Standalone.no-device" ] || { cat "$work/host.log"; fail "skipped: \"${skipped[*]}\", expected Standalone.no-device"; }

if CI=true skips_allowed "$work/build" "${skipped[@]}" >"$work/ci.log" 2>&1; then
    fail "under CI=true a skipped host check let the run pass"
fi
grep -q "not installed: xdotool" "$work/ci.log" || fail "the report does not name the missing tool: $(cat "$work/ci.log")"
grep -q "skipped: Standalone.no-device" "$work/ci.log" || fail "the report does not name the check"

CI= skips_allowed "$work/build" "${skipped[@]}" >"$work/local.log" 2>&1 || fail "outside CI a skip failed the run"
[ ! -s "$work/local.log" ] || fail "outside CI the verdict printed: $(cat "$work/local.log")"
report_skips "$work/build" "${skipped[@]}" >"$work/list.log"
grep -q "not installed: xdotool" "$work/list.log" || fail "the closing list does not name the tool: $(cat "$work/list.log")"

CI=true skips_allowed "$work/build" >/dev/null 2>&1 || fail "under CI a run with nothing skipped failed"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "PASS: a missing tool fails a CI run, naming the check and the tool, and is listed elsewhere"
