"""plugin.automate against `orvane render --automate`: the same ramps give
the same samples, from a list, a CSV file or a job; bad points are refused
when they are given."""

import os

import numpy
import pytest

import orvane
from conftest import BUILD, DEMOSYNTH, cli_render, tune, write_midi

CUTOFF = [(0.0, 0.1), (0.8, 0.9), (0.8, 0.3), (2.5, 0.7)]  # with a step at 0.8 s
VOLUME = [(0.5, 0.7), (2.0, 0.2)]


def points_text(points):
    return ",".join(f"{t!r}:{v!r}" for t, v in points)


def test_automate_equals_the_commands_render_sample_for_sample(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    expected = cli_render(tmp_path / "cli.wav", [{"path": DEMOSYNTH, "program": 1}], midi, tail=1.0,
                          extra=["--automate", "Cutoff=" + points_text(CUTOFF),
                                 "--automate", "Volume=" + points_text(VOLUME)])
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH, program=1)
        plain = host.render(midi, tail=1.0)
        synth.automate("cutoff", CUTOFF)                  # any case, as the command takes it
        synth.automate(7, numpy.array(VOLUME))            # by number, points as an array
        assert synth.automation == {"cutoff": [list(p) for p in CUTOFF], 7: [list(p) for p in VOLUME]}
        audio = host.render(midi, tail=1.0)
        again = host.render(midi, tail=1.0)
        synth.automate("Cutoff", None)
        synth.automate("Volume", None)
        unautomated = host.render(midi, tail=1.0)
    assert audio.shape == expected.shape
    assert numpy.array_equal(audio, expected)
    assert numpy.array_equal(audio, again)
    assert not numpy.array_equal(audio, plain)
    assert numpy.array_equal(unautomated, plain)


def test_a_csv_file_and_a_job_give_the_ramp_of_the_list(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    csv = tmp_path / "cutoff.csv"
    csv.write_text("time,value\n" + "".join(f"{t!r},{v!r}\n" for t, v in CUTOFF))
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH, program=1)
        synth.automate("Cutoff", CUTOFF)
        from_list = host.render(midi, tail=1.0)
        synth.automate("Cutoff", csv)
        from_file = host.render(midi, tail=1.0)
    assert numpy.array_equal(from_list, from_file)
    job = {"midi": midi, "tail": 1.0,
           "plugins": [{"path": DEMOSYNTH, "program": 1, "automation": {"Cutoff": [list(p) for p in CUTOFF]}}]}
    in_library = orvane.run_job(job)
    on_host = orvane.run_job(job, host_factory=orvane.Host)
    assert in_library["status"] == "ok" and on_host["status"] == "ok", (in_library["error"], on_host["error"])
    assert numpy.array_equal(in_library["audio"], from_list)
    assert numpy.array_equal(on_host["audio"], from_list)


@pytest.mark.parametrize("name, points, kind, says", [
    ("Cutoff", [(1.0, 0.2), (0.5, 0.4)], ValueError, "the times go back: 0.5 after 1"),
    ("Cutoff", [(0.0, 1.5)], ValueError, "the value 1.5 at 0 s is not from 0 to 1"),
    ("Cutoff", [(-0.5, 0.5)], ValueError, "the time -0.5 is not a number of seconds from 0"),
    ("Cutoff", [], ValueError, "it has no points"),
    ("Cutoff", [(0.0, 0.5, 1.0)], ValueError, "(seconds, value) pairs"),
    ("Cutoff", [(0.0, float("nan"))], ValueError, "finite numbers"),
    ("Brightness", [(0.0, 0.5)], KeyError, "has no parameter named 'Brightness'"),
    (8, [(0.0, 0.5)], KeyError, "there is no parameter 8"),
])
def test_bad_points_and_parameters_are_refused_when_given(name, points, kind, says):
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH)
        with pytest.raises(kind) as raised:
            synth.automate(name, points)
        assert synth.automation == {}
    assert says in str(raised.value)


def test_an_unreadable_csv_file_fails_the_render_with_its_reason(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    (tmp_path / "bad.csv").write_text("time,value\n0,0.5\n1;0.75\n")
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH)
        synth.automate("Cutoff", tmp_path / "missing.csv")
        with pytest.raises(orvane.OrvaneError, match="cannot read automation file .*: there is no such file"):
            host.render(midi)
        synth.automate("Cutoff", tmp_path / "bad.csv")
        with pytest.raises(orvane.OrvaneError, match=r"line 3: '1;0.75' is not TIME,VALUE"):
            host.render(midi)


def test_an_effects_automation_renders_in_a_job_and_python_says_where_it_goes(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    affine = os.path.join(BUILD, "fixtures", "fixture_affine.so")
    job = {"midi": midi, "tail": 0.5,
           "plugins": [{"path": DEMOSYNTH, "program": 7,
                        "effects": [{"path": affine, "automation": {"0": [[0, 0.25], [2, 0]]}}]}]}
    faded = orvane.run_job(job)
    assert faded["status"] == "ok", faded["error"]
    job["plugins"][0]["effects"][0].pop("automation")
    plain = orvane.run_job(job)
    late = slice(int(1.9 * 44100), int(2.0 * 44100))
    assert numpy.abs(faded["audio"][late]).max() < numpy.abs(plain["audio"][late]).max() / 5
    with orvane.Host() as host:
        synth = host.load(DEMOSYNTH, program=7)
        effect = synth.add_effect(affine)
        with pytest.raises(orvane.OrvaneError, match="is an effect: Host.render automates instruments"):
            effect.automate(0, [(0, 0.25)])
        # An instrument after another's effect is plug-in 2 of the song.
        second = host.load(DEMOSYNTH, program=7)
        second.automate("Volume", [(0.0, 0.0)])
        both = host.render(midi, tail=0.5)
    assert numpy.array_equal(both, plain["audio"])
