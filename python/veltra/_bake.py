"""Bakes read back through the player."""

from __future__ import annotations

import os
import warnings
from pathlib import Path
from typing import Iterator, Tuple, Union

import numpy as np

from . import _veltra
from ._scene import VeltraError, _module_path


class BakeDamagedWarning(UserWarning):
    """A bake that ended early or is damaged: its frames read whole are there, the rest lost."""


class Bake:
    """A ``.vlp`` bake replayed on a VeltraPlayer, as ``veltra-host convert`` replays it.

    ``offset`` is the player's "Start Frame Offset" (added to every stored frame), ``fps`` the
    frame rate of the scene it came from. ``bake[frame]`` (or ``particles(frame)``) answers the
    frame's particles as the arrays of :meth:`Frame.particles`; iterating gives (frame, array)
    pairs in order. A damaged bake warns with :class:`BakeDamagedWarning` and keeps the frames
    read whole; one damaged before its first frame, or no bake at all, raises
    :class:`VeltraError` as convert refuses it.
    """

    def __init__(self, path: Union[str, os.PathLike], *, offset: int = 0, fps: float = 30.0,
                 module: Union[str, os.PathLike, None] = None):
        self.path = Path(path)
        try:
            self._bake = _veltra.Bake(str(path), int(offset), float(fps), _module_path(module))
        except _veltra.Refused as e:
            raise VeltraError(str(e)) from None
        self.damage = self._bake.damage
        if self.damage:
            warnings.warn(BakeDamagedWarning(
                f"{path} ended early or is damaged: converted the frames read whole ({self.damage})"), stacklevel=2)

    @property
    def item(self) -> str:
        """The player's item, named after the bake."""
        return self._bake.item

    @property
    def frames(self) -> range:
        """The frames the player holds."""
        return range(self._bake.start, self._bake.end + 1)

    def particles(self, frame: int) -> np.ndarray:
        """The particles at ``frame`` (one of :attr:`frames`)."""
        return self._bake.particles(int(frame))

    __getitem__ = particles

    def __len__(self) -> int:
        return len(self.frames)

    def __iter__(self) -> Iterator[Tuple[int, np.ndarray]]:
        for frame in self.frames:
            yield frame, self.particles(frame)

    def __repr__(self) -> str:
        return f"veltra.Bake({str(self.path)!r}, frames {self._bake.start} to {self._bake.end})"
