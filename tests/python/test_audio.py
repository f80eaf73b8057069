"""Audio through the package: reads against ffmpeg's and sox's decodes,
the float scaling, ranges and blocks, and round trips of every format the
writer makes."""

import os
import subprocess
import sys

import numpy as np
import pytest

import vennetmultimedia as vmm
from conftest import ffmpeg_make, ffmpeg_samples, need, run, sine, sox_samples

RATE = 44100
FRAMES = 22050  # half a second

# (name, how sox makes it, dtype read_audio keeps, ffmpeg's decode to compare with)
LOSSLESS = [
    ("wav_u8", ["-b", "8", "-e", "unsigned-integer"], np.uint8, "u8"),
    ("wav_16", ["-b", "16"], np.int16, "s16le"),
    ("wav_24", ["-b", "24"], np.int32, "s32le"),
    ("wav_32", ["-b", "32", "-e", "signed-integer"], np.int32, "s32le"),
    ("wav_float", ["-b", "32", "-e", "floating-point"], np.float32, "f32le"),
    ("flac_16", ["-b", "16"], np.int16, "s16le"),
    ("flac_24", ["-b", "24"], np.int32, "s32le"),
]


def sox_file(media, name, options, channels=2):
    need("sox")
    path = media / f"{name}.{name.split('_')[0]}"
    if not path.exists():
        run("sox", "-n", "-r", str(RATE), "-c", str(channels), *options, str(path),
            "synth", str(FRAMES / RATE), "sine", "440", "sine", "1250", "gain", "-1")
    return path


@pytest.mark.parametrize("name, options, dtype, decode", LOSSLESS, ids=[c[0] for c in LOSSLESS])
def test_lossless_read_keeps_the_file_type_and_equals_ffmpeg(media, name, options, dtype, decode):
    path = sox_file(media, name, options)
    data, rate = vmm.read_audio(path)
    assert rate == RATE
    assert data.dtype == dtype and data.shape == (FRAMES, 2)
    np.testing.assert_array_equal(data, ffmpeg_samples(path, decode, 2))
    info = vmm.info(path)
    assert info.video is None
    assert (info.audio.frames, info.audio.frames_exact, info.audio.channels, info.audio.dtype) == (
        FRAMES, True, 2, np.dtype(dtype))


@pytest.mark.parametrize("name", ["wav_16", "flac_24"])
def test_read_equals_sox(media, name):
    options = dict((c[0], c[1]) for c in LOSSLESS)[name]
    path = sox_file(media, name, options)
    bits = 16 if name.endswith("16") else 32
    got = vmm.read_audio(path)[0]
    np.testing.assert_array_equal(got, sox_samples(path, bits, 2))


@pytest.mark.parametrize("name, options, dtype, decode", LOSSLESS, ids=[c[0] for c in LOSSLESS])
@pytest.mark.parametrize("as_float", ["float32", "float64"])
def test_floats_are_scaled_as_the_converters_scale(media, name, options, dtype, decode, as_float):
    path = sox_file(media, name, options)
    native = vmm.read_audio(path)[0]
    got = vmm.read_audio(path, dtype=as_float)[0]
    assert got.dtype == np.dtype(as_float)
    if native.dtype.kind == "f":
        expected = native.astype(as_float)
    else:
        bits = 8 * native.dtype.itemsize
        offset = 2 ** (bits - 1) if native.dtype.kind == "u" else 0
        expected = ((native.astype(np.float64) - offset) / 2 ** (bits - 1)).astype(as_float)
    np.testing.assert_array_equal(got, expected)
    assert got.min() >= -1.0 and got.max() < 1.0


def test_integer_dtypes_shift_and_floats_round_to_them(media):
    path = sox_file(media, "wav_24", ["-b", "24"])
    wide = vmm.read_audio(path)[0]
    np.testing.assert_array_equal(vmm.read_audio(path, dtype="int16")[0], (wide >> 16).astype(np.int16))
    floats = sox_file(media, "wav_float", ["-b", "32", "-e", "floating-point"])
    f = vmm.read_audio(floats)[0].astype(np.float64)
    got = vmm.read_audio(floats, dtype="int16")[0]
    np.testing.assert_array_equal(got, np.clip(np.trunc(f * 32768 + np.copysign(0.5, f)), -32768, 32767))
    with pytest.raises(ValueError):
        vmm.read_audio(path, dtype="complex64")


@pytest.mark.parametrize("extension, codec", [("ogg", "libvorbis"), ("mp3", "libmp3lame"), ("m4a", "aac")])
def test_lossy_read_has_the_written_length_and_ffmpegs_samples(media, extension, codec):
    path = ffmpeg_make(media / f"lossy.{extension}", "-f", "lavfi", "-i", f"sine=f=440:r={RATE}:d=0.5",
                       "-ac", "2", "-c:a", codec)
    data, rate = vmm.read_audio(path, dtype="float32")
    assert rate == RATE and data.shape == (FRAMES, 2)
    # ffmpeg keeps or drops the encoder's padding at the end; the samples
    # both have agree.
    reference = ffmpeg_samples(path, "f32le", 2)
    n = min(len(reference), len(data))
    assert n > FRAMES * 0.95
    np.testing.assert_allclose(data[:n], reference[:n], atol=1e-6)


@pytest.mark.parametrize("start, stop", [(0, None), (1000, 5000), (FRAMES - 10, None), (-100, None), (0, 1), (500, 500)])
def test_ranges_are_the_slices_of_the_whole(media, start, stop):
    path = sox_file(media, "flac_16", ["-b", "16"])
    whole = vmm.read_audio(path)[0]
    part = vmm.read_audio(path, start=start, stop=stop)[0]
    np.testing.assert_array_equal(part, whole[start:stop])


def test_reader_blocks_tell_and_properties(media):
    path = sox_file(media, "wav_24", ["-b", "24"])
    whole = vmm.read_audio(path, dtype="float64")[0]
    with vmm.AudioReader(path, dtype="float64", blocksize=4000) as reader:
        assert (reader.rate, reader.channels, reader.frames, reader.dtype) == (RATE, 2, FRAMES, np.float64)
        first = reader.read(1234)
        assert first.shape == (1234, 2) and reader.tell() == 1234
        blocks = list(reader)
        assert all(len(b) == 4000 for b in blocks[:-1]) and 0 < len(blocks[-1]) <= 4000
        assert reader.tell() == FRAMES
        assert reader.read(10).shape == (0, 2)
    np.testing.assert_array_equal(np.concatenate([first, *blocks]), whole)
    assert reader.closed


SEEK_FILES = [("flac_24", 0.0), ("wav_16", 0.0), ("ogg", 1e-6), ("mp3", 1e-6), ("m4a", 1e-6)]


@pytest.mark.parametrize("name, tolerance", SEEK_FILES, ids=[c[0] for c in SEEK_FILES])
def test_seeks_land_exactly_where_a_full_read_has_the_frame(media, name, tolerance):
    if "_" in name:
        path = sox_file(media, name, dict((c[0], c[1]) for c in LOSSLESS)[name])
    else:
        codec = {"ogg": "libvorbis", "mp3": "libmp3lame", "m4a": "aac"}[name]
        path = ffmpeg_make(media / f"lossy.{name}", "-f", "lavfi", "-i", f"sine=f=440:r={RATE}:d=0.5",
                           "-ac", "2", "-c:a", codec)
    whole = vmm.read_audio(path, dtype="float64")[0]
    targets = [17000, 3, 0, FRAMES - 1, 9000, 9000, 12345]
    with vmm.AudioReader(path, dtype="float64") as reader:
        for target in targets:
            assert reader.seek(target) == target and reader.tell() == target
            block = reader.read(500)
            np.testing.assert_allclose(block, whole[target:target + 500], atol=tolerance, rtol=0)
            assert reader.tell() == target + len(block)
        assert reader.seek(-10, os.SEEK_END) == FRAMES - 10
        assert reader.read(100).shape == (10, 2)
        assert reader.seek(-100, os.SEEK_CUR) == FRAMES - 100
        np.testing.assert_allclose(reader.read(), whole[-100:], atol=tolerance, rtol=0)
        reader.seek(FRAMES + 1000)
        assert reader.read(10).shape == (0, 2)
        with pytest.raises(ValueError):
            reader.seek(-1)
        with pytest.raises(ValueError):
            reader.seek(2**60)



@pytest.mark.parametrize("extension, stated", [("wav", True), ("aac", False)])
@pytest.mark.parametrize("dtype", [None, "float32"])
def test_long_reads_are_the_blocks_laid_end_to_end(media, extension, stated, dtype):
    # Seven seconds: whole reads gather many of the library's blocks, and an
    # ADTS stream, which states no length, outgrows the first guess.
    path = media / f"long.{extension}"
    if not path.exists():
        ffmpeg_make(path, "-f", "lavfi", "-i", f"sine=f=440:r={RATE}:d=7", "-ac", "2",
                    *(["-c:a", "pcm_s16le"] if extension == "wav" else ["-c:a", "aac", "-f", "adts"]))
    audio = vmm.info(path).audio
    assert (audio.frames is not None, audio.frames_exact) == ((True, True) if stated else (False, None))
    whole = vmm.read_audio(path, dtype=dtype)[0]
    with vmm.AudioReader(path, dtype=dtype) as reader:
        pieces = list(reader.blocks(1000))
    np.testing.assert_array_equal(whole, np.concatenate(pieces))
    assert len(whole) >= 7 * RATE
    if stated:
        assert len(whole) == 7 * RATE

def test_one_channel_is_one_dimensional_when_asked(media):
    path = sox_file(media, "wav_mono", ["-b", "16"], channels=1)
    assert vmm.read_audio(path)[0].shape == (FRAMES, 1)
    flat = vmm.read_audio(path, always_2d=False)[0]
    assert flat.shape == (FRAMES,)


# (extension, subtype, written dtype, what comes back, lossless)
ROUND_TRIPS = [
    ("wav", None, np.int16, np.int16, True),
    ("wav", "PCM_U8", np.uint8, np.uint8, True),
    ("wav", "PCM_24", np.int32, np.int32, True),
    ("wav", "PCM_32", np.int32, np.int32, True),
    ("wav", "FLOAT", np.float32, np.float32, True),
    ("wav", "DOUBLE", np.float64, np.float64, True),
    ("flac", "PCM_16", np.int16, np.int16, True),
    ("flac", "PCM_24", np.int32, np.int32, True),
    ("ogg", None, np.float32, np.float32, False),
    ("opus", None, np.float32, np.float32, False),
    ("m4a", None, np.float32, np.float32, False),
    ("mp4", None, np.float64, np.float32, False),
]


def _samples(dtype, frames, channels):
    wave = sine(frames, channels, rate=48000)
    if np.dtype(dtype).kind == "f":
        return wave.astype(dtype)
    info = np.iinfo(dtype)
    bits = 8 * np.dtype(dtype).itemsize
    signed = np.round(wave * 2 ** (bits - 1)).astype(np.int64)
    if dtype == np.int32:
        signed = signed & ~0xFF  # 24 bits in the upper bits, as 24-bit files read back
    if info.min == 0:
        signed += 2 ** (bits - 1)
    return signed.astype(dtype)


@pytest.mark.parametrize("extension, subtype, written, back, lossless", ROUND_TRIPS,
                         ids=[f"{c[0]}_{c[1] or 'default'}_{np.dtype(c[2]).name}" for c in ROUND_TRIPS])
def test_round_trip(tmp_path, extension, subtype, written, back, lossless):
    frames, channels = 24000, 2
    data = _samples(written, frames, channels)
    path = tmp_path / f"out.{extension}"
    vmm.write_audio(path, data, 48000, subtype)
    got, rate = vmm.read_audio(path)
    assert rate == 48000 and got.dtype == back
    if lossless:
        np.testing.assert_array_equal(got, data)
        decode = {np.int16: "s16le", np.int32: "s32le", np.uint8: "u8", np.float32: "f32le", np.float64: "f64le"}
        np.testing.assert_array_equal(ffmpeg_samples(path, decode[back], channels), data)
    else:
        assert got.shape == (frames, channels)
        reference = sine(frames, channels, rate=48000)
        # Against the tone written, after the encoder's start-up.
        error = got[2400:] - reference[2400:]
        snr = 10 * np.log10(np.mean(reference[2400:] ** 2) / np.mean(error ** 2))
        assert snr > 15, f"SNR {snr:.1f} dB"
        decoded = ffmpeg_samples(path, "f32le", channels)
        assert abs(len(decoded) - frames) < 2048


def test_c_and_fortran_order_write_the_same_file(tmp_path):
    data = _samples(np.int16, 5000, 3)
    vmm.write_audio(tmp_path / "c.wav", np.ascontiguousarray(data), 48000)
    vmm.write_audio(tmp_path / "f.wav", np.asfortranarray(data), 48000)
    vmm.write_audio(tmp_path / "strided.wav", np.repeat(data, 2, axis=0)[::2], 48000)
    first = (tmp_path / "c.wav").read_bytes()
    assert first == (tmp_path / "f.wav").read_bytes() == (tmp_path / "strided.wav").read_bytes()
    np.testing.assert_array_equal(vmm.read_audio(tmp_path / "c.wav")[0], data)


def test_bit_rate_and_quality_reach_the_encoder(tmp_path):
    data = sine(48000 * 2, 2).astype(np.float32)
    sizes = {}
    for bitrate in (64000, 256000):
        vmm.write_audio(tmp_path / f"b{bitrate}.m4a", data, 48000, bitrate=bitrate)
        sizes[bitrate] = (tmp_path / f"b{bitrate}.m4a").stat().st_size
    assert sizes[256000] > 2 * sizes[64000]
    for quality in (0.1, 0.9):
        vmm.write_audio(tmp_path / f"q{quality}.ogg", data, 48000, quality=quality)
    assert (tmp_path / "q0.9.ogg").stat().st_size > (tmp_path / "q0.1.ogg").stat().st_size


def test_standard_input_reads_and_tells_as_the_file_does(media, tmp_path):
    # A pipe gives its bytes once: read_audio and info each copy it once to
    # TMPDIR, and the copy goes when they return, also on failure.
    path = sox_file(media, "flac_16", ["-b", "16"])
    spool = tmp_path / "spool"
    spool.mkdir()
    script = (
        "import sys, numpy as np, vennetmultimedia as vmm\n"
        "what = sys.argv[1]\n"
        "if what == 'read':\n"
        "    data, rate = vmm.read_audio('/dev/stdin')\n"
        "    np.save(sys.argv[2], data)\n"
        "else:\n"
        "    info = vmm.info('/dev/stdin')\n"
        "    print(info.audio.frames, info.audio.format, info.video)\n"
    )
    env = dict(os.environ, TMPDIR=str(spool))
    out = tmp_path / "piped.npy"
    for what in ("read", "info"):
        done = subprocess.run([sys.executable, "-c", script, what, str(out)], input=path.read_bytes(),
                              capture_output=True, env=env, timeout=60)
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        if what == "info":
            frames, _, video = done.stdout.split()
            assert (frames.decode(), video.decode()) == (str(FRAMES), "None")
    np.testing.assert_array_equal(np.load(out), vmm.read_audio(path)[0])
    done = subprocess.run([sys.executable, "-c", script, "info", str(out)], input=os.urandom(4000),
                          capture_output=True, env=env, timeout=60)
    assert done.returncode != 0
    assert b"/dev/stdin" in done.stderr and b"vennet-pipe" not in done.stderr
    assert list(spool.iterdir()) == []
