"""The studio from Python: the engine rate, renders as int16, int32 and
float32, effects after an instrument and on the whole mix, pan, and a job's
format in batch; each against the orvane command's file of the same song."""

import os
import subprocess
import sys

import numpy
import pytest

import orvane
from conftest import CLI, DEMOSYNTH, HERE, tune, write_midi

KARS = "/usr/lib/vst/Kars-vst.so"
MVERB = "/usr/lib/vst/MVerb-vst.so"
ZAMDELAY_CLAP = "/usr/lib/clap/ZamDelay.clap"


def needs(*paths):
    missing = [path for path in paths if not os.path.exists(path)]
    return pytest.mark.skipif(bool(missing), reason=", ".join(missing) + " not installed")


def read_any_wave(path):
    """A WAV file the command writes, as its rate and its samples in their
    own type: int16, int32 (24 bits in the low three bytes widened) or
    float32, shape (frames, 2)."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    at, rate, bits, tag, samples = 12, None, None, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            tag = int.from_bytes(body[0:2], "little")
            if tag == 0xFFFE:
                tag = int.from_bytes(body[24:26], "little")
            rate = int.from_bytes(body[4:8], "little")
            bits = int.from_bytes(body[14:16], "little")
        elif chunk == b"data":
            if tag == 3:
                samples = numpy.frombuffer(body, dtype="<f4")
            elif bits == 24:
                raw = numpy.frombuffer(body, dtype=numpy.uint8).reshape(-1, 3).astype(numpy.int32)
                samples = ((raw[:, 0] << 8) | (raw[:, 1] << 16) | (raw[:, 2] << 24)) >> 8
            else:
                samples = numpy.frombuffer(body, dtype={16: "<i2", 32: "<i4"}[bits])
            break
        at += 8 + size + (size & 1)
    return rate, samples.reshape(-1, 2)


def cli(tmp_path, name, args):
    out = tmp_path / name
    done = subprocess.run([CLI, "render", "--quiet", *args, "--out", str(out)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr + done.stdout
    return read_any_wave(out)


# A render of its own, in a process of its own: a plug-in such as Kars
# that keeps state from one instance to the next in a process starts as
# the command's does.
RENDER_ALONE = """
import sys, numpy
sys.path.insert(0, sys.argv[1])
import orvane
with orvane.Host(rate=48000) as host:
    kars = host.load(sys.argv[2])
    kars.pan = -30
    reverb = kars.add_effect(sys.argv[3], volume=60)
    audio = host.render(sys.argv[4], tail=1.0, dtype=sys.argv[5])
numpy.save(sys.argv[6], audio)
"""


@needs(KARS, MVERB)
@pytest.mark.parametrize("dtype, sample_format", [("float32", "f32"), ("int32", "s32")])
def test_a_render_at_48k_through_an_effect_equals_the_commands_file(dtype, sample_format, tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune(notes=(57, 64, 69, 76)))
    rate, expected = cli(tmp_path, f"cli_{sample_format}.wav",
                         ["--plugin", KARS, "--pan", "-30", "--effect", MVERB, "--volume", "60", "--midi", midi,
                          "--tail", "1", "--rate", "48000", "--format", sample_format])
    assert rate == 48000
    saved = tmp_path / "python.npy"
    package = os.path.dirname(HERE)
    done = subprocess.run([sys.executable, "-c", RENDER_ALONE, package, KARS, MVERB, midi, dtype, str(saved)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    audio = numpy.load(saved)
    assert audio.dtype == numpy.dtype(dtype) and audio.shape == expected.shape
    assert numpy.any(audio != 0)
    assert numpy.array_equal(audio, expected)


def test_deeper_renders_are_the_16_bit_one_within_a_step(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=1, volume=80)
        plain = host.render(midi, tail=0.5)
        floats = host.render(midi, tail=0.5, dtype="float32")
        wide = host.render(midi, tail=0.5, dtype=numpy.int32)
    assert plain.dtype == numpy.int16 and floats.dtype == numpy.float32 and wide.dtype == numpy.int32
    assert floats.shape == plain.shape == wide.shape
    # The 16-bit mix of a stereo plug-in is the one it always was, within a
    # step of the float mix brought to 16 bits.
    assert numpy.max(numpy.abs(floats * 32767.0 - plain)) <= 1.0 + 1e-3
    assert numpy.max(numpy.abs(wide / 2147483647.0 * 32767.0 - plain)) <= 1.0 + 1e-3
    # And more than 16 bits of it: not the 16-bit samples widened.
    assert numpy.mean(numpy.abs(floats * 32767.0 - numpy.round(floats * 32767.0)) > 1e-3) > 0.25


@pytest.mark.parametrize("rate, error", [(8000, ValueError), (48000.5, ValueError), (True, ValueError),
                                         (200000, ValueError)])
def test_a_rate_out_of_range_is_refused(rate, error):
    with pytest.raises(error):
        orvane.Host(rate=rate)
    with orvane.Host() as host:  # the refused one left nothing open
        assert host.rate is None


def test_a_render_has_the_rate_of_its_host(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune(tempos=False))
    lengths = {}
    for rate in (22050, 96000):
        with orvane.Host(rate=rate) as host:
            host.load(DEMOSYNTH, program=1)
            lengths[rate] = len(host.render(midi, tail=0.0))
    assert lengths[96000] == pytest.approx(lengths[22050] * 96000 / 22050, abs=2)
    with orvane.Host() as host:  # the library's own rate again
        host.load(DEMOSYNTH, program=1)
        assert len(host.render(midi, tail=0.0)) == pytest.approx(lengths[22050] * 2, abs=2)


@needs(MVERB, ZAMDELAY_CLAP)
def test_effects_are_plugins_of_their_instrument_and_go_with_it(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune(tempos=False))
    with orvane.Host() as host:
        first = host.load(DEMOSYNTH, program=1)
        delay = first.add_effect(ZAMDELAY_CLAP, params={"Feedback": 0.7})
        second = host.load(DEMOSYNTH, program=3)
        reverb = host.add_master_effect(MVERB, volume=40)
        assert host.plugins == [first, second]
        assert first.effects == [delay] and second.effects == [] and host.master_effects == [reverb]
        assert delay.chain is first and reverb.chain == "master" and first.chain is None
        assert delay.parameters["Feedback"] == pytest.approx(0.7, abs=1e-6)
        assert reverb.volume == 40
        with pytest.raises(orvane.OrvaneError, match="an effect has no pan"):
            delay.pan = 10
        with pytest.raises(orvane.OrvaneError, match="is an effect"):
            delay.add_effect(MVERB)
        with pytest.raises(ValueError, match="from -100"):
            second.pan = 101
        second.pan = 100
        audio = host.render(midi, tail=1.0)
        # A fresh render loads every effect again in its place: the same audio.
        assert numpy.array_equal(host.render(midi, tail=1.0), audio)
        host.unload(first)
        assert host.plugins == [second] and host.master_effects == [reverb]
        assert [plugin.index for plugin in (second, reverb)] == [0, 1]
    assert numpy.any(audio != 0)


def test_a_jobs_format_gives_its_audio_in_that_type(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    base = {"midi": midi, "tail": 0.5, "plugins": [{"path": DEMOSYNTH, "program": 1}]}
    plain = orvane.run_job(base)["audio"]
    for sample_format, dtype in (("f32", numpy.float32), ("s32", numpy.int32), ("s24", numpy.int32)):
        job = dict(base, format=sample_format)
        results = [orvane.run_job(job), orvane.run_job(job, host_factory=orvane.Host)]
        for result in results:
            assert result["status"] == "ok", result["error"]
            assert result["audio"].dtype == dtype and result["audio"].shape == plain.shape
        assert numpy.array_equal(results[0]["audio"], results[1]["audio"])
        # Each on the library's scale: full scale is the depth's largest value.
        scale = {"f32": 32767.0, "s32": 32767.0 / 2147483647.0, "s24": 32767.0 / 8388607.0}[sample_format]
        assert numpy.max(numpy.abs(results[0]["audio"] * scale - plain)) <= 1.0 + 1e-3
    # A file job's format is the file's.
    out = tmp_path / "job.wav"
    result = orvane.run_job(dict(base, out=str(out), format="s24", rate=48000))
    assert result["status"] == "ok", result["error"]
    rate, samples = read_any_wave(out)
    assert rate == 48000 and samples.dtype == numpy.int32 and len(samples) == result["frames"]
