#!/bin/sh
# Runs the WASAPI tests that need a clocked device: Wine's ALSA driver plays
# on ALSA's jack PCM, on a dummy JACK server of this run's own. Arguments:
# the emulator (scripts/wine-run32 or wine-run64), the test program, the
# ALSA jack plug-in Wine's width needs.
emulator=$1 program=$2 plugin=$3
if [ ! -e "$plugin" ]; then
    # ctest's skip: Wine of this width finds no jack PCM (libasound2-plugins of its architecture).
    echo "no $plugin: the jack PCM is not there for this Wine"
    exit 77
fi
name=orvane-wasapi-$$
folder=$(mktemp -d)
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$folder"' EXIT
cat >"$folder/asound.conf" <<CONF
pcm.!default {
    type plug
    slave.pcm "jackout"
}
pcm.jackout {
    type jack
    playback_ports {
        0 system:playback_1
        1 system:playback_2
    }
}
ctl.!default {
    type hw
    card 0
}
CONF
JACK_NO_START_SERVER=1 jackd --no-realtime -n "$name" -d dummy -r 44100 -p 64 >"$folder/jackd.log" 2>&1 &
server=$!
jack_wait -s "$name" -w -t 10 >/dev/null || { cat "$folder/jackd.log"; exit 1; }
ALSA_CONFIG_PATH="$folder/asound.conf" JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 \
    ORVANE_TEST_JACK_SERVER="$name" "$emulator" "$program" --gtest_color=no --gtest_filter='LiveOnWasapiClocked.*' \
    >"$folder/out" 2>&1
status=$?
# The jack PCM warns of every client name it shortens; Wine opens it often.
grep -v -e '^snd_pcm_jack_open: WARNING' -e '^ALSA lib' "$folder/out"
exit $status
