#!/bin/sh
# Decodes an MP3 file with an independent decoder (mpg123) and checks, per
# channel, that it holds about one second of a sine of the given frequency at
# half of full scale, as test_recording records it:
#   check-mp3.sh FILE FREQUENCY
set -eu
file=$1
frequency=$2
[ -s "$file" ] || { echo "no MP3 file at $file (test_recording writes it)"; exit 1; }
wav=$(mktemp --suffix=.wav)
trap 'rm -f "$wav"' EXIT
mpg123 -q -w "$wav" "$file" || { echo "mpg123 cannot decode $file"; exit 1; }

status=0
for channel in 1 2; do
    stats=$(sox "$wav" -n remix $channel stat 2>&1) || { echo "sox cannot read the decoded file"; exit 1; }
    field() { echo "$stats" | awk -F: -v name="$1" '$1 ~ name { gsub(/ /, "", $2); print $2 }'; }
    length=$(field "^Length")
    pitch=$(field "^Rough")
    rms=$(field "^RMS +amplitude")
    # One second, plus the encoder's delay and padding (under a tenth).
    verdict=$(awk -v l="$length" -v p="$pitch" -v r="$rms" -v f="$frequency" 'BEGIN {
        bad = "";
        if (l < 1.0 || l > 1.1) bad = bad " length";
        if (p < f * 0.98 || p > f * 1.02) bad = bad " pitch";
        if (r < 0.30 || r > 0.37) bad = bad " level";
        print bad }')
    echo "channel $channel: $length s, $pitch Hz, RMS $rms${verdict:+ -- wrong:$verdict}"
    [ -z "$verdict" ] || status=1
done
exit $status
