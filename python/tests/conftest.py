"""What the package's tests share: where the build is, a Standard MIDI File
writer, and the orvane command for comparison.

The build folder comes from ORVANE_BUILD_DIR, else the folder of
ORVANE_LIBRARY, else build/native of this tree."""

import os
import struct
import subprocess
import sys
import wave

import numpy
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))


def _build_dir():
    if os.environ.get("ORVANE_BUILD_DIR"):
        return os.environ["ORVANE_BUILD_DIR"]
    if os.environ.get("ORVANE_LIBRARY"):
        return os.path.dirname(os.environ["ORVANE_LIBRARY"])
    return os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "native")


BUILD = _build_dir()
os.environ.setdefault("ORVANE_LIBRARY", os.path.join(BUILD, "libOrvane.so"))

DEMOSYNTH = os.path.join(BUILD, "demosynth.so")
DEMOSYNTH_CHUNKS = os.path.join(BUILD, "demosynth_chunks.so")
FIXTURE_FAULTING = os.path.join(BUILD, "fixtures", "fixture_faulting.so")
FIXTURE_NOENTRY = os.path.join(BUILD, "fixtures", "fixture_noentry.so")
CLI = os.path.join(BUILD, "orvane")


# ---- Standard MIDI Files ----

def quantity(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(events):
    """An MTrk chunk from (delta ticks, bytes) pairs; the end of track is added."""
    body = b"".join(quantity(delta) + data for delta, data in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def tempo(micros):
    return b"\xff\x51\x03" + micros.to_bytes(3, "big")


def midi_file(tracks, ticks_per_quarter=480, file_format=1):
    header = b"MThd" + struct.pack(">IHHH", 6, file_format, len(tracks), ticks_per_quarter)
    return header + b"".join(track(events) for events in tracks)


def write_midi(path, tracks, **options):
    with open(path, "wb") as out:
        out.write(midi_file(tracks, **options))
    return str(path)


def tune(channel=0, notes=(60, 64, 67, 72), length=240, tempos=True):
    """A little tune: a tempo track that slows down and a melody with running
    status, the note-offs as note-ons of velocity 0."""
    tempo_track = [(0, tempo(500000))]
    if tempos:
        tempo_track += [(960, tempo(650000)), (480, tempo(810000))]
    melody = [(0, bytes([0xC0 | channel, 1]))]
    first = True
    for note in notes * 3:
        if first:
            melody.append((0, bytes([0x90 | channel, note, 100])))
            first = False
        else:
            melody.append((0, bytes([note, 100])))  # running status
        melody.append((length, bytes([note, 0])))
    melody.append((37, bytes([0x90 | channel, 48, 90])))
    melody.append((1000, bytes([0x80 | channel, 48, 0])))
    return [tempo_track, melody]


# ---- the command ----

def cli_render(out, plugins, midi, tail=None, channel_map=None, extra=()):
    """Runs `orvane render` and answers the WAV's samples as int16 (frames, 2)."""
    args = [CLI, "render", "--quiet"]
    for plugin in plugins:
        args += ["--plugin", plugin["path"]]
        if plugin.get("program") is not None:
            args += ["--program", str(plugin["program"])]
        if plugin.get("preset"):
            args += ["--preset", plugin["preset"]]
        for name, value in plugin.get("params", {}).items():
            args += ["--param", f"{name}={value!r}"]
        if plugin.get("volume", 100) != 100:
            args += ["--volume", str(plugin["volume"])]
    args += ["--midi", str(midi), "--out", str(out)]
    if tail is not None:
        args += ["--tail", repr(float(tail))]
    if channel_map:
        args += ["--channel-map", channel_map]
    args += list(extra)
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr + done.stdout
    return read_wave(out)


def read_wave(path):
    with wave.open(str(path), "rb") as source:
        assert source.getframerate() == 44100 and source.getnchannels() == 2 and source.getsampwidth() == 2
        frames = source.readframes(source.getnframes())
    return numpy.frombuffer(frames, dtype="<i2").reshape(-1, 2)


@pytest.fixture(autouse=True)
def _no_host_left_open():
    yield
    import orvane._host

    leftover = orvane._host._open_host
    if leftover is not None:
        leftover.close()
        pytest.fail("a test left its host open")
