"""Python's overhead over the orvane command for the same render.

The same song (60 s, four voices of chords and a melody, with tempo changes)
through the same plug-ins, written to a WAV file: by `orvane render`, and by
host.render_to_file and host.render from Python. The runs of the ways alternate;
the median processor time of each is compared. The render's own time is compared (the command's wall time
less its wall time for an empty song: start-up, loading and set-up), and the
whole process's too (Python's start-up and its numpy import included).

Run by `make bench` through build/native/bench/bench_python; by hand:
ORVANE_BUILD_DIR=build/native /usr/bin/python3 bench/bench_python.py"""

import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(os.environ.get("ORVANE_BUILD_DIR", "build/native"))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
os.environ.setdefault("ORVANE_LIBRARY", os.path.join(BUILD, "libOrvane.so"))
os.environ["PYTHONPATH"] = os.path.join(ROOT, "python")
CLI = os.path.join(BUILD, "orvane")
RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "7"))


def quantity(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def song_file(path, seconds):
    """Chords on channel 1, a melody on channel 2, 120 then 132 beats a minute."""
    events = [(0, b"\xff\x51\x03" + (500000).to_bytes(3, "big"))]
    beat = 480
    beats = int(seconds * 2)
    pending = []
    for number in range(beats):
        tick = number * beat
        if number == beats // 2:
            pending.append((tick, b"\xff\x51\x03" + (454545).to_bytes(3, "big")))
        root = 48 + (number * 5) % 12
        for note in (root, root + 4, root + 7):
            pending.append((tick, bytes([0x90, note, 80])))
            pending.append((tick + beat - 10, bytes([0x80, note, 0])))
        for step in range(2):
            note = 72 + (number * 3 + step * 7) % 12
            pending.append((tick + step * beat // 2, bytes([0x91, note, 100])))
            pending.append((tick + step * beat // 2 + beat // 2 - 5, bytes([0x81, note, 0])))
    pending.sort(key=lambda event: event[0])
    body = b""
    last = 0
    for tick, data in events + pending:
        body += quantity(tick - last) + data
        last = tick
    body += b"\x00\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, beat) + b"MTrk" + struct.pack(">I", len(body)) + body)


def wall(args):
    """Wall time and processor time (user and system) of one run of a program."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return elapsed, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


PYTHON_RENDER = """
import sys, orvane
plugins, midi, out = sys.argv[1].split(","), sys.argv[2], sys.argv[3]
with orvane.Host() as host:
    for plugin in plugins:
        path, program = plugin.split(":")
        host.load(path, program=int(program) if program else None, volume=30)
    host.render_to_file(midi, out, tail=2.0)
"""


def in_process(plugins, render):
    import orvane

    with orvane.Host() as host:
        for path, program in plugins:
            host.load(path, program=program, volume=30)
        started, cpu = time.perf_counter(), time.process_time()
        render(host)
        return time.perf_counter() - started, time.process_time() - cpu


def plugin_options(plugins):
    options = []
    for path, program in plugins:
        options += ["--plugin", path] + (["--program", str(program)] if program is not None else [])
        options += ["--volume", "30"]
    return options


def measure(label, plugins, midi, empty, folder):
    """The runs of each way alternate, so that a machine busy with something
    else slows them alike. Processor time (user and system) is compared, as
    it depends far less on what else runs; the fastest wall time is shown too."""
    cli = [CLI, "render", "--quiet"] + plugin_options(plugins)
    out = os.path.join(folder, "out.wav")
    spec = ",".join(f"{path}:{'' if program is None else program}" for path, program in plugins)
    figures = {"cli": [], "empty": [], "file": [], "array": [], "process": []}
    for _ in range(RUNS):
        figures["cli"].append(wall(cli + ["--midi", midi, "--out", out, "--tail", "2"]))
        figures["empty"].append(wall(cli + ["--midi", empty, "--out", out, "--tail", "0"]))
        figures["file"].append(in_process(plugins, lambda host: host.render_to_file(midi, out, tail=2.0)))
        figures["array"].append(in_process(plugins, lambda host: host.render(midi, tail=2.0)))
        figures["process"].append(wall([sys.executable, "-c", PYTHON_RENDER, spec, midi, out]))
    cpu = {key: statistics.median(run[1] for run in runs) for key, runs in figures.items()}
    fastest = {key: min(run[0] for run in runs) for key, runs in figures.items()}
    cli_render = cpu["cli"] - cpu["empty"]

    def line(name, key, against, what):
        return (f"  {name:24} {cpu[key] * 1000:8.1f} ms processor ({fastest[key] * 1000:7.1f} ms wall): "
                f"{100 * (cpu[key] / against - 1):+6.1f} % over {what}")

    print(f"{label}:")
    print(f"  {'orvane render':24} {cpu['cli'] * 1000:8.1f} ms processor ({fastest['cli'] * 1000:7.1f} ms wall), "
          f"of which rendering {cli_render * 1000:.1f} ms (an empty song: {cpu['empty'] * 1000:.1f} ms)")
    print(line("host.render_to_file", "file", cli_render, "the command's rendering"))
    print(line("host.render (an array)", "array", cli_render, "the command's rendering"))
    print(line("python3 script", "process", cpu["cli"], "the command's whole run"))
    # Both render in the library's song pipeline; an array costs Python the
    # blocks it takes from the audio callback.
    print(f"  {'of which the array':24} {(cpu['array'] - cpu['file']) * 1000:8.1f} ms processor more than the file "
          f"({100 * (cpu['array'] - cpu['file']) / cli_render:+5.1f} % of the command's rendering)")


def main():
    demosynth = os.path.join(BUILD, "demosynth.so")
    zyn = "/usr/lib/vst/ZynAddSubFX.so"
    with tempfile.TemporaryDirectory() as folder:
        midi = os.path.join(folder, "song.mid")
        empty = os.path.join(folder, "empty.mid")
        song_file(midi, 60)
        with open(empty, "wb") as out:
            out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", 4) + b"\x00\xff\x2f\x00")
        print(f"python overhead over the command, 60 s song, median processor time of {RUNS} runs, {os.cpu_count()} cores")
        measure("demo synth x3", [(demosynth, 1), (demosynth, 3), (demosynth, 5)], midi, empty, folder)
        if os.path.exists(zyn):
            measure("ZynAddSubFX x1", [(zyn, None)], midi, empty, folder)


if __name__ == "__main__":
    main()
