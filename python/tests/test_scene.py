"""Scenes from files and from dicts: the same refusals and messages as veltra-host run, with the place."""

import json
import re
from pathlib import Path

import pytest

import veltra
from conftest import SOURCE, fire_document, host_fault, run_host, write_scene


def test_version_is_the_projects():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    assert veltra.__version__ == re.search(r"project\(Veltra VERSION ([0-9.]+)", cmake).group(1)


def _settings(document, obj):
    return document["objects"][obj]["servers"][0]["settings"]


def _unknown_label(d):
    _settings(d, 0)["Birth Rat"] = 3


def _out_of_range(d):
    _settings(d, 0)["Age"] = 1001


def _bad_primitive(d):
    d["objects"][1]["mesh"]["primitive"] = "cone"


def _bad_output(d):
    d["outputs"]["render"] = {"size": [0, 10]}


def _unknown_server(d):
    d["objects"][1]["servers"][0]["server"] = "VeltraNothing"


def _no_name(d):
    del d["objects"][2]["name"]


# (what is wrong, the place the fault must name, the label it must name)
CASES = [
    (_unknown_label, 'objects[0].servers[0].settings["Birth Rat"]', "Birth Rat"),
    (_out_of_range, 'objects[0].servers[0].settings["Age"]', "Age"),
    (_bad_primitive, "objects[1].mesh.primitive", None),
    (_bad_output, "outputs.render.size", None),
    (_unknown_server, "objects[1].servers[0].server", None),
    (_no_name, "objects[2].name", None),
]


@pytest.mark.parametrize("spoil,place,label", CASES, ids=[c[0].__name__ for c in CASES])
def test_refusals_are_the_clis_and_carry_the_place(tmp_path, spoil, place, label):
    document = fire_document()
    spoil(document)
    path = write_scene(tmp_path, document)
    status, _, stderr = run_host("run", path, "--check", "--quiet")
    assert status == 1
    expected = host_fault(stderr)

    with pytest.raises(veltra.SceneError) as loaded:
        veltra.Scene.load(path)
    with pytest.raises(veltra.SceneError) as built:
        veltra.Scene(document, name="scene.json", folder=tmp_path)
    for error in (loaded.value, built.value):
        assert str(error) == expected
        assert error.file == str(path)
        assert error.place == place, str(error)
        assert error.label == label
        assert error.fault and error.fault in str(error)
        assert isinstance(error, ValueError)


def test_text_that_is_not_json_names_line_and_column(tmp_path):
    path = tmp_path / "broken.json"
    path.write_text('{\n  "version": 1,\n  "objects": [\n}\n')
    status, _, stderr = run_host("run", path, "--check", "--quiet")
    with pytest.raises(veltra.SceneError) as e:
        veltra.Scene.load(path)
    assert status == 1 and str(e.value) == host_fault(stderr)
    assert "line 4" in str(e.value)


def test_a_missing_file_is_refused(tmp_path):
    with pytest.raises(veltra.SceneError) as e:
        veltra.Scene.load(tmp_path / "none.json")
    assert "cannot open the scene file" in str(e.value)


def test_a_scene_built_in_python_bakes_the_bytes_of_the_same_scene_from_json(tmp_path, fire):
    from_file = veltra.Scene.load(fire).run(out=tmp_path / "a", outputs=["bake"])
    built = veltra.Scene(fire_document(), folder=fire.parent).run(out=tmp_path / "b", outputs=["bake"])
    a, b = (tmp_path / "a" / "Burner.vlp").read_bytes(), (tmp_path / "b" / "Burner.vlp").read_bytes()
    assert len(a) > 1000 and a == b
    assert from_file.counts == built.counts and from_file.counts["Burner"] > 0


def test_document_is_a_copy():
    document = fire_document()
    count = len(document["objects"])
    scene = veltra.Scene(document)
    scene.document["objects"].clear()
    document["objects"].clear()  # neither the caller's dict nor a copy handed out is the scene's
    assert len(scene.document["objects"]) == count > 0


def test_help_explains():
    assert "veltra-host run --check" in veltra.Scene.__doc__
    assert "KeyboardInterrupt" in veltra.Scene.run.__doc__
    assert (Path(veltra.__file__).parent / "__init__.pyi").is_file()
