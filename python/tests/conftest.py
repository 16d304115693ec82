"""What the package's tests share: the built CLI, the fire example, small scenes, PLY reading."""

import copy
import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import veltra

SOURCE = Path(os.environ.get("VELTRA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY = Path(os.environ.get("VELTRA_BINARY_DIR", SOURCE / "build"))
HOST = BINARY / "veltra-host"
FIRE = SOURCE / "examples" / "fire" / "scene.json"


def fire_document(last=12, outputs=None):
    """The fire example over a short range, writing only what a test asks for."""
    with open(FIRE, encoding="utf-8") as f:
        document = json.load(f)
    document["preview"] = {"start": 0, "end": last}
    document["outputs"] = dict(outputs or {})
    document["outputs"]["frames"] = f"0:{last}"
    return document


def write_scene(folder: Path, document, name="scene.json") -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    path.write_text(json.dumps(document, indent=2), encoding="utf-8")
    return path


def run_host(*args, cwd=None):
    """veltra-host with the arguments; answers (status, stdout, stderr)."""
    done = subprocess.run([str(HOST), *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=300)
    return done.returncode, done.stdout, done.stderr


def host_fault(stderr: str) -> str:
    """The fault veltra-host printed, without its "veltra-host: "."""
    lines = [l for l in stderr.splitlines() if l.startswith("veltra-host: ")]
    assert lines, stderr
    return lines[-1][len("veltra-host: "):]


# The run's PLY points: binary little-endian, x y z, red green blue alpha, id, age, life, vx vy vz.
PLY_DTYPE = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("red", "u1"), ("green", "u1"), ("blue", "u1"),
                      ("alpha", "u1"), ("id", "<i4"), ("age", "<f4"), ("life", "<f4"), ("vx", "<f4"), ("vy", "<f4"),
                      ("vz", "<f4")])


def read_ply(path: Path) -> np.ndarray:
    data = path.read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii")
    assert "format binary_little_endian 1.0" in header
    count = int(next(l.split()[2] for l in header.splitlines() if l.startswith("element vertex")))
    assert len(data) - end == count * PLY_DTYPE.itemsize, f"{path} is not whole"
    return np.frombuffer(data, PLY_DTYPE, count, end)


def assert_equals_ply(particles: np.ndarray, ply: np.ndarray) -> None:
    """The fields both hold, bit for bit."""
    assert len(particles) == len(ply)
    as_bits = lambda a: np.ascontiguousarray(a).view(np.uint8).tobytes()
    for k, axis in enumerate("xyz"):
        assert as_bits(particles["position"][:, k]) == as_bits(ply[axis]), axis
        assert as_bits(particles["velocity"][:, k]) == as_bits(ply["v" + axis]), "v" + axis
    for k, channel in enumerate(("red", "green", "blue")):
        assert np.array_equal(particles["colour"][:, k], ply[channel]), channel
    assert np.array_equal(particles["opacity"], ply["alpha"])
    assert np.array_equal(particles["id"], ply["id"])
    assert as_bits(particles["age"]) == as_bits(ply["age"])
    assert as_bits(particles["life"]) == as_bits(ply["life"])


@pytest.fixture
def fire(tmp_path):
    """The short fire scene as a file in the test's folder."""
    return write_scene(tmp_path / "fire", fire_document())
