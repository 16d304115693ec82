"""Wedges: every combination of some settings' values, each a run of its own."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Mapping, Optional, Sequence, Union

from . import _locations, _veltra
from ._scene import RunInterrupted, Scene, SceneError, VeltraError, _module_path


@dataclass
class WedgeResult:
    """What ``veltra-host wedge`` did: its exit status (0 every variation clean, 2 some with
    warnings, 10 + the number that failed), its folder, and wedge.json as it wrote it."""

    status: int
    out: Path
    report: dict
    messages: str

    @property
    def variations(self) -> list:
        """wedge.json's variations: each one's values, folder, log, outputs and status."""
        return list(self.report.get("variations", []))

    @property
    def sheet(self) -> Path:
        return self.out / "wedge_sheet.png"


def _values_text(values: Any) -> str:
    """A --vary value list: "1:8" as it stands, a range as A:B[:STEP], a list as JSON."""
    if isinstance(values, str):
        return values
    if isinstance(values, range):
        if values.step <= 0 or len(values) == 0:
            raise ValueError("vary: a range with at least one value, counting up")
        last = values[-1]
        return f"{values.start}:{last}" + (f":{values.step}" if values.step != 1 else "")
    if isinstance(values, (int, float)):
        values = [values]
    return json.dumps(list(values))


def _host() -> str:
    return os.environ.get("VELTRA_HOST", _locations.HOST)


def _absolute_meshes(document: dict, folder: Path) -> dict:
    for obj in document.get("objects", []) or []:
        mesh = obj.get("mesh") if isinstance(obj, dict) else None
        if isinstance(mesh, dict) and isinstance(mesh.get("file"), str) and not os.path.isabs(mesh["file"]):
            mesh["file"] = str((folder / mesh["file"]).resolve())
    return document


def wedge(scene: Union[Scene, str, os.PathLike], vary: Mapping[str, Any], *, out: Union[str, os.PathLike, None] = None,
          scheduler: str = "local", jobs: Optional[int] = None, wait: bool = True, partition: Optional[str] = None,
          account: Optional[str] = None, sbatch_options: Sequence[str] = (), module: Union[str, os.PathLike, None] = None,
          quiet: bool = True) -> WedgeResult:
    """Runs ``veltra-host wedge``: every combination of the values in ``vary``.

    ``vary`` maps a setting ("Burner/Random Seed", "Burner/VeltraCollision/Collision bounce") to
    its values: a text as --vary takes it ("1:8", "0.5,1.0"), a range, or a list of values
    (numbers, or [x, y, z] points). The variations, folders, wedge.json and exit status are the
    command line's (docs/wedges.md); ``scheduler`` is "local" or "slurm", ``jobs`` the most at
    once. A wedge refused before anything ran raises :class:`SceneError` (or
    :class:`VeltraError`); Ctrl-C stops the runs, each keeping its whole files, and raises
    :class:`RunInterrupted`.

    A scene built in Python is written to a scene file of its own for the wedge to read (its
    relative mesh files made absolute); wedge.json's "source" names that file.
    """
    if not vary:
        raise ValueError('vary: at least one setting, as {"Burner/Random Seed": "1:8"}')
    if scheduler not in ("local", "slurm"):
        raise ValueError(f'scheduler: "local" or "slurm", not "{scheduler}"')
    if isinstance(scene, (str, os.PathLike)):
        scene = Scene.load(scene, module=module, check=False)
    temporary = None
    try:
        if scene.path is not None:
            source = str(scene.path)
        else:
            temporary = tempfile.mkdtemp(prefix="veltra-wedge-")
            folder = Path(scene.name).parent
            source = str(Path(temporary) / Path(scene.name).name)
            with open(source, "w", encoding="utf-8") as f:
                json.dump(_absolute_meshes(scene.document, folder), f, indent=2)
        # The CLI's own default folder, of the scene as messages name it (a scene built in Python
        # is read from a temporary file, which must not decide where the wedge goes).
        folder = Path(out) if out is not None else Path(_veltra.default_output_folder(scene.name) + "-wedge")
        command = [_host(), "wedge", source, "--out", str(folder), "--module", _module_path(module), "--scheduler", scheduler]
        for setting, values in vary.items():
            command += ["--vary", f"{setting}={_values_text(values)}"]
        if jobs is not None:
            command += ["--jobs", str(int(jobs))]
        if scheduler == "slurm":
            if not wait:
                command.append("--no-wait")
            if partition:
                command += ["--partition", partition]
            if account:
                command += ["--account", account]
            command += [f"--sbatch-option={o}" for o in sbatch_options]
        if quiet:
            command.append("--quiet")
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            messages, _ = process.communicate()
        except KeyboardInterrupt:
            # Ctrl-C at a terminal reaches the wedge too; sent on when it came from elsewhere.
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
            messages, _ = process.communicate()
            raise RunInterrupted(None, "the wedge was cancelled") from None
        status = process.returncode
        lines = [l[len("veltra-host: "):] for l in messages.splitlines() if l.startswith("veltra-host: ")]
        if status == 1:
            message = lines[-1] if lines else messages.strip()
            if message.startswith(source + ": ") and source != scene.name:
                message = scene.name + message[len(source):]
            error = SceneError(message, scene.name) if message.startswith(scene.name + ": ") or message.startswith("--") \
                else VeltraError(message)
            raise error
        if status == 130:
            raise RunInterrupted(None, "the wedge was cancelled")
        report = {}
        if (folder / "wedge.json").is_file():
            with open(folder / "wedge.json", encoding="utf-8") as f:
                report = json.load(f)
        return WedgeResult(status=status, out=folder, report=report, messages=messages)
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
