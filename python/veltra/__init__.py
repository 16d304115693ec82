"""Veltra from Python: scenes, runs, frames, bakes and wedges through the stand-in host.

The same code paths as the ``veltra-host`` command line, in process::

    import veltra
    scene = veltra.Scene.load("examples/fire/scene.json")   # refused as ``veltra-host run`` refuses
    summary = scene.run(frames=(0, 30), out="out/fire", outputs=["bake", "points"])
    for frame in scene.frames(0, 30):
        burner = frame.particles("Burner")                  # a NumPy structured array
        print(frame.number, len(burner), burner["position"][:, 1].mean())
    bake = veltra.Bake("out/fire/Burner.vlp")               # read back through the player
    veltra.wedge(scene, vary={"Burner/Random Seed": "1:4"}, out="out/fire-wedge")

See docs/python.md for a tour.
"""

from . import _veltra
from ._scene import (
    output_names,
    Progress,
    RunInterrupted,
    RunSummary,
    Scene,
    SceneError,
    ServerSummary,
    VeltraError,
)
from ._frames import Frame
from ._bake import Bake, BakeDamagedWarning
from ._wedge import WedgeResult, wedge

__version__ = _veltra.__version__

#: The NumPy dtype of a frame's particles: position, velocity (3 x float32 each), age, life
#: (float32), id (int32), colour (3 x uint8), opacity (uint8).
particle_dtype = _veltra.particle_dtype
#: The NumPy dtype of a frame's vortices: position (3 x float32), area, radius (float32).
vortex_dtype = _veltra.vortex_dtype

__all__ = [
    "Bake",
    "BakeDamagedWarning",
    "Frame",
    "Progress",
    "RunInterrupted",
    "RunSummary",
    "Scene",
    "SceneError",
    "ServerSummary",
    "VeltraError",
    "WedgeResult",
    "__version__",
    "output_names",
    "particle_dtype",
    "vortex_dtype",
    "wedge",
]
