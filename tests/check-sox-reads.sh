#!/bin/sh
# An independent reader takes every file of the format tests: sox names the
# channels, rate and depth each header announces. Arguments: file:bits...
# (files written by test_output_formats into scratch/).
status=0
for spec in "$@"; do
    file=${spec%:*}
    bits=${spec##*:}
    if ! info=$(sox --i "$file" 2>&1); then
        echo "sox cannot read $file: $info"
        status=1
        continue
    fi
    got=$(sox --i -b "$file")
    channels=$(sox --i -c "$file")
    rate=$(sox --i -r "$file")
    echo "$file: $channels channels, $rate Hz, $got bits"
    [ "$got" = "$bits" ] && [ "$channels" = 2 ] && [ "$rate" = 44100 ] || {
        echo "  expected 2 channels, 44100 Hz, $bits bits"
        status=1
    }
done
exit $status
