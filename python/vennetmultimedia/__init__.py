"""vennetmultimedia: audio samples and video frames as NumPy arrays.

    import vennetmultimedia as vmm
    data, rate = vmm.read_audio("song.flac", dtype="float32")
    with vmm.VideoReader("clip.mp4") as video:
        for frame in video:          # (height, width, 3) uint8, Fortran order
            ...

Errors are vennetmultimedia.errors.VennetError and its subclasses, with the
library's identifier, message and detail as attributes.
"""

from . import errors
from ._media import (
    AudioInfo,
    AudioReader,
    MediaInfo,
    VideoInfo,
    VideoReader,
    VideoWriter,
    info,
    read_audio,
    read_video,
    write_audio,
)
from ._plugins import plugin_dir
from ._vennet import library_version
from .errors import VennetError

__version__ = library_version

__all__ = [
    "AudioInfo",
    "AudioReader",
    "MediaInfo",
    "VennetError",
    "VideoInfo",
    "VideoReader",
    "VideoWriter",
    "errors",
    "info",
    "library_version",
    "plugin_dir",
    "read_audio",
    "read_video",
    "write_audio",
]
