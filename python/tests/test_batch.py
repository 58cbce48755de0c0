"""orvane.render_batch: jobs in the batch format over worker processes, each
job from a fresh state, every failure reported in its own result."""

import json
import multiprocessing
import os
import signal
import threading
import time

import numpy
import pytest

import orvane
from conftest import DEMOSYNTH, FIXTURE_FAULTING, cli_render, read_wave, tune, write_midi


def song_jobs(tmp_path, count=6):
    jobs = []
    for number in range(count):
        midi = write_midi(tmp_path / f"song{number}.mid", tune(notes=(55 + number, 62, 67 + number % 3)))
        jobs.append({"midi": midi, "out": str(tmp_path / f"song{number}.wav"), "tail": 0.5 + number / 10,
                     "plugins": [{"path": DEMOSYNTH, "program": number % 8, "params": {"Cutoff": 0.2 + number / 10},
                                  "volume": 90 - number}]})
    return jobs


def hours_long(tmp_path):
    """A song of one note held for five hours: a job that renders for
    seconds, where ten minutes of tail take the library well under one."""
    five_hours = 5 * 3600 * 2 * 480  # beats at 120 a minute, 480 ticks each
    return write_midi(tmp_path / "hours.mid", [[(0, bytes([0x90, 57, 100])), (five_hours, bytes([0x80, 57, 0]))]])


def test_batch_files_equal_the_commands_and_the_serial_run(tmp_path):
    jobs = song_jobs(tmp_path)
    results = orvane.render_batch(jobs, workers=3)
    assert [r["job"] for r in results] == list(range(1, len(jobs) + 1))
    assert [r["status"] for r in results] == ["ok"] * len(jobs), results
    for job, result in zip(jobs, results):
        assert result["out"] == job["out"] and result["error"] is None
        assert result["frames"] > 0 and result["peak"] < 0 and result["rms"] < result["peak"]
        serial = orvane.run_job(dict(job, out=job["out"] + ".serial.wav"))
        assert serial["status"] == "ok"
        with open(job["out"], "rb") as batch_file, open(job["out"] + ".serial.wav", "rb") as serial_file:
            assert batch_file.read() == serial_file.read()
    first = jobs[0]
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=0, params={"Cutoff": 0.2}, volume=90)
        assert numpy.array_equal(host.render(first["midi"], tail=first["tail"]), read_wave(first["out"]))


def test_jobs_without_an_output_give_their_audio(tmp_path):
    jobs = [dict(job, out=None) for job in song_jobs(tmp_path, 2)]
    for job in jobs:
        del job["out"]
    results = orvane.render_batch(jobs, workers=2)
    with orvane.Host() as host:
        host.load(DEMOSYNTH, program=1, params={"Cutoff": 0.3}, volume=89)
        expected = host.render(jobs[1]["midi"], tail=jobs[1]["tail"])
    assert numpy.array_equal(results[1]["audio"], expected)


def test_the_command_and_a_batch_job_write_the_same_file(tmp_path):
    midi = write_midi(tmp_path / "song.mid", tune())
    plugins = [{"path": DEMOSYNTH, "program": 3, "volume": 80, "params": {"Cutoff": 0.35, "0": 0.6}}]
    cli_render(tmp_path / "cli.wav", plugins, midi, tail=1.25)
    job = {"midi": midi, "out": str(tmp_path / "batch.wav"), "tail": 1.25, "plugins": plugins}
    assert orvane.render_batch([job], workers=1)[0]["status"] == "ok"
    assert (tmp_path / "batch.wav").read_bytes() == (tmp_path / "cli.wav").read_bytes()


def test_failing_jobs_are_reported_and_the_others_go_on(tmp_path):
    good = song_jobs(tmp_path, 3)
    jobs = [good[0],
            dict(good[1], plugins=[{"path": FIXTURE_FAULTING}], out=str(tmp_path / "faulting.wav")),
            dict(good[1], plugins=[{"path": str(tmp_path / "no-such-synth.so")}]),
            dict(good[1], plugins=[{"path": DEMOSYNTH, "params": {"Resonance": 0.5}}]),
            {"midi": good[0]["midi"], "plugins": [{"path": DEMOSYNTH, "colour": "red"}]},
            good[2]]
    results = orvane.render_batch(jobs, workers=2)
    statuses = [r["status"] for r in results]
    assert statuses == ["ok", "plugin_failed", "failed", "failed", "failed", "ok"], results
    assert "faulted while rendering" in results[1]["error"]
    assert "no-such-synth.so': there is no such file" in results[2]["error"]
    assert "no parameter 'Resonance'" in results[3]["error"]
    assert '"colour"' in results[4]["error"]


def test_a_job_past_its_timeout_is_stopped_and_reported(tmp_path):
    jobs = song_jobs(tmp_path, 2)
    jobs[0]["midi"] = hours_long(tmp_path)  # far longer than the time allowed
    results = orvane.render_batch(jobs, workers=2, timeout=0.5)
    assert results[0]["status"] == "timeout" and "longer than 0.5 s" in results[0]["error"]
    assert results[1]["status"] == "ok"


def test_jobs_from_a_json_lines_file_are_numbered_by_their_line(tmp_path):
    jobs = song_jobs(tmp_path, 2)
    path = tmp_path / "jobs.jsonl"
    path.write_text("# two songs\n" + json.dumps(jobs[0]) + "\n\n" + json.dumps(jobs[1]) + "\n")
    seen = []
    results = orvane.render_batch(str(path), workers=2, progress=lambda done, total: seen.append((done, total)))
    assert [r["job"] for r in results] == [2, 4]
    assert [r["status"] for r in results] == ["ok", "ok"]
    assert seen == [(1, 2), (2, 2)]


def test_a_job_that_takes_its_worker_down_is_reported_and_the_next_gets_a_new_worker(tmp_path):
    jobs = song_jobs(tmp_path, 2)
    jobs[0]["midi"] = hours_long(tmp_path)
    for job in jobs:
        job["plugins"][0]["program"] = 6  # the organ holds its notes
    results = []
    batch = threading.Thread(target=lambda: results.extend(orvane.render_batch(jobs, workers=1)))
    batch.start()
    deadline = time.monotonic() + 30
    while not multiprocessing.active_children() and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.5)  # well into the long job
    for child in multiprocessing.active_children():
        os.kill(child.pid, signal.SIGKILL)
    batch.join(60)
    assert [r["status"] for r in results] == ["crashed", "ok"], results
    assert "its worker process died (exit status -9)" in results[0]["error"]
