# shellcheck shell=bash
# Sourced by scripts/test (and its check): the stages of a run and their verdicts.
#
#   stage <name> <command>...   runs the command; status 0 passed, 77 skipped, any other
#                               FAILED. A stage that skips says why on a line of its
#                               own into the file $CORVANE_STAGE_NOTE (set for the
#                               command alone), and the verdict carries that line:
#      [ -z "${CORVANE_STAGE_NOTE:-}" ] || echo "the reason" >>"$CORVANE_STAGE_NOTE"

#   stage_beside <name> <command>...
#                               starts the stage in the background: the stages after it
#                               run meanwhile, and its output is held back until
#   stage_join                  waits for it, prints its output and gives its verdict and
#                               its own time as stage does (one stage beside at a time);
#                               with none beside, does nothing
#   not_run <name> <reason>     a stage that could not start (what it needs failed)
#   passed                      the last stage passed
#   strict_skip <command>...    the command, but a skip (77) fails under CI=true
#   stage_table                 the table of verdicts
#   stage_counts                what failed and the counts; status 1 when a stage failed
#
# stage_note_file: where the skip lines go (set it before the first stage).

verdicts=() kinds=() failed=()
stage_note_file=${stage_note_file:-${TMPDIR:-/tmp}/corvane-stage-note.$$}

stage() {
    local name=$1 start=$SECONDS status=0
    shift
    echo "=== $name"
    rm -f "$stage_note_file"
    # (in a subshell: CORVANE_STAGE_NOTE reaches this command alone, not what runs on
    # meanwhile in the background)
    (
        # shellcheck disable=SC2030 # (for this command alone)
        export CORVANE_STAGE_NOTE=$stage_note_file
        "$@"
    ) || status=$?
    record_verdict "$name" $status $((SECONDS - start)) "$stage_note_file"
}

beside_name='' beside_pid='' beside_start=0 beside_log='' beside_note=''
stage_beside() {
    beside_name=$1 beside_start=$SECONDS
    shift
    beside_log=$stage_note_file.beside.log beside_note=$stage_note_file.beside
    rm -f "$beside_note"
    echo "=== $beside_name: started; its output follows the stages that run beside it"
    (
        # shellcheck disable=SC2031 # (its own note file, as stage's command has)
        export CORVANE_STAGE_NOTE=$beside_note
        status=0
        "$@" || status=$?
        # (its own time, not the time until it is joined)
        echo $((SECONDS - beside_start)) >"$beside_log.seconds"
        exit $status
    ) >"$beside_log" 2>&1 &
    beside_pid=$!
}

stage_join() {
    local status=0 seconds
    [ -n "$beside_pid" ] || return 0
    wait "$beside_pid" || status=$?
    seconds=$(cat "$beside_log.seconds" 2>/dev/null || echo $((SECONDS - beside_start)))
    echo "=== $beside_name (ran beside the stages above)"
    cat "$beside_log"
    rm -f "$beside_log" "$beside_log.seconds"
    record_verdict "$beside_name" $status "$seconds" "$beside_note"
    beside_pid=''
}

# A stage's verdict from its status and the reason it left in its note file.
record_verdict() { # name status seconds note-file
    local name=$1 status=$2 seconds=$3 note=$4 verdict why=
    case $status in
        0) verdict=passed ;;
        77)
            verdict=skipped
            [ ! -s "$note" ] || why=$(paste -sd ';' "$note" | sed 's/;/; /g')
            ;;
        *) verdict="FAILED (status $status)" failed+=("$name") ;;
    esac
    rm -f "$note"
    echo "=== $name: $verdict, $seconds s${why:+: $why}"
    verdicts+=("$(printf '%-13s %-20s %5d s%s' "$name" "$verdict" "$seconds" "${why:+  $why}")")
    kinds+=("${verdict%% *}")
    return 0
}

not_run() { # name reason
    echo "=== $1: not run ($2)"
    verdicts+=("$(printf '%-13s not run: %s' "$1" "$2")")
    kinds+=("not-run")
}

passed() { [ "${kinds[-1]}" = passed ]; }

strict_skip() {
    local status=0
    "$@" || status=$?
    [ $status -eq 77 ] || return $status
    if [ "${CI:-}" = true ]; then
        echo "=== under CI a skipped check fails the run" >&2
        return 1
    fi
    return 77
}

stage_table() {
    echo "=== summary"
    printf '    %s\n' "${verdicts[@]}"
}

stage_counts() {
    local n_passed n_skipped
    n_passed=$(printf '%s\n' "${kinds[@]}" | grep -cx passed || true)
    n_skipped=$(printf '%s\n' "${kinds[@]}" | grep -cx skipped || true)
    if [ ${#failed[@]} -gt 0 ]; then
        echo "=== failed: $(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
    fi
    echo "stages: $n_passed passed, ${#failed[@]} failed, $n_skipped skipped"
    [ ${#failed[@]} -eq 0 ]
}
