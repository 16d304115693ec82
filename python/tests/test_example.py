"""The example script runs as the README says, and says what it computed."""

import os
import re
import subprocess
import sys

from conftest import SOURCE


def test_the_fire_from_code_example_runs(tmp_path):
    done = subprocess.run([sys.executable, str(SOURCE / "examples" / "python" / "fire_from_code.py"), str(tmp_path / "out")],
                          capture_output=True, text=True, timeout=300, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out" / "Burner.vlp").is_file() and (tmp_path / "out" / "Burner_0060.ply").is_file()
    if "Plotted" in done.stdout:
        assert (tmp_path / "out" / "fire_from_code.png").is_file()
    else:
        rows = re.findall(r"^\s*(\d+)\s+(\d+)\s+(-?[\d.]+)$", done.stdout, re.M)
        assert [int(r[0]) for r in rows] == list(range(61))
        assert int(rows[-1][1]) > int(rows[1][1]) > 0
