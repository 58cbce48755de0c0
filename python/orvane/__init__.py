"""Orvane from Python: load VST 2 instrument plug-ins, set their programs and
parameters by name, and render MIDI into numpy arrays or files.

    import orvane

    with orvane.Host() as host:
        synth = host.load("/usr/lib/vst/synth.so")
        synth.program = 3
        synth.parameters["Cutoff"] = 0.4
        audio = host.render("song.mid", tail=2.0)   # int16, shape (frames, 2)

Many songs at once: orvane.render_batch(jobs, workers=8); across machines:
orvane.dask.render(jobs, client). The plug-ins installed here, of all three
formats (VST 2, VST 3, CLAP): orvane.scan()."""

from ._batch import render_batch
from ._errors import OrvaneError, PluginFaultError
from ._host import FRAME_RATE, Host, Parameter, Parameters, Plugin, PluginInfo
from ._jobs import read_jobs, run_job
from ._library import last_error
from ._library import version as library_version
from ._midi import MidiFileError
from ._scan import scan

__version__ = "1.1.0"

__all__ = [
    "FRAME_RATE", "Host", "MidiFileError", "OrvaneError", "Parameter", "Parameters", "Plugin", "PluginFaultError",
    "PluginInfo", "last_error", "library_version", "read_jobs", "render_batch", "run_job", "scan",
]
