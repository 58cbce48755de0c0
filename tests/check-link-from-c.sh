#!/bin/sh
# Builds tests/link_from_c.c as an application would, against the built
# library, and runs it with a real instrument plug-in. The link lines are
# the ones docs/library.md gives.
# Usage: check-link-from-c.sh TARGET BUILD_DIR PLUGIN [RUNNER]
#   TARGET is native, win32 or win64; RUNNER runs a Windows program (Wine).
set -eu
target=$1
build=$2
plugin=$3
runner=${4:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
program=$source_dir/tests/link_from_c.c
include=$source_dir/include
cd "$build"

run() {  # program...
    echo "+ $*"
    "$@"
}

check() {  # program
    output=$($runner "$1" "$plugin" 2>&1) || { echo "$output"; echo "$1 failed"; exit 1; }
    output=$(printf '%s\n' "$output" | tr -d '\r')  # Windows programs end their lines with CR LF
    echo "$output"
    [ "$output" = ok ] || { echo "$1 did not answer ok"; exit 1; }
}

case $target in
native)
    run gcc -std=c99 -Wall -Wextra -Werror -I"$include" "$program" -o link_from_c \
        -L"$build" -lOrvane -Wl,-rpath,"$build"
    check ./link_from_c
    ;;
win32 | win64)
    [ "$target" = win32 ] && cc=i686-w64-mingw32-gcc || cc=x86_64-w64-mingw32-gcc
    # MinGW's own import library, then the one in Microsoft's format.
    run $cc -std=c99 -Wall -Wextra -Werror -I"$include" "$program" -o link_from_c.exe -L"$build/lib" -lOrvane
    check ./link_from_c.exe
    run $cc -std=c99 -Wall -Wextra -Werror -I"$include" "$program" -o link_from_c_lib.exe "$build/Orvane.lib"
    check ./link_from_c_lib.exe
    ;;
*)
    echo "unknown target $target"
    exit 2
    ;;
esac
