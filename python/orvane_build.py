"""A build backend of the package's own (PEP 517 and PEP 660), enough for a
pure-Python package: the wheel is a zip of the orvane folder and its metadata,
so installing works offline with nothing but pip."""

import base64
import hashlib
import io
import os
import zipfile

NAME = "orvane"
VERSION = "1.1.0"
SUMMARY = "Render MIDI through VST 2 instrument plug-ins into numpy arrays, on one core or a cluster"
HERE = os.path.dirname(os.path.abspath(__file__))
TAG = "py3-none-any"


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {VERSION}\n"
        f"Summary: {SUMMARY}\n"
        "Requires-Python: >=3.8\n"
        "Requires-Dist: numpy\n"
    )


def _wheel_info():
    return f"Wheel-Version: 1.0\nGenerator: orvane_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"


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


def _write_wheel(directory, entries):
    dist_info = f"{NAME}-{VERSION}.dist-info"
    entries = list(entries) + [
        (f"{dist_info}/METADATA", _metadata().encode()),
        (f"{dist_info}/WHEEL", _wheel_info().encode()),
        (f"{dist_info}/top_level.txt", f"{NAME}\n".encode()),
    ]
    record = "".join(_record_line(name, data) for name, data in entries) + f"{dist_info}/RECORD,,\n"
    filename = f"{NAME}-{VERSION}-{TAG}.whl"
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in entries:
            wheel.writestr(name, data)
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
    for path, name in _package_files():
        with open(path, "rb") as source:
            entries.append((name, source.read()))
    return _write_wheel(wheel_directory, entries)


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
