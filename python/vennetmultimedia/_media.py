"""Reading and writing audio and video with NumPy arrays."""

import dataclasses
import operator
import os
import threading
from typing import Optional

import numpy as np

from . import _vennet
from ._plugins import plugin
from .errors import InputFileNotFoundError, OutputLocationNotFoundError, VennetError, _argument

# Delivery codes of the extension's audio reads.
_NATIVE, _FLOAT32, _FLOAT64 = 0, 1, 2

_DEFAULT_BLOCK = 65536

# Positions the extension takes: unsigned 64-bit.
_POSITIONS = 2**64


def _path(path):
    path = os.fspath(path)
    if not isinstance(path, str):
        raise _argument("file names are str or os.PathLike of str, not bytes")
    return path


class _named:
    """Puts the file name on a file error, as open() does."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if isinstance(error, (InputFileNotFoundError, OutputLocationNotFoundError)) and error.filename is None:
            error.filename = self.path
        return False


# --------------------------------------------------------------------------
# Media information


@dataclasses.dataclass(frozen=True)
class AudioInfo:
    """What the audio device knows of a file; None where it does not know."""

    sample_rate: Optional[float]
    channels: Optional[int]
    frames: Optional[int]  #: samples per channel
    frames_exact: Optional[bool]  #: False when `frames` is an estimate
    duration: Optional[float]  #: seconds
    sample_type: Optional[str]  #: the library's name of the delivered type ("int16", "int24", ...)
    dtype: Optional[np.dtype]  #: the dtype read_audio(dtype=None) returns
    bits_per_sample: Optional[int]
    format: Optional[str]
    codec: Optional[str]


@dataclasses.dataclass(frozen=True)
class VideoInfo:
    """What the video device knows of a file; None where it does not know."""

    width: Optional[int]  #: upright, after `rotation`
    height: Optional[int]
    rotation: Optional[int]  #: clockwise degrees the stored pictures were turned by to show them upright
    bands: Optional[int]
    fps: Optional[float]
    frames: Optional[int]
    frames_exact: Optional[bool]  #: False when `frames` is an estimate
    dtype: Optional[np.dtype]
    duration: Optional[float]
    format: Optional[str]
    codec: Optional[str]

    @property
    def shape(self):
        return (self.height, self.width, self.bands)


@dataclasses.dataclass(frozen=True)
class MediaInfo:
    path: str
    audio: Optional[AudioInfo]
    video: Optional[VideoInfo]


def _audio_info(d):
    if not (d["channels"] or d["sample_rate"]):
        return None
    return AudioInfo(**d)


def _video_info(d):
    if not (d["width"] or d["height"]):
        return None
    return VideoInfo(**d)


def info(path):
    """The audio and the video properties of a file (either None when the file has none).

    A missing file raises InputFileNotFoundError; a file that neither device
    can read raises the error the audio device gave."""
    path = _path(path)
    failures = []
    found = {}
    with _named(path):
        copy = _vennet.PipeCopy(path)
    try:
        asked = copy.path
        for medium, query, wrap in (
            ("audio", _vennet.audio_info, _audio_info),
            ("video", _vennet.video_info, _video_info),
        ):
            try:
                with _named(path):
                    found[medium] = wrap(query(asked, plugin(medium + "device"), plugin(medium + "converter")))
            except InputFileNotFoundError:
                raise
            except VennetError as error:
                found[medium] = None
                # The user never saw the copy's name.
                if asked != path:
                    error.detail = error.detail.replace(asked, path)
                    error.args = tuple(a.replace(asked, path) if isinstance(a, str) else a for a in error.args)
                failures.append(error)
    finally:
        copy.close()
    if found["audio"] is None and found["video"] is None and failures:
        raise failures[0]
    return MediaInfo(path, found["audio"], found["video"])


# --------------------------------------------------------------------------
# Audio

_FLOATS = {np.dtype(np.float32): _FLOAT32, np.dtype(np.float64): _FLOAT64}


def _to_integer(block, dtype):
    """Integer samples of another width, as the library's converters make them:
    integers shift by the difference in bits (narrowing towards minus
    infinity), floats are scaled by 2^(B-1), rounded half away from zero and
    clipped; unsigned types are offset binary."""
    bits = 8 * dtype.itemsize
    if block.dtype.kind == "f":
        scaled = np.asarray(block, np.float64) * float(2 ** (bits - 1))
        scaled = np.where(np.isnan(scaled), 0.0, scaled)
        rounded = np.trunc(scaled + np.copysign(0.5, scaled))
        signed = np.clip(rounded, -(2 ** (bits - 1)), 2 ** (bits - 1) - 1).astype(np.int64)
    else:
        source_bits = 8 * block.dtype.itemsize
        signed = block.astype(np.int64)
        if block.dtype.kind == "u":
            signed -= 2 ** (source_bits - 1)
        shift = bits - source_bits
        signed = signed << shift if shift >= 0 else signed >> -shift
    if dtype.kind == "u":
        signed += 2 ** (bits - 1)
    return signed.astype(dtype)


def _delivery(native, dtype):
    """(extension delivery code, dtype to convert to afterwards or None)."""
    if dtype is None:
        return _NATIVE, None
    try:
        dtype = np.dtype(dtype)
    except TypeError as error:
        raise _argument(f"unknown dtype {dtype!r}") from error
    if dtype in _FLOATS:
        return _FLOATS[dtype], None
    if dtype.kind in "iu" and dtype.itemsize in (1, 2, 4):
        return _NATIVE, (None if dtype == native else dtype)
    raise _argument(f"samples are read as float32, float64 or an integer type of 8 to 32 bits, not {dtype}")


class _Closable:
    """Close once, then refuse: the readers and the writer share it. A
    subclass sets `_core` (None until it has one) and `_closed`."""

    _core = None
    _closed = False

    def _ensure_open(self):
        if self._closed:
            raise _closed_error()

    def close(self):
        if not self._closed:
            self._closed = True
            if self._core is not None:
                self._core.close()

    @property
    def closed(self):
        return self._closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class AudioReader(_Closable):
    """Reads the samples of one audio file as (frames, channels) arrays.

    A context manager; iterating gives blocks of `blocksize` frames. One
    object serves one thread at a time (a second thread waits); the GIL is
    released while the library reads, so readers in several threads run
    side by side."""

    def __init__(self, path, dtype=None, blocksize=_DEFAULT_BLOCK):
        self.path = _path(path)
        with _named(self.path):
            self._core = _vennet.AudioReaderCore(self.path, plugin("audiodevice"), plugin("audioconverter"))
        self.info = AudioInfo(**self._core.info())
        self._delivery, self._convert = _delivery(self._core.dtype(_NATIVE), dtype)
        self.blocksize = int(blocksize)
        if self.blocksize <= 0:
            raise _argument("blocksize must be at least 1")
        self._closed = False

    @property
    def rate(self):
        return self.info.sample_rate

    @property
    def samplerate(self):
        return self.info.sample_rate

    @property
    def channels(self):
        return self.info.channels

    @property
    def frames(self):
        """Samples per channel as the file states them (None when it does not)."""
        return self.info.frames

    @property
    def dtype(self):
        """The dtype of the arrays that read() returns."""
        return self._convert if self._convert is not None else self._core.dtype(self._delivery)

    def read(self, frames=-1):
        """Up to `frames` frames (all that are left for -1); fewer only at the end."""
        self._ensure_open()
        if frames is None or frames < 0:
            frames = 2**62
        block = self._core.read(int(frames), self._delivery)
        if self._convert is not None:
            block = _to_integer(block, self._convert)
        return block

    def tell(self):
        """Frames delivered so far: the position of the next read."""
        return self._core.tell()

    def seek(self, frame, whence=os.SEEK_SET):
        """Moves to `frame` (from the start, the position or the end as `whence` says);
        the next read starts exactly there, as a read from the start would
        deliver it (lossy formats within the decoder's rounding). Returns the
        new position. Past the end, reads return nothing."""
        self._ensure_open()
        if whence == os.SEEK_CUR:
            frame += self.tell()
        elif whence == os.SEEK_END:
            if self.frames is None:
                raise _argument("the file does not state its length: no seek from its end")
            frame += self.frames
        elif whence != os.SEEK_SET:
            raise _argument(f"whence must be SEEK_SET, SEEK_CUR or SEEK_END, not {whence!r}")
        if frame < 0:
            raise _argument(f"frame {frame} is before the start")
        if frame >= _POSITIONS:
            raise _argument(f"frame {frame} is beyond what a file can hold", "SeekOutOfRange")
        return self._seek(int(frame))

    def _seek(self, frame):
        self._core.seek(frame)
        return self.tell()

    def blocks(self, blocksize=None):
        """Blocks of `blocksize` frames (the last may be shorter) until the end."""
        size = self.blocksize if blocksize is None else int(blocksize)
        if size <= 0:
            raise _argument("blocksize must be at least 1")
        while True:
            block = self.read(size)
            if block.shape[0] == 0:
                return
            yield block

    def __iter__(self):
        return self.blocks()

    def __repr__(self):
        return f"AudioReader({self.path!r}, rate={self.rate}, channels={self.channels}, frames={self.frames})"


def _closed_error():
    from .errors import NotOpenError

    return NotOpenError("NotOpen", "The reader or writer is closed")


def read_audio(path, start=0, stop=None, dtype=None, always_2d=True):
    """All samples from frame `start` up to `stop` (the end for None) as
    ``(array, rate)``; the array has shape (frames, channels), or (frames,)
    for one channel when `always_2d` is False.

    `dtype` None keeps the file's type (24-bit samples as int32 with the
    sample in the upper 24 bits); 'float32' and 'float64' are scaled to
    [-1, 1) as the library's converters scale (v / 2^(B-1))."""
    with AudioReader(path, dtype) as reader:
        start, stop = _range(start, stop, reader.frames, "frames")
        if start:
            reader.seek(start)
        data = reader.read(-1 if stop is None else stop - start)
        rate = reader.rate
    if not always_2d and data.shape[1] == 1:
        data = data[:, 0]
    return data, rate


def _range(start, stop, length, unit):
    start = 0 if start is None else int(start)
    if start < 0 or (stop is not None and stop < 0):
        if length is None:
            raise _argument(f"the file does not state its {unit}: no position from the end")
        start = start + length if start < 0 else start
        stop = stop + length if stop is not None and stop < 0 else stop
    if start < 0:
        start = 0
    if stop is not None:
        stop = max(int(stop), start)
    return start, stop


# Stored sample types: soundfile's subtype names and the library's own.
_SUBTYPES = {
    "DOUBLE": 0, "double": 0, "float64": 0,
    "FLOAT": 1, "single": 1, "float32": 1,
    "PCM_S8": 2, "int8": 2,
    "PCM_U8": 3, "uint8": 3,
    "PCM_16": 4, "int16": 4,
    "uint16": 5,
    "PCM_32": 6, "int32": 6,
    "uint32": 7,
    "PCM_24": 9, "int24": 9,
    "uint24": 10,
}

_WRITABLE_SAMPLES = {np.dtype(t) for t in (np.float64, np.float32, np.int8, np.uint8, np.int16, np.uint16,
                                           np.int32, np.uint32)}


def write_audio(path, data, rate, subtype=None, *, bitrate=None, quality=None):
    """Writes `data` (frames, channels) or (frames,) at `rate` to `path`; the
    format follows the extension, as the library decides.

    `subtype`: the stored sample type ('PCM_16', 'PCM_24', 'FLOAT', ... or
    'int16', 'int24', 'single', ...); None leaves it to the device. `bitrate`
    (bits per second) is for MPEG-4 audio, `quality` (0 to 1) for Ogg."""
    path = _path(path)
    data = np.asarray(data)
    if data.ndim == 1:
        data = data[:, np.newaxis]
    if data.ndim != 2 or data.shape[1] == 0:
        raise _argument(f"samples are (frames, channels) or (frames,), not shape {data.shape}")
    if not data.dtype.isnative:
        data = data.astype(data.dtype.newbyteorder("="))
    if data.dtype not in _WRITABLE_SAMPLES:
        raise _argument(f"samples of dtype {data.dtype} cannot be written", "InvalidDataType")
    if rate is None or rate <= 0 or int(rate) != rate:
        raise _argument(f"the rate must be a positive whole number of samples per second, not {rate!r}")
    if subtype is not None and subtype not in _SUBTYPES:
        raise _argument(f"unknown subtype {subtype!r}; known: {', '.join(sorted(_SUBTYPES))}", "InvalidDataType")
    # The writer takes the channels one after the other: Fortran order.
    planar = np.asfortranarray(data)
    with _named(path):
        writer = _vennet.AudioWriterCore(
            path, plugin("audiodevice"), plugin("audioconverter"), plugin("audiofilter"),
            int(rate), data.shape[1], planar.dtype,
            None if subtype is None else _SUBTYPES[subtype],
            None if bitrate is None else float(bitrate),
            None if quality is None else float(quality))
    try:
        writer.write(planar)
    finally:
        writer.close()


# --------------------------------------------------------------------------
# Video


class VideoReader(_Closable):
    """Reads the frames of one video file.

    Each frame is an array of shape (height, width, bands), uint8 (uint16
    for deeper sources), in Fortran order: it is the library's own buffer,
    handed over without a copy. A context manager and an iterator; one
    object serves one thread at a time."""

    def __init__(self, path):
        self.path = _path(path)
        with _named(self.path):
            self._core = _vennet.VideoReaderCore(self.path, plugin("videodevice"), plugin("videoconverter"))
        self.info = VideoInfo(**self._core.info())
        self._closed = False

    @property
    def fps(self):
        return self.info.fps

    @property
    def shape(self):
        """(height, width, bands) of every frame."""
        return (self.info.height, self.info.width, self.info.bands or 3)

    @property
    def dtype(self):
        return self.info.dtype or np.dtype(np.uint8)

    @property
    def frames(self):
        return self.info.frames

    def __len__(self):
        if self.info.frames is None:
            raise TypeError("the file does not state its frame count")
        return self.info.frames

    def read(self):
        """The next frame, or None at the end."""
        self._ensure_open()
        return self._core.read()

    def read_frames(self, count=-1):
        """Up to `count` next frames (all for -1) as one (frames, height, width, bands) array."""
        self._ensure_open()
        return self._read(count, False)

    # Frames read at a time where the file does not state how many are left.
    _CHUNK_BYTES = 64 << 20

    def _read(self, count, timed):
        """Up to `count` frames (all for None or a negative count), and their
        times when `timed`; the arrays are sized by the frames the file
        states, not by the count asked, which may be any number."""
        count = None if count is None or count < 0 else int(count)
        many = self._core.read_many_timed if timed else self._core.read_many
        parts = []
        if self.info.frames is not None and self.info.frames_exact:
            stated = max(self.info.frames - self.tell(), 0)
            first = stated if count is None else min(count, stated)
            parts.append(many(first))
            if len(parts[0][0] if timed else parts[0]) < first:
                return self._joined(parts, timed)
            if count is not None:
                count -= first
        # Beyond a stated count (none, an estimate, or one the file exceeds).
        step = max(1, self._CHUNK_BYTES // max(1, int(np.prod(self.shape)) * self.dtype.itemsize))
        while count is None or count > 0:
            want = step if count is None else min(count, step)
            part = many(want)
            got = len(part[0] if timed else part)
            if got:
                parts.append(part)
            if count is not None:
                count -= got
            if got < want:
                break
        return self._joined(parts, timed)

    def _joined(self, parts, timed):
        """The parts as one array, each frame still Fortran-ordered inside it."""
        if not parts:
            empty = self._core.read_many(0)
            return (empty, np.empty(0)) if timed else empty
        if len(parts) == 1:
            return parts[0]
        blocks = [p[0] for p in parts] if timed else parts
        height, width, bands = blocks[0].shape[1:]
        out = np.empty((sum(len(b) for b in blocks), bands, width, height), blocks[0].dtype).transpose(0, 3, 2, 1)
        at = 0
        for block in blocks:
            out[at:at + len(block)] = block
            at += len(block)
        return (out, np.concatenate([p[1] for p in parts])) if timed else out

    def tell(self):
        """Frames delivered so far: the index of the next frame."""
        return self._core.tell()

    def seek(self, frame):
        """The next read delivers exactly frame `frame` (counted from 0 as a
        full read delivers them, whatever the codec's reordering or the frame
        rate). Past the last frame, reads return nothing. Returns `frame`."""
        self._ensure_open()
        frame = int(frame)
        if frame < 0:
            raise _argument(f"frame {frame} is before the start")
        if frame >= _POSITIONS:
            raise _argument(f"frame {frame} is beyond what a file can hold", "SeekOutOfRange")
        self._core.seek(frame)
        return self.tell()

    def seek_time(self, seconds):
        """The next read delivers the frame shown at `seconds` (the first for
        earlier times; from the end of the stream on, none: the end). Returns
        its index, or the frame count at the end."""
        self._ensure_open()
        self._core.seek_time(float(seconds))
        return self.tell()

    @property
    def frame_time(self):
        """Presentation time in seconds of the frame read last (None before
        one, or when the file's frames carry no times)."""
        t = self._core.frame_time()
        return None if t != t else t

    def timed(self):
        """Iterates (time, frame) pairs from the position on."""
        self._ensure_open()
        while (frame := self._core.read()) is not None:
            yield self.frame_time, frame

    def read_frames_timed(self, count=-1):
        """Up to `count` next frames (all for -1) and their times in seconds (NaN where unknown)."""
        self._ensure_open()
        return self._read(count, True)

    def __getitem__(self, index):
        """reader[i]: frame i; reader[a:b:c]: those frames as one array. Through the exact seek."""
        self._ensure_open()
        if isinstance(index, slice):
            if self.info.frames is None:
                raise TypeError("the file does not state its frame count: no slices")
            indices = range(*index.indices(len(self)))
            if not indices:
                return self._core.read_many(0)
            if indices.step == 1:
                self._core.seek(indices.start)
                return self._read(len(indices), False)
            ascending = sorted(indices)
            # Close steps read through; far ones seek to each frame.
            if abs(indices.step) <= 8:
                self._core.seek(ascending[0])
                block = self._read(ascending[-1] - ascending[0] + 1, False)[::abs(indices.step)]
            else:
                block = np.stack([self._frame(i) for i in ascending])
            return block if indices.step > 0 else block[::-1]
        # Integers only, as a sequence takes them: 1.5 is no frame.
        index = operator.index(index)
        if index < 0:
            index += len(self)
        if not 0 <= index < _POSITIONS:
            raise IndexError("frame index out of range")
        return self._frame(index, IndexError)

    def _frame(self, index, missing=IndexError):
        self._core.seek(index)
        frame = self._core.read()
        if frame is None:
            raise missing(f"frame {index} is past the last frame")
        return frame

    def __iter__(self):
        self._ensure_open()
        while (frame := self._core.read()) is not None:
            yield frame

    def __repr__(self):
        return f"VideoReader({self.path!r}, shape={self.shape}, fps={self.fps}, frames={self.frames})"


def read_video(path, start=0, stop=None, with_times=False):
    """Frames `start` up to `stop` (the end for None) as one (frames, height,
    width, bands) array; each frame inside it is Fortran-ordered. With
    `with_times`, ``(frames, times)``: the presentation time of each in seconds."""
    with VideoReader(path) as reader:
        start, stop = _range(start, stop, reader.frames, "frames")
        if start:
            reader.seek(start)
        count = -1 if stop is None else stop - start
        if with_times:
            return reader.read_frames_timed(count)
        return reader.read_frames(count)


# File types of the video writer, by extension (the numbers of MMFileType).
_MJPEG_CAPABLE, _UNCOMPRESSED_AVI, _GRAYSCALE_AVI, _MPEG4, _LOSSY_CAPABLE = 1, 2, 3, 7, 8

_WRITABLE_ELEMENTS = {np.dtype(t) for t in (np.uint8, np.uint16, np.int8, np.int16, np.int32, np.uint32,
                                            np.float32, np.float64, np.bool_)}


class VideoWriter(_Closable):
    """Writes frames of shape (height, width, bands) (bands 1 or 3) to a
    video file; the format follows the extension (.avi, .mp4, .m4v, .mj2).

    `quality` (1 to 100) sets the encoder's quality; `lossy` and
    `compression_ratio` make a lossy Motion JPEG 2000 (.mj2); `mjpeg` makes a
    Motion JPEG .avi. The writer opens at the first frame unless `shape` and
    `dtype` are given, and closes (finishing the file) on close() or at the
    end of a with block."""

    def __init__(self, path, fps, *, shape=None, dtype=None, quality=None, lossy=False,
                 compression_ratio=None, mjpeg=False):
        self.path = _path(path)
        # Infinite passed this and failed at the first frame, as the device's error.
        if fps is None or not 0 < fps < float("inf"):
            raise _argument(f"the frame rate must be above 0 and finite, not {fps!r}")
        self.fps = float(fps)
        ext = os.path.splitext(self.path)[1].lower().lstrip(".")
        if lossy and ext != "mj2":
            raise _argument("lossy applies to .mj2 files only")
        if compression_ratio is not None and ext != "mj2":
            raise _argument("compression_ratio applies to .mj2 files only")
        if mjpeg and ext != "avi":
            raise _argument("mjpeg applies to .avi files only")
        if quality is not None and not 1 <= quality <= 100:
            raise _argument(f"quality is 1 to 100, not {quality!r}")
        if compression_ratio is not None and not compression_ratio >= 1:
            raise _argument(f"compression_ratio is at least 1, not {compression_ratio!r}")
        self._ext = ext
        self._settings = dict(quality=int(quality or 0), lossy=bool(lossy or compression_ratio),
                              ratio=int(compression_ratio or 0), mjpeg=bool(mjpeg))
        self._core = None
        self._shape = None
        self._dtype = None
        self._closed = False
        self._lock = threading.Lock()
        if shape is not None:
            shape = tuple(shape)
            if len(shape) not in (2, 3):
                raise _argument(f"shape is (height, width) or (height, width, bands), not {shape}")
            self._open(shape if len(shape) == 3 else (*shape, 1), np.dtype(dtype or np.uint8))

    def _open(self, shape, dtype):
        height, width, bands = shape
        if height < 1 or width < 1:
            raise _argument(f"frames are at least 1 x 1, not {height} x {width}")
        if bands not in (1, 3):
            raise _argument(f"frames have 1 or 3 bands, not {bands}", "InvalidFourCC")
        if dtype not in _WRITABLE_ELEMENTS:
            raise _argument(f"frames of dtype {dtype} cannot be written", "InvalidDataType")
        s = self._settings
        method = ""
        if self._ext in ("mp4", "m4v"):
            file_type = _MPEG4
        elif self._ext == "mj2":
            file_type = _LOSSY_CAPABLE
            method = "Lossy" if s["lossy"] else ""
        elif self._ext == "avi" and s["mjpeg"]:
            file_type, method = _MJPEG_CAPABLE, "MJPEG Compressor"
        elif self._ext == "avi":
            file_type = _GRAYSCALE_AVI if bands == 1 else _UNCOMPRESSED_AVI
        else:
            file_type = 0
        with _named(self.path):
            self._core = _vennet.VideoWriterCore(
                self.path, plugin("videodevice"), plugin("videoconverter"), plugin("videofilter"),
                width, height, bands, dtype, self.fps, file_type, method, s["quality"], s["ratio"])
        self._shape, self._dtype = shape, dtype

    def write(self, frame):
        """Writes one frame: (height, width, bands) or (height, width) for gray,
        in C or Fortran order (copied only when it is not Fortran-ordered)."""
        if self._closed:
            raise _closed_error()
        frame = np.asarray(frame)
        if frame.ndim == 2:
            frame = frame[:, :, np.newaxis]
        if frame.ndim != 3:
            raise _argument(f"a frame is (height, width, bands), not shape {frame.shape}")
        if not frame.dtype.isnative:
            frame = frame.astype(frame.dtype.newbyteorder("="))
        with self._lock:
            if self._core is None:
                self._open(frame.shape, frame.dtype)
            elif frame.shape != self._shape:
                raise _argument(f"frame of shape {frame.shape}; this file's frames are {self._shape}")
            elif frame.dtype != self._dtype:
                raise _argument(f"frame of dtype {frame.dtype}; this file's frames are {self._dtype}",
                                "InvalidDataType")
        # The library reads the planes column by column: Fortran order.
        self._core.write(np.asfortranarray(frame))

    @property
    def shape(self):
        return self._shape

