"""The package's exceptions.

Every failure of the library arrives as a :class:`VennetError` with the
library's ``identifier`` (what a program switches on), ``message`` (the
library's fixed text for that identifier) and ``detail`` (the cause in words:
file, plug-in, the codec library's reason; empty when nothing more is known).
A subclass stands for each family of identifiers, and the built-in classes
join in where they fit, so ``except FileNotFoundError`` catches a missing
input and ``except ValueError`` a bad argument.
"""

import errno as _errno

__all__ = [
    "VennetError",
    "InputFileNotFoundError",
    "OutputLocationNotFoundError",
    "PluginLoadError",
    "ReadTimeoutError",
    "AudioError",
    "VideoError",
    "UnexpectedError",
    "NotOpenError",
    "InvalidArgumentError",
]


class VennetError(Exception):
    """A failure reported by the library (or found by this package first)."""

    def __init__(self, identifier, message, detail=""):
        super().__init__(identifier, message, detail)
        self.identifier = identifier
        self.message = message
        self.detail = detail

    def __str__(self):
        text = f"{self.identifier}: {self.message}"
        return f"{text} ({self.detail})" if self.detail else text


class _FileError(VennetError, FileNotFoundError):
    # OSError's own fields, so that code written for open() finds them.
    def __init__(self, identifier, message, detail="", filename=None):
        VennetError.__init__(self, identifier, message, detail)
        self.errno = _errno.ENOENT
        self.strerror = message
        self.filename = filename

    __str__ = VennetError.__str__


class InputFileNotFoundError(_FileError):
    """"InputFileNotFound": the file to read does not exist."""


class OutputLocationNotFoundError(_FileError):
    """"OutputFileLocationNotFound": the folder of the file to write does not exist."""


class PluginLoadError(VennetError):
    """"ChannelCreationFailed", "ConverterCreationFailed", "FilterCreationFailed":
    a plug-in could not be loaded (see the detail; VMM_PLUGIN_DIR overrides the folder)."""


class ReadTimeoutError(VennetError, TimeoutError):
    """"ReadTimeOutException": the device delivered nothing for 5 seconds."""

    __str__ = VennetError.__str__


class AudioError(VennetError):
    """"AudioWrite": the audio plug-ins reported an error (also while reading)."""


class VideoError(VennetError):
    """"VideoWrite": the video plug-ins reported an error (also while reading)."""


class UnexpectedError(VennetError):
    """"Unexpected": a failure of the channel framework or inside a data loop."""


class NotOpenError(VennetError, ValueError):
    """"NotOpen": a reader or writer used after it was closed."""


class InvalidArgumentError(VennetError, ValueError):
    """"InvalidArgument", "InvalidDataType", "InvalidFourCC", "SeekOutOfRange":
    an argument the library cannot use (a shape, a dtype, a null buffer, a
    position beyond what a seek can address)."""


_BY_IDENTIFIER = {
    "InputFileNotFound": InputFileNotFoundError,
    "OutputFileLocationNotFound": OutputLocationNotFoundError,
    "ChannelCreationFailed": PluginLoadError,
    "ConverterCreationFailed": PluginLoadError,
    "FilterCreationFailed": PluginLoadError,
    "ReadTimeOutException": ReadTimeoutError,
    "AudioWrite": AudioError,
    "VideoWrite": VideoError,
    "Unexpected": UnexpectedError,
    "NotOpen": NotOpenError,
    "InvalidArgument": InvalidArgumentError,
    "InvalidDataType": InvalidArgumentError,
    "InvalidFourCC": InvalidArgumentError,
    "SeekOutOfRange": InvalidArgumentError,
}


def error_class(identifier):
    """The class that stands for a library identifier (VennetError for one not listed)."""
    return _BY_IDENTIFIER.get(identifier, VennetError)


def _from_library(identifier, message, detail):
    # Called by the extension for each exception of the library.
    return error_class(identifier)(identifier, message, detail)


def _argument(message, identifier="InvalidArgument"):
    # This package's own checks of arguments, raised as the library would.
    return InvalidArgumentError(identifier, message)
