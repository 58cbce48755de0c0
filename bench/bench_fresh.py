"""What a fresh render costs.

A fresh render (Python's host.render, a job) starts its plug-ins as a new
process would. A plug-in that starts afresh as a new instance is loaded
again in this process; one that keeps state in the process (Kars) runs in a
new bridge process instead. Measured, as wall time of host.render, median
of the runs:

- a fresh render of Kars in a new bridge process, against what it cost in
  process as a new instance (which renders it differently every time), for
  a short and a long song;
- the same for a plug-in that resets in process (Nekobi, the demo synth):
  no bridge, so the two ways should cost alike;
- the probe that tells the two kinds apart: the first load of a plug-in in
  a process, against a load once the answer is known.

Run by `make bench` through build/native/bench/bench_fresh; by hand:
ORVANE_BUILD_DIR=build/native /usr/bin/python3 bench/bench_fresh.py"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(os.environ.get("ORVANE_BUILD_DIR", "build/native"))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("ORVANE_LIBRARY", os.path.join(BUILD, "libOrvane.so"))
RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "9"))

from bench_python import song_file  # noqa: E402  the same song as Python's overhead benchmark

import orvane  # noqa: E402
import orvane._host  # noqa: E402


def renders(path, midi, fresh_loads):
    """Wall times of RUNS fresh renders after a first one; with fresh_loads
    off, every plug-in is a new instance in this process, as before."""
    original = orvane._host.Host._load_fresh
    if not fresh_loads:
        orvane._host.Host._load_fresh = lambda host: host._lib.VstHost_SetFreshLoads(0)
    try:
        with orvane.Host() as host:
            plugin = host.load(path, volume=50)
            own = plugin.info.own_process
            host.render(midi, tail=1.0)
            times = []
            for _ in range(RUNS):
                started = time.perf_counter()
                host.render(midi, tail=1.0)
                times.append(time.perf_counter() - started)
            return statistics.median(times), own
    finally:
        orvane._host.Host._load_fresh = original


LOAD_TIMES = """
import sys, time, orvane
with orvane.Host() as host:
    times = []
    for _ in range(2):
        started = time.perf_counter()
        plugin = host.load(sys.argv[1])
        times.append(time.perf_counter() - started)
        own = plugin.info.own_process
        host.unload(plugin)
print(times[0], times[1], own)
"""


def load_times(path):
    """The first load in a new process (the probe and the load) and the
    second (the answer known), median of the runs."""
    firsts, seconds = [], []
    for _ in range(RUNS):
        done = subprocess.run([sys.executable, "-c", LOAD_TIMES, path], check=True, capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python")))
        first, second, own = done.stdout.split()
        firsts.append(float(first))
        seconds.append(float(second))
    return statistics.median(firsts), statistics.median(seconds), own == "True"


def main():
    plugins = [("Kars", "/usr/lib/vst/Kars-vst.so"), ("Nekobi", "/usr/lib/vst/Nekobi-vst.so"),
               ("demo synth", os.path.join(BUILD, "demosynth.so"))]
    plugins = [(name, path) for name, path in plugins if os.path.exists(path)]
    heavy = [("ZynAddSubFX", "/usr/lib/vst/ZynAddSubFX.so"), ("ZamVerb", "/usr/lib/vst/ZamVerb-vst.so")]
    with tempfile.TemporaryDirectory() as folder:
        songs = []
        for seconds in (5, 60):
            midi = os.path.join(folder, f"song{seconds}.mid")
            song_file(midi, seconds)
            songs.append((seconds, midi))
        print(f"fresh renders, wall time of host.render, median of {RUNS} runs, {os.cpu_count()} cores")
        for name, path in plugins:
            for seconds, midi in songs:
                fresh, own = renders(path, midi, True)
                instance, _ = renders(path, midi, False)
                where = "a new bridge process" if own else "a new instance in process"
                print(f"  {name:11} {seconds:3d} s song: fresh ({where}) {fresh * 1000:8.1f} ms, "
                      f"as a new instance in process {instance * 1000:8.1f} ms: {100 * (fresh / instance - 1):+6.1f} %")
        print(f"the probe: a plug-in's first load in a process against its second, median of {RUNS} processes")
        for name, path in plugins + [(n, p) for n, p in heavy if os.path.exists(p)]:
            first, second, own = load_times(path)
            print(f"  {name:11} first {first * 1000:8.1f} ms, second {second * 1000:8.1f} ms "
                  f"({'served from its own process' if own else 'in process'})")


if __name__ == "__main__":
    main()
