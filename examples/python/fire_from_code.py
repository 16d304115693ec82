#!/usr/bin/env python3
"""A fire built from code: a burner with a heat map, a ground to land on, run for 60 frames.

Plots the particle count and the mean height per frame with matplotlib when it is installed
(fire_from_code.png beside the outputs), else prints them.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/fire_from_code.py [OUT]
"""

import sys
from pathlib import Path

import veltra

out = Path(sys.argv[1] if len(sys.argv) > 1 else "veltra-out/fire-from-code")

# The burner's heat: 1 in the middle of a 7 x 7 grid of points, falling to 0 at its edges.
heat = []
for row in range(7):
    for column in range(7):
        d = max(abs(row - 3), abs(column - 3)) / 3.0
        heat.append(round(max(0.0, 1.0 - d) ** 1.5, 3))

scene = veltra.Scene({
    "version": 1,
    "fps": 30,
    "preview": {"start": 0, "end": 60},
    "settings": {"Enable Veltra": True, "Show Vortexes": True},
    "objects": [
        {
            "name": "Burner",
            "mesh": {"primitive": "grid", "size": [1, 1], "segments": [6, 6], "center": [0, 0.08, 0]},
            "weightMaps": [{"name": "Heat", "values": heat}],
            "servers": [{
                "server": "VeltraGenerator",
                "settings": {"Emission WeightMap": "Heat", "Birth Rate": 25,
                             "Particle/Life Span": {"keys": [[0, 60], [60, 45]]}, "Life Span variations": 0.3,
                             "Heat Power": 1.0, "Vortexes probability": 0.15, "Vortex Area": 0.5, "Spin": 0.2,
                             "Show Color in Viewports": True},
                "gradient": [{"age": 0.0, "color": [1.0, 0.95, 0.65]}, {"age": 0.3, "color": [0.95, 0.3, 0.05]},
                             {"age": 1.0, "color": [0.2, 0.2, 0.2]}],
            }],
        },
        {
            "name": "Ground",
            "mesh": {"primitive": "plane", "size": [3, 3], "segments": [6, 6]},
            "servers": [{"server": "VeltraCollision", "settings": {"Collision bounce": 0.5}}],
        },
    ],
}, name="fire-from-code.json")

# The run's files: the last frame's pictures, the bake and its points.
summary = scene.run(out=out, outputs=["bake", "points"])
print(f"Wrote {len(summary.files)} files to {summary.out}/: " + "; ".join(summary.outputs))

# Frame by frame, the particles as NumPy arrays.
frames, counts, heights = [], [], []
for frame in scene.frames(0, 60):
    particles = frame.particles("Burner")
    frames.append(frame.number)
    counts.append(len(particles))
    heights.append(float(particles["position"][:, 1].mean()) if len(particles) else 0.0)

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    plt = None

if plt is None:
    print("frame  particles  mean height")
    for f, n, h in zip(frames, counts, heights):
        print(f"{f:5d}  {n:9d}  {h:11.3f}")
else:
    figure, left = plt.subplots(figsize=(8, 4))
    left.plot(frames, counts, color="tab:orange")
    left.set_xlabel("frame")
    left.set_ylabel("particles", color="tab:orange")
    right = left.twinx()
    right.plot(frames, heights, color="tab:blue")
    right.set_ylabel("mean height (scene units)", color="tab:blue")
    figure.tight_layout()
    picture = out / "fire_from_code.png"
    figure.savefig(picture)
    print(f"Plotted the particle count and mean height per frame: {picture}")
