"""Batch jobs, in the format of `orvane batch`: one dict a job,

    {"midi": "song.mid", "out": "song.wav",
     "plugins": [{"path": "synth.so", "program": 3, "preset": "pad.fxp",
                  "params": {"Cutoff": 0.4, "7": 1.0}, "volume": 80,
                  "automation": {"Resonance": [[0, 0.1], [8, 0.9]], "2": "sweep.csv"}}],
     "tail": 2.0, "channel_map": "1=1,10=2", "encoder": "lame_enc.so", "bitrate": 192, "threads": 1}

and, for the studio, "rate" (22050 to 192000), "format" ("s16", "s24",
"s32", "f32"), "fixed_time" (true: the fixed time record instead of the
song's), a plug-in's "pan" (-100 to 100) and "effects" (a list of plug-ins
after it: path, program, preset, params, volume), and "master_effects" (the
same, on the whole mix).

"out" is optional: without it the result carries the audio as a numpy array
(int16 for "s16", the default; int32 for "s24" and "s32", as their files
hold the samples; float32 for "f32", the mix as made).
Every job starts from a fresh host state, so nothing carries over between
jobs, and its plug-ins start as in a new process (a plug-in that keeps state
in the process runs in a bridge process of its own) unless it says
"fresh": false, so a job gives the same samples on whichever worker runs it. The library reads, checks and renders the jobs (its song pipeline, the
one `orvane render` and `orvane batch` use); this module hands them over and
shapes the results."""

import json
import os
import time

from . import _library
from ._errors import OrvaneError


def read_jobs(path, numbered=False):
    """The jobs of a JSON-lines file (blank lines and lines starting with #
    skipped); with numbered, (line number, job) pairs."""
    jobs = []
    for number, line in _library.song_job_lines(path):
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
    if "midi" not in job:
        raise OrvaneError('a job needs "midi"')
    plugins = job.get("plugins")
    if not isinstance(plugins, list) or not plugins:
        raise OrvaneError('a job needs "plugins": a list of at least one {"path": ...}')
    reason = _library.check_song_job(job)
    if reason:
        raise OrvaneError(reason)


def _fault_text(failure, rate):
    return (f"plug-in '{failure['path']}' ({failure['name']}) faulted while rendering the block at "
            f"{failure['at_frame'] / rate:.3f} s and was switched off")


def run_job(job, host_factory=None, number=None):
    """Runs one job in this process on a fresh host and answers its result:
    {"job", "status" ("ok", "failed", or "plugin_failed" when a plug-in
    faulted while rendering), "seconds", "peak", "rms", "error", "out",
    "frames"} and, for a job without "out", "audio". host_factory, if given,
    makes the Host the job's plug-ins are loaded into."""
    started = time.monotonic()
    result = {"job": number, "status": "ok", "seconds": 0.0, "peak": None, "rms": None, "error": None,
              "out": job.get("out") if isinstance(job, dict) else None, "frames": 0}
    try:
        check_job(job)
        if host_factory is not None:
            _run_on_host(job, host_factory, result)
        else:
            _run_in_library(job, result)
    except Exception as error:  # a job's failure is its result, never the batch's
        result["status"] = "failed"
        result["error"] = str(error) or type(error).__name__
    result["seconds"] = round(time.monotonic() - started, 6)
    return result


def _run_in_library(job, result):
    out = job.get("out")
    blocks = []
    audio = None if out else (lambda samples, first: blocks.append(samples.copy()))
    answer, outcome = _library.render_song(job, audio=audio)
    if answer == _library.SONG_FAILED:
        raise OrvaneError(outcome.get("error") or "the song render failed")
    if not out:
        result["audio"] = _library.audio_of(blocks, job.get("format"))
    result["frames"] = int(outcome.get("file_frames") or 0)
    result["peak"], result["rms"] = outcome.get("peak_dbfs"), outcome.get("rms_dbfs")
    failures = outcome.get("plugin_failures") or []
    if failures:
        result["status"] = "plugin_failed"
        # The job's own rate: a frame is a shorter time at 48000.
        result["error"] = _fault_text(failures[0], outcome.get("rate") or 44100)


def _run_on_host(job, host_factory, result):
    from ._errors import PluginFaultError

    with host_factory(**({"rate": job["rate"]} if job.get("rate") else {})) as host:
        for plugin in job["plugins"]:
            loaded = host.load(plugin["path"], program=plugin.get("program"), preset=plugin.get("preset"),
                               params=plugin.get("params"), volume=plugin.get("volume", 100))
            for name, points in (plugin.get("automation") or {}).items():
                loaded.automate(name, points)
            _add_chain(loaded, plugin)
        for effect in job.get("master_effects") or []:
            if effect.get("automation"):
                raise OrvaneError("an effect's automation renders through the library's own host: run the job "
                                  "without host_factory")
            host.add_master_effect(effect["path"], **_effect_options(effect))
        if "threads" in job:
            host.set_render_threads(job["threads"])
        options = {"tail": job.get("tail", 2.0), "channel_map": job.get("channel_map"),
                   "fixed_time": bool(job.get("fixed_time"))}
        try:
            if job.get("out"):
                host.render_to_file(job["midi"], job["out"], encoder=job.get("encoder"),
                                    bitrate=job.get("bitrate", 192), format=job.get("format"), **options)
            else:
                sample_format = job.get("format") or "s16"
                dtype = "float32" if sample_format == "s24" else _library.FORMAT_DTYPES[sample_format]
                audio = host.render(job["midi"], dtype=dtype, **options)
                result["audio"] = _library.audio_of([audio], "s24") if sample_format == "s24" else audio
        except PluginFaultError as error:
            result["status"] = "plugin_failed"
            result["error"] = str(error)
        outcome = _library.song_result()
        result["frames"] = int(outcome.get("file_frames") or 0)
        result["peak"], result["rms"] = outcome.get("peak_dbfs"), outcome.get("rms_dbfs")


def _effect_options(effect):
    return {"program": effect.get("program"), "preset": effect.get("preset"), "params": effect.get("params"),
            "volume": effect.get("volume", 100)}


def _add_chain(plugin, described):
    """A job's plug-in's effects and pan on the plug-in loaded for it."""
    for effect in described.get("effects") or []:
        if effect.get("automation"):
            raise OrvaneError("an effect's automation renders through the library's own host: run the job "
                              "without host_factory")
        plugin.add_effect(effect["path"], **_effect_options(effect))
    if described.get("pan"):
        plugin.pan = described["pan"]


def without_audio(result):
    return {key: value for key, value in result.items() if key != "audio"}
