#!/bin/sh
# An independent reader takes every file of the format tests: sox names the
# channels, rate, depth and encoding each header announces. Arguments:
# file:bits... with bits 32f for float (files test_output_formats writes
# into scratch/).
status=0
for spec in "$@"; do
    file=${spec%:*}
    bits=${spec##*:}
    encoding="Signed Integer PCM"
    case $bits in *f) bits=${bits%f}; encoding="Floating Point PCM" ;; esac
    case $file in *.flac) encoding="FLAC" ;; esac
    if ! info=$(sox --i "$file" 2>&1); then
        echo "sox cannot read $file: $info"
        status=1
        continue
    fi
    got=$(sox --i -b "$file")
    channels=$(sox --i -c "$file")
    rate=$(sox --i -r "$file")
    encoded=$(sox --i -e "$file")
    echo "$file: $channels channels, $rate Hz, $got bits, $encoded"
    [ "$got" = "$bits" ] && [ "$channels" = 2 ] && [ "$rate" = 44100 ] &&
        case $encoded in *"$encoding") true ;; *) false ;; esac || {
        echo "  expected 2 channels, 44100 Hz, $bits bits, $encoding"
        status=1
    }
done
exit $status
