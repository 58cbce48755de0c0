"""Where a source tree of Orvane keeps the library this interpreter loads,
and what goes beside it there. Used by the package to find the library and
by the build backend to carry it into the wheel, so it imports nothing of
the package."""

import os
import struct

LIBRARY_FILE = "Orvane.dll" if os.name == "nt" else "libOrvane.so"

# The library starts these from its own folder to serve plug-ins in
# processes of their own; wherever the library goes they go with it.
BRIDGE_PROGRAMS = ("orvane-bridge", "orvane-bridge32.exe", "orvane-bridge64.exe")

# The orvane command, which orvane.scan() runs: it loads the library from its
# own folder, so it goes where the library goes.
COMMAND_FILE = "orvane.exe" if os.name == "nt" else "orvane"


def build_folder(tree):
    """The build folder of the tree whose library has this interpreter's
    kind: build/native on Linux, build/win32 or build/win64 on Windows."""
    if os.name == "nt":
        return os.path.join(tree, "build", "win64" if struct.calcsize("P") == 8 else "win32")
    return os.path.join(tree, "build", "native")
