# shellcheck shell=bash
# Sourced by the checks that need a bare system of a Debian release: a pristine minimal
# root of each release (debootstrap --variant=minbase from Debian's own archive), kept
# between runs, and a copy of it for each check, so that every check starts from what a
# new install of that release holds and leaves the kept one as it was.
#
#   debian_root_pristine <release>       prints the kept root's folder; makes it first when
#                                        it is missing or older than CORVANE_ROOT_DAYS days
#                                        (default 7: unstable moves)
#   debian_root_copy <release> <dir>     a copy of the kept root at <dir> (which must not
#                                        exist), with the host's resolv.conf for apt
#   debian_root_remove <dir>             removes a copy, never while anything is mounted
#                                        under it
#   debian_root_bootstrap <release> <dir>  debootstrap into <dir>, and the settings every
#                                        root here has (below)
#
# Each prints why when it fails and returns non-zero; the caller decides whether that is
# a failure or a skip. Commands run in a root through tests/releases/root.sh run, whose
# mounts live in a mount namespace of their own and end with the command.
#
# CORVANE_ROOTS_DIR: where the kept roots are, under minbase/ (default
# /var/cache/corvane-roots); CORVANE_DEBIAN_MIRROR: the archive (default
# http://deb.debian.org/debian). Needs root and debootstrap.

debian_root_dir=${CORVANE_ROOTS_DIR:-/var/cache/corvane-roots}/minbase
debian_root_mirror=${CORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# Raised whenever what debian_root_bootstrap puts in a root changes, so kept roots are
# made again.
debian_root_format=1

# Refuses while anything is mounted at or under a folder (a root's /proc, /dev, ...).
debian_root_unmounted() {
    local dir
    dir=$(realpath -m "$1")
    if awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        echo "debian-root: something is mounted under $dir; not touching it" >&2
        return 1
    fi
}

debian_root_remove() {
    [ -e "$1" ] || return 0
    debian_root_unmounted "$1" || return 1
    rm -rf --one-file-system "$1"
}

debian_root_bootstrap() {
    local release=$1 dir=$2
    [ "$(id -u)" -eq 0 ] || { echo "debian-root: making a root needs root (debootstrap, chroot)" >&2; return 1; }
    command -v debootstrap >/dev/null 2>&1 || { echo "debian-root: debootstrap is not installed (scripts/install-deps test installs it)" >&2; return 1; }
    echo "debian-root: debootstrap --variant=minbase $release from $debian_root_mirror" >&2
    if ! debootstrap --variant=minbase "$release" "$dir" "$debian_root_mirror" >"$dir.log" 2>&1; then
        tail -n 20 "$dir.log" >&2
        echo "debian-root: debootstrap $release failed (log: $dir.log)" >&2
        return 1
    fi
    # The archive may be a snapshot whose Release file has outlived its Valid-Until
    # date (unstable's, on these machines); apt in the root takes it as it is.
    echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/90corvane-snapshot"
    # Installing a package starts no service in the root.
    printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
    chmod 0755 "$dir/usr/sbin/policy-rc.d"
}

# The kept root is current: made here, in this format, from this archive, recently.
debian_root_current() { # release dir
    local stamp=$2/.corvane-minbase made
    [ -f "$stamp" ] || return 1
    grep -qxF "format $debian_root_format release $1 mirror $debian_root_mirror" "$stamp" || return 1
    made=$(sed -n 's/^made //p' "$stamp")
    [ $(($(date +%s) - ${made:-0})) -lt $((${CORVANE_ROOT_DAYS:-7} * 86400)) ]
}

debian_root_pristine() {
    local release=$1 dir=$debian_root_dir/$1 lock status=0
    mkdir -p "$debian_root_dir" || return 1
    # One maker at a time, and no copy of a root while it is being replaced.
    exec {lock}>>"$debian_root_dir/$release.lock"
    flock "$lock"
    if ! debian_root_current "$release" "$dir"; then
        local new=$dir.new start=$SECONDS
        if debian_root_remove "$new" && debian_root_bootstrap "$release" "$new"; then
            {
                echo "format $debian_root_format release $release mirror $debian_root_mirror"
                echo "made $(date +%s)"
            } >"$new/.corvane-minbase"
            if debian_root_remove "$dir" && mv -T "$new" "$dir"; then
                mv -f "$new.log" "$dir.log"
                echo "debian-root: $release made in $((SECONDS - start)) s, $(du -sh --one-file-system "$dir" | cut -f1)" >&2
            else
                status=1
            fi
        else
            status=1
        fi
    fi
    exec {lock}>&-
    [ $status -eq 0 ] && echo "$dir"
    return $status
}

debian_root_copy() {
    local release=$1 dest=$2 pristine lock
    [ ! -e "$dest" ] || { echo "debian-root: $dest exists" >&2; return 1; }
    pristine=$(debian_root_pristine "$release") || return 1
    exec {lock}>>"$debian_root_dir/$release.lock"
    flock -s "$lock"
    local status=0
    mkdir -p "$(dirname "$dest")" && cp -a --reflink=auto -T "$pristine" "$dest" || status=1
    exec {lock}>&-
    [ $status -eq 0 ] || { echo "debian-root: copying $pristine failed" >&2; return 1; }
    rm -f "$dest/.corvane-minbase"
    cp /etc/resolv.conf "$dest/etc/resolv.conf" 2>/dev/null || true
}
