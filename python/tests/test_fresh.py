"""Fresh renders give the same samples every time, also through Kars, which
fills each note's string with noise from the C library's one random sequence
of the process: a new instance in the same process goes on with that
sequence, so it runs in a bridge process of its own, new for every fresh
render. A plug-in that starts afresh as a new instance stays in process."""

import os

import numpy
import pytest

import orvane
from conftest import DEMOSYNTH, cli_render, tune, write_midi

KARS = "/usr/lib/vst/Kars-vst.so"
NEKOBI = "/usr/lib/vst/Nekobi-vst.so"

needs_kars = pytest.mark.skipif(not os.path.exists(KARS), reason="Debian's dpf-plugins-vst is not installed")


def kars_song(tmp_path, number=0):
    return write_midi(tmp_path / f"kars{number}.mid", tune(notes=(57 + number, 60, 64 + number % 3, 69)))


def bridge_children():
    """The bridge processes this process started that run now."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)
            name = fields[0].split("(", 1)[1]
            state, parent = fields[1].split()[0], int(fields[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == os.getpid() and name.startswith("orvane-bridge") and state not in ("Z", "X"):
            found.append(int(entry))
    return found


@needs_kars
def test_two_fresh_renders_of_kars_are_equal_and_equal_the_command(tmp_path):
    midi = kars_song(tmp_path)
    with orvane.Host() as host:
        kars = host.load(KARS)
        first = host.render(midi, tail=0.5)
        second = host.render(midi, tail=0.5)
        assert kars.info.own_process
        assert len(bridge_children()) == 1, "a fresh render ends the bridge of the render before"
    assert numpy.abs(first.astype(numpy.int32)).max() > 1000, "Kars is heard"
    assert numpy.array_equal(first, second)
    # The command renders in a new process of its own: the same samples.
    assert numpy.array_equal(first, cli_render(tmp_path / "kars.wav", [{"path": KARS}], midi, tail=0.5))


@needs_kars
@pytest.mark.parametrize("fresh", [True, False])
def test_a_job_is_fresh_unless_it_says_otherwise(tmp_path, fresh):
    job = {"midi": kars_song(tmp_path), "tail": 0.3, "plugins": [{"path": KARS}]}
    if not fresh:
        job["fresh"] = False
    first, second = (orvane.run_job(job) for _ in range(2))
    assert first["status"] == second["status"] == "ok"
    # Without fresh, the second render goes on with the random sequence the
    # first left: it differs from its first frame, as Kars renders always did.
    assert numpy.array_equal(first["audio"], second["audio"]) == fresh
    if not fresh:
        assert not numpy.array_equal(first["audio"][:64], second["audio"][:64])


@pytest.mark.parametrize("path", [DEMOSYNTH, NEKOBI])
def test_a_plugin_that_starts_afresh_in_process_gets_no_bridge(tmp_path, path):
    if not os.path.exists(path):
        pytest.skip(f"{path} is not installed")
    midi = write_midi(tmp_path / "song.mid", tune())
    with orvane.Host() as host:
        synth = host.load(path)
        renders = [host.render(midi, tail=0.3) for _ in range(3)]
        assert not synth.info.own_process
        assert bridge_children() == []
    assert all(numpy.array_equal(renders[0], render) for render in renders[1:])


@needs_kars
def test_kars_beside_a_plugin_in_process_each_where_it_belongs(tmp_path):
    midi = kars_song(tmp_path)
    with orvane.Host() as host:
        kars = host.load(KARS)
        synth = host.load(DEMOSYNTH, volume=50)
        first = host.render(midi, tail=0.3)
        second = host.render(midi, tail=0.3)
        assert (kars.info.own_process, synth.info.own_process) == (True, False)
    assert numpy.array_equal(first, second)


@needs_kars
def test_dask_results_with_kars_equal_a_local_render(tmp_path):
    import distributed  # Debian's python3-distributed

    import orvane.dask

    # Each song twice, so that every worker renders Kars several times over
    # and what it rendered before has its chance to show.
    jobs = [{"midi": kars_song(tmp_path, number % 4), "tail": 0.3, "plugins": [{"path": KARS}]} for number in range(8)]
    local = [orvane.run_job(job) for job in jobs]
    with orvane.Host() as host:
        host.load(KARS)
        hosted = host.render(jobs[0]["midi"], tail=0.3)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    try:
        with distributed.Client(cluster) as client:
            client.wait_for_workers(2, timeout=60)
            spread = orvane.dask.render(jobs, client)
    finally:
        cluster.close()
    assert [result["status"] for result in spread] == ["ok"] * len(jobs)
    for number, (mine, theirs) in enumerate(zip(local, spread)):
        assert numpy.array_equal(mine["audio"], theirs["audio"]), f"job {number}"
    assert numpy.array_equal(local[0]["audio"], local[4]["audio"])
    assert numpy.array_equal(local[0]["audio"], hosted)
