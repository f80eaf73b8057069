"""Every error class: what the library reports arrives with its identifier,
message and detail, as the class of its family and the built-in class that
fits."""

import os
import shutil

import numpy as np
import pytest

import vennetmultimedia as vmm
from conftest import ffmpeg_make, ffmpeg_samples
from vennetmultimedia import errors

# identifier -> (class, built-in class it also is, or None)
FAMILIES = [
    ("InputFileNotFound", errors.InputFileNotFoundError, FileNotFoundError),
    ("OutputFileLocationNotFound", errors.OutputLocationNotFoundError, FileNotFoundError),
    ("ChannelCreationFailed", errors.PluginLoadError, None),
    ("ConverterCreationFailed", errors.PluginLoadError, None),
    ("FilterCreationFailed", errors.PluginLoadError, None),
    ("ReadTimeOutException", errors.ReadTimeoutError, TimeoutError),
    ("AudioWrite", errors.AudioError, None),
    ("VideoWrite", errors.VideoError, None),
    ("Unexpected", errors.UnexpectedError, None),
    ("NotOpen", errors.NotOpenError, ValueError),
    ("InvalidArgument", errors.InvalidArgumentError, ValueError),
    ("InvalidDataType", errors.InvalidArgumentError, ValueError),
    ("InvalidFourCC", errors.InvalidArgumentError, ValueError),
    ("SeekOutOfRange", errors.InvalidArgumentError, ValueError),
    ("SomethingNew", errors.VennetError, None),
]


@pytest.mark.parametrize("identifier, cls, builtin", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_each_identifier_has_its_class(identifier, cls, builtin):
    error = errors._from_library(identifier, "the message", "the detail")
    assert type(error) is cls and isinstance(error, vmm.VennetError)
    assert (error.identifier, error.message, error.detail) == (identifier, "the message", "the detail")
    assert identifier in str(error) and "the detail" in str(error)
    if builtin is not None:
        with pytest.raises(builtin):
            raise error


def test_missing_input_is_file_not_found_with_the_name(tmp_path):
    missing = tmp_path / "missing.wav"
    for call in (vmm.read_audio, vmm.read_video, vmm.info, vmm.AudioReader, vmm.VideoReader):
        with pytest.raises(FileNotFoundError) as caught:
            call(missing)
        assert type(caught.value) is errors.InputFileNotFoundError
        assert caught.value.identifier == "InputFileNotFound" and caught.value.message
        assert caught.value.filename == str(missing)


def test_missing_output_folder_is_file_not_found(tmp_path):
    target = tmp_path / "no such folder" / "out.wav"
    with pytest.raises(errors.OutputLocationNotFoundError) as caught:
        vmm.write_audio(target, np.zeros((10, 1), np.int16), 8000)
    assert isinstance(caught.value, FileNotFoundError) and caught.value.filename == str(target)
    with pytest.raises(FileNotFoundError):
        vmm.VideoWriter(tmp_path / "gone" / "out.avi", 10).write(np.zeros((8, 8, 3), np.uint8))


@pytest.fixture
def junk(tmp_path):
    path = tmp_path / "junk.wav"
    path.write_bytes(b"RIFF but no media at all" * 200)
    return path


def test_corrupt_files_raise_the_mediums_error(junk, tmp_path):
    with pytest.raises(errors.AudioError) as audio:
        vmm.read_audio(junk)
    assert audio.value.identifier == "AudioWrite" and audio.value.message
    video = tmp_path / "junk.mp4"
    video.write_bytes(junk.read_bytes())
    with pytest.raises(errors.VideoError) as caught:
        vmm.read_video(video)
    assert caught.value.identifier == "VideoWrite"


def _plugin_folder(tmp_path, source, names):
    folder = tmp_path / "plugins"
    folder.mkdir()
    for name in os.listdir(source):
        if any(name.startswith(f"vmm_{n}") for n in names):
            shutil.copy(os.path.join(source, name), folder / name)
    return folder


def test_plugins_that_cannot_be_loaded(tmp_path, monkeypatch, junk):
    built = vmm.plugin_dir()
    empty = tmp_path / "empty"
    empty.mkdir()
    monkeypatch.setenv("VMM_PLUGIN_DIR", str(empty))
    with pytest.raises(errors.PluginLoadError) as caught:
        vmm.read_audio(junk)
    assert caught.value.identifier in ("ConverterCreationFailed", "ChannelCreationFailed")
    # Device and converter there, the filter not: the writer fails at open.
    monkeypatch.setenv("VMM_PLUGIN_DIR", str(_plugin_folder(tmp_path, built, ["audiodevice", "audioconverter"])))
    with pytest.raises(errors.PluginLoadError) as caught:
        vmm.write_audio(tmp_path / "out.wav", np.zeros((10, 1), np.int16), 8000)
    assert caught.value.identifier == "FilterCreationFailed"
    monkeypatch.setenv("VMM_PLUGIN_DIR", str(tmp_path / "not there"))
    with pytest.raises(errors.PluginLoadError) as caught:
        vmm.read_audio(junk)
    assert "VMM_PLUGIN_DIR" in caught.value.detail


def test_closed_objects_and_bad_arguments_are_value_errors(tmp_path):
    path = tmp_path / "t.wav"
    vmm.write_audio(path, np.zeros((100, 2), np.int16), 8000)
    reader = vmm.AudioReader(path)
    reader.close()
    with pytest.raises(errors.NotOpenError):
        reader.read(10)
    with pytest.raises(ValueError):
        vmm.write_audio(tmp_path / "x.wav", np.zeros((10, 2), np.int64), 8000)
    with pytest.raises(ValueError):
        vmm.write_audio(tmp_path / "x.wav", np.zeros((10, 2, 2), np.int16), 8000)
    with pytest.raises(ValueError):
        vmm.write_audio(tmp_path / "x.wav", np.zeros((10, 2), np.int16), 8000, subtype="PCM_17")
    with pytest.raises(ValueError):
        vmm.write_audio(tmp_path / "x.wav", np.zeros((10, 2), np.int16), 0)
    with pytest.raises(ValueError):
        vmm.AudioReader(path, dtype="float16")
    for fps in (0, -1, float("nan"), float("inf")):
        with pytest.raises(ValueError):
            vmm.VideoWriter(tmp_path / "x.avi", fps)
    assert not (tmp_path / "x.avi").exists()


def test_the_extension_checks_what_it_is_given(tmp_path):
    # Below the package's own checks, the extension refuses mismatches
    # itself rather than read out of bounds.
    from vennetmultimedia import _vennet
    from vennetmultimedia._plugins import plugin

    writer = _vennet.AudioWriterCore(tmp_path / "x.wav", plugin("audiodevice"), plugin("audioconverter"),
                                     plugin("audiofilter"), 8000, 2, np.dtype(np.int16))
    with pytest.raises(errors.InvalidArgumentError):
        writer.write(np.zeros((10, 3), np.int16, order="F"))
    with pytest.raises(errors.InvalidArgumentError):
        writer.write(np.zeros((10, 2), np.int16, order="C"))
    with pytest.raises(errors.InvalidArgumentError):
        writer.write(np.zeros((10, 2), np.float32, order="F"))
    writer.close()


def test_a_damaged_file_gives_every_good_sample_before_its_error(tmp_path):
    # An M4A cut in half with its index at the front: the index names
    # packets the file no longer holds.
    whole = ffmpeg_make(tmp_path / "whole.m4a", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", "-ac", "2",
                        "-c:a", "aac", "-movflags", "+faststart")
    cut = tmp_path / "cut.m4a"
    cut.write_bytes(whole.read_bytes()[: whole.stat().st_size // 2])
    expected = ffmpeg_samples(cut, "f32le", 2)
    for size in (4096, 1 << 22):
        got = []
        reader = vmm.AudioReader(cut, dtype="float32")
        with pytest.raises(errors.VennetError):
            while True:
                block = reader.read(size)
                assert block.shape[0] > 0, "a clean end where the file is damaged"
                got.append(block)
        # The reader stays failed: its close says so again.
        with pytest.raises(errors.AudioError):
            reader.close()
        samples = np.concatenate(got)
        assert len(samples) == len(expected), size
        np.testing.assert_allclose(samples, expected, atol=1e-4)
