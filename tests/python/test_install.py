"""The package as installed: `cmake --install` into a scratch prefix, then a
fresh interpreter that imports it from there and reads and writes media with
no set-up, loading the library and the plug-ins from the prefix."""

import os
import subprocess
import sys
import textwrap

import pytest

BUILD_DIR = os.environ.get("VENNET_BUILD_DIR")
PYTHON_DIR = os.environ.get("VENNET_PYTHON_INSTALL_DIR")

CHILD = textwrap.dedent(
    """
    import os, sys
    import numpy as np
    import vennetmultimedia as vmm
    prefix = sys.argv[1]
    tone = (np.sin(np.arange(8000) / 8.0)[:, None] * [8000, -8000]).astype(np.int16)
    vmm.write_audio("t.flac", tone, 8000)
    data, rate = vmm.read_audio("t.flac")
    assert rate == 8000 and (data == tone).all(), "the FLAC round trip differs"
    frames = np.zeros((4, 16, 16, 3), np.uint8)
    frames[:, 4:12, 4:12, 1] = 200
    with vmm.VideoWriter("v.mp4", 10) as writer:
        for frame in frames:
            writer.write(frame)
    assert vmm.read_video("v.mp4").shape == (4, 16, 16, 3)
    loaded = [line.split()[-1] for line in open("/proc/self/maps") if "libvennetmultimedia" in line
              or "vmm_audiodevice" in line or "vmm_videodevice" in line]
    print(vmm.__file__)
    print(vmm.plugin_dir())
    print("\\n".join(sorted(set(loaded))))
    """
)


@pytest.mark.skipif(not BUILD_DIR or not PYTHON_DIR, reason="run by ctest, which names the build folder")
def test_installed_package_imports_and_reads_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    site = prefix / PYTHON_DIR
    assert (site / "vennetmultimedia" / "__init__.py").is_file()
    env = {k: v for k, v in os.environ.items() if k not in ("VMM_PLUGIN_DIR", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    work = tmp_path / "work"
    work.mkdir()
    child = subprocess.run([sys.executable, "-c", CHILD, str(prefix)], cwd=work, env=env,
                           capture_output=True, text=True, check=False)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.split()
    package, plugins, loaded = lines[0], lines[1], lines[2:]
    assert package.startswith(str(site))
    assert plugins.startswith(str(prefix))
    assert len(loaded) == 3, loaded
    assert all(path.startswith(str(prefix)) for path in loaded), loaded
