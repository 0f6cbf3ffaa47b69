#!/usr/bin/env bash
# A minimal Debian root of another release, made with debootstrap from Debian's own
# archive, kept between runs and used to build and test this tree as that release has it.
#
#   root.sh fresh <release> <root dir> <source dir>
#       status 0 when the root exists and its stamp is current: made with this script's
#       way of making roots, the package set `install-deps --list checks` gives for it
#       now, and less than CORVANE_ROOT_DAYS days ago (default 7: unstable moves)
#   root.sh make <release> <root dir> <source dir>
#       makes it anew beside the old one (<root dir>.new), installs the checks set with
#       the tree's own install-deps, stamps it, then puts it in the old one's place
#   root.sh run <root dir> <source dir> <ccache dir> <command>...
#       runs the command in the root as root, with a copy of the tree at /src (its files
#       as git has them, tracked and new, or all but build folders outside git; some
#       checks write beside the sources), the compiler cache at /ccache, a private /tmp,
#       /dev/shm, process tree and network (loopback only: the X and JACK servers of the
#       checks cannot meet the host's)
#
# Every mount is made in a mount namespace of its own and undone when the command ends,
# killed or not, so nothing of a root stays mounted on the host; a root is only ever
# deleted when nothing is mounted under it. Needs root (debootstrap, chroot, unshare).
# CORVANE_DEBIAN_MIRROR: the archive (default http://deb.debian.org/debian).
set -euo pipefail

mirror=${CORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
max_days=${CORVANE_ROOT_DAYS:-7}
# Raised whenever the way a root is made changes, so that older roots are made again.
root_format=1

die() {
    echo "root.sh: $*" >&2
    exit 1
}

# What the stamp holds besides the date: how the root was made and what it holds.
stamp_key() { # release root src
    {
        echo "format $root_format release $1 mirror $mirror"
        CORVANE_OS_RELEASE=$2/etc/os-release "$3/scripts/install-deps" --list checks
    } | sha256sum | cut -d' ' -f1
}

# Refuses to go on while anything is mounted at or under a folder.
assert_unmounted() {
    local dir
    dir=$(realpath -m "$1")
    if awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit ! found }' /proc/self/mountinfo; then
        die "something is mounted under $dir; not touching it"
    fi
}

remove_root() {
    [ -e "$1" ] || return 0
    assert_unmounted "$1"
    rm -rf --one-file-system "$1"
}

# The command in the root. `net` as the first argument keeps the host's network (for
# apt); otherwise the root has a network of its own with loopback alone.
in_root() { # [net] root src ccache command...
    local unshare_opts=(--mount --pid --fork --kill-child) status=0
    if [ "$1" = net ]; then
        shift
    else
        unshare_opts+=(--net)
    fi
    local dir=$1 src=$2 ccache=$3
    shift 3
    [ -x "$dir/bin/sh" ] || die "$dir is no root"
    # Each run has a copy of its own, beside the root (so that nothing of it is among the
    # root's files), mounted at /src in the run's namespace alone: two runs in one root,
    # each with its own build folder, never share their sources.
    mkdir -p "$dir/src"
    # What runs killed outright left: copies a day old, and files under the mount point.
    find "$(dirname "$dir")" -mindepth 1 -maxdepth 1 -name "$(basename "$dir").src.*" -mmin +1440 -exec rm -rf --one-file-system {} +
    find "$dir/src" -mindepth 1 -maxdepth 1 -exec rm -rf --one-file-system {} +
    local copy
    copy=$(mktemp -d "$dir.src.XXXXXX")
    # As a clone is: readable by a user who is not root (mktemp makes it the owner's alone).
    chmod 0755 "$copy"
    copy_tree "$src" "$copy"
    [ -z "$ccache" ] || mkdir -p "$ccache" "$dir/ccache"
    # The variables the build and the tests take from the caller; nothing else of the
    # host's environment goes in.
    local pass=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive)
    local name
    for name in CI CORVANE_JOBS CORVANE_CMAKE_ARGS CTEST_PARALLEL_LEVEL; do
        [ -z "${!name:-}" ] || pass+=("$name=${!name}")
    done
    [ -z "$ccache" ] || pass+=(CCACHE_DIR=/ccache CCACHE_MAXSIZE=3G)

    unshare "${unshare_opts[@]}" -- bash -c '
        set -e
        dir=$1 copy=$2 ccache=$3
        shift 3
        mount --make-rprivate /
        mount -t proc proc "$dir/proc"
        mount --bind /sys "$dir/sys"
        mount -o remount,bind,ro "$dir/sys"
        mount --bind /dev "$dir/dev"
        mount --bind /dev/pts "$dir/dev/pts"
        mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"
        mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
        mount --bind "$copy" "$dir/src"
        [ -z "$ccache" ] || mount --bind "$ccache" "$dir/ccache"
        ip link set lo up 2>/dev/null || true
        status=0
        chroot "$dir" /usr/bin/env -i "$@" || status=$?
        for m in ccache src tmp dev/shm dev/pts dev sys proc; do
            mountpoint -q "$dir/$m" && umount -l "$dir/$m"
        done
        exit $status
    ' in-root "$dir" "$copy" "$ccache" "${pass[@]}" "$@" || status=$?
    remove_root "$copy"
    return $status
}

# The tree into a folder of the root (seen as /src inside, so the compiler cache hits).
copy_tree() { # src dest
    if git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$1" && git ls-files -z --cached --others --exclude-standard) |
            tar -C "$1" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$2" -xf -
    else
        tar -C "$1" --exclude='./build*' --exclude=./.git --exclude=./fuzz-artifacts -cf - . | tar -C "$2" -xf -
    fi
}

fresh() { # release root src
    local stamp=$2/.corvane-root key made
    [ -f "$stamp" ] || return 1
    key=$(sed -n 's/^key //p' "$stamp")
    made=$(sed -n 's/^made //p' "$stamp")
    [ "$key" = "$(stamp_key "$1" "$2" "$3")" ] || return 1
    [ $(($(date +%s) - ${made:-0})) -lt $((max_days * 86400)) ]
}

make_root() { # release root src
    local release=$1 dir=$2 src=$3 new=$2.new
    command -v debootstrap >/dev/null || die "debootstrap is not installed (scripts/install-deps test installs it)"
    remove_root "$new"
    mkdir -p "$(dirname "$dir")"
    echo "root.sh: debootstrap $release from $mirror"
    local start=$SECONDS
    if ! debootstrap --variant=minbase "$release" "$new" "$mirror" >"$new.log" 2>&1; then
        tail -n 20 "$new.log" >&2
        die "debootstrap $release failed (log: $new.log)"
    fi
    echo "root.sh: base system in $((SECONDS - start)) s"
    # The archive may be a snapshot whose Release file has outlived its Valid-Until date
    # (unstable's, here); the root takes it as it is.
    echo 'Acquire::Check-Valid-Until "false";' >"$new/etc/apt/apt.conf.d/90corvane-snapshot"
    # Installing a package starts no service in the root.
    printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod +x "$new/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$new/etc/resolv.conf" 2>/dev/null || true

    start=$SECONDS
    in_root net "$new" "$src" "" /src/scripts/install-deps checks >>"$new.log" 2>&1 ||
        { tail -n 30 "$new.log" >&2; die "installing the checks set in the $release root failed (log: $new.log)"; }
    in_root net "$new" "$src" "" apt-get clean >>"$new.log" 2>&1 || true
    echo "root.sh: checks set installed in $((SECONDS - start)) s, $(du -sh --one-file-system "$new" | cut -f1)"

    {
        echo "key $(stamp_key "$release" "$new" "$src")"
        echo "made $(date +%s)"
        echo "date $(date -u +%Y-%m-%dT%H:%M:%SZ)"
        echo "release $release"
    } >"$new/.corvane-root"
    remove_root "$dir"
    mv "$new" "$dir"
    mv "$new.log" "$dir.log"
}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mount namespaces)"
command=${1:-}
shift || true
case $command in
    fresh)
        [ $# -eq 3 ] || die "usage: root.sh fresh <release> <root dir> <source dir>"
        fresh "$@"
        ;;
    make)
        [ $# -eq 3 ] || die "usage: root.sh make <release> <root dir> <source dir>"
        make_root "$@"
        ;;
    run)
        [ $# -ge 4 ] || die "usage: root.sh run <root dir> <source dir> <ccache dir> <command>..."
        in_root "$@"
        ;;
    *)
        sed -n '2,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
        exit 2
        ;;
esac
