# Type hints of the veltra package (see docs/python.md).
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterator, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

__version__: str
particle_dtype: np.dtype
vortex_dtype: np.dtype

_PathLike = Union[str, os.PathLike]
_Frames = Union[int, str, range, Tuple[int, int], None]

class VeltraError(RuntimeError):
    message: str
    def __init__(self, message: str) -> None: ...

class SceneError(VeltraError, ValueError):
    file: str
    place: Optional[str]
    line: Optional[int]
    label: Optional[str]
    fault: str
    def __init__(self, message: str, file: str) -> None: ...

class Progress(NamedTuple):
    title: str
    done: int
    total: int
    text: str
    finished: bool

@dataclass
class ServerSummary:
    item: str
    server: str
    attached: bool
    refusal: str = ...
    particles: Optional[int] = ...
    start_frame: Optional[int] = ...
    holds: str = ...

@dataclass
class RunSummary:
    status: int
    scene: str
    frames: Tuple[int, int]
    computed_from: int
    compute_seconds: float
    total_seconds: float
    servers: list[ServerSummary]
    out: Path
    pictures: list[Path]
    outputs: list[str]
    files: list[Path]
    warnings: list[str]
    faults: list[str]
    skipped: list[str]
    actions: list[str]
    cancelled: bool
    cancelled_files: list[str]
    disabled: bool
    saved_scene: bool
    @property
    def counts(self) -> dict[str, int]: ...
    @property
    def items(self) -> list[str]: ...

class RunInterrupted(KeyboardInterrupt):
    summary: Optional[RunSummary]
    def __init__(self, summary: Optional[RunSummary] = ..., message: str = ...) -> None: ...

class Frame:
    number: int
    @property
    def items(self) -> list[str]: ...
    def particles(self, item: str) -> np.ndarray: ...
    def vortices(self) -> np.ndarray: ...

class Scene:
    def __init__(self, document: Mapping[str, Any], *, name: str = ..., folder: Optional[_PathLike] = ...,
                 module: Optional[_PathLike] = ..., check: bool = ...) -> None: ...
    @classmethod
    def load(cls, path: _PathLike, *, module: Optional[_PathLike] = ..., check: bool = ...) -> Scene: ...
    @property
    def path(self) -> Optional[Path]: ...
    @property
    def name(self) -> str: ...
    @property
    def document(self) -> dict[str, Any]: ...
    def check(self, frames: _Frames = ..., outputs: Union[Sequence[str], Mapping[str, Any], None] = ...) -> None: ...
    def run(self, frames: _Frames = ..., out: Optional[_PathLike] = ...,
            outputs: Union[Sequence[str], Mapping[str, Any], None] = ..., *, pictures: Optional[str] = ...,
            views: Optional[str] = ..., sheet: Optional[bool] = ..., size: Optional[int] = ..., catch_up: bool = ...,
            up: Optional[str] = ...,
            progress: Union[Callable[[Progress], None], bool, None] = ...,
            module: Optional[_PathLike] = ...) -> RunSummary: ...
    def frames(self, first: Optional[int] = ..., last: Optional[int] = ..., *,
               module: Optional[_PathLike] = ...) -> Iterator[Frame]: ...

class BakeDamagedWarning(UserWarning): ...

class Bake:
    path: Path
    damage: str
    def __init__(self, path: _PathLike, *, offset: int = ..., fps: float = ..., module: Optional[_PathLike] = ...) -> None: ...
    @property
    def item(self) -> str: ...
    @property
    def frames(self) -> range: ...
    def particles(self, frame: int) -> np.ndarray: ...
    def __getitem__(self, frame: int) -> np.ndarray: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Tuple[int, np.ndarray]]: ...

@dataclass
class WedgeResult:
    status: int
    out: Path
    report: dict[str, Any]
    messages: str
    @property
    def variations(self) -> list[dict[str, Any]]: ...
    @property
    def sheet(self) -> Path: ...

def wedge(scene: Union[Scene, _PathLike], vary: Mapping[str, Any], *, out: Optional[_PathLike] = ...,
          scheduler: str = ..., jobs: Optional[int] = ..., wait: bool = ..., partition: Optional[str] = ...,
          account: Optional[str] = ..., sbatch_options: Sequence[str] = ..., module: Optional[_PathLike] = ...,
          quiet: bool = ...) -> WedgeResult: ...

def output_names() -> list[str]: ...
