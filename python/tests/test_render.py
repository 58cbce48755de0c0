"""host.render and host.render_to_file against the orvane command: the same
song through the same plug-ins gives the same samples, and the same file."""

import os

import numpy
import pytest

import orvane
from conftest import (CLI, DEMOSYNTH, cli_render, midi_file, read_wave, tempo, tune, write_midi)


def dense_chord():
    """3000 notes on one tick and 2500 a beat later: more than a plug-in's
    queue takes, so the command cuts blocks short around them."""
    on = [(0, bytes([0x90 | (i % 4), 20 + i % 80, 1 + i % 120])) for i in range(3000)]
    off = [(480 if i == 0 else 0, bytes([0x80 | (i % 4), 20 + i % 80, 0])) for i in range(2500)]
    return [[(0, tempo(400000))], on + off]


def two_channels():
    melody = tune(channel=0)
    bass = [(0, bytes([0x91, 36, 110])), (700, bytes([0x81, 36, 0])), (5, bytes([0x91, 43, 100])),
            (900, bytes([0x81, 43, 64]))]
    return melody + [bass]


CASES = {
    "tune with tempo changes": (tune, [{"path": DEMOSYNTH, "program": 1}], 2.0, None),
    "odd tail": (lambda: tune(tempos=False), [{"path": DEMOSYNTH, "program": 4}], 0.37, None),
    "no tail": (tune, [{"path": DEMOSYNTH}], 0.0, None),
    "queue overflow": (dense_chord, [{"path": DEMOSYNTH, "program": 6}], 1.0, None),
    "two plug-ins routed": (two_channels, [{"path": DEMOSYNTH, "program": 1},
                                          {"path": DEMOSYNTH, "program": 3, "volume": 70}], 1.5, "1=1,2=2"),
    "parameters by name and number": (tune, [{"path": DEMOSYNTH, "program": 1,
                                              "params": {"cutoff": 0.2, "Release": 0.8, "6": 0.9}}], 1.0, None),
    "two plug-ins hearing all": (two_channels, [{"path": DEMOSYNTH, "program": 2, "volume": -40},
                                                {"path": DEMOSYNTH, "program": 5}], 1.0, None),
}


def load_all(host, plugins):
    for plugin in plugins:
        host.load(plugin["path"], program=plugin.get("program"), params=plugin.get("params"),
                  volume=plugin.get("volume", 100))


@pytest.mark.parametrize("case", sorted(CASES))
def test_render_equals_the_commands_wav_sample_for_sample(case, tmp_path):
    song, plugins, tail, channel_map = CASES[case]
    midi = write_midi(tmp_path / "song.mid", song())
    expected = cli_render(tmp_path / "cli.wav", plugins, midi, tail=tail, channel_map=channel_map)
    with orvane.Host() as host:
        load_all(host, plugins)
        audio = host.render(midi, tail=tail, channel_map=channel_map)
    assert audio.dtype == numpy.int16 and audio.shape[1] == 2
    assert numpy.any(audio != 0)
    assert audio.shape == expected.shape
    assert numpy.array_equal(audio, expected)


@pytest.mark.parametrize("case", ["tune with tempo changes", "two plug-ins routed"])
def test_render_to_file_writes_the_commands_file_byte_for_byte(case, tmp_path):
    song, plugins, tail, channel_map = CASES[case]
    midi = write_midi(tmp_path / "song.mid", song())
    cli_render(tmp_path / "cli.wav", plugins, midi, tail=tail, channel_map=channel_map)
    with orvane.Host() as host:
        load_all(host, plugins)
        host.render_to_file(midi, tmp_path / "python.wav", tail=tail, channel_map=channel_map)
    assert (tmp_path / "python.wav").read_bytes() == (tmp_path / "cli.wav").read_bytes()


def test_two_renders_of_the_same_job_are_identical_and_nothing_carries_over(tmp_path):
    held = [(0.0, bytes([0x90, 57, 120])), (0.25, bytes([0x90, 64, 90]))]  # never released
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH, program=5)
        first = host.render(held, tail=1.0)
        second = host.render(held, tail=1.0)
        carried = host.render([], tail=0.5, fresh=False)  # the notes of the last render still sound
        third = host.render(held, tail=1.0)
        assert synth.program == 5
    assert numpy.any(first != 0)
    assert numpy.array_equal(first, second)
    assert numpy.array_equal(first, third)
    assert numpy.any(carried != 0)


def test_events_given_as_a_list_sound_where_the_file_puts_them(tmp_path):
    # 120 beats a minute, 480 ticks a beat: tick 240 is 0.25 s, frame 11025.
    notes = [(0, bytes([0x90, 60, 100])), (240, bytes([0x90, 67, 100])), (480, bytes([0x80, 60, 0])),
             (0, bytes([0x80, 67, 0]))]
    midi = write_midi(tmp_path / "song.mid", [notes], file_format=0)
    listed = [(0.0, [0x90, 60, 100]), (0.25, b"\x90\x43\x64"), (0.75, (0x80, 60, 0)), (0.75, [0x80, 67, 0])]
    with orvane.Host() as host:
        host.load(DEMOSYNTH)
        from_file = host.render(midi, tail=0.5)
        from_list = host.render(listed, tail=0.5)
        from_bytes = host.render(midi_file([notes], file_format=0), tail=0.5)
    assert from_file.shape == (int(0.75 * 44100) + 22050, 2)
    assert numpy.array_equal(from_file, from_list)
    assert numpy.array_equal(from_file, from_bytes)


@pytest.mark.parametrize("midi, tail, channel_map, error", [
    ("missing.mid", 1.0, None, "there is no such file"),
    ("not-midi.mid", 1.0, None, "is not a MIDI file orvane can play: it does not start with a MIDI file header"),
    ([(0.0, b"\xf0\x01")], 1.0, None, "not a channel message"),
    ([(-1.0, b"\x90\x3c\x64")], 1.0, None, "times are 0 or more"),
    ([(0.0, b"\x90\x3c")], 1.0, None, "takes 2 data byte(s)"),
    ([(0.0, b"\x90\x3c\x80")], 1.0, None, "from 0 to 127"),
    ([], 601.0, None, "tail takes seconds from 0 to 600"),
    ([], 1.0, "1=2", "names plug-in 2 but only 1 are loaded"),
    ([], 1.0, "17=1", "channels 1 to 16"),
    ([], 1.0, "1:1", "CHANNEL=PLUGIN pairs"),
])
def test_bad_songs_and_options_say_what_is_wrong(midi, tail, channel_map, error, tmp_path):
    (tmp_path / "not-midi.mid").write_bytes(b"RIFF....WAVEfmt ")
    if isinstance(midi, str):
        midi = str(tmp_path / midi)
    with orvane.Host() as host:
        host.load(DEMOSYNTH)
        with pytest.raises((orvane.OrvaneError, ValueError)) as raised:
            host.render(midi, tail=tail, channel_map=channel_map)
    assert error in str(raised.value)


def test_a_channel_map_may_be_a_mapping(tmp_path):
    midi = write_midi(tmp_path / "song.mid", two_channels())
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=1)
        host.load(DEMOSYNTH, program=3)
        as_text = host.render(midi, channel_map="1=1,2-16=2")
        as_mapping = host.render(midi, channel_map={1: 1, "2-16": 2})
        only_first = host.render(midi, channel_map={1: [1]})
    assert numpy.array_equal(as_text, as_mapping)
    assert not numpy.array_equal(as_text, only_first)


def test_rendering_needs_a_plug_in_and_an_open_host():
    host = orvane.Host()
    with pytest.raises(orvane.OrvaneError, match="no plug-in is loaded"):
        host.render([])
    with pytest.raises(orvane.OrvaneError, match="one Orvane host at a time"):
        orvane.Host()
    host.close()
    with pytest.raises(orvane.OrvaneError, match="closed"):
        host.load(DEMOSYNTH)


def test_the_command_is_there():
    assert os.access(CLI, os.X_OK), CLI


def test_a_file_rendered_after_other_renders_is_the_commands_file(tmp_path):
    song, plugins, tail, channel_map = CASES["two plug-ins routed"]
    midi = write_midi(tmp_path / "song.mid", song())
    cli_render(tmp_path / "cli.wav", plugins, midi, tail=tail, channel_map=channel_map)
    with orvane.Host() as host:
        load_all(host, plugins)
        host.set_render_threads(2)
        host.render(midi, tail=tail, channel_map=channel_map)
        host.render_to_file(midi, tmp_path / "first.wav", tail=tail, channel_map=channel_map)
        audio = host.render(midi, tail=tail, channel_map=channel_map)
        host.render_to_file(midi, tmp_path / "second.wav", tail=tail, channel_map=channel_map)
    for name in ("first.wav", "second.wav"):
        assert (tmp_path / name).read_bytes() == (tmp_path / "cli.wav").read_bytes(), name
    assert numpy.array_equal(audio, read_wave(tmp_path / "cli.wav"))


def test_threads_sharing_the_host_take_turns(tmp_path):
    from concurrent.futures import ThreadPoolExecutor

    midi = write_midi(tmp_path / "song.mid", tune())
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=2)
        expected = host.render(midi, tail=0.5)
        with ThreadPoolExecutor(4) as pool:
            renders = list(pool.map(lambda _: host.render(midi, tail=0.5), range(8)))
    for audio in renders:
        assert numpy.array_equal(audio, expected)


def test_plugins_in_bridge_processes_render_the_same_audio(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=2)
        in_process = host.render(midi, tail=0.5)
    with orvane.Host() as host:
        host.set_bridge_mode("all")
        try:
            host.load(DEMOSYNTH, program=2)
            bridged = host.render(midi, tail=0.5)
        finally:
            host.set_bridge_mode(None)
    assert numpy.array_equal(bridged, in_process)
    with orvane.Host() as host, pytest.raises(ValueError):
        host.set_bridge_mode(" , ")
