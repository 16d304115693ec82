"""A frame of a scene stepped frame by frame."""

from __future__ import annotations

import numpy as np


class Frame:
    """One computed frame of :meth:`Scene.frames`.

    ``particles(item)`` answers what the host's particle systems hold for the emitter (or
    player) at this frame, the same particles the run's PLY export writes, as a NumPy
    structured array of :data:`veltra.particle_dtype`: ``position`` and ``velocity`` (float32
    x 3; scene units, scene units per second), ``age`` and ``life`` (fractions of the life span,
    life = 1 - age), ``id`` (int32), ``colour`` (uint8 x 3) and ``opacity`` (uint8).

    A player's velocities are derived from its frames before and after by particle id (a bake
    stores none), as the run's exports derive them: (p[f+1] - p[f-1]) / 2 x fps, one-sided at
    the first and last frame of a particle's life and of the range.

    The numbers are copied once out of the host's buffers, which the next frame rewrites; NumPy
    then owns that copy without another one. The array is yours to keep and change.
    """

    __slots__ = ("_session", "number")

    def __init__(self, session, number: int):
        self._session = session
        self.number = number

    @property
    def items(self) -> list:
        """The emitters and players whose particles the frame holds."""
        return self._session.items()

    def particles(self, item: str) -> np.ndarray:
        """The item's particles at this frame (see the class's description)."""
        return self._session.particles(self.number, item)

    def vortices(self) -> np.ndarray:
        """The vortices at this frame as the front view shows them, a structured array of
        :data:`veltra.vortex_dtype`: ``position`` (float32 x 3), ``area`` (the reach of the swirl)
        and ``radius`` (of its core), scene units. Copied like the particles. Empty unless the
        scene shows vortices ("Show Vortexes" in its settings)."""
        return self._session.vortices(self.number)

    def __repr__(self) -> str:
        return f"veltra.Frame({self.number})"
