"""A build backend of the package's own (PEP 517 and PEP 660): the wheel is a
zip of the orvane folder and its metadata, so installing works offline with
nothing but pip. When the tree has built its library, the wheel carries it
(and the bridge programs beside it), and the package loads it from its own
folder; the wheel also names the tree it came from, where the package looks
for a library built after the install."""

import base64
import hashlib
import importlib.util
import io
import os
import stat
import sysconfig
import zipfile

NAME = "orvane"
VERSION = "1.1.0"
SUMMARY = "Render MIDI through VST 2 instrument plug-ins into numpy arrays, on one core or a cluster"
HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(HERE)
PURE_TAG = "py3-none-any"


def _tree_rules():
    # Loaded by its path: importing the package would import numpy and more.
    spec = importlib.util.spec_from_file_location("orvane_tree", os.path.join(HERE, NAME, "_tree.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _carried_files():
    """(path, name in the wheel) of the tree's library, its bridge programs
    and the orvane command; none when the library is not built."""
    rules = _tree_rules()
    build = rules.build_folder(TREE)
    if not os.path.isfile(os.path.join(build, rules.LIBRARY_FILE)):
        return []
    programs = rules.BRIDGE_PROGRAMS + (rules.COMMAND_FILE,)
    names = [rules.LIBRARY_FILE] + [name for name in programs if os.path.isfile(os.path.join(build, name))]
    return [(os.path.join(build, name), f"{NAME}/{name}") for name in names]


def _platform_tag():
    # A wheel with a library in it installs only where that library runs.
    return "py3-none-" + sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {VERSION}\n"
        f"Summary: {SUMMARY}\n"
        "Requires-Python: >=3.8\n"
        "Requires-Dist: numpy\n"
    )


def _wheel_info(tag):
    purelib = "true" if tag == PURE_TAG else "false"
    return f"Wheel-Version: 1.0\nGenerator: orvane_build\nRoot-Is-Purelib: {purelib}\nTag: {tag}\n"


def _package_files():
    root = os.path.join(HERE, NAME)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                yield path, os.path.relpath(path, HERE).replace(os.sep, "/")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(directory, entries, tag=PURE_TAG, executables=()):
    dist_info = f"{NAME}-{VERSION}.dist-info"
    entries = list(entries) + [
        (f"{dist_info}/METADATA", _metadata().encode()),
        (f"{dist_info}/WHEEL", _wheel_info(tag).encode()),
        (f"{dist_info}/top_level.txt", f"{NAME}\n".encode()),
    ]
    record = "".join(_record_line(name, data) for name, data in entries) + f"{dist_info}/RECORD,,\n"
    filename = f"{NAME}-{VERSION}-{tag}.whl"
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in entries:
            # pip keeps the executable bit of a regular file's entry that has it.
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (stat.S_IFREG | (0o755 if name in executables else 0o644)) << 16
            wheel.writestr(info, data)
        wheel.writestr(f"{dist_info}/RECORD", record)
    return filename


def _write_metadata_folder(directory):
    dist_info = f"{NAME}-{VERSION}.dist-info"
    os.makedirs(os.path.join(directory, dist_info), exist_ok=True)
    with open(os.path.join(directory, dist_info, "METADATA"), "w") as out:
        out.write(_metadata())
    return dist_info


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata_folder(metadata_directory)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _write_metadata_folder(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = []
    carried = _carried_files()
    executables = {name for path, name in carried if os.access(path, os.X_OK)}
    for path, name in list(_package_files()) + carried:
        with open(path, "rb") as source:
            entries.append((name, source.read()))
    origin = f'"""The source tree this package was installed from."""\nSOURCE_TREE = {TREE!r}\n'
    entries.append((f"{NAME}/_origin.py", origin.encode()))
    return _write_wheel(wheel_directory, entries, _platform_tag() if carried else PURE_TAG, executables)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file puts this folder itself on the import path.
    return _write_wheel(wheel_directory, [(f"{NAME}.pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    import tarfile

    base = f"{NAME}-{VERSION}"
    filename = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as sdist:
        for name in ("pyproject.toml", "orvane_build.py"):
            sdist.add(os.path.join(HERE, name), f"{base}/{name}")
        for path, name in _package_files():
            sdist.add(path, f"{base}/{name}")
        info = (_metadata()).encode()
        member = tarfile.TarInfo(f"{base}/PKG-INFO")
        member.size = len(info)
        sdist.addfile(member, io.BytesIO(info))
    return filename
