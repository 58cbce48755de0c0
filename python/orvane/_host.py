"""The host: one per process, as the library keeps one host state per
process. Plug-ins, their parameters and programs, and offline rendering into
numpy arrays or files."""

import collections.abc
import ctypes
import functools
import math
import os
import threading

from . import _library, _midi
from ._errors import OrvaneError, PluginFaultError

FRAME_RATE = 44100
QUEUE_LIMIT = 2048
TEXT_LENGTH = 255

CATEGORIES = {
    0: "unknown", 1: "effect", 2: "synth", 3: "analysis", 4: "mastering", 5: "spatializer", 6: "room fx",
    7: "surround fx", 8: "restoration", 9: "offline process", 10: "shell", 11: "generator",
}

# The chain of an effect on the whole mix.
MASTER = "master"

_host_lock = threading.Lock()
_open_host = None


def _text(buffer):
    return buffer.value.decode("utf-8", "replace")


def _fail(what):
    """An OrvaneError for a failed call, with the library's reason."""
    reason = _library.last_error()
    return OrvaneError(f"{what}: {reason}" if reason else what)


PluginInfo = collections.namedtuple(
    "PluginInfo",
    "unique_id unique_id_text version inputs outputs parameters programs instrument editor chunks category "
    "own_process")
PluginInfo.__doc__ = "What a plug-in declares about itself."

Parameter = collections.namedtuple("Parameter", "index name label value display")
Parameter.__doc__ = "One parameter as the plug-in describes it now."


class Parameters(collections.abc.MutableMapping):
    """A plug-in's parameters: names to values from 0 to 1. Keys are the
    plug-in's parameter names; an integer index works wherever a name does."""

    def __init__(self, plugin):
        self._plugin = plugin

    def _lib(self):
        return self._plugin._host._lib

    def names(self):
        lib = self._lib()
        index = self._plugin.index
        count = lib.VstPlugin_GetParameterCount(index)
        names = []
        buffer = ctypes.create_string_buffer(TEXT_LENGTH + 1)
        for param in range(max(count, 0)):
            if not lib.VstPlugin_GetParameterName(index, param, buffer, TEXT_LENGTH):
                raise _fail(f"cannot read the name of parameter {param} of {self._plugin}")
            names.append(_text(buffer))
        return names

    def index_of(self, key):
        """The parameter number of a name or number."""
        if isinstance(key, bool):
            raise TypeError("a parameter is named by its name or its number, not by a bool")
        if isinstance(key, int):
            count = len(self)
            if not 0 <= key < count:
                raise KeyError(f"{self._plugin} has parameters 0 to {count - 1}; there is no parameter {key}"
                               if count else f"{self._plugin} has no parameters")
            return key
        if isinstance(key, str):
            names = self.names()
            if key in names:
                return names.index(key)
            folded = [name.casefold() for name in names]
            if folded.count(key.casefold()) == 1:
                return folded.index(key.casefold())
            if key.isdigit():  # "7", as a job file names parameter 7
                return self.index_of(int(key))
            raise KeyError(f"{self._plugin} has no parameter named {key!r}; its parameters are "
                           + ", ".join(repr(name) for name in names))
        raise TypeError(f"a parameter is named by its name or its number, not by {type(key).__name__}")

    def __len__(self):
        return max(self._lib().VstPlugin_GetParameterCount(self._plugin.index), 0)

    def __iter__(self):
        return iter(self.names())

    def __contains__(self, key):
        try:
            self.index_of(key)
            return True
        except (KeyError, TypeError):
            return False

    def __getitem__(self, key):
        param = self.index_of(key)
        return float(self._lib().VstPlugin_GetParameter(self._plugin.index, param))

    def __setitem__(self, key, value):
        param = self.index_of(key)
        value = float(value)
        if not 0.0 <= value <= 1.0:
            raise ValueError(f"a parameter's value is from 0 to 1, not {value}")
        self._plugin._set_parameter(param, value)

    def __delitem__(self, key):
        raise TypeError("a plug-in's parameters cannot be removed")

    def _text(self, function, key):
        param = self.index_of(key)
        buffer = ctypes.create_string_buffer(TEXT_LENGTH + 1)
        if not function(self._plugin.index, param, buffer, TEXT_LENGTH):
            raise _fail(f"cannot read parameter {param} of {self._plugin}")
        return _text(buffer)

    def display(self, key):
        """The value as the plug-in shows it ("-6.0", "Saw")."""
        return self._text(self._lib().VstPlugin_GetParameterDisplay, key)

    def label(self, key):
        """The unit the plug-in gives the parameter ("dB", "Hz")."""
        return self._text(self._lib().VstPlugin_GetParameterLabel, key)

    def describe(self):
        """Every parameter with its name, unit, value and display text."""
        return [Parameter(param, name, self.label(param), self[param], self.display(param))
                for param, name in enumerate(self.names())]

    def __repr__(self):
        try:
            return "{" + ", ".join(f"{name!r}: {self[i]:.6g}" for i, name in enumerate(self.names())) + "}"
        except OrvaneError as error:
            return f"<parameters: {error}>"


class Plugin:
    """A plug-in loaded into a Host. Its index is its place in the host's
    list: unloading a plug-in moves the ones behind it down. An effect
    (Plugin.add_effect, Host.add_master_effect) is a Plugin too: programs,
    parameters, presets and volume (its wet level) work on it alike."""

    def __init__(self, host, path, chain=None):
        self._host = host
        self.path = path
        # None: an instrument; its Plugin for an effect after it; MASTER for
        # an effect on the whole mix.
        self._chain = chain
        self._pan = 0
        # What was done to the plug-in since it was loaded, replayed on a
        # fresh instance so that every render starts from the same state.
        self._setup = []
        self._volume = 100
        self._active = True
        # Parameter number -> (the name it was given by, its points or CSV file).
        self._automation = {}

    # ---- identity ----

    @property
    def index(self):
        try:
            return self._host._plugins.index(self)
        except ValueError:
            raise OrvaneError(f"plug-in '{self.path}' is no longer loaded") from None

    def _name_text(self, function):
        # The plug-in is given no length: the library bounds the copy.
        buffer = ctypes.create_string_buffer(4096)
        function(self.index, buffer, TEXT_LENGTH)
        return _text(buffer)

    @property
    def name(self):
        """The plug-in's effect name, or its file's name when it gives none."""
        return self._name_text(self._host._lib.VstPlugin_GetEffectName) or os.path.basename(self.path)

    @property
    def vendor(self):
        return self._name_text(self._host._lib.VstPlugin_GetVendorString)

    @property
    def info(self):
        record = _library.PluginInfoRecord()
        record.Size = ctypes.sizeof(record)
        if not self._host._lib.VstPlugin_GetInfo(self.index, ctypes.byref(record)):
            raise _fail(f"cannot read the facts of {self}")
        unique = record.UniqueId & 0xFFFFFFFF
        text = unique.to_bytes(4, "big").decode("latin-1")
        return PluginInfo(
            unique_id=record.UniqueId, unique_id_text=text if text.isprintable() else "",
            version=record.Version, inputs=record.Inputs, outputs=record.Outputs,
            parameters=record.Parameters, programs=record.Programs, instrument=bool(record.Flags & 1),
            editor=bool(record.Flags & 2), chunks=bool(record.Flags & 4),
            category=CATEGORIES.get(record.Category, f"category {record.Category}"),
            own_process=bool(record.Flags & 8))

    def __repr__(self):
        try:
            return f"<orvane.Plugin {self.index}: {self.name!r} from {self.path!r}>"
        except OrvaneError:
            return f"<orvane.Plugin (unloaded) from {self.path!r}>"

    def __str__(self):
        return f"plug-in '{self.path}'"

    # ---- programs ----

    @property
    def programs(self):
        """The program names the plug-in gave when it was loaded."""
        lib = self._host._lib
        index = self.index
        buffer = ctypes.create_string_buffer(TEXT_LENGTH + 1)
        names = []
        for position in range(max(lib.VstPlugin_GetProgramCount(index), 0)):
            buffer[TEXT_LENGTH] = b"\0"
            lib.VstPlugin_GetProgramName(index, position, buffer, TEXT_LENGTH)
            names.append(_text(buffer))
        return names

    @property
    def program(self):
        """The program last selected through the library (0 after loading)."""
        return self._host._lib.VstPlugin_GetCurrentProgramIndex(self.index)

    @program.setter
    def program(self, number):
        number = int(number)
        count = self._host._lib.VstPlugin_GetProgramCount(self.index)
        if number < 0 or (count > 0 and number >= count):
            raise ValueError(f"{self} has programs 0 to {count - 1}; there is no program {number}"
                             if count > 0 else f"a program number is 0 or more, not {number}")
        self._apply(("program", number))

    # ---- parameters ----

    @property
    def parameters(self):
        return Parameters(self)

    @parameters.setter
    def parameters(self, values):
        self.parameters.update(values)

    def _set_parameter(self, param, value):
        self._apply(("param", param, value))

    # ---- automation ----

    def automate(self, name, points):
        """Moves a parameter (by name or number, as parameters[...] takes it)
        through the song of every later render, as `orvane render --automate`
        does: points are (seconds, value) pairs, seconds from 0 in order and
        values from 0 to 1, linear between them, the first value held before
        the first point and the last after the last; or the path of a CSV
        file of time,value lines, read when a render starts. None removes
        the parameter's automation. Instruments only: an effect's automation
        is given in a job's "effects" (orvane.run_job, batch, Dask)."""
        if self._chain is not None:
            raise OrvaneError(f"{self} is an effect: Host.render automates instruments; give an effect's "
                              "automation in a job's \"effects\" (orvane.run_job)")
        param = self.parameters.index_of(name)
        if points is None:
            self._automation.pop(param, None)
            return
        if isinstance(points, (str, os.PathLike)):
            self._automation[param] = (name, os.fspath(points))
            return
        pairs = []
        for point in points:
            try:
                seconds, value = (float(number) for number in point)
            except (TypeError, ValueError):
                raise ValueError(f"automation points are (seconds, value) pairs, not {point!r}") from None
            if not (math.isfinite(seconds) and math.isfinite(value)):
                raise ValueError(f"automation points are finite numbers, not {point!r}")
            pairs.append([seconds, value])
        # The library checks the points as it checks a job's, in its words.
        reason = _library.check_song_job({"automation": {"1": {str(param): pairs}}})
        if reason:
            raise ValueError(f"cannot automate parameter {name!r} of {self}: {reason.split(': ', 1)[-1]}")
        self._automation[param] = (name, pairs)

    @property
    def automation(self):
        """What automate() was given, by the names it was given."""
        return {name: points for name, points in self._automation.values()}

    def _automation_job(self):
        return {str(param): points for param, (name, points) in sorted(self._automation.items())}

    # ---- mix and switch ----

    @property
    def volume(self):
        """The plug-in's level in the mix in percent (100 unchanged, 0 silent, negative inverts)."""
        return self._volume

    @volume.setter
    def volume(self, percent):
        percent = int(percent)
        self._host._lib.VstPlugin_SetVolume(self.index, percent)
        self._volume = percent

    @property
    def active(self):
        """Whether the plug-in renders; the library switches off one that faults."""
        return bool(self._host._lib.VstPlugin_GetActive(self.index))

    @active.setter
    def active(self, on):
        self._host._lib.VstPlugin_SetActive(self.index, 1 if on else 0)
        self._active = bool(on)

    # ---- effects and pan ----

    @property
    def chain(self):
        """For an effect, the instrument it follows or "master"; None for an instrument."""
        return self._chain

    @property
    def effects(self):
        """The effects after this instrument, in order."""
        return [plugin for plugin in self._host._plugins if plugin._chain is self]

    def add_effect(self, path, program=None, preset=None, params=None, volume=100):
        """Loads an effect plug-in after this instrument (after its other
        effects) and returns it; it hears the instrument's sound, and its
        output is what the mix hears of the instrument."""
        if self._chain is not None:
            raise OrvaneError(f"{self} is an effect: effects follow an instrument, or the whole mix "
                              "(host.add_master_effect)")
        return self._host._add_effect(self, path, program, preset, params, volume)

    @property
    def pan(self):
        """The instrument's place in the mix, -100 (left) to 100 (right), constant power."""
        return self._pan

    @pan.setter
    def pan(self, value):
        if self._chain is not None:
            raise OrvaneError(f"{self} is an effect, and an effect has no pan: set its instrument's")
        value = int(value)
        if not -100 <= value <= 100:
            raise ValueError(f"a pan is from -100 (left) to 100 (right), not {value}")
        function = self._host._extension("VstPlugin_SetPan", "pans no plug-in")
        if function(self.index, value) != 1:
            raise _fail(f"cannot pan {self}")
        self._pan = value

    # ---- presets ----

    def save_preset(self, path):
        """Saves the current program as a program file (.fxp)."""
        path = os.fspath(path)
        folder = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(folder):
            raise OrvaneError(f"cannot save program file '{path}': its folder does not exist")
        self._host._lib.VstPlugin_SavePreset(self.index, path.encode())
        if not os.path.exists(path):
            raise OrvaneError(f"cannot save program file '{path}': it cannot be written")

    def load_preset(self, path):
        """Loads a program file into the current program."""
        path = os.fspath(path)
        try:
            with open(path, "rb") as source:
                content = source.read()
        except OSError as error:
            raise OrvaneError(f"cannot load program file '{path}': {error.strerror or error}") from None
        self._apply(("preset", path, content))

    # ---- state ----

    def _apply(self, step):
        """Does one set-up step on the live instance and records it."""
        self._run(step)
        if step[0] == "param":
            # Only the last value of a parameter since the last program or
            # preset change matters: the record does not grow with sweeps.
            for position in range(len(self._setup) - 1, -1, -1):
                earlier = self._setup[position]
                if earlier[0] != "param":
                    break
                if earlier[1] == step[1]:
                    del self._setup[position]
                    break
        self._setup.append(step)

    def _run(self, step):
        lib = self._host._lib
        index = self.index
        kind = step[0]
        if kind == "program":
            lib.VstPlugin_SetProgram(index, step[1])
        elif kind == "param":
            if not lib.VstPlugin_SetParameter(index, step[1], step[2]):
                raise _fail(f"cannot set parameter {step[1]} of {self}")
        elif kind == "preset":
            self._load_preset_bytes(step[1], step[2])

    def _load_preset_bytes(self, path, content):
        # The library reads program files from disk: a replay writes the
        # content as it was first read, whatever became of the file since.
        lib = self._host._lib
        if os.path.exists(path):
            with open(path, "rb") as source:
                same = source.read() == content
        else:
            same = False
        target = path
        if not same:
            target = self._host._scratch_file(content)
        result = lib.VstPlugin_LoadPreset(self.index, os.fspath(target).encode())
        if result == 1:
            raise OrvaneError(f"cannot load program file '{path}': it cannot be opened")
        if result == 2:
            raise OrvaneError(f"program file '{path}' belongs to another plug-in, not to '{self.path}'")


def _locked(method):
    @functools.wraps(method)
    def call(self, *args, **kwargs):
        with self._lock:
            return method(self, *args, **kwargs)

    return call


class Host:
    """The library's host. One exists at a time in a process; use it as a
    context manager, or call close().

        with orvane.Host() as host:
            synth = host.load("/usr/lib/vst/synth.so")
            audio = host.render("song.mid")
    """

    def __init__(self, rate=None):
        """rate: the engine's rate in frames a second (22050 to 192000; the
        library's, 44100 unless ORVANE_SAMPLE_RATE says otherwise, when
        None). Plug-ins run at it and renders and files come at it."""
        global _open_host
        with _host_lock:
            if _open_host is not None:
                raise OrvaneError("a process has one Orvane host at a time; close the other first")
            self._lib = _library.library()
            self._rate = self._choose_rate(rate)
            if self._lib.VstHost_Init() != -1:
                raise OrvaneError("the Orvane library could not set up its host")
            _open_host = self
        self._load_fresh()
        self._plugins = []
        # Threads of one process share its one host: loads, unloads and
        # renders take turns.
        self._lock = threading.RLock()
        self._used = False  # whether the plug-ins have rendered since they were loaded
        self._render_threads = None
        self._scratch = []
        self._open_midi()

    def _load_fresh(self):
        # Every load starts its plug-in as a new process would, so that the
        # first render is already the one every fresh render repeats: a
        # plug-in that keeps state in the process (the C library's random
        # numbers, its own statics) runs in a bridge process of its own.
        function = getattr(self._lib, "VstHost_SetFreshLoads", None)
        if function is not None:
            function(1)

    def _choose_rate(self, rate):
        if rate is None:
            return None
        if isinstance(rate, bool) or int(rate) != rate:
            raise ValueError(f"a rate is a whole number of frames a second, not {rate!r}")
        rate = int(rate)
        if not 22050 <= rate <= 192000:
            raise ValueError(f"a rate is from 22050 to 192000 frames a second, not {rate}")
        if self._extension("VstHost_SetSampleRate", "renders at 44100 only")(rate) != 1:
            raise _fail(f"the Orvane library cannot render at {rate}")
        return rate

    def _extension(self, name, lacking):
        function = getattr(self._lib, name, None)
        if function is None:
            raise OrvaneError(f"this Orvane library {lacking} ({name})")
        return function

    def _open_midi(self):
        self._lib.Eventint(_library.EVENT_GATE)
        self._lib.CreateMidiEvents(QUEUE_LIMIT)

    # ---- life ----

    def close(self):
        """Unloads every plug-in and frees the host; the plug-ins are gone."""
        global _open_host
        with _host_lock:
            if _open_host is not self:
                return
            self._lib.VstHost_Free()
            if self._rate is not None:
                self._lib.VstHost_SetSampleRate(0)  # the library's own choice again
            self._plugins = []
            _open_host = None
        for path in self._scratch:
            try:
                os.remove(path)
            except OSError:
                pass
        self._scratch = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _check_open(self):
        if _open_host is not self:
            raise OrvaneError("this host is closed")

    @property
    def plugins(self):
        """The instruments, in the order loaded; their effects are in Plugin.effects."""
        return self._instruments()

    @property
    def master_effects(self):
        """The effects on the whole mix, in order."""
        return [plugin for plugin in self._plugins if plugin._chain is MASTER]

    @property
    def rate(self):
        """The rate given to Host(rate=...), or None for the library's."""
        return self._rate

    def _instruments(self):
        return [plugin for plugin in self._plugins if plugin._chain is None]

    @_locked
    def set_render_threads(self, count):
        """How many threads render the plug-ins of one mix (1, the default,
        renders them on the calling thread); the output is the same."""
        function = getattr(self._lib, "VstHost_SetRenderThreads", None)
        if function is None:
            raise OrvaneError("this Orvane library renders on one thread only")
        count = int(count)
        if count < 1:
            raise ValueError(f"render threads are 1 or more, not {count}")
        self._render_threads = count
        return function(count)

    @_locked
    def set_bridge_mode(self, mode):
        """Which plug-ins loaded from now on run in a bridge process of their
        own: "auto" (only those the library cannot load itself), "all",
        "off", or file-name patterns such as "Zyn*.so, Kars*"; None hands
        the choice back to ORVANE_BRIDGE and orvane.conf. The setting is the
        library's, for every host."""
        function = getattr(self._lib, "VstHost_SetBridgeMode", None)
        if function is None:
            raise OrvaneError("this Orvane library serves no plug-in from a bridge process")
        if function(None if mode is None else str(mode).encode()) != 1:
            raise ValueError(f"not a bridge mode: {mode!r}")

    def _scratch_file(self, content):
        import tempfile

        handle, path = tempfile.mkstemp(prefix="orvane-", suffix=".fxp")
        with os.fdopen(handle, "wb") as out:
            out.write(content)
        self._scratch.append(path)
        return path

    # ---- loading ----

    @_locked
    def load(self, path, program=None, preset=None, params=None, volume=100, active=True):
        """Loads a plug-in library and returns its Plugin, switched on at full
        volume; program, preset, params and volume are applied in that order."""
        self._check_open()
        path = os.fspath(path)
        index = self._load_library(path)
        plugin = Plugin(self, path)
        self._plugins.append(plugin)
        assert self._plugins.index(plugin) == index
        try:
            if program is not None:
                plugin.program = program
            if preset is not None:
                plugin.load_preset(preset)
            for key, value in (params or {}).items():
                plugin.parameters[key] = value
            plugin.volume = volume
            plugin.active = active
        except Exception:
            self.unload(plugin)
            raise
        return plugin

    @_locked
    def add_master_effect(self, path, program=None, preset=None, params=None, volume=100):
        """Loads an effect plug-in on the whole mix (after the other master
        effects) and returns it."""
        return self._add_effect(MASTER, path, program, preset, params, volume)

    @_locked
    def _add_effect(self, chain, path, program, preset, params, volume):
        self._check_open()
        path = os.fspath(path)
        index = self._load_effect(chain, path)
        effect = Plugin(self, path, chain)
        self._plugins.insert(index, effect)
        try:
            if program is not None:
                effect.program = program
            if preset is not None:
                effect.load_preset(preset)
            for key, value in (params or {}).items():
                effect.parameters[key] = value
            effect.volume = volume
        except Exception:
            self.unload(effect)
            raise
        return effect

    def _load_effect(self, chain, path):
        target = path if os.path.dirname(path) else os.path.join(".", path)
        if chain is MASTER:
            index = self._extension("VstHost_AddMasterEffect", "takes no effects")(target.encode())
            where = "on the whole mix"
        else:
            index = self._extension("VstPlugin_AddEffect", "takes no effects")(chain.index, target.encode())
            where = f"after {chain}"
        if index < 0:
            raise _fail(f"cannot add effect '{path}' {where}")
        return index

    def _load_library(self, path):
        # The loader wants a path it can find: a bare file name would be
        # looked up on the system's library path instead.
        target = path if os.path.dirname(path) else os.path.join(".", path)
        index = self._lib.VstHost_LoadPlugin(target.encode())
        if index < 0:
            raise _fail(f"cannot load plug-in '{path}'")
        return index

    @_locked
    def unload(self, plugin):
        self._check_open()
        if self._lib.VstPlugin_Free(plugin.index) != -1:
            raise _fail(f"cannot unload {plugin}")
        # An instrument's effects go with it.
        self._plugins = [other for other in self._plugins if other is not plugin and other._chain is not plugin]

    def _refresh(self):
        """Every plug-in a fresh instance, set up as it was: nothing of an
        earlier render (voices, tails, filter states) carries over."""
        self._lib.VstHost_Free()
        if self._lib.VstHost_Init() != -1:
            raise OrvaneError("the Orvane library could not set up its host again")
        self._load_fresh()
        self._open_midi()
        if self._render_threads is not None:
            self._lib.VstHost_SetRenderThreads(self._render_threads)
        for plugin in self._plugins:
            if plugin._chain is None:
                self._load_library(plugin.path)
            else:
                self._load_effect(plugin._chain, plugin.path)
            for step in plugin._setup:
                plugin._run(step)
            self._lib.VstPlugin_SetVolume(plugin.index, plugin._volume)
            self._lib.VstPlugin_SetActive(plugin.index, 1 if plugin._active else 0)
            if plugin._pan:
                self._lib.VstPlugin_SetPan(plugin.index, plugin._pan)
        self._used = False

    # ---- rendering ----

    @_locked
    def render(self, midi, tail=2.0, channel_map=None, fresh=True, dtype="int16", fixed_time=False):
        """Renders a song offline and returns its audio: a numpy array of
        shape (frames, 2), int16 (the 16-bit mix, as a 16-bit file holds
        it), int32 (as a 32-bit file holds it) or float32 (the mix as the
        plug-ins made it, +1.0 full scale, unclamped), as dtype says; the
        deeper two never pass through 16 bits. midi is a MIDI file's path or
        a list of (seconds, bytes) events; tail the seconds rendered after
        the song's end. With fresh, every plug-in starts as it was set up, so
        the same call gives the same audio every time; fresh=False goes on
        from where the last render left the plug-ins. fixed_time: the
        plug-ins see the fixed time record (0, 120 BPM, 4/4) instead of the
        song's position."""
        sample_format = _format_of_dtype(dtype)
        job, data = self._song_job(midi, tail, channel_map, fixed_time)
        if sample_format != "s16":
            job["format"] = sample_format
        blocks = []
        self._prepare(fresh)
        # The library's buffer is its own again after each call: copied.
        answer, outcome = _library.render_song(
            job, midi_data=data, audio=lambda samples, first: blocks.append(samples.copy()))
        audio = _library.audio_of(blocks, sample_format)
        self._raise_for(answer, outcome, audio)
        return audio

    @_locked
    def render_to_file(self, midi, path, encoder=None, tail=2.0, channel_map=None, bitrate=192, fresh=True,
                       format=None, fixed_time=False):
        """Renders a song offline into a WAV or FLAC file or, with an encoder
        library of the BladeEnc interface, an MP3 file (chosen by the name's
        ending). format: the samples of a WAV file ("s16", "s24", "s32",
        "f32"; FLAC "s16" or "s24"); None the library's choice. The file is
        the one `orvane render` writes for the same song."""
        path = os.fspath(path)
        is_mp3 = path.lower().endswith(".mp3")
        if is_mp3 and encoder is None:
            raise OrvaneError("MP3 output needs an encoder library (encoder=PATH)")
        if not is_mp3 and encoder is not None:
            raise OrvaneError("an encoder library is for MP3 output only")
        job, data = self._song_job(midi, tail, channel_map, fixed_time)
        job["out"] = path
        if format is not None:
            job["format"] = str(format)
        if is_mp3:
            job["encoder"] = os.fspath(encoder)
            job["bitrate"] = int(bitrate)
        self._prepare(fresh)
        self._raise_for(*_library.render_song(job, midi_data=data), None)
        return path

    def _song_job(self, midi, tail, channel_map, fixed_time=False):
        """The job for the library's song pipeline, through this host's
        plug-ins, and the MIDI file's bytes when they come from here."""
        self._check_open()
        if not self._instruments():
            raise OrvaneError("no plug-in is loaded: load one with host.load(path) first")
        job = {"tail": float(tail)}
        if fixed_time:
            job["fixed_time"] = True
        if channel_map is not None:
            job["channel_map"] = _channel_map_text(channel_map)
        # The song pipeline numbers the caller's instruments, not their effects.
        automation = {str(number): plugin._automation_job()
                      for number, plugin in enumerate(self._instruments(), 1) if plugin._automation}
        if automation:
            job["automation"] = automation
        if isinstance(midi, (str, os.PathLike)):
            job["midi"] = os.fspath(midi)
            return job, None
        if isinstance(midi, (bytes, bytearray, memoryview)):
            return job, bytes(midi)
        return job, _midi.events_file(midi)

    def _raise_for(self, answer, outcome, audio):
        if answer == _library.SONG_FAILED:
            raise OrvaneError(outcome.get("error") or "the song render failed")
        failures = outcome.get("plugin_failures") or []
        if answer == _library.SONG_PLUGIN_FAILED and failures:
            failure = failures[0]
            plugin = self._instruments()[failure["plugin"] - 1]
            frame = int(failure["at_frame"])
            rate = outcome.get("rate") or FRAME_RATE
            raise PluginFaultError(
                f"{plugin} ({plugin.name}) faulted while rendering the block at {frame / rate:.3f} s and "
                "was switched off", plugin, frame, None if audio is None else audio[:frame])

    def _prepare(self, fresh):
        if fresh and self._used:
            self._refresh()
        self._used = True


def _format_of_dtype(dtype):
    """The job's sample format for a render's numpy type."""
    import numpy

    try:
        name = numpy.dtype(dtype).name
    except TypeError:
        name = None
    formats = {"int16": "s16", "int32": "s32", "float32": "f32"}
    if name not in formats:
        raise ValueError(f"a render comes as int16, int32 or float32, not {dtype!r}")
    return formats[name]


def _channel_map_text(channel_map):
    """A channel map as the library reads it: the command's text
    ("1=1,10=2,2-9=1") as it is, or a mapping of channels (1 to 16, or
    "2-9") to plug-in numbers from 1, or lists of them."""
    if isinstance(channel_map, str):
        return channel_map
    if not isinstance(channel_map, collections.abc.Mapping):
        raise TypeError("a channel map is a text like '1=1,10=2' or a mapping of channels to plug-in numbers")
    pairs = []
    for channels, plugins in channel_map.items():
        numbers = plugins if isinstance(plugins, (list, tuple)) else [plugins]
        pairs.extend(f"{str(channels).strip()}={number}" for number in numbers)
    return ",".join(pairs)
