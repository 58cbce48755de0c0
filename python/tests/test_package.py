"""The package as users get it: `pip install ./python` offline into a fresh
environment, imported from outside the tree, and how it finds the library."""

import os
import subprocess
import sys

import pytest

import orvane
import orvane._library
import orvane._tree
from conftest import DEMOSYNTH

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_PYTHON = "/usr/bin/python3"
TREE_BUILD = orvane._tree.build_folder(os.path.dirname(PACKAGE))
TREE_LIBRARY = os.path.join(TREE_BUILD, orvane._library.LIBRARY_FILE)


def run(args, **options):
    done = subprocess.run(args, capture_output=True, text=True, **options)
    assert done.returncode == 0, f"{args}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.mark.parametrize("editable", [False, True])
def test_pip_installs_the_package_offline_and_it_renders(editable, tmp_path):
    venv = tmp_path / "venv"
    # Debian's numpy comes from the system; nothing is fetched from an index.
    run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(venv)])
    python = str(venv / "bin" / "python")
    install = [python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--quiet"]
    run(install + (["--editable", PACKAGE] if editable else [PACKAGE]))
    script = ("import orvane, orvane._library, sys; "
              "h = orvane.Host(); s = h.load(sys.argv[1]); "
              "a = h.render([(0.0, b'\\x90\\x3c\\x64'), (0.2, b'\\x80\\x3c\\x00')], tail=0.1); h.close(); "
              "print(orvane.__file__); print(a.shape, int(abs(a).max()) > 0); print(orvane._library.library()._name)")
    # As a user runs it: nothing says where the library is.
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "ORVANE_LIBRARY")}
    lines = run([python, "-c", script, DEMOSYNTH], cwd=str(tmp_path), env=environment).splitlines()
    if editable:
        assert lines[0].startswith(PACKAGE)
        assert lines[2] == TREE_LIBRARY
    else:
        assert lines[0].startswith(str(venv))
        # Carried inside the package, with the bridge programs that go beside it.
        package = os.path.dirname(lines[0])
        assert lines[2] == os.path.join(package, orvane._library.LIBRARY_FILE)
        for program in orvane._tree.BRIDGE_PROGRAMS:
            if os.path.exists(os.path.join(TREE_BUILD, program)):
                assert os.access(os.path.join(package, program), os.X_OK), program
    assert lines[1] == f"({int(0.3 * 44100)}, 2) True"


def test_the_library_is_looked_for_where_the_package_says(tmp_path, monkeypatch):
    tree_library = os.path.join(os.path.dirname(PACKAGE), "build", "native", orvane._library.LIBRARY_FILE)
    monkeypatch.setenv("ORVANE_LIBRARY", str(tmp_path / "elsewhere.so"))
    found = orvane._library.candidates()
    assert found[0] == str(tmp_path / "elsewhere.so") and found[-1] is None
    assert (tree_library in found) == os.path.exists(tree_library)
    monkeypatch.delenv("ORVANE_LIBRARY")
    assert orvane._library.candidates()[0] == (tree_library if os.path.exists(tree_library) else None)


def test_an_installed_package_looks_inside_itself_then_in_the_tree_it_came_from(tmp_path, monkeypatch):
    package = tmp_path / "site-packages" / "orvane"
    origin = tmp_path / "source"
    carried = package / orvane._library.LIBRARY_FILE
    built = os.path.join(orvane._tree.build_folder(str(origin)), orvane._library.LIBRARY_FILE)
    monkeypatch.delenv("ORVANE_LIBRARY", raising=False)
    monkeypatch.setattr(orvane._library, "PACKAGE_FOLDER", str(package))
    monkeypatch.setattr(orvane._library, "SOURCE_TREE", str(origin))
    package.mkdir(parents=True)
    # Installed before the tree was built: nothing to find yet.
    assert orvane._library.candidates() == [None]
    os.makedirs(os.path.dirname(built))
    open(built, "wb").close()
    assert orvane._library.candidates() == [built, None]
    carried.write_bytes(b"")
    assert orvane._library.candidates() == [str(carried), built, None]
    monkeypatch.setenv("ORVANE_LIBRARY", str(tmp_path / "named.so"))
    assert orvane._library.candidates() == [str(tmp_path / "named.so"), str(carried), built, None]


def test_a_named_library_that_is_missing_is_not_replaced_by_another(tmp_path):
    script = "import orvane\ntry:\n    orvane.Host()\nexcept orvane.OrvaneError as e:\n    print(e)\n"
    environment = dict(os.environ, ORVANE_LIBRARY=str(tmp_path / "gone.so"), PYTHONPATH=PACKAGE)
    out = run([sys.executable, "-c", script], env=environment)
    assert "cannot load the Orvane library" in out and "gone.so: there is no such file" in out


def test_the_library_reports_its_version():
    assert orvane.library_version() >= (1, 1, 0)
    assert orvane.__version__ == "%d.%d.%d" % orvane.library_version()
