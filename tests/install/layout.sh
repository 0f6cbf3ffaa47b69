# shellcheck shell=bash
# Sourced by the install checks: what an install must hold, under one root.
# Expects the caller's `app` and `exporter` (the built standalone and corvane-export),
# `uri` and `id`; counts into `failures`.

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "missing $1"; }

# The layout under one root: $1 the root the files are in, $2 the path the
# desktop entry must name, $3..$5 the folders of the app, LV2 and VST3 bundles, $6 data.
check_layout() {
    local root=$1 exec=$2 bin=$3 lv2=$4 vst3=$5 data=$6
    local bundle="$root/$lv2/Corvane! Corvane!.lv2"

    [ -x "$root/$bin/corvane-corvane" ] || fail "no executable $root/$bin/corvane-corvane"
    cmp -s "$root/$bin/corvane-corvane" "$app" || fail "the installed app is not the built one"

    # the export program beside it, and it runs from there
    local lessons
    if [ -x "$root/$bin/corvane-export" ]; then
        cmp -s "$root/$bin/corvane-export" "$exporter" || fail "the installed corvane-export is not the built one"
        lessons=$("$root/$bin/corvane-export" --list | grep -c '^[0-9][0-9] ' || true)
        [ "$lessons" = 16 ] || fail "$root/$bin/corvane-export --list shows $lessons lessons, not 16"
    else
        fail "no executable $root/$bin/corvane-export"
    fi

    for f in manifest.ttl dsp.ttl ui.ttl "libCorvane! Corvane!.so"; do
        expect_file "$bundle/$f"
    done
    expect_file "$root/$vst3/Corvane! Corvane!.vst3/Contents/x86_64-linux/Corvane! Corvane!.so"

    local desktop="$root/$data/applications/$id.desktop"
    expect_file "$desktop"
    if [ -f "$desktop" ]; then
        grep -qx 'Name=Corvane! Corvane!' "$desktop" || fail "desktop entry: wrong Name"
        grep -qxF "Exec=\"$exec\"" "$desktop" || fail "desktop entry: Exec is not \"$exec\": $(grep ^Exec "$desktop")"
        grep -qx "Icon=$id" "$desktop" || fail "desktop entry: wrong Icon"
        if command -v desktop-file-validate >/dev/null 2>&1; then
            desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
        fi
    fi

    local icon="$root/$data/icons/hicolor/256x256/apps/$id.png"
    expect_file "$icon"
    if [ -f "$icon" ]; then
        # PNG signature, then IHDR: width and height 256
        [ "$(head -c 24 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a0000000d494844520000010000000100" ] \
            || fail "the icon is not a 256 x 256 PNG"
    fi

    # a host finds the installed bundle
    if command -v lv2ls >/dev/null 2>&1; then
        LV2_PATH="$root/$lv2" lv2ls | grep -qx "$uri" || fail "lv2ls does not find the bundle in $root/$lv2"
    fi
}

# The per-user layout under a home, and nothing of the prefix layout beside it.
check_user_layout() {
    check_layout "$1" "$1/.local/bin/corvane-corvane" .local/bin .lv2 .vst3 .local/share
    [ ! -e "$1/lib" ] && [ ! -e "$1/bin" ] || fail "the user install also wrote the prefix layout"
}

# Status 1 after any failure, else the PASS line given.
verdict() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "PASS: $1"
}
