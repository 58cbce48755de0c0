"""Batch jobs, in the format of `orvane batch`: one dict a job,

    {"midi": "song.mid", "out": "song.wav",
     "plugins": [{"path": "synth.so", "program": 3, "preset": "pad.fxp",
                  "params": {"Cutoff": 0.4, "7": 1.0}, "volume": 80}],
     "tail": 2.0, "channel_map": "1=1,10=2", "encoder": "lame_enc.so", "bitrate": 192, "threads": 1}

"out" is optional: without it the result carries the audio as a numpy array.
Every job starts from a fresh host state, so nothing carries over between
jobs."""

import json
import math
import os
import time

from ._errors import OrvaneError

JOB_KEYS = {"midi", "out", "plugins", "tail", "channel_map", "encoder", "bitrate", "threads"}
PLUGIN_KEYS = {"path", "program", "preset", "params", "volume"}


def read_jobs(path, numbered=False):
    """The jobs of a JSON-lines file (blank lines and lines starting with #
    skipped); with numbered, (line number, job) pairs."""
    jobs = []
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                job = json.loads(line)
            except json.JSONDecodeError as error:
                raise OrvaneError(f"{path}, line {number}: not a JSON object ({error.msg})") from None
            jobs.append((number, job) if numbered else job)
    return jobs


def numbered_jobs(jobs):
    """(number, job) pairs: a file's jobs by their line, as `orvane batch`
    numbers them; a list's by their place in it, counting from 1."""
    if isinstance(jobs, (str, os.PathLike)):
        return read_jobs(jobs, numbered=True)
    return list(enumerate(jobs, 1))


def check_job(job):
    """Raises OrvaneError when a job is not in the batch format."""
    if not isinstance(job, dict):
        raise OrvaneError("a job is a JSON object (a dict)")
    unknown = set(job) - JOB_KEYS
    if unknown:
        raise OrvaneError("a job has no field " + ", ".join(sorted(map(repr, unknown))))
    if "midi" not in job:
        raise OrvaneError('a job needs "midi"')
    plugins = job.get("plugins")
    if not isinstance(plugins, list) or not plugins:
        raise OrvaneError('a job needs "plugins": a list of at least one {"path": ...}')
    for plugin in plugins:
        if not isinstance(plugin, dict) or "path" not in plugin:
            raise OrvaneError('each of a job\'s "plugins" is an object with a "path"')
        unknown = set(plugin) - PLUGIN_KEYS
        if unknown:
            raise OrvaneError("a job's plug-in has no field " + ", ".join(sorted(map(repr, unknown))))


def levels(audio):
    """Peak and RMS level in dBFS of int16 audio (None for silence)."""
    import numpy

    if audio.size == 0:
        return None, None
    samples = audio.astype(numpy.float64)
    peak = float(numpy.max(numpy.abs(samples)))
    rms = math.sqrt(float(numpy.mean(samples * samples)))
    to_db = lambda level: 20.0 * math.log10(level / 32768.0) if level > 0 else None
    return to_db(peak), to_db(rms)


def _wave_audio(path):
    import numpy

    with open(path, "rb") as source:
        data = source.read()
    # The library writes the canonical 44-byte header.
    return numpy.frombuffer(data[44:len(data) - (len(data) - 44) % 4], dtype="<i2").reshape(-1, 2)


def run_job(job, host_factory=None, number=None):
    """Runs one job in this process on a fresh host and answers its result:
    {"job", "status" ("ok", "failed", or "plugin_failed" when a plug-in
    faulted while rendering), "seconds", "peak", "rms", "error", "out",
    "frames"} and, for a job without "out", "audio"."""
    from ._errors import PluginFaultError
    from ._host import Host

    started = time.monotonic()
    result = {"job": number, "status": "ok", "seconds": 0.0, "peak": None, "rms": None, "error": None,
              "out": job.get("out") if isinstance(job, dict) else None, "frames": 0}
    try:
        check_job(job)
        with (host_factory or Host)() as host:
            for plugin in job["plugins"]:
                host.load(plugin["path"], program=plugin.get("program"), preset=plugin.get("preset"),
                          params=plugin.get("params"), volume=plugin.get("volume", 100))
            if "threads" in job:
                host.set_render_threads(job["threads"])
            tail = job.get("tail", 2.0)
            channel_map = job.get("channel_map")
            out = job.get("out")
            if out:
                host.render_to_file(job["midi"], out, encoder=job.get("encoder"), tail=tail,
                                    channel_map=channel_map, bitrate=job.get("bitrate", 192))
                audio = _wave_audio(out) if not out.lower().endswith(".mp3") else None
            else:
                audio = host.render(job["midi"], tail=tail, channel_map=channel_map)
                result["audio"] = audio
        if audio is not None:
            result["frames"] = int(audio.shape[0])
            result["peak"], result["rms"] = levels(audio)
    except PluginFaultError as error:
        result["status"] = "plugin_failed"
        result["error"] = str(error)
    except Exception as error:  # a job's failure is its result, never the batch's
        result["status"] = "failed"
        result["error"] = str(error) or type(error).__name__
    result["seconds"] = round(time.monotonic() - started, 6)
    return result


def without_audio(result):
    return {key: value for key, value in result.items() if key != "audio"}
