#!/bin/sh
# Runs the WASAPI test that reads what the endpoint was given: Wine's ALSA
# driver plays on ALSA's file PCM (into the null PCM), which keeps every
# byte the stream wrote, in the endpoint's own format. Arguments: the
# emulator (scripts/wine-run32 or wine-run64) and the test program.
emulator=$1 program=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cat >"$folder/asound.conf" <<CONF
pcm.!default {
    type file
    slave.pcm "quiet"
    file "$folder/played.raw"
    format "raw"
}
pcm.quiet {
    type null
}
ctl.!default {
    type hw
    card 0
}
CONF
ALSA_CONFIG_PATH="$folder/asound.conf" ORVANE_TEST_PCM_FILE="$folder/played.raw" \
    "$emulator" "$program" --gtest_color=no --gtest_filter='LiveOnWasapiIntoFile.*' >"$folder/out" 2>&1
status=$?
grep -v -e '^ALSA lib' "$folder/out"
exit $status
