#!/bin/sh
# Runs a command in a private mount namespace with fixed system paths replaced
# by fixtures, so that tests can steer code that reads fixed paths without
# touching the machine. Nothing done here is visible outside the namespace.
#
#   namespace_run.sh [--bind SOURCE TARGET]... [--absent PATH]... [--link TARGET PATH]... [--nodev PATH]...
#                    [--user UID:GID]
#                    -- COMMAND [ARG]...
#
#   --bind SOURCE TARGET  SOURCE (file or folder) appears at TARGET. A TARGET
#                         that does not exist is made on a tmpfs laid over its
#                         nearest existing folder, which keeps every entry it had.
#   --absent PATH         PATH is gone: its folder is re-laid without it.
#   --link TARGET PATH    PATH is a symbolic link to TARGET: its folder is
#                         re-laid without what PATH was, and the link made.
#   --nodev PATH          PATH is bound onto itself and remounted nodev: no
#                         device node below it opens.
#   --user UID:GID        COMMAND runs under that user and group, without
#                         supplementary groups.
#
# Exit status: COMMAND's, or 125 when the namespace cannot be set up.
set -eu

if [ "${DIAG_NAMESPACE_INSIDE:-}" != 1 ]; then
    DIAG_NAMESPACE_INSIDE=1 exec unshare --mount --propagation private -- /bin/sh "$0" "$@"
fi
unset DIAG_NAMESPACE_INSIDE

fail() {
    echo "namespace_run: $*" >&2
    exit 125
}

# Folders laid on a tmpfs here, one a line: whatever is made below them
# touches nothing real.
relaid=

is_relaid() {
    printf '%s\n' "$relaid" | while IFS= read -r folder; do
        case "$1" in "$folder" | "$folder"/*) [ -n "$folder" ] && exit 0 ;; esac
    done
}

# Lays a tmpfs over FOLDER that holds every entry FOLDER had (bound back in
# place, symbolic links copied) except the one named OMIT. The tmpfs is
# filled beside FOLDER, in a temporary folder that is gone afterwards, and
# then moved over it in one step: FOLDER may hold the very libraries that
# the tools used here load.
relay() {
    folder=$1 omit=${2:-}
    stage=$(mktemp -d) || fail "cannot make a temporary folder"
    mount -t tmpfs -o "mode=$(stat -c %a "$folder")" tmpfs "$stage"
    for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        [ "$name" != "$omit" ] && [ "$entry" != "$stage" ] || continue
        if [ -L "$entry" ]; then
            ln -s "$(readlink "$entry")" "$stage/$name"
        elif [ -d "$entry" ]; then
            mkdir "$stage/$name"
            mount --rbind "$entry" "$stage/$name"
        else
            : >"$stage/$name"
            mount --bind "$entry" "$stage/$name"
        fi
    done
    mount --move "$stage" "$folder" || fail "cannot lay a tmpfs over $folder"
    rmdir "$stage"
    relaid="$relaid$folder
"
}

# Makes TARGET, a folder or (KIND "file") an empty file, on a tmpfs laid over
# its nearest existing folder, never on the real file system.
make_target() {
    existing=${1%/*}
    while [ -n "$existing" ] && [ ! -d "$existing" ]; do existing=${existing%/*}; done
    [ -n "$existing" ] || existing=/
    is_relaid "$existing" || relay "$existing"
    if [ "$2" = file ]; then
        mkdir -p "${1%/*}"
        : >"$1"
    else
        mkdir -p "$1"
    fi
}

user=
while [ $# -gt 0 ]; do
    case "$1" in
    --bind)
        [ $# -ge 3 ] || fail "--bind needs SOURCE and TARGET"
        source=$2 target=$3
        shift 3
        if [ ! -e "$target" ]; then
            if [ -d "$source" ]; then make_target "$target" folder; else make_target "$target" file; fi
        fi
        mount --bind "$source" "$target" || fail "cannot bind $source at $target"
        ;;
    --absent)
        [ $# -ge 2 ] || fail "--absent needs PATH"
        path=$2
        shift 2
        if [ -e "$path" ] || [ -L "$path" ]; then
            parent=${path%/*}
            [ -n "$parent" ] || parent=/
            relay "$parent" "${path##*/}"
        fi
        ;;
    --link)
        [ $# -ge 3 ] || fail "--link needs TARGET and PATH"
        target=$2 path=$3
        shift 3
        parent=${path%/*}
        [ -n "$parent" ] || parent=/
        relay "$parent" "${path##*/}"
        ln -s "$target" "$path" || fail "cannot link $path to $target"
        ;;
    --nodev)
        [ $# -ge 2 ] || fail "--nodev needs PATH"
        mount --bind "$2" "$2" && mount -o remount,bind,nodev "$2" || fail "cannot make $2 nodev"
        shift 2
        ;;
    --user)
        [ $# -ge 2 ] || fail "--user needs UID:GID"
        user=$2
        shift 2
        ;;
    --)
        shift
        break
        ;;
    *) fail "unknown option $1" ;;
    esac
done
[ $# -gt 0 ] || fail "no command"

if [ -n "$user" ]; then
    exec setpriv --reuid="${user%%:*}" --regid="${user##*:}" --clear-groups -- "$@"
fi
exec "$@"
