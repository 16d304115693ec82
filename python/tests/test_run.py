"""Runs from Python: the CLI's files and summary as data, progress, and Ctrl-C leaving whole files."""

import os
import signal
import warnings

import numpy as np
import pytest

import veltra
from conftest import fire_document, read_ply, run_host, write_scene

OUTPUTS = ["bake", "pfx", "points", "saveScene"]


def _written(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def test_a_run_writes_the_clis_files_and_answers_its_summary(tmp_path, fire):
    status, stdout, _ = run_host("run", fire, "--out", tmp_path / "cli", "--only", ",".join(OUTPUTS))
    assert status == 0, stdout
    summary = veltra.Scene.load(fire).run(out=tmp_path / "py", outputs=OUTPUTS)

    cli, py = _written(tmp_path / "cli"), _written(tmp_path / "py")
    assert sorted(cli) == sorted(py)
    for name in cli:
        if name.endswith((".vlp", ".pfx", ".ply", ".png")):
            assert cli[name] == py[name], name
    assert sorted(p.relative_to(tmp_path / "py").as_posix() for p in summary.files) == sorted(py)

    # The summary's lines, as data.
    assert summary.status == 0 and summary.frames == (0, 12) and summary.computed_from == 0
    burner = next(s for s in summary.servers if s.item == "Burner")
    assert f"Burner: VeltraGenerator, simulated from frame 0, {burner.particles} particles at frame 12" in stdout
    assert summary.counts == {"Burner": burner.particles} and burner.particles > 0
    for line in summary.outputs:
        assert "  " + line.replace(str(tmp_path / "py"), str(tmp_path / "cli")) in stdout
    assert [p.name for p in summary.pictures] == [l for l in stdout.split() if l.startswith("frame_0012")]
    assert summary.items[0] == "Burner" and len(summary.items) == len(set(summary.items))


def test_outputs_as_a_dict_go_over_the_scenes_own(tmp_path, fire):
    summary = veltra.Scene.load(fire).run(out=tmp_path, outputs={"contactSheet": False, "animation": False,
                                                                 "render": False, "vdb": False, "viewer": False,
                                                                 "pfx": False, "saveScene": False,
                                                                 "points": {"frames": [4, 8]}})
    assert sorted(p.name for p in tmp_path.glob("*.ply")) == ["Burner_0004.ply", "Burner_0008.ply"]
    assert (tmp_path / "Burner.vlp").is_file() and not list(tmp_path.glob("*.vdb"))
    assert summary.status == 0


def test_unknown_output_names_are_refused(fire):
    with pytest.raises(ValueError, match='"bakes" is not an output'):
        veltra.Scene.load(fire).run(outputs=["bakes"])


def test_progress_is_told_of_every_window(tmp_path, fire):
    seen = []
    veltra.Scene.load(fire).run(out=tmp_path, outputs=["bake"], progress=seen.append)
    playing = [p for p in seen if p.title == "Playing Frames"]
    assert playing and playing[-1].finished and playing[-1].done == playing[-1].total == 13
    assert all(a.done <= b.done for a, b in zip(playing, playing[1:]))


def test_a_tqdm_style_bar_counts_the_frames_played(tmp_path, fire):
    class Bar:  # what tqdm offers: total, update(n)
        total = None
        n = 0

        def update(self, n):
            self.n += n

    bar = Bar()
    veltra.Scene.load(fire).run(out=tmp_path, outputs=[], progress=bar)
    assert bar.total == bar.n == 13


def _assert_whole(folder):
    assert not [p for p in folder.rglob("*") if p.name.endswith(".part")]
    for p in folder.rglob("*.ply"):
        read_ply(p)
    for p in folder.rglob("*.png"):
        assert p.read_bytes().endswith(b"IEND\xaeB`\x82"), p
    for p in folder.rglob("*.vlp"):
        with warnings.catch_warnings():
            warnings.simplefilter("error", veltra.BakeDamagedWarning)  # a bake read whole
            assert len(veltra.Bake(p)) > 0


@pytest.mark.parametrize("when", ["frames", "outputs"])
def test_ctrl_c_stops_the_run_with_whole_files(tmp_path, when):
    # The bar is drawn when its window opens and then at most ten times a second: in a fast
    # build all 150 frames can pass between two draws, so the frames' Ctrl-C is sent at the first
    # draw with frames still to play (the window's opening), which no frame can overtake.
    scene = veltra.Scene(fire_document(last=150), folder=tmp_path)
    out = tmp_path / "out"
    sent = []

    def interrupt(p):
        # Ctrl-C as the terminal sends it, while the frames are played or once the outputs begin.
        playing = p.title == "Playing Frames"
        if not sent and ((when == "frames" and playing and p.done < p.total) or (when == "outputs" and not playing)):
            sent.append(p)
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt) as stopped:
        scene.run(out=out, outputs=["bake", "pfx", "points", "animation"], progress=interrupt)
    assert sent, "the run showed no progress to interrupt"
    assert isinstance(stopped.value, veltra.RunInterrupted)
    summary = stopped.value.summary
    assert summary.cancelled
    if when == "frames":
        assert summary.frames[1] < 150  # the outputs are of the frames reached
    _assert_whole(out)
    # Python's own Ctrl-C is back once the run is over.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_an_exception_in_the_progress_callback_stops_the_run_and_is_raised(tmp_path):
    scene = veltra.Scene(fire_document(last=30), folder=tmp_path)

    def fail(p):
        if p.done >= 2:
            raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        scene.run(out=tmp_path / "out", outputs=["bake", "points"], progress=fail)
    _assert_whole(tmp_path / "out")
    # The next run is not cancelled by what stopped this one.
    assert scene.run(out=tmp_path / "again", outputs=["bake"]).status == 0


def test_a_fault_of_the_run_raises_with_its_message(tmp_path, fire):
    (tmp_path / "file").write_text("")
    with pytest.raises(veltra.VeltraError, match="cannot make the folder|file"):
        veltra.Scene.load(fire).run(out=tmp_path / "file" / "out", outputs=["bake"])
