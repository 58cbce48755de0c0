"""Plug-ins from Python: facts, programs, parameters by name (heard, kept
across fresh renders, and round-tripped through a program file), faults."""

import math

import numpy
import pytest

import orvane
from conftest import DEMOSYNTH, DEMOSYNTH_CHUNKS, FIXTURE_FAULTING, FIXTURE_NOENTRY

NOTE = [(0.0, b"\x90\x45\x64"), (0.4, b"\x80\x45\x00")]


def rms(audio):
    return math.sqrt(float(numpy.mean(audio.astype(numpy.float64) ** 2)))


def test_a_plugin_tells_its_name_vendor_facts_and_programs():
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH)
        assert synth.name == "Orvane Demo Synth"
        assert synth.vendor == "Orvane"
        info = synth.info
        assert (info.unique_id_text, info.outputs, info.parameters, info.programs) == ("OrDs", 2, 8, 8)
        assert info.instrument and not info.chunks and info.category == "synth"
        assert host.load(DEMOSYNTH_CHUNKS).info.chunks
        assert synth.programs[:2] == ["Soft Sine", "Bright Saw"] and len(synth.programs) == 8
        synth.program = 3
        assert synth.program == 3
        with pytest.raises(ValueError, match="programs 0 to 7; there is no program 8"):
            synth.program = 8
        assert synth.active and synth.volume == 100


def test_parameters_are_a_mapping_by_name_or_number():
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH)
        params = synth.parameters
        assert list(params) == ["Wave", "Attack", "Decay", "Sustain", "Release", "Cutoff", "Detune", "Volume"]
        assert len(params) == 8 and "Cutoff" in params and "cutoff" in params and "Resonance" not in params
        params["Cutoff"] = 0.25
        assert params["Cutoff"] == 0.25 and params[5] == 0.25 and params["cutoff"] == 0.25
        params[3] = 0.5
        assert params.display("Sustain") == "50" and params.label("Sustain") == "%"
        synth.parameters = {"Attack": 0.0, "7": 1.0}
        assert params["Attack"] == 0.0 and params["Volume"] == 1.0
        described = params.describe()
        assert described[5] == orvane.Parameter(5, "Cutoff", params.label(5), 0.25, params.display(5))
        with pytest.raises(KeyError, match="no parameter named 'Resonance'; its parameters are 'Wave'"):
            params["Resonance"] = 0.5
        with pytest.raises(KeyError, match="parameters 0 to 7; there is no parameter 8"):
            params[8]
        for wrong in (-0.01, 1.5, float("nan")):
            with pytest.raises(ValueError, match="from 0 to 1"):
                params["Cutoff"] = wrong
        assert params["Cutoff"] == 0.25


def test_parameters_set_by_name_are_heard_and_kept_by_fresh_renders():
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH, program=7)  # the steady test tone
        synth.parameters["Volume"] = 0.8
        loud = host.render(NOTE, tail=0.2)
        synth.parameters["Volume"] = 0.2
        quiet = host.render(NOTE, tail=0.2)
        again = host.render(NOTE, tail=0.2)
        assert synth.parameters["Volume"] == pytest.approx(0.2)
    assert rms(quiet) > 0
    assert rms(loud) > 2.0 * rms(quiet)
    assert numpy.array_equal(quiet, again)


def test_loading_with_params_is_the_same_as_setting_them():
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=1, params={"Cutoff": 0.1, "Release": 0.9})
        given = host.render(NOTE, tail=0.5)
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH, program=1)
        synth.parameters["Cutoff"] = 0.1
        synth.parameters["Release"] = 0.9
        assert numpy.array_equal(host.render(NOTE, tail=0.5), given)


@pytest.mark.parametrize("library", [DEMOSYNTH, DEMOSYNTH_CHUNKS])
def test_parameters_round_trip_through_a_program_file(library, tmp_path):
    preset = tmp_path / "tweaked.fxp"
    values = {"Wave": 0.5, "Attack": 0.3, "Cutoff": 0.15, "Detune": 0.8}
    with orvane.Host() as host:
        synth = host.load(library, program=2)
        for name, value in values.items():
            synth.parameters[name] = value
        tweaked = host.render(NOTE, tail=0.3)
        kept = dict(synth.parameters)
        synth.save_preset(preset)
    with orvane.Host() as host:
        synth = host.load(library, program=2)
        untouched = host.render(NOTE, tail=0.3)
        synth.load_preset(preset)
        assert dict(synth.parameters) == kept
        assert numpy.array_equal(host.render(NOTE, tail=0.3), tweaked)
        # The file may change or go: the plug-in keeps what it read.
        preset.write_bytes(b"")
        assert numpy.array_equal(host.render(NOTE, tail=0.3), tweaked)
    assert not numpy.array_equal(untouched, tweaked)


def test_preset_failures_say_why(tmp_path):
    other = tmp_path / "other.fxp"
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH)
        with pytest.raises(orvane.OrvaneError, match="cannot load program file .*missing.fxp"):
            synth.load_preset(tmp_path / "missing.fxp")
        with pytest.raises(orvane.OrvaneError, match="its folder does not exist"):
            synth.save_preset(tmp_path / "no" / "such" / "folder.fxp")
        synth.save_preset(other)
        data = bytearray(other.read_bytes())
        data[16:20] = b"XXXX"  # another plug-in's ID
        other.write_bytes(bytes(data))
        with pytest.raises(orvane.OrvaneError, match="belongs to another plug-in"):
            synth.load_preset(other)


@pytest.mark.parametrize("path, reason", [
    ("/nonexistent/synth.so", "no such file"),
    (FIXTURE_NOENTRY, "no entry point"),
    (__file__, "not"),
])
def test_a_failed_load_raises_with_the_librarys_reason(path, reason):
    with orvane.Host() as host:
        with pytest.raises(orvane.OrvaneError) as raised:
            host.load(path)
        assert host.plugins == []
    assert str(raised.value).startswith(f"cannot load plug-in '{path}': ")
    assert reason in str(raised.value)


def test_a_plugin_fault_mid_render_is_reported_with_what_was_rendered():
    with orvane.Host() as host:
        good = host.load(DEMOSYNTH, program=7)
        bad = host.load(FIXTURE_FAULTING)
        with pytest.raises(orvane.PluginFaultError) as raised:
            host.render(NOTE, tail=1.0)
        fault = raised.value
        assert fault.plugin is bad and fault.frame == 2 * 2048
        assert "faulted while rendering the block at 0.093 s and was switched off" in str(fault)
        assert fault.audio.shape == (4096, 2) and numpy.any(fault.audio != 0)
        assert good.active and not bad.active
        # A fresh render gives the plug-in a fresh instance, which faults at the same place.
        with pytest.raises(orvane.PluginFaultError) as again:
            host.render(NOTE, tail=1.0)
        assert numpy.array_equal(again.value.audio, fault.audio)
        bad.active = False
        assert numpy.any(host.render(NOTE, tail=1.0) != 0)


def test_unloading_moves_the_plugins_behind_down():
    with orvane.Host() as host:
        first = host.load(DEMOSYNTH, program=1)
        second = host.load(DEMOSYNTH_CHUNKS)
        host.unload(first)
        assert second.index == 0 and host.plugins == [second]
        with pytest.raises(orvane.OrvaneError, match="no longer loaded"):
            first.program = 2
