"""Fixtures: media made by ffmpeg and sox in a scratch folder, and the
decodes of those tools to compare with."""

import shutil
import subprocess

import numpy as np
import pytest


def run(*command, stdout=subprocess.DEVNULL):
    done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def need(tool):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")


def ffmpeg_make(path, *arguments):
    need("ffmpeg")
    run("ffmpeg", "-v", "error", "-y", *arguments, str(path))
    return path


def ffmpeg_samples(path, sample_format, channels):
    """ffmpeg's decode as interleaved samples: (frames, channels)."""
    dtypes = {"s16le": np.int16, "s32le": np.int32, "f32le": np.float32, "u8": np.uint8, "f64le": np.float64}
    raw = run("ffmpeg", "-v", "error", "-i", str(path), "-f", sample_format, "-", stdout=subprocess.PIPE)
    return np.frombuffer(raw, dtypes[sample_format]).reshape(-1, channels)


def ffmpeg_rgb(path, height, width, pixel_format="rgb24", bands=3):
    """ffmpeg's decode, every frame as it is timed: (frames, height, width, bands)."""
    raw = run("ffmpeg", "-v", "error", "-i", str(path), "-fps_mode", "passthrough", "-f", "rawvideo",
              "-pix_fmt", pixel_format, "-", stdout=subprocess.PIPE)
    dtype = np.uint16 if pixel_format.endswith("48le") or pixel_format.endswith("16le") else np.uint8
    return np.frombuffer(raw, dtype).reshape(-1, height, width, bands)


def sox_samples(path, bits, channels):
    need("sox")
    raw = run("sox", str(path), "-t", "raw", "-e", "signed-integer", "-b", str(bits), "-L", "-", stdout=subprocess.PIPE)
    dtype = {16: np.int16, 32: np.int32}[bits]
    return np.frombuffer(raw, dtype).reshape(-1, channels)


def psnr(a, b, peak=255.0):
    error = np.mean((np.asarray(a, np.float64) - np.asarray(b, np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(peak * peak / error)


def sine(frames, channels, rate=48000, amplitude=0.5):
    """A different tone per channel, float64 in [-1, 1)."""
    t = np.arange(frames)[:, None] / rate
    return amplitude * np.sin(2 * np.pi * (440.0 * (1 + np.arange(channels)[None, :])) * t)


def pattern(frames, height, width, bands=3, dtype=np.uint8):
    """Frames with structure an encoder keeps: gradients that move, per band."""
    top = np.iinfo(dtype).max
    y = np.arange(height)[:, None, None]
    x = np.arange(width)[None, :, None]
    b = np.arange(bands)[None, None, :]
    out = np.empty((frames, height, width, bands), dtype)
    for i in range(frames):
        out[i] = ((x * 3 + y * 2 + b * 60 + i * 5) % 256 * (top / 255.0)).astype(dtype)
    return out


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    return tmp_path_factory.mktemp("media")
