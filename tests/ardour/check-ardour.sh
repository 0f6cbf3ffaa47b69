#!/usr/bin/env bash
# The LV2 and VST3, a build's or the installed ones, in a real DAW: Ardour (Debian's `ardour`:
# 7 on Debian 12, 8 on 13, 9 on unstable), headless through ardourN-lua and ardourN-export,
# with the Dummy backend, for each format:
#   1. a session whose MIDI track plays 48 notes on the plug-in, exported: not silent,
#      L == R, every note's pitch within 1 cent and its onset within 1 ms of its MIDI time;
#   2. Tempo, Drive, Output and Lesson set through Ardour, saved, reloaded in a fresh
#      Ardour process: the plug-in's own saved state holds them, the export follows
#      Output (-21 dB against -9 dB: 12 dB), and what Ardour shows is printed (the VST3's
#      values are checked; Ardour 7 and 8 cannot show an LV2 patch parameter's value);
#      and that reload leaves the session unmodified (what Ardour would ask to save on
#      closing): session_dirty_probe.c, preloaded, tells each time Ardour marks it modified
#      and why, and must also see the edits the setting made;
#   3. Output automated from -9 to -33 dB during an export: the level follows.
#
#   check-ardour.sh <build dir> [lv2] [vst3]     the bundles a build made (default: both formats)
#   check-ardour.sh --installed [lv2] [vst3]     the bundles where the Debian package installs
#                                                them (/usr/lib/lv2, /usr/lib/vst3), or where
#                                                CORVANE_LV2_BUNDLE and CORVANE_VST3_BUNDLE say;
#                                                Ardour loads them from there, not from a copy
#
# Exit status 0 pass, 1 fail, 77 skipped (Ardour or numpy missing: scripts/install-deps).
# The newest Ardour installed is the one tested; CORVANE_ARDOUR=7|8|9 picks another.
# What Ardour shows of the LV2's values is required on Ardour 9, which shows them (7 and 8
# show 0 for every patch parameter); CORVANE_EXPECT_LV2_VALUES=1 or 0 says otherwise.
# A reload leaves the session unmodified on Ardour 7 and 8 for both formats and on 9 for the
# VST3. Ardour 9 saves no value of an LV2 patch parameter: after a load its controls hold the
# description's defaults, and the values the plug-in reports after its restore (which are what
# it shows) each count as an edit where they differ. There the session may be modified through
# that catch-up alone; CORVANE_EXPECT_LV2_CLEAN=1 or 0 says otherwise.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${1:?usage: check-ardour.sh <build dir> | --installed [lv2] [vst3]}
shift
PY=/usr/bin/python3 # Debian's, with python3-numpy (a python3 earlier on PATH may lack it)
NOTES=$HERE/notes.txt
FORMATS=${*:-lv2 vst3}
passed=0; failed=0
SUMMARY=()

ARDOUR=
for v in ${CORVANE_ARDOUR:-9 8 7}; do
  if command -v "ardour$v-lua" >/dev/null && command -v "ardour$v-export" >/dev/null; then ARDOUR=$v; break; fi
done
if [ -z "$ARDOUR" ]; then
  echo "SKIP: Ardour ${CORVANE_ARDOUR:-7, 8 or 9} is not installed (no ardourN-lua and ardourN-export; scripts/install-deps installs Debian's ardour)"; exit 77
fi
export CORVANE_ARDOUR=$ARDOUR
echo "Ardour $ARDOUR: $(command -v "ardour$ARDOUR-lua")"
if ! $PY -c 'import numpy' 2>/dev/null; then
  echo "SKIP: $PY has no numpy (scripts/install-deps installs python3-numpy)"; exit 77
fi

if [ "$BUILD" = --installed ]; then
  lv2_bundle=${CORVANE_LV2_BUNDLE:-/usr/lib/lv2/Corvane! Corvane!.lv2}
  vst3_bundle=${CORVANE_VST3_BUNDLE:-/usr/lib/vst3/Corvane! Corvane!.vst3}
  for b in "$lv2_bundle" "$vst3_bundle"; do
    [ -d "$b" ] || { echo "FAIL: no bundle $b (is the package installed?)"; exit 1; }
  done
  # Ardour scans the VST3 where it is, which must be a folder it searches (~/.vst3,
  # /usr/local/lib/vst3 or /usr/lib/vst3): an installed plug-in is found there or not at all.
  export CORVANE_VST3_IN_PLACE=1
else
  # (absolute: LV2_PATH and the session outlive the folder this was started in)
  BUILD=$(realpath "$BUILD")
  lv2_bundle=$(find "$BUILD" -path '*/LV2/*.lv2' -type d -name '*.lv2' 2>/dev/null | sort | head -n 1)
  vst3_bundle=$(find "$BUILD" -path '*/VST3/*.vst3' -type d -name '*.vst3' -prune 2>/dev/null | sort | head -n 1)
  [ -n "$lv2_bundle" ] && [ -n "$vst3_bundle" ] || { echo "FAIL: no LV2 and VST3 bundles under $BUILD"; exit 1; }
  export CORVANE_VST3_IN_PLACE=0
fi
lv2_bundle=$(realpath "$lv2_bundle") vst3_bundle=$(realpath "$vst3_bundle")
echo "LV2:  $lv2_bundle"
echo "VST3: $vst3_bundle"
export CORVANE_LV2_DIR=$(dirname "$lv2_bundle") CORVANE_VST3_BUNDLE=$vst3_bundle

WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvane-ardour.XXXXXX")
keep_on_failure() {
  local status=$?
  if [ $status -eq 0 ]; then rm -rf "$WORK"; else echo "(sessions and logs kept in $WORK)"; fi
  exit $status
}
trap keep_on_failure EXIT

# The session probe: built beside the tests by check-package.sh for roots without a compiler,
# otherwise built here.
PROBE=$HERE/session_dirty_probe.so
if [ ! -f "$PROBE" ]; then
  PROBE=$WORK/session_dirty_probe.so
  cc -O2 -shared -fPIC -o "$PROBE" "$HERE/session_dirty_probe.c" -ldl 2>"$WORK/probe-build.log" \
    || { sed 's/^/  | /' "$WORK/probe-build.log"; PROBE=; }
fi
echo "probe: ${PROBE:-none (no compiler and none built beside the tests): the modified-state checks fail}"

now() { date +%s%N; }
elapsed() { local ms=$(( ($(now) - $1) / 1000000 )); printf '%d.%d' $((ms / 1000)) $(( (ms % 1000) / 100 )); }

result() {  # name rc detail
  if [ "$2" = 0 ]; then passed=$((passed+1)); SUMMARY+=("PASS $1  $3")
  else failed=$((failed+1)); SUMMARY+=("FAIL $1  $3"); fi
}

# One ardourN-lua phase; log in $W/<mode>.log. A run that ends without "DONE" and without its
# own "FAIL" line crashed: Ardour's headless Lua crashes now and then (7.3 in its session code,
# 8.12 with "exception not rethrown" as a thread of its own ends, more often on a busy
# machine: a third of the runs there, three in a row at times), so it gets up to eight
# tries. (Each try from a copy of the session as the phase found it crashed more: eight in a
# row once; a try goes on from what the crashed one left.)
TRIES=8
lua_phase() {
  local mode=$1 log=$W/$1.log t0 rc tries=0 preload=
  case $mode in setparams | show) preload=$PROBE ;; esac
  while :; do
    tries=$((tries+1)); t0=$(now)
    LD_PRELOAD=$preload timeout 120 "ardour$ARDOUR-lua" "$HERE/corvane_session.lua" "$mode" "$FMT" "$W/session" "$NOTES" >"$log" 2>&1
    rc=$?
    if grep -q "^DONE $mode $FMT" "$log"; then rc=0; elif [ $rc = 0 ]; then rc=1; fi
    printf '  lua %-9s rc=%-3s %5s s  try %d\n' "$mode" "$rc" "$(elapsed "$t0")" "$tries"
    [ $rc = 0 ] && return 0
    if grep -q "^FAIL \|^Error: " "$log" || [ $tries -ge $TRIES ]; then break; fi
    echo "    crashed: $(grep -v '^PARAM\|MP3\|^RESULT' "$log" | tail -2 | tr '\n' ' ')"
    if [ "$mode" = build ]; then rm -rf "$W/session"; fi
  done
  grep -v 'MP3' "$log" | tail -6 | sed 's/^/    | /'
  return 1
}

# ardourN-export of a snapshot into $W/out/<name>.wav (32-bit float, no dither, no normalising).
export_phase() {
  local snap=$1 name=$2 log=$W/export_$2.log t0 rc tries=0
  while :; do
    tries=$((tries+1)); t0=$(now); rm -f "$W/out/$name.wav"
    timeout 120 "ardour$ARDOUR-export" -b float -o "$W/out/$name.wav" "$W/session" "$snap" >"$log" 2>&1
    rc=$?
    [ $rc = 0 ] && grep -q '^\* Done' "$log" && [ -s "$W/out/$name.wav" ] || rc=${rc/#0/1}
    printf '  export %-13s rc=%-3s %5s s  try %d\n' "$name" "$rc" "$(elapsed "$t0")" "$tries"
    [ $rc = 0 ] && return 0
    [ $tries -ge $TRIES ] && break
  done
  grep -v 'MP3' "$log" | tail -6 | sed 's/^/    | /'
  return 1
}

# What the probe saw up to the script's "MARK <name>": "clean", or each time Ardour marked the
# session modified since it was last clean or saved, one line each with its callers.
modified_at() {  # log mark
  awk -v mark="MARK $2" '
    /^CORVANE_SESSION (clean|unset) / { n = 0; next }
    /^CORVANE_SESSION dirty / { sub(/^CORVANE_SESSION dirty t=[^ ]* /, ""); why[++n] = $0; next }
    $0 == mark { seen = 1; exit }
    END { if (!seen) { print "no " mark; exit 1 }
          if (n == 0) print "clean"; else for (i = 1; i <= n; ++i) print why[i] }' "$1"
}

# The callers of a "modified" line, demangled (where binutils is) and cut to the frames that
# tell why.
why_modified() {
  if command -v c++filt >/dev/null; then c++filt; else cat; fi | sed 's/(\([^()]*\))//g; s/ < /\n/g' | grep -v '^luabridge\|^lua_\|^?$\|^PBD::Signal\|^std::' | head -n 6 | tr '\n' '<' | sed 's/<$//; s/</ < /g'
}

plain() { # log stage label -> plain value
  sed -n "s/^PARAM $2 $3 raw=[^ ]* plain=\([^ ]*\).*/\1/p" "$1" | head -1
}

# Compare what Ardour shows with the expected plain values; prints the line either way.
shown() {  # log stage label=value...
  local log=$1 stage=$2; shift 2
  local bad="" line="" kv lab want got
  for kv in "$@"; do
    lab=${kv%%=*}; want=${kv#*=}; got=$(plain "$log" "$stage" "$lab")
    line+="$lab=$got "
    if [ -z "$got" ] || ! $PY -c "import sys; sys.exit(0 if abs(float('$got')-float('$want')) <= 1e-3*max(1.0, abs(float('$want'))) else 1)"; then
      bad+="$lab=${got:-?}(want $want) "
    fi
  done
  echo "  shown [$stage]: $line"
  [ -z "$bad" ] && return 0
  echo "    differs: $bad"; return 1
}

check() {  # name args...  (check_export.py; output indented, first line as detail)
  local name=$1; shift
  local out rc
  out=$($PY "$HERE/check_export.py" "$@" 2>&1); rc=$?
  echo "$out" | sed 's/^/    /'
  result "$name" $rc "$(echo "$out" | grep -m1 'worst\|difference\|fitted\|FAIL\|Error' )"
}

T_ALL=$(now)
for FMT in $FORMATS; do
  echo "=== $FMT"
  T_FMT=$(now)
  W=$WORK/$FMT
  rm -rf "$W"; mkdir -p "$W/out"
  . "$HERE/ardour_env.sh" "$W"
  want_true=1
  [ "$ARDOUR" -ge 9 ] && expect_lv2=1 || expect_lv2=0
  want_clean=1
  [ "$FMT" = lv2 ] && [ "${CORVANE_EXPECT_LV2_CLEAN:-$((1 - expect_lv2))}" != 1 ] && want_clean=0
  [ "$FMT" = lv2 ] && [ "${CORVANE_EXPECT_LV2_VALUES:-$expect_lv2}" != 1 ] && want_true=0
  DEFAULTS="Lesson=0 Tempo=100 Loop=1 Metronome=0 Guitar_reference=1 Drive=0.65 Output_dB=-9"
  SETV="Lesson=5 Tempo=150 Loop=1 Metronome=0 Guitar_reference=1 Drive=0.3 Output_dB=-21"

  # 1. session with notes -> export -> level, L == R, pitch, onset
  if ! lua_phase build; then result "$FMT:build" 1 "session not built"; continue; fi
  # The VST3 Ardour loads is the bundle under test, not another copy of the plug-in in a
  # folder it searches. (Ardour gives an LV2 no path; LV2_PATH names the bundle's folder
  # first, and lilv keeps the first bundle of a URI.)
  if [ "$FMT" = vst3 ]; then
    loaded=$(sed -n 's/^PLUGIN vst3 path=//p' "$W/build.log" | head -n 1)
    [[ "$loaded" == "$_V3"/* ]]
    result "$FMT:loaded-from" $? "Ardour loads ${loaded:-nothing} (want $_V3)"
  fi
  shown "$W/build.log" fresh Lesson=0 Tempo=100 Loop=1 Metronome=1 Guitar_reference=1 Drive=0.65 Output_dB=-9; rc=$?
  [ $want_true = 1 ] && result "$FMT:shown-fresh" $rc "what Ardour shows on a new instance"
  if export_phase corvane notes; then
    check "$FMT:notes" notes "$W/out/notes.wav" "$NOTES" --bpm 120
  else result "$FMT:notes" 1 "export failed"; fi

  # 2. set Tempo, Drive, Output, Lesson through Ardour; save; reload in a fresh process
  lua_phase setparams || { result "$FMT:setparams" 1 ""; continue; }
  # the probe sees Ardour mark the session modified when it is: the edits the script just made
  # through Ardour's controls (called from its Lua bindings) did
  if [ -n "$PROBE" ]; then
    seen=$(modified_at "$W/setparams.log" edits_settled)
    edit=$(grep -m1 'luabridge' <<<"$seen")
    [ -n "$edit" ] && grep -q '^CORVANE_SESSION clean' "$W/setparams.log"
    result "$FMT:probe-sees-edits" $? "$(why_modified <<<"${edit:-$seen}")"
  else result "$FMT:probe-sees-edits" 1 "no session probe"; fi
  state() {  # name snapshot id=value...   (the plug-in's own saved state)
    local name=$1 snap=$2 out rc; shift 2
    out=$($PY "$HERE/juce_state.py" "$W/session/$snap.ardour" "$@" 2>&1); rc=$?
    echo "$out" | tail -1 | sed 's/^/    /'
    result "$name" $rc "$(echo "$out" | tail -1)"
  }
  STATE_SET="lesson=5 bpm=150 drive=0.3 volume=-21 click=0 loop=1 guitar=1"
  state "$FMT:plugin-state-after-set" corvane $STATE_SET
  # in the process that set them, Ardour shows the values it set (both formats). Only those:
  # Metronome was set by the build's process, and what a reload shows of it is the next check's
  # (Ardour 9 shows an LV2's description defaults after a load, 7 and 8 show 0 for all)
  shown "$W/setparams.log" set Lesson=5 Tempo=150 Drive=0.3 Output_dB=-21
  result "$FMT:shown-after-set" $? "same process, the values Ardour set"
  lua_phase show || { result "$FMT:reload" 1 ""; continue; }
  # reloaded in a fresh process, with nothing changed: the session must not be modified
  if [ -n "$PROBE" ]; then
    seen=$(modified_at "$W/show.log" reload_settled); rc=$?
    if [ $rc = 0 ] && [ "$seen" = clean ]; then
      echo "  modified after reload: no"
      result "$FMT:clean-after-reload" 0 "not modified after the load and 0.5 s of cycles"
    else
      echo "  modified after reload: $(grep -c . <<<"$seen") time(s)"
      while IFS= read -r line; do echo "    $(why_modified <<<"$line")"; done <<<"$seen"
      if [ $want_clean = 1 ] || [ $rc != 0 ]; then
        result "$FMT:clean-after-reload" 1 "modified: $(head -n 1 <<<"$seen" | why_modified)"
      else
        # Ardour 9's catch-up with the LV2's reported values, and nothing else: each catch-up
        # (PluginInsert::property_changed_externally) also sends the value back to the
        # plug-in, which the next cycle's LV2Plugin::connect_and_run takes for a state change
        # (Plugin::state_changed). Nothing comes first but a catch-up, and no more such state
        # changes than catch-ups: one the plug-in announced itself would be one more.
        total=$(grep -c . <<<"$seen")
        caught=$(grep -c 'PluginInsert27property_changed_externally' <<<"$seen")
        echoed=$(grep -c '^_ZN6ARDOUR6Plugin13state_changedEv < _ZN6ARDOUR9LV2Plugin15connect_and_run' <<<"$seen")
        [ $((caught + echoed)) = "$total" ] && [ "$echoed" -le "$caught" ] \
          && head -n 1 <<<"$seen" | grep -q 'PluginInsert27property_changed_externally'
        result "$FMT:modified-after-reload-only-by-reported-values" $? "$caught catch-up(s) with a value the plug-in reported, $echoed of them sent back, $((total - caught - echoed)) other(s)"
      fi
    fi
  else result "$FMT:clean-after-reload" 1 "no session probe"; fi
  shown "$W/show.log" reloaded_after_cycles $SETV; rc=$?
  [ $want_true = 1 ] && result "$FMT:shown-after-reload" $rc "fresh process"
  state "$FMT:plugin-state-after-reload" reloaded $STATE_SET
  # what the plug-in plays after the reload: Output -21 dB against the same session at -9 dB
  export_phase corvane reloaded && lua_phase out9 && export_phase out9 reloaded_out9 \
    && check "$FMT:output-after-reload" gain "$W/out/reloaded_out9.wav" "$W/out/reloaded.wav" "$NOTES" --expect-db 12 --tol-db 0.5 \
    || result "$FMT:output-after-reload" 1 "phase failed"
  [ -s "$W/out/reloaded.wav" ] && check "$FMT:notes-after-reload" notes "$W/out/reloaded.wav" "$NOTES" --bpm 120

  # 3. Output automated from -9 dB to -33 dB (state Play) during the export
  lua_phase automate && export_phase automated automated \
    && check "$FMT:output-automation" ramp "$W/out/reloaded_out9.wav" "$W/out/automated.wav" "$NOTES" --start-db -9 --end-db -33 --tol-db 0.5 \
    || result "$FMT:output-automation" 1 "phase failed"
  echo "  $FMT took $(elapsed "$T_FMT") s"
done
echo "=== summary ($(elapsed "$T_ALL") s)"
printf '%s\n' "${SUMMARY[@]}"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
