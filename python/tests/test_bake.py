"""Bakes read through the player: the arrays are convert's PLY files; damage warns or raises as convert does."""

import warnings

import pytest

import veltra
from conftest import assert_equals_ply, host_fault, read_ply, run_host


@pytest.fixture
def baked(tmp_path, fire):
    veltra.Scene.load(fire).run(out=tmp_path / "run", outputs=["bake"])
    return tmp_path / "run" / "Burner.vlp"


def test_frames_are_the_particles_convert_writes(tmp_path, baked):
    status, _, stderr = run_host("convert", baked, "--to", "ply", "--out", tmp_path / "ply", "--offset", 5, "--quiet")
    assert status == 0, stderr
    bake = veltra.Bake(baked, offset=5)
    assert bake.frames == range(5, 18) and bake.item == "Burner" and not bake.damage
    seen = []
    for number, particles in bake:
        assert particles.dtype == veltra.particle_dtype
        assert_equals_ply(particles, read_ply(tmp_path / "ply" / f"Burner_{number:04d}.ply"))
        seen.append(number)
    assert seen == list(bake.frames)
    assert bake[17].tobytes() == bake.particles(17).tobytes() and len(bake[17]) > 0
    with pytest.raises(IndexError, match="holds frames 5 to 17"):
        bake[4]
    # Read out of order, a frame is still the one convert writes (its velocities from its neighbours).
    fresh = veltra.Bake(baked, offset=5)
    for number in (12, 5, 11, 12, 17):
        assert_equals_ply(fresh[number], read_ply(tmp_path / "ply" / f"Burner_{number:04d}.ply"))
    with pytest.raises(ValueError, match="was closed"):
        bake[6]  # opening the fresh one closed it: the module holds one scene at a time


def test_a_bake_that_ended_early_warns_and_keeps_its_whole_frames(tmp_path, baked):
    data = baked.read_bytes()
    cut = tmp_path / "cut.vlp"
    cut.write_bytes(data[: len(data) * 2 // 3])
    status, _, stderr = run_host("convert", cut, "--to", "ply", "--out", tmp_path / "ply", "--quiet")
    assert status == 2
    with pytest.warns(veltra.BakeDamagedWarning) as warned:
        bake = veltra.Bake(cut)
    assert str(warned[0].message) == host_fault(stderr)
    written = sorted(p.name for p in (tmp_path / "ply").glob("*.ply"))
    assert [f"cut_{n:04d}.ply" for n in bake.frames] == written and 0 < len(written) < 13
    for number, particles in bake:
        assert_equals_ply(particles, read_ply(tmp_path / "ply" / f"cut_{number:04d}.ply"))


@pytest.mark.parametrize("keep", [0, 40])
def test_no_bake_or_one_damaged_before_its_first_frame_is_refused_as_convert_refuses_it(tmp_path, baked, keep):
    bad = tmp_path / "bad.vlp"
    bad.write_bytes(baked.read_bytes()[:keep])
    status, _, stderr = run_host("convert", bad, "--to", "ply", "--out", tmp_path / "ply", "--quiet")
    assert status == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(veltra.VeltraError) as e:
            veltra.Bake(bad)
    assert str(e.value) == host_fault(stderr)


def test_a_missing_bake_is_refused(tmp_path):
    with pytest.raises(veltra.VeltraError, match="no such bake file"):
        veltra.Bake(tmp_path / "none.vlp")
