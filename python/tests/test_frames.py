"""Frame by frame: the arrays are what the host holds, bit for bit the run's PLY files."""

import numpy as np
import pytest

import veltra
from conftest import assert_equals_ply, fire_document, read_ply, write_scene


def test_arrays_equal_the_ply_files_a_run_writes(tmp_path, fire):
    scene = veltra.Scene.load(fire)
    scene.run(out=tmp_path, outputs={"points": {"frames": "all"}, "contactSheet": False, "animation": False,
                                     "render": False, "vdb": False, "viewer": False, "pfx": False, "bake": False,
                                     "saveScene": False})
    numbers = []
    for frame in scene.frames(0, 12):
        particles = frame.particles("Burner")
        assert particles.dtype == veltra.particle_dtype
        assert_equals_ply(particles, read_ply(tmp_path / f"Burner_{frame.number:04d}.ply"))
        numbers.append(frame.number)
    assert numbers == list(range(13))


def test_frames_after_a_later_start_are_those_of_the_whole_range(fire):
    scene = veltra.Scene.load(fire)
    whole = {f.number: f.particles("Burner") for f in scene.frames(0, 9)}
    late = {f.number: f.particles("Burner") for f in scene.frames(6, 9)}
    assert sorted(late) == [6, 7, 8, 9]
    for n, particles in late.items():
        assert particles.tobytes() == whole[n].tobytes() and len(particles) > 0


def test_a_frame_reads_back_after_later_ones_and_refuses_what_is_not_computed(fire):
    frames = veltra.Scene.load(fire).frames(0, 6)
    first = next(frames)
    at_zero = first.particles("Burner")
    rest = list(frames)
    assert first.particles("Burner").tobytes() == at_zero.tobytes()
    assert first.items == ["Burner"]
    with pytest.raises(KeyError, match='no emitter or player "Ground"'):
        rest[-1].particles("Ground")


def test_the_array_owns_its_memory(fire):
    frame = list(veltra.Scene.load(fire).frames(0, 4))[-1]
    particles = frame.particles("Burner")
    assert particles.flags.owndata is False and particles.base is not None  # NumPy holds our copy
    particles["age"][:] = 0.5  # ours to change: the next read is the host's again
    assert not np.all(frame.particles("Burner")["age"] == 0.5)
    again = frame.particles("Burner")
    np.testing.assert_allclose(again["life"], 1.0 - again["age"])


def test_vortices_are_the_ones_the_viewport_shows(tmp_path):
    document = fire_document(last=4)
    shown = veltra.Scene(document, folder=tmp_path)
    vortices = list(shown.frames(0, 4))[0].vortices()
    assert vortices.dtype == veltra.vortex_dtype
    # The Stirrer's controller: the area and radius its panel gives, at its place at frame 0.
    stirrer = [v for v in vortices if abs(v["area"] - 0.8) < 1e-6 and abs(v["radius"] - 0.3) < 1e-6]
    assert len(stirrer) == 1
    start = document["objects"][2]["motion"]["position"][0]["value"]
    np.testing.assert_allclose(stirrer[0]["position"], start, atol=1e-6)

    document["settings"]["Show Vortexes"] = False
    hidden = list(veltra.Scene(document, folder=tmp_path).frames(0, 4))[-1].vortices()
    assert len(hidden) == 0


def test_opening_another_scene_closes_the_frames_of_the_first(fire):
    first = next(veltra.Scene.load(fire).frames(0, 4))
    second = next(veltra.Scene.load(fire).frames(0, 4))
    with pytest.raises(ValueError, match="was closed"):
        first.particles("Burner")
    assert len(second.particles("Burner")) > 0


def test_a_players_velocities_are_those_its_ply_export_derives(tmp_path):
    # A bake replayed on a second item, then that scene (saved by the run, the player holding the
    # bake) exported as points: the player's PLY velocities are derived from its own frames.
    document = fire_document(last=12)
    document["objects"] = [document["objects"][0], {"name": "Echo",
                           "motion": {"position": [{"frame": 0, "value": [1.5, 0, 0]}]}}]
    document["objects"][0]["servers"][0]["settings"]["Vortexes probability"] = 0
    document["outputs"] = {"frames": "0:12", "bake": True, "replay": {"player": "Echo", "emitter": "Burner"},
                           "saveScene": True}
    veltra.Scene(document, folder=tmp_path).run(out=tmp_path / "baked", outputs=["bake", "replay", "saveScene"])
    saved = tmp_path / "baked" / "saved-scene.json"
    points = {"points": {"frames": "all"}, "contactSheet": False, "animation": False, "render": False, "vdb": False,
              "viewer": False, "pfx": False, "bake": False, "replay": False, "saveScene": False}
    veltra.Scene.load(saved).run(out=tmp_path / "points", outputs=points)

    scene = veltra.Scene.load(saved)
    frames = {f.number: f for f in scene.frames(0, 12)}
    assert sorted(frames) == list(range(13))
    # In order, and out of order (each frame's particles in the order of one pass from the start).
    for number in list(range(13)) + [7, 0, 12, 3]:
        echo = frames[number].particles("Echo")
        ply = read_ply(tmp_path / "points" / f"Echo_{number:04d}.ply")
        assert len(echo) > 0
        assert_equals_ply(echo, ply)
        # Every particle rises, but one seen in the last frame alone (born there: no frame to
        # tell its motion).
        seen = np.isin(echo["id"], frames[number - 1].particles("Echo")["id"]) if number == 12 else True
        assert np.all((echo["velocity"][:, 1] > 0) | ~seen), number
        burner = frames[number].particles("Burner")
        assert_equals_ply(burner, read_ply(tmp_path / "points" / f"Burner_{number:04d}.ply"))
    # The derived velocity is the central difference of the positions by id, in units per second.
    at = {n: frames[n].particles("Echo") for n in (5, 6, 7)}
    before = dict(zip(at[5]["id"], at[5]["position"]))
    after = dict(zip(at[7]["id"], at[7]["position"]))
    fps = document.get("fps", 30)
    central = [i for i, id_ in enumerate(at[6]["id"]) if id_ in before and id_ in after]
    assert len(central) > 10
    for i in central:
        id_ = at[6]["id"][i]
        expected = (after[id_].astype(np.float64) - before[id_]) / 2 * fps
        np.testing.assert_allclose(at[6]["velocity"][i], expected.astype(np.float32), rtol=0, atol=1e-6)
