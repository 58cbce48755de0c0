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
BLOCK_FRAMES = 2048
QUEUE_LIMIT = 2048
LONGEST_SONG_FRAMES = FRAME_RATE * 3600 * 6
TEXT_LENGTH = 255

CATEGORIES = {
    0: "unknown", 1: "effect", 2: "synth", 3: "analysis", 4: "mastering", 5: "spatializer", 6: "room fx",
    7: "surround fx", 8: "restoration", 9: "offline process", 10: "shell", 11: "generator",
}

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
    "unique_id unique_id_text version inputs outputs parameters programs instrument editor chunks category")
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
    list: unloading a plug-in moves the ones behind it down."""

    def __init__(self, host, path):
        self._host = host
        self.path = path
        # What was done to the plug-in since it was loaded, replayed on a
        # fresh instance so that every render starts from the same state.
        self._setup = []
        self._volume = 100
        self._active = True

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
            category=CATEGORIES.get(record.Category, f"category {record.Category}"))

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

    def __init__(self):
        global _open_host
        with _host_lock:
            if _open_host is not None:
                raise OrvaneError("a process has one Orvane host at a time; close the other first")
            self._lib = _library.library()
            if self._lib.VstHost_Init() != -1:
                raise OrvaneError("the Orvane library could not set up its host")
            _open_host = self
        self._plugins = []
        # Threads of one process share its one host: loads, unloads and
        # renders take turns.
        self._lock = threading.RLock()
        self._used = False  # whether the plug-ins have rendered since they were loaded
        self._render_threads = None
        self._scratch = []
        self._open_midi()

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
        return list(self._plugins)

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
        self._plugins.remove(plugin)

    def _refresh(self):
        """Every plug-in a fresh instance, set up as it was: nothing of an
        earlier render (voices, tails, filter states) carries over."""
        self._lib.VstHost_Free()
        if self._lib.VstHost_Init() != -1:
            raise OrvaneError("the Orvane library could not set up its host again")
        self._open_midi()
        if self._render_threads is not None:
            self._lib.VstHost_SetRenderThreads(self._render_threads)
        for plugin in self._plugins:
            self._load_library(plugin.path)
            for step in plugin._setup:
                plugin._run(step)
            self._lib.VstPlugin_SetVolume(plugin.index, plugin._volume)
            self._lib.VstPlugin_SetActive(plugin.index, 1 if plugin._active else 0)
        self._used = False

    # ---- rendering ----

    @_locked
    def render(self, midi, tail=2.0, channel_map=None, fresh=True):
        """Renders a song offline and returns its audio: numpy int16 of shape
        (frames, 2). midi is a MIDI file's path or a list of (seconds, bytes)
        events; tail the seconds rendered after the song's end. With fresh,
        every plug-in starts as it was set up, so the same call gives the same
        audio every time; fresh=False goes on from where the last render left
        the plug-ins."""
        plan = self._plan(midi, tail, channel_map)
        import numpy  # here, so that programs that only write files start without it

        audio = numpy.zeros((plan.total_frames, 2), dtype=numpy.int16)
        base = audio.ctypes.data
        mix = self._lib.VstPlugin_MixerOutput

        def write(start, frames):
            mix(base + start * 4, frames * 4)

        self._prepare(fresh)
        self._run_plan(plan, write, audio)
        return audio

    @_locked
    def render_to_file(self, midi, path, encoder=None, tail=2.0, channel_map=None, bitrate=192, fresh=True):
        """Renders a song offline into a WAV file or, with an encoder library
        of the BladeEnc interface, an MP3 file (chosen by the name's ending).
        The file is the one `orvane render` writes for the same song."""
        path = os.fspath(path)
        is_mp3 = path.lower().endswith(".mp3")
        if is_mp3 and encoder is None:
            raise OrvaneError("MP3 output needs an encoder library (encoder=PATH)")
        if not is_mp3 and encoder is not None:
            raise OrvaneError("an encoder library is for MP3 output only")
        plan = self._plan(midi, tail, channel_map)
        # Before the output file exists: a fresh start tears the host down.
        self._prepare(fresh)
        lib = self._lib
        encoder_loaded = False
        if is_mp3:
            encoder = os.fspath(encoder)
            result = lib.VstHost_LoadLameDll(encoder.encode())
            if result not in (1, 3):
                raise OrvaneError(f"cannot load encoder library '{encoder}': " +
                                  ("there is no such file" if not os.path.exists(encoder) else
                                   "it does not load on this system or lacks one of the BladeEnc entry points"))
            encoder_loaded = result == 1
        try:
            output = _library.OutputFormat(FRAME_RATE, 2, int(bitrate))
            if lib.VstHost_CreateOutFile(path.encode(), 1 if is_mp3 else 0, ctypes.byref(output)) != 1:
                lib.VstHost_CloseOutFile()
                folder = os.path.dirname(os.path.abspath(path))
                raise OrvaneError(f"cannot create output file '{path}': " +
                                  ("its folder does not exist" if not os.path.isdir(folder)
                                   else "it cannot be written"))
            lib.VstHost_StartWriteOutFile(1)
            write_out = lib.VstHost_DoWriteOutFile
            try:
                self._run_plan(plan, lambda start, frames: write_out(frames * 4), None)
            finally:
                lib.VstHost_StopWriteOutFile(0)
                closed = lib.VstHost_CloseOutFile()
            if closed != 1:
                raise _fail(f"the output file '{path}' could not be written completely")
        finally:
            if encoder_loaded:
                lib.VstHost_UnLoadLameDll()
        return path

    def _plan(self, midi, tail, channel_map):
        self._check_open()
        if not self._plugins:
            raise OrvaneError("no plug-in is loaded: load one with host.load(path) first")
        tail = float(tail)
        if not 0.0 <= tail <= 600.0:
            raise ValueError(f"tail takes seconds from 0 to 600, not {tail}")
        events, song_frames = _events_of(midi)
        if song_frames > LONGEST_SONG_FRAMES:
            raise OrvaneError("the song lasts longer than the six hours orvane renders")
        routes = _routes(channel_map, len(self._plugins))
        return _Plan(events, song_frames, song_frames + _midi.llround(tail * FRAME_RATE), routes)

    def _prepare(self, fresh):
        if fresh and self._used:
            self._refresh()
        self._used = True

    def _run_plan(self, plan, write, audio):
        lib = self._lib
        send = lib.SendFixData
        active = lib.VstPlugin_GetActive
        indices = list(range(len(self._plugins)))
        watched = [i for i in indices if active(i)]
        events = plan.events
        routes = plan.routes
        count = len(events)
        total = plan.total_frames
        next_event = 0
        start = 0
        while start < total:
            frames = min(BLOCK_FRAMES, total - start)
            end = start + frames
            # Where the block must stop so that no plug-in's queue overflows.
            queued = [0] * len(indices)
            i = next_event
            while i < count and events[i][0] < end:
                route = routes[events[i][1] & 0x0F]
                if any(queued[p] >= QUEUE_LIMIT for p in route):
                    end = events[i][0] if events[i][0] > start else start + 1
                    break
                for p in route:
                    queued[p] += 1
                i += 1
            queued = [0] * len(indices)
            i = next_event
            while i < count and events[i][0] < end:
                frame, status, data1, data2 = events[i]
                route = routes[status & 0x0F]
                if any(queued[p] >= QUEUE_LIMIT for p in route):
                    break
                delta = frame - start if frame > start else 0
                for p in route:
                    queued[p] += 1
                    send(p, status, 0, data1, data2, delta)
                i += 1
            next_event = i
            frames = end - start
            write(start, frames)
            for p in watched:
                if not active(p):
                    plugin = self._plugins[p]
                    seconds = start / FRAME_RATE
                    raise PluginFaultError(
                        f"{plugin} ({plugin.name}) faulted while rendering the block at {seconds:.3f} s and "
                        "was switched off", plugin, start, None if audio is None else audio[:start])
            start = end


class _Plan:
    __slots__ = ("events", "song_frames", "total_frames", "routes")

    def __init__(self, events, song_frames, total_frames, routes):
        self.events = events
        self.song_frames = song_frames
        self.total_frames = total_frames
        self.routes = routes


def _events_of(midi):
    if isinstance(midi, (str, os.PathLike)):
        path = os.fspath(midi)
        if not os.path.exists(path):
            raise OrvaneError(f"cannot read MIDI file '{path}': there is no such file")
        try:
            song = _midi.read(path)
        except _midi.MidiFileError as error:
            raise OrvaneError(f"'{path}' is not a MIDI file orvane can play: {error}") from None
        return _midi.schedule(song, FRAME_RATE)
    if isinstance(midi, (bytes, bytearray, memoryview)):
        try:
            return _midi.schedule(_midi.parse(midi), FRAME_RATE)
        except _midi.MidiFileError as error:
            raise OrvaneError(f"the bytes are not a MIDI file orvane can play: {error}") from None
    return _timed_events(midi)


def _timed_events(events):
    placed = []
    for number, item in enumerate(events):
        try:
            seconds, message = item
            message = bytes(message)
            seconds = float(seconds)
        except (TypeError, ValueError):
            raise ValueError(f"event {number} is not a (seconds, bytes) pair: {item!r}") from None
        if not math.isfinite(seconds) or seconds < 0:
            raise ValueError(f"event {number} is at {seconds} s; times are 0 or more")
        if not message or not 0x80 <= message[0] <= 0xEF:
            raise ValueError(f"event {number} is not a channel message (status 0x80 to 0xEF): {message.hex()}")
        needed = 2 if (message[0] & 0xF0) in (0xC0, 0xD0) else 3
        if len(message) != needed or any(byte > 0x7F for byte in message[1:]):
            raise ValueError(f"event {number}: status 0x{message[0]:02X} takes {needed - 1} data byte(s) "
                             f"from 0 to 127, not {message[1:].hex() or 'none'}")
        data2 = message[2] if needed == 3 else 0
        placed.append((_midi.llround(seconds * FRAME_RATE), message[0], message[1], data2))
    placed.sort(key=lambda event: event[0])
    return placed, max((event[0] for event in placed), default=0)


def _routes(channel_map, plugin_count):
    """For each MIDI channel 0 to 15, the plug-ins (by position) that hear it.
    channel_map: None (every plug-in hears every channel), the command's text
    ("1=1,10=2,2-9=1"), or a mapping of channels (1 to 16, or "2-9") to
    plug-in numbers from 1 or lists of them."""
    if channel_map is None:
        return [list(range(plugin_count)) for _ in range(16)]
    pairs = []
    if isinstance(channel_map, str):
        items = []
        for item in channel_map.split(","):
            channels, equals, plugin = item.partition("=")
            if not equals:
                raise ValueError(f"a channel map takes CHANNEL=PLUGIN pairs separated by commas, not {item!r}")
            items.append((channels, plugin))
    elif isinstance(channel_map, collections.abc.Mapping):
        items = list(channel_map.items())
    else:
        raise TypeError("a channel map is a text like '1=1,10=2' or a mapping of channels to plug-in numbers")
    for channels, plugins in items:
        first, _, last = str(channels).strip().partition("-")
        try:
            first = int(first)
            last = int(last) if last else first
            numbers = plugins if isinstance(plugins, (list, tuple)) else [plugins]
            numbers = [int(n) for n in numbers]
        except ValueError:
            raise ValueError(f"channel map entry {channels!r}: channels 1 to 16 and plug-in numbers from 1") from None
        if not (1 <= first <= last <= 16):
            raise ValueError(f"channel map entry {channels!r}: channels are 1 to 16")
        for number in numbers:
            if not 1 <= number <= plugin_count:
                raise ValueError(f"the channel map names plug-in {number} but only {plugin_count} are loaded")
            pairs.extend((channel - 1, number - 1) for channel in range(first, last + 1))
    routes = [[] for _ in range(16)]
    for channel, plugin in pairs:
        if plugin not in routes[channel]:
            routes[channel].append(plugin)
    return routes
