"""orvane.scan: the plug-ins of folders as dicts, through the orvane command
beside the library, with Debian's plug-ins of all three formats and a
fixture that takes its process down when loaded."""

import os
import shutil

import pytest

import orvane
from conftest import BUILD, DEMOSYNTH

DEBIAN = ["/usr/lib/vst", "/usr/lib/vst3", "/usr/lib/clap"]
ABORTS = os.path.join(BUILD, "fixtures", "fixture_abort_on_load.so")


@pytest.fixture(autouse=True)
def own_cache(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))


@pytest.mark.skipif(not os.path.exists("/usr/lib/clap/ZamDelay.clap"), reason="Debian's zam-plugins is not installed")
def test_debians_plugins_of_three_formats_come_with_their_kinds():
    found = {plugin["path"]: plugin for plugin in orvane.scan(DEBIAN)}
    cases = [
        ("/usr/lib/vst/Kars-vst.so", "VST 2", "Kars", "instrument"),
        ("/usr/lib/vst/MVerb-vst.so", "VST 2", "MVerb", "effect"),
        ("/usr/lib/vst3/ZamDelay.vst3", "VST 3", "ZamDelay", "effect"),
        ("/usr/lib/clap/ZamDelay.clap", "CLAP", "ZamDelay", "effect"),
    ]
    for path, format_name, name, kind in cases:
        plugin = found[path]
        assert (plugin["status"], plugin["format"], plugin["name"], plugin["kind"]) == ("ok", format_name, name, kind)
        assert plugin["bits"] == 64 and plugin["needs_bridge"] is False and plugin["error"] is None
    zam = [p for p in found.values() if p["format"] in ("VST 3", "CLAP")]
    assert zam and all(p["kind"] == "effect" and p["vendor"] == "Damien Zammit" for p in zam)


def test_a_plugin_found_loads_by_its_path_and_a_crashing_one_is_reported(tmp_path):
    folder = tmp_path / "plugins"
    folder.mkdir()
    shutil.copy(DEMOSYNTH, folder / "synth.so")
    shutil.copy(ABORTS, folder / "aborts.so")
    found = {os.path.basename(p["file"]): p for p in orvane.scan(str(folder))}
    assert found["aborts.so"]["status"] == "failed"
    assert "crashed the process that loaded it" in found["aborts.so"]["error"]
    synth = found["synth.so"]
    assert (synth["status"], synth["kind"], synth["name"]) == ("ok", "instrument", "Orvane Demo Synth")
    assert synth["cached"] is False
    with orvane.Host() as host:
        assert host.load(synth["path"]).name == synth["name"]
    # The second scan answers from the cache, --rescan loads again.
    assert all(p["cached"] for p in orvane.scan([folder]))
    assert not any(p["cached"] for p in orvane.scan([folder], rescan=True))


def test_no_folders_no_plugins_and_a_missing_folder_is_an_error(tmp_path):
    assert orvane.scan([]) == []
    with pytest.raises(orvane.OrvaneError, match="none of the folders given could be read"):
        orvane.scan(str(tmp_path / "missing"))


def test_the_command_is_the_one_beside_the_library(monkeypatch):
    library_folder = os.path.dirname(os.path.abspath(os.environ["ORVANE_LIBRARY"]))
    assert orvane._scan.command() == os.path.join(library_folder, "orvane")
    monkeypatch.setenv("ORVANE_COMMAND", "/nowhere/orvane")
    with pytest.raises(orvane.OrvaneError, match="cannot run the orvane command /nowhere/orvane"):
        orvane.scan("/tmp")
