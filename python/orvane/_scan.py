"""orvane.scan: the plug-ins installed on this machine, as the orvane command
finds them.

Finding plug-ins means loading every file of every plug-in folder, the
broken ones too, so it is never done in the caller's process: the command
loads each file in a process of its own and keeps a cache of what they said
(see `orvane scan --help`). The command is the one beside the library this
package loads, so both are of one build."""

import json
import os
import shutil
import subprocess

from . import _library
from ._errors import OrvaneError
from ._tree import COMMAND_FILE


def command():
    """The orvane command scan() runs: ORVANE_COMMAND, else the one beside
    the library the package loads, else the first on PATH."""
    named = os.environ.get("ORVANE_COMMAND")
    if named:
        return named
    for path in _library.candidates():
        if path is not None:
            beside = os.path.join(os.path.dirname(os.path.abspath(path)), COMMAND_FILE)
            if os.path.isfile(beside):
                return beside
    found = shutil.which("orvane")
    if found:
        return found
    raise OrvaneError("cannot find the orvane command beside the Orvane library or on PATH (set ORVANE_COMMAND)")


def scan(folders=None, rescan=False, timeout=None, jobs=None):
    """The plug-ins of the standard folders (VST_PATH, ~/.vst, /usr/lib/vst,
    ~/.lxvst, /usr/lib/lxvst, ~/.vst3, /usr/lib/vst3, CLAP_PATH, ~/.clap,
    /usr/lib/clap, the same below /usr/local/lib, and the Windows ones), or of `folders` (a path or a list of folders and plug-in
    files), as a list of dicts, one per plug-in: path (what Host.load
    takes), file, name, vendor, format ("VST 2", "VST 3", "CLAP"), kind
    ("instrument" or "effect"), bits, machine ("x86-64"), binary, needs_bridge, status ("ok" or
    "failed"), error, cached, and the counts of inputs, outputs, parameters
    and programs. A plug-in that crashes or hangs when loaded is listed as
    failed with the reason; it never reaches this process. `rescan` loads
    every file again instead of taking the cache's word; `timeout` is how
    many seconds one file may take (default 30), `jobs` how many files load
    at once."""
    args = [command(), "scan", "--json", "--quiet"]
    if folders is not None:
        if isinstance(folders, (str, bytes, os.PathLike)):
            folders = [folders]
        folders = [os.fsdecode(folder) for folder in folders]
        if not folders:
            return []
    if rescan:
        args.append("--rescan")
    if timeout is not None:
        args += ["--timeout", str(float(timeout))]
    if jobs is not None:
        args += ["--jobs", str(int(jobs))]
    # After "--": a folder whose name starts with a dash is still a folder.
    args += ["--"] + (folders or [])
    try:
        completed = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise OrvaneError(f"cannot run the orvane command {args[0]}: {error.strerror or error}") from None
    said = completed.stderr.decode("utf-8", "replace").strip()
    if completed.returncode != 0:
        reason = said.splitlines()[-1] if said else f"exit status {completed.returncode}"
        raise OrvaneError(reason[len("orvane: "):] if reason.startswith("orvane: ") else reason)
    try:
        return json.loads(completed.stdout.decode("utf-8", "replace"))["plugins"]
    except (ValueError, KeyError) as error:
        raise OrvaneError(f"the orvane command's scan could not be read: {error}") from None
