"""Finding the Orvane library and declaring the functions the package calls.

The library is looked for, in this order: the file ORVANE_LIBRARY names; the
copy inside the package, which `pip install ./python` carries over from the
tree's build; the build folder of the source tree this package sits in
(build/native); the build folder of the tree it was installed from; the
system's own loader (LD_LIBRARY_PATH, the cache of ldconfig, PATH on
Windows)."""

import ctypes
import os
import threading

from ._errors import OrvaneError
from ._tree import LIBRARY_FILE, build_folder

try:
    from ._origin import SOURCE_TREE  # written into the wheel by the build backend
except ImportError:
    SOURCE_TREE = None

if os.name == "nt":
    _Loader = ctypes.WinDLL  # every export is __stdcall
    _Callback = ctypes.WINFUNCTYPE  # and so are the callbacks the library calls
else:
    _Loader = ctypes.CDLL
    _Callback = ctypes.CFUNCTYPE

PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))

EVENT_GATE = 0x4F52564E

_c_int = ctypes.c_int32
_c_str = ctypes.c_char_p

# name: (result, argument types)
_SIGNATURES = {
    "VstHost_Init": (_c_int, []),
    "VstHost_Free": (None, []),
    "VstHost_GetPluginCount": (_c_int, []),
    "VstHost_LoadPlugin": (_c_int, [_c_str]),
    "VstPlugin_Free": (_c_int, [_c_int]),
    "Eventint": (None, [ctypes.c_uint32]),
    "CreateMidiEvents": (None, [_c_int]),
    "SendFixData": (None, [_c_int, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8, _c_int]),
    "VstPlugin_MixerOutput": (None, [ctypes.c_void_p, _c_int]),
    "VstPlugin_SetVolume": (None, [_c_int, _c_int]),
    "VstPlugin_GetVolume": (_c_int, [_c_int]),
    "VstPlugin_Reset": (None, [_c_int]),
    "VstHost_LoadLameDll": (_c_int, [_c_str]),
    "VstHost_UnLoadLameDll": (_c_int, []),
    "VstHost_CreateOutFile": (_c_int, [_c_str, _c_int, ctypes.c_void_p]),
    "VstHost_StartWriteOutFile": (_c_int, [_c_int]),
    "VstHost_StopWriteOutFile": (_c_int, [_c_int]),
    "VstHost_DoWriteOutFile": (None, [_c_int]),
    "VstHost_CloseOutFile": (_c_int, []),
    "VstPlugin_GetVendorString": (_c_int, [_c_int, ctypes.c_char_p, _c_int]),
    "VstPlugin_GetEffectName": (_c_int, [_c_int, ctypes.c_char_p, _c_int]),
    "VstPlugin_GetProgramCount": (_c_int, [_c_int]),
    "VstPlugin_GetProgramName": (_c_int, [_c_int, _c_int, ctypes.c_char_p, _c_int]),
    "VstPlugin_SetProgram": (_c_int, [_c_int, _c_int]),
    "VstPlugin_GetCurrentProgramIndex": (_c_int, [_c_int]),
    "VstPlugin_SetActive": (_c_int, [_c_int, _c_int]),
    "VstPlugin_GetActive": (_c_int, [_c_int]),
    "VstPlugin_LoadPreset": (_c_int, [_c_int, _c_str]),
    "VstPlugin_SavePreset": (None, [_c_int, _c_str]),
    "VstPlugin_GetParameterCount": (_c_int, [_c_int]),
    "VstPlugin_GetParameterName": (_c_int, [_c_int, _c_int, ctypes.c_char_p, _c_int]),
    "VstPlugin_GetParameterLabel": (_c_int, [_c_int, _c_int, ctypes.c_char_p, _c_int]),
    "VstPlugin_GetParameterDisplay": (_c_int, [_c_int, _c_int, ctypes.c_char_p, _c_int]),
    "VstPlugin_GetParameter": (ctypes.c_float, [_c_int, _c_int]),
    "VstPlugin_SetParameter": (_c_int, [_c_int, _c_int, ctypes.c_float]),
    "VstPlugin_GetInfo": (_c_int, [_c_int, ctypes.c_void_p]),
    "VstHost_GetLastError": (_c_int, [ctypes.c_char_p, _c_int]),
    "VstHost_GetVersion": (_c_int, []),
    "VstHost_RenderSong": (_c_int, [_c_str, ctypes.c_void_p]),
    "VstHost_GetSongResult": (_c_int, [ctypes.c_char_p, _c_int]),
    "VstHost_CheckSongJob": (_c_int, [_c_str]),
    "VstHost_ReadSongJobs": (_c_int, [_c_str, ctypes.c_void_p, ctypes.c_void_p]),
}
# Extensions used when the library has them.
_OPTIONAL = {
    "VstHost_SetRenderThreads": (_c_int, [_c_int]),
    "VstHost_SetBridgeMode": (_c_int, [_c_str]),
    "VstHost_SetSampleRate": (_c_int, [_c_int]),
    "VstPlugin_AddEffect": (_c_int, [_c_int, _c_str]),
    "VstHost_AddMasterEffect": (_c_int, [_c_str]),
    "VstPlugin_SetPan": (_c_int, [_c_int, _c_int]),
    "VstPlugin_GetPan": (_c_int, [_c_int]),
}


class OutputFormat(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("SampleRate", ctypes.c_int32), ("Channels", ctypes.c_uint16), ("Bitrate", ctypes.c_uint16)]


# The song pipeline's answers and its one flag (see include/Orvane.h).
SONG_FAILED, SONG_OK, SONG_STOPPED, SONG_PLUGIN_FAILED = 0, 1, 2, 3
SONG_LIVE = 1

SongProgress = _Callback(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64)
SongAudio = _Callback(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int32, ctypes.c_int64)
SongJobLine = _Callback(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p)


class SongRun(ctypes.Structure):
    _fields_ = [("Size", ctypes.c_int32), ("Flags", ctypes.c_int32), ("Context", ctypes.c_void_p),
                ("Progress", SongProgress), ("Audio", SongAudio), ("MidiData", ctypes.c_void_p),
                ("MidiBytes", ctypes.c_int32), ("OutPath", ctypes.c_char_p)]


class PluginInfoRecord(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_int32)
        for name in ("Size", "UniqueId", "Version", "Inputs", "Outputs", "Parameters", "Programs", "Flags",
                     "Category")
    ]


def candidates():
    """The paths tried, in order; None stands for the system's loader."""
    found = []
    named = os.environ.get("ORVANE_LIBRARY")
    if named:
        found.append(named)
    trees = [os.path.dirname(os.path.dirname(PACKAGE_FOLDER))]
    if SOURCE_TREE:
        trees.append(SOURCE_TREE)
    for path in [os.path.join(PACKAGE_FOLDER, LIBRARY_FILE)] + [
            os.path.join(build_folder(tree), LIBRARY_FILE) for tree in trees]:
        if os.path.exists(path) and path not in found:
            found.append(path)
    found.append(None)
    return found


_lock = threading.Lock()
_library = None


def library():
    """The loaded library with its functions declared; loaded once a process."""
    global _library
    with _lock:
        if _library is None:
            _library = _load()
        return _library


def _load():
    tried = []
    for path in candidates():
        name = path if path is not None else LIBRARY_FILE
        if path is not None and not os.path.exists(path):
            tried.append(f"{path}: there is no such file")
            if path == os.environ.get("ORVANE_LIBRARY"):
                break  # a library the caller named and that is missing is not replaced by another
            continue
        try:
            handle = _Loader(name)
        except OSError as error:
            tried.append(f"{name}: {error}")
            if path is not None and path == os.environ.get("ORVANE_LIBRARY"):
                break
            continue
        _declare(handle, name)
        return handle
    raise OrvaneError("cannot load the Orvane library (set ORVANE_LIBRARY to its path): " + "; ".join(tried))


def _declare(handle, name):
    missing = []
    for function, (result, arguments) in _SIGNATURES.items():
        try:
            proc = getattr(handle, function)
        except AttributeError:
            missing.append(function)
            continue
        proc.restype = result
        proc.argtypes = arguments
    for function, (result, arguments) in _OPTIONAL.items():
        proc = getattr(handle, function, None)
        if proc is not None:
            proc.restype = result
            proc.argtypes = arguments
    if missing:
        raise OrvaneError(f"{name} is an Orvane library without " + ", ".join(missing) + " (too old?)")


def last_error():
    """The library's text of why the last failing call on this thread failed."""
    text = ctypes.create_string_buffer(512)
    library().VstHost_GetLastError(text, len(text))
    return text.value.decode("utf-8", "replace")


def song_result():
    """The outcome of the last song render of this process, as a dict."""
    import json

    lib = library()
    length = lib.VstHost_GetSongResult(None, 0)
    text = ctypes.create_string_buffer(length + 1)
    lib.VstHost_GetSongResult(text, len(text))
    return json.loads(text.value.decode("utf-8", "replace")) if length > 0 else {}


def render_song(job, midi_data=None, audio=None, out_path=None):
    """Runs a job (a dict in the batch format) through the library's song
    pipeline. audio(samples, first_frame), if given, gets every block of a
    render without an output file as float32 (frames, 2). Answers the
    library's answer (SONG_*) and the outcome dict."""
    import json

    lib = library()
    run = SongRun()
    run.Size = ctypes.sizeof(run)
    if audio is not None:
        import numpy

        def take(context, samples, frames, first):
            audio(numpy.ctypeslib.as_array(samples, (frames, 2)), first)

        run.Audio = SongAudio(take)
    if midi_data is not None:
        buffer = ctypes.create_string_buffer(bytes(midi_data), len(midi_data))
        run.MidiData = ctypes.cast(buffer, ctypes.c_void_p)
        run.MidiBytes = len(midi_data)
    if out_path is not None:
        run.OutPath = os.fspath(out_path).encode()
    answer = lib.VstHost_RenderSong(json.dumps(job).encode(), ctypes.byref(run))
    outcome = song_result()
    if answer == SONG_FAILED and not outcome.get("error"):
        outcome = dict(outcome, status="failed", error=last_error() or "the song render failed")
    return answer, outcome


# A job's sample format and the numpy type its audio comes in: s16 as the
# 16-bit mix; the deeper ones from the float mix, never rounded to 16 bits
# (s24 and s32 as the samples of a 24- or 32-bit file, in int32).
FORMAT_DTYPES = {"s16": "int16", "s24": "int32", "s32": "int32", "f32": "float32"}
_FULL_SCALE = {"s24": 8388607, "s32": 2147483647}


def audio_of(blocks, sample_format):
    """The blocks a render handed over (float32 arrays, (frames, 2)) as one
    array of the format's type, each sample as the file of that format
    holds it."""
    import numpy

    sample_format = sample_format or "s16"
    dtype = FORMAT_DTYPES[sample_format]
    if not blocks:
        return numpy.zeros((0, 2), dtype=dtype)
    samples = numpy.concatenate(blocks)
    if sample_format == "s16":
        # The library hands over the 16-bit mix as float over 32768: scaled
        # back, every sample is the mix's own.
        return (samples * 32768.0).astype(numpy.int16)
    if sample_format == "f32":
        return samples.astype(numpy.float32)
    return _to_pcm(samples, _FULL_SCALE[sample_format])


def _to_pcm(samples, full_scale):
    """Floats to PCM on the library's rule: clamped to +-1 (not-a-number as
    -1), times the depth's largest value, rounded to nearest with halfway
    cases to even, as if the product were exact (it is formed whole, in
    integers, from each float's mantissa and exponent)."""
    import numpy

    unit = numpy.where(numpy.isnan(samples), numpy.float32(-1.0), numpy.clip(samples, -1.0, 1.0))
    mantissa, exponent = numpy.frexp(numpy.abs(unit).astype(numpy.float64))
    whole_mantissa = (mantissa * (1 << 24)).astype(numpy.int64)  # exact: a float has 24 bits
    shift = numpy.minimum(24 - exponent.astype(numpy.int64), 62)
    product = whole_mantissa * full_scale
    whole = numpy.right_shift(product, shift)
    rest = product - numpy.left_shift(whole, shift)
    half = numpy.left_shift(numpy.int64(1), shift - 1)
    whole = whole + ((rest > half) | ((rest == half) & (whole % 2 == 1)))
    return numpy.where(numpy.signbit(unit), -whole, whole).astype(numpy.int32)


def check_song_job(job):
    """None when the library takes the job; otherwise its reason."""
    import json

    if library().VstHost_CheckSongJob(json.dumps(job).encode()) == 1:
        return None
    return last_error() or "not a job"


def song_job_lines(path):
    """(line number, text) of every job line of a jobs file."""
    lines = []
    collect = SongJobLine(lambda context, number, text: lines.append((number, text.decode("utf-8"))))
    if library().VstHost_ReadSongJobs(os.fspath(path).encode(), ctypes.cast(collect, ctypes.c_void_p), None) < 0:
        raise OrvaneError(last_error())
    return lines


def version():
    """The library's version as (major, minor, patch)."""
    packed = library().VstHost_GetVersion()
    return (packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF
