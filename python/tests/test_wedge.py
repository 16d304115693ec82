"""Wedges from Python are veltra-host wedge's: the same folders, scenes, files and wedge.json."""

import json

import pytest

import veltra
from conftest import fire_document, host_fault, run_host, write_scene

VARY = {"Burner/Random Seed": "1:2", "Burner/Heat Power": [0.5, 1.0]}


@pytest.fixture
def small(tmp_path):
    """A short fire writing its pictures and bake only."""
    document = fire_document(last=6, outputs={"contactSheet": False, "animation": False, "render": False,
                                              "vdb": False, "points": False, "viewer": False, "pfx": False,
                                              "saveScene": False})
    return write_scene(tmp_path / "scene", document)


def _files(folder):
    return {p.relative_to(folder).as_posix(): p for p in sorted(folder.rglob("*")) if p.is_file()}


def test_a_wedge_from_python_is_the_clis(tmp_path, small):
    args = []
    for setting, values in VARY.items():
        args += ["--vary", f"{setting}={values if isinstance(values, str) else json.dumps(values)}"]
    status, stdout, stderr = run_host("wedge", small, *args, "--out", tmp_path / "cli", "--jobs", 2, "--quiet")
    assert status == 0, stderr
    result = veltra.wedge(veltra.Scene.load(small), vary=VARY, out=tmp_path / "py", jobs=2)
    assert result.status == 0 and result.out == tmp_path / "py"

    cli, py = _files(tmp_path / "cli"), _files(tmp_path / "py")
    assert sorted(cli) == sorted(py) and len(result.variations) == 4
    for name, path in cli.items():
        if name.endswith((".vlp", ".png", "scene.json")):
            assert path.read_bytes() == py[name].read_bytes(), name
    normal = lambda p: json.loads(p.read_text().replace(str(tmp_path / "cli"), "OUT").replace(str(tmp_path / "py"), "OUT"))
    assert normal(cli["wedge.json"]) == normal(py["wedge.json"])
    assert result.report == json.loads(py["wedge.json"].read_text())
    assert result.sheet.is_file()


def test_a_scene_built_in_python_wedges_like_its_file(tmp_path, small):
    document = json.loads(small.read_text())
    built = veltra.Scene(document, name="scene.json", folder=small.parent)
    result = veltra.wedge(built, vary={"Burner/Random Seed": [3, 4]}, out=tmp_path / "built", jobs=2)
    from_file = veltra.wedge(small, vary={"Burner/Random Seed": [3, 4]}, out=tmp_path / "file", jobs=2)
    assert result.status == from_file.status == 0
    for n in ("001", "002"):
        a = (tmp_path / "built" / f"wedge_{n}" / "out" / "Burner.vlp").read_bytes()
        assert a == (tmp_path / "file" / f"wedge_{n}" / "out" / "Burner.vlp").read_bytes()


def test_a_refused_wedge_raises_the_clis_message(tmp_path, small):
    status, _, stderr = run_host("wedge", small, "--vary", "Burner/Birth Rat=1:2", "--out", tmp_path / "cli", "--quiet")
    assert status == 1
    with pytest.raises(veltra.VeltraError) as e:
        veltra.wedge(small, vary={"Burner/Birth Rat": "1:2"}, out=tmp_path / "py")
    assert str(e.value) == host_fault(stderr)
    assert not (tmp_path / "py").exists()


def test_values_are_spelled_as_the_command_line_takes_them():
    from veltra._wedge import _values_text

    assert _values_text("1:8") == "1:8"
    assert _values_text(range(1, 9)) == "1:8"
    assert _values_text(range(0, 10, 5)) == "0:5:5"
    assert _values_text([0.5, 1]) == "[0.5, 1]"
    assert _values_text([[0, 0, 0], [1, 0, 0]]) == "[[0, 0, 0], [1, 0, 0]]"
    with pytest.raises(ValueError):
        _values_text(range(3, 1))
