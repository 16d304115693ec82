"""Scenes and runs."""

from __future__ import annotations

import copy
import json
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Iterable, Iterator, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

from . import _locations, _veltra


class VeltraError(RuntimeError):
    """A fault of a run, a bake or a wedge, with the message ``veltra-host`` prints for it."""

    def __init__(self, message: str):
        super().__init__(message)
        self.message = message


# "file: place (line N): fault": the place is a path into the scene's JSON, such as
# objects[1].servers[0].settings["Birth Rate"] or outputs.render.size.
_PLACE = re.compile(
    r'^(?P<place>top level|(?:[A-Za-z_][A-Za-z0-9_]*|\[\d+\]|\["(?:[^"\\]|\\.)*"\])'
    r'(?:\.[A-Za-z_][A-Za-z0-9_]*|\[\d+\]|\["(?:[^"\\]|\\.)*"\])*)'
    r"(?: \(line (?P<line>\d+)\))?: (?P<fault>.*)$",
    re.S,
)
_LABEL = re.compile(r'settings\["((?:[^"\\]|\\.)*)"\]')


class SceneError(VeltraError, ValueError):
    """A scene refused as ``veltra-host run`` refuses it.

    ``file`` is the scene file (or the name a scene built in Python goes by), ``place`` the path
    into the scene's JSON (``objects[0].servers[0].settings["Birth Rate"]``) or None when the
    fault has no place, ``line`` its line in the file when known, ``label`` the panel label the
    place names (``"Birth Rate"``) or None, and ``fault`` what is wrong there.
    """

    def __init__(self, message: str, file: str):
        super().__init__(message)
        self.file = file
        self.place: Optional[str] = None
        self.line: Optional[int] = None
        self.label: Optional[str] = None
        self.fault = message
        rest = message[len(file) + 2 :] if message.startswith(file + ": ") else None
        if rest is not None:
            self.fault = rest
            m = _PLACE.match(rest)
            if m:
                self.place = m.group("place")
                self.line = int(m.group("line")) if m.group("line") else None
                self.fault = m.group("fault")
                label = _LABEL.search(self.place)
                if label:
                    self.label = label.group(1).replace('\\"', '"')


def _refusal(message: str, file: str) -> VeltraError:
    if message.startswith(file + ": ") or message.startswith("--"):
        return SceneError(message, file)
    return VeltraError(message)


class Progress(NamedTuple):
    """One progress window of the host as its bar is drawn: "Playing Frames" 12 of 61."""

    title: str
    done: int
    total: int
    text: str
    finished: bool


@dataclass
class ServerSummary:
    """A server of the run: an emitter's particles at the last frame, a player's frames."""

    item: str
    server: str
    attached: bool
    refusal: str = ""
    particles: Optional[int] = None
    start_frame: Optional[int] = None
    holds: str = ""


@dataclass
class RunSummary:
    """What a run wrote, as the summary of ``veltra-host run`` says it.

    ``status`` is the run's exit status (0 done, 2 done with warnings); ``counts`` each emitter's
    particles at the last frame; ``files`` every file of the output folder the run wrote.
    """

    status: int
    scene: str
    frames: Tuple[int, int]
    computed_from: int
    compute_seconds: float
    total_seconds: float
    servers: list
    out: Path
    pictures: list
    outputs: list
    files: list
    warnings: list
    faults: list
    skipped: list
    actions: list
    cancelled: bool
    cancelled_files: list
    disabled: bool
    saved_scene: bool

    @property
    def counts(self) -> dict:
        """Each emitter's particles at the last frame, by item name."""
        return {s.item: s.particles for s in self.servers if s.particles is not None}

    @property
    def items(self) -> list:
        """The items whose servers ran."""
        seen = []
        for s in self.servers:
            if s.item not in seen:
                seen.append(s.item)
        return seen


class RunInterrupted(KeyboardInterrupt):
    """Ctrl-C stopped a run: the files it wrote are whole; ``summary`` says what they are."""

    def __init__(self, summary: Optional[RunSummary] = None, message: str = "the run was cancelled"):
        super().__init__(message)
        self.summary = summary


def _frames_option(frames) -> Optional[Tuple[int, int]]:
    if frames is None:
        return None
    if isinstance(frames, int):
        return (frames, frames)
    if isinstance(frames, range):
        if frames.step != 1 or len(frames) == 0:
            raise ValueError("frames: a range of step 1 with at least one frame")
        return (frames.start, frames.stop - 1)
    if isinstance(frames, str):
        m = re.fullmatch(r"\s*(-?\d+)\s*(?::\s*(-?\d+)\s*)?", frames)
        if not m:
            raise ValueError(f'frames: "{frames}" is not A:B (A <= B) or a single frame')
        first = int(m.group(1))
        return (first, int(m.group(2)) if m.group(2) is not None else first)
    first, last = frames
    first, last = int(first), int(last)
    if last < first:
        raise ValueError(f"frames: ({first}, {last}) is not A:B (A <= B)")
    return (first, last)


def _bar(p: Progress) -> None:
    width = 30
    filled = width * min(p.done, p.total) // max(p.total, 1)
    sys.stderr.write(f"\r{p.title} [{'#' * filled}{' ' * (width - filled)}] {p.done}/{p.total} {p.text}\033[K")
    if p.finished:
        sys.stderr.write("\n")
    sys.stderr.flush()


class _BarOf:
    """A tqdm-style bar (anything with ``total``, ``update(n)`` and ``set_description``) told of
    the frames played: its total is the frames, each step one update."""

    def __init__(self, bar):
        self._bar = bar
        self._done = 0

    def __call__(self, p: Progress) -> None:
        if p.title != "Playing Frames":
            return
        if self._bar.total != p.total:
            self._bar.total = p.total
            if hasattr(self._bar, "refresh"):
                self._bar.refresh()
        if p.done > self._done:
            self._bar.update(p.done - self._done)
            self._done = p.done


def _progress_bridge(progress):
    if progress is None or progress is False:
        return None
    if progress is True:
        callback = _bar
    elif callable(progress):
        callback = progress
    elif hasattr(progress, "update") and hasattr(progress, "total"):
        callback = _BarOf(progress)
    else:
        raise TypeError("progress: a callable taking a veltra.Progress, a tqdm-style bar, True (a bar on stderr) or None")

    def bridge(title, done, total, text, finished):
        callback(Progress(title, done, total, text, finished))

    return bridge


def _module_path(module) -> str:
    return str(module) if module is not None else os.environ.get("VELTRA_MODULE", _locations.MODULE)


def _summary(report: dict, started: float) -> RunSummary:
    out = Path(report["out"])
    files = []
    if out.is_dir():
        for p in sorted(out.rglob("*")):
            try:
                if p.is_file() and not p.name.endswith(".part") and p.stat().st_mtime >= started:
                    files.append(p)
            except OSError:
                pass
    return RunSummary(
        status=report["status"],
        scene=report["scene"],
        frames=tuple(report["frames"]),
        computed_from=report["computed_from"],
        compute_seconds=report["compute_seconds"],
        total_seconds=report["total_seconds"],
        servers=[ServerSummary(**s) for s in report["servers"]],
        out=out,
        pictures=[Path(p) for p in report["pictures"]],
        outputs=list(report["outputs"]),
        files=files,
        warnings=list(report["warnings"]),
        faults=list(report["faults"]),
        skipped=list(report["skipped"]),
        actions=list(report["actions"]),
        cancelled=report["cancelled"],
        cancelled_files=list(report["cancelled_files"]),
        disabled=report["disabled"],
        saved_scene=report["saved_scene"],
    )


class Scene:
    """A scene as its JSON file describes it (see docs/scene-file.md).

    ``Scene.load(path)`` reads a scene file; ``Scene(document)`` takes the same content as a dict
    built in Python. Either is checked at once as ``veltra-host run --check`` checks it (the
    file, the objects, their servers and every setting by its panel label, the outputs, the
    memory its frames need), and a refusal raises :class:`SceneError` with the place.

    ``name`` is what messages call a scene built in Python, ``folder`` where its relative mesh
    files are found (the current folder when not given).
    """

    def __init__(self, document: Mapping[str, Any], *, name: str = "scene.json", folder: Union[str, os.PathLike, None] = None,
                 module: Union[str, os.PathLike, None] = None, check: bool = True):
        if not isinstance(document, Mapping):
            raise TypeError("Scene(document): a dict as the scene file holds it (use Scene.load for a file)")
        self._document = copy.deepcopy(dict(document))
        self._path: Optional[Path] = None
        self._file = str(Path(folder) / name) if folder is not None else name
        self._module = module
        if check:
            self.check()

    @classmethod
    def load(cls, path: Union[str, os.PathLike], *, module: Union[str, os.PathLike, None] = None, check: bool = True) -> "Scene":
        """Reads the scene file at ``path``; refused as ``veltra-host run`` refuses it."""
        scene = cls.__new__(cls)
        scene._path = Path(path)
        scene._file = str(path)
        scene._module = module
        scene._document = None
        if not scene._path.is_file():
            raise SceneError(f"{path}: cannot open the scene file", str(path))
        if check:
            scene.check()
        return scene

    @property
    def path(self) -> Optional[Path]:
        """The scene file, or None for a scene built in Python."""
        return self._path

    @property
    def name(self) -> str:
        """The scene as messages name it: its file, or the name given."""
        return self._file

    @property
    def document(self) -> dict:
        """The scene's JSON content (a copy: edit it and make a new Scene from it)."""
        if self._document is not None:
            return copy.deepcopy(self._document)
        with open(self._path, encoding="utf-8") as f:
            return json.load(f)

    def _text(self, outputs: Optional[Mapping[str, Any]] = None) -> Optional[str]:
        if self._document is None and outputs is None:
            return None  # read from the file, as the CLI reads it
        document = self.document
        if outputs is not None:
            merged = dict(document.get("outputs") or {})
            merged.update(outputs)
            document["outputs"] = merged
        return json.dumps(document, indent=2)

    def _options(self, **kw) -> dict:
        kw["module"] = _module_path(kw.get("module") if kw.get("module") is not None else self._module)
        return {k: (str(v) if isinstance(v, os.PathLike) else v) for k, v in kw.items() if v is not None}

    def check(self, frames=None, outputs=None) -> None:
        """Checks the scene as ``veltra-host run --check`` does; raises :class:`SceneError`."""
        only, merged = _outputs_option(outputs)
        report = _veltra.run_scene(self._file, self._text(merged),
                                   self._options(frames=_frames_option(frames), check=True, **only), None)
        if report["status"] != 0:
            raise _refusal(report["error"], self._file)

    def run(self, frames=None, out: Union[str, os.PathLike, None] = None, outputs=None, *,
            pictures: Optional[str] = None, views: Optional[str] = None, sheet: Optional[bool] = None,
            size: Optional[int] = None, catch_up: bool = False, up: Optional[str] = None,
            progress: Union[Callable[[Progress], None], bool, None] = None,
            module: Union[str, os.PathLike, None] = None) -> RunSummary:
        """Runs the scene as ``veltra-host run`` does and answers what it wrote.

        ``frames``: (A, B), "A:B", one frame or a range (default: the scene's); ``out``: the
        output folder (default: veltra-out/<scene name>); ``outputs``: a list of the outputs to
        write besides the viewport pictures (as ``--only``; see :func:`output_names`), or a dict
        merged over the scene's own "outputs". ``pictures``, ``views``, ``sheet``, ``size`` and
        ``catch_up`` are the command line's options of those names, ``up`` its --up ("y" or "z":
        the axes of the volumes and points).

        ``progress`` is called with a :class:`Progress` as the host's progress bar would be drawn
        (True draws a bar on stderr; a tqdm-style bar, ``tqdm.tqdm(unit="frame")`` say, is
        advanced by the frames played). An exception it raises stops the run as Ctrl-C does and is
        raised again once the files being written are whole.

        Ctrl-C (KeyboardInterrupt) stops the run as it stops ``veltra-host run``: the frame or
        file being made is finished, later ones are left out, and :class:`RunInterrupted` (a
        KeyboardInterrupt) is raised carrying the summary. As with the CLI, a second Ctrl-C stops
        the rest at once (the file being written is given up, never left half-written) and a third
        ends the process; SIGTERM counts as Ctrl-C. Each run counts afresh.

        A refused scene raises :class:`SceneError`; a run that stops on a fault raises
        :class:`VeltraError`. A run with warnings answers status 2 and lists them.
        """
        import time

        only, merged = _outputs_option(outputs)
        started = time.time() - 1.0  # file times are whole seconds on some file systems
        report = _veltra.run_scene(
            self._file, self._text(merged),
            self._options(frames=_frames_option(frames), out=out, pictures=pictures, views=views, sheet=sheet,
                          size=size, catch_up=catch_up, up=up, module=module, **only),
            _progress_bridge(progress))
        if report["status"] == 1:
            raise _refusal(report["error"], self._file)
        summary = _summary(report, started)
        if report["status"] in (130, 143):  # Ctrl-C, SIGTERM
            raise RunInterrupted(summary)
        return summary

    def frames(self, first: Optional[int] = None, last: Optional[int] = None, *,
               module: Union[str, os.PathLike, None] = None) -> Iterator["Frame"]:
        """Computes the frames one by one, as a run plays them, and yields each from ``first``.

        The simulation starts where the scene's preview range does (frames before ``first`` are
        computed but not yielded). Each :class:`Frame` reads the particles the host holds for it
        as NumPy arrays; it stays readable while the iteration lives.
        """
        from ._frames import Frame

        frames = None
        if first is not None or last is not None:
            if first is None or last is None:
                raise ValueError("frames(first, last): give both, or neither for the scene's own range")
            frames = _frames_option((first, last))
        try:
            session = _veltra.Session(self._file, self._text(), self._options(frames=frames, module=module))
        except _veltra.Refused as e:
            raise _refusal(str(e), self._file) from None
        want = session.first
        while True:
            number = session.step()
            if number is None:
                return
            if number >= want:
                yield Frame(session, number)

    def __repr__(self) -> str:
        return f"veltra.Scene({self._file!r})"


def _outputs_option(outputs):
    """--only from a list of names, or the scene's "outputs" merged with a dict."""
    if outputs is None:
        return {}, None
    if isinstance(outputs, Mapping):
        return {}, dict(outputs)
    if isinstance(outputs, str):
        outputs = [o.strip() for o in outputs.split(",")]
    listed = [o for o in outputs if o and o != "none"]
    known = list(_veltra.output_names())
    for name in listed:
        if name not in known:
            raise ValueError(f'outputs: "{name}" is not an output ({", ".join(known)})')
    return {"off": [n for n in known if n not in listed], "on": listed}, None


def output_names() -> list:
    """The outputs a run can switch, in the order it writes them."""
    return list(_veltra.output_names())
