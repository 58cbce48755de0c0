"""orvane.dask.render on a LocalCluster of 4 worker processes: the same
results as the serial run, a faulting job reported without losing the
others, and the jobs of a killed worker run again elsewhere."""

import os
import signal
import time

import distributed  # Debian's python3-distributed
import numpy
import pytest

import orvane
import orvane.dask
from conftest import DEMOSYNTH, FIXTURE_FAULTING, tune, write_midi


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as client:
        client.wait_for_workers(4, timeout=60)
        yield client
    cluster.close()


def song_jobs(tmp_path, count, tail=0.5, out=False):
    jobs = []
    for number in range(count):
        midi = write_midi(tmp_path / f"song{number}.mid", tune(notes=(50 + number, 57 + number % 5, 64)))
        job = {"midi": midi, "tail": tail + number / 20,
               "plugins": [{"path": DEMOSYNTH, "program": number % 8, "params": {"Release": number / 12}}]}
        if out:
            job["out"] = str(tmp_path / f"song{number}.wav")
        jobs.append(job)
    return jobs


def comparable(result):
    return {key: value for key, value in result.items() if key not in ("seconds", "audio")}


def test_the_cluster_gives_the_serial_runs_results(client, tmp_path):
    jobs = song_jobs(tmp_path, 12)
    serial = [orvane.run_job(job, number=number) for number, job in enumerate(jobs, 1)]
    spread = orvane.dask.render(jobs, client)
    assert [comparable(r) for r in spread] == [comparable(r) for r in serial]
    for mine, theirs in zip(serial, spread):
        assert mine["status"] == "ok"
        assert numpy.array_equal(mine["audio"], theirs["audio"])
    ran_on = client.run(os.getpid)
    assert len(ran_on) == 4


def test_a_faulting_job_is_reported_and_the_others_are_kept(client, tmp_path):
    jobs = song_jobs(tmp_path, 6, out=True)
    jobs[2] = dict(jobs[2], plugins=[{"path": FIXTURE_FAULTING}])
    jobs[4] = dict(jobs[4], plugins=[{"path": str(tmp_path / "missing.so")}])
    results = orvane.dask.render(jobs, client)
    assert [r["status"] for r in results] == ["ok", "ok", "plugin_failed", "ok", "failed", "ok"]
    assert "faulted while rendering" in results[2]["error"]
    assert "no such file" in results[4]["error"]
    for number in (0, 1, 3, 5):
        assert os.path.getsize(jobs[number]["out"]) == 44 + results[number]["frames"] * 4


def test_the_jobs_of_a_killed_worker_run_again_elsewhere(client, tmp_path):
    jobs = song_jobs(tmp_path, 8, tail=120.0, out=True)
    futures = orvane.dask.submit(jobs, client)
    deadline = time.monotonic() + 60
    busy = {}
    while time.monotonic() < deadline and not busy:
        busy = {worker: tasks for worker, tasks in client.processing().items() if tasks}
        time.sleep(0.05)
    assert busy, "no worker took a job"
    time.sleep(0.3)  # inside a job
    victim = next(iter(busy))
    pids = client.run(os.getpid)
    os.kill(pids[victim], signal.SIGKILL)
    results = client.gather(futures)
    assert [r["status"] for r in results] == ["ok"] * len(jobs), results
    assert victim not in client.scheduler_info()["workers"], "the killed worker came back under its old address"
    # Each file is the one a serial run writes.
    for number in (0, len(jobs) - 1):
        serial = orvane.run_job(dict(jobs[number], out=jobs[number]["out"] + ".serial.wav"))
        assert serial["frames"] == results[number]["frames"]
        with open(jobs[number]["out"], "rb") as spread, open(jobs[number]["out"] + ".serial.wav", "rb") as alone:
            assert spread.read() == alone.read()
    client.wait_for_workers(4, timeout=60)
