/*
 * Supplies the message texts for plug-in errors as two maps, one for audio and one for video.
 * EventHandler::getErrorMessage looks them up by the part of an identifier after its last colon,
 * so the keys here carry no prefix. Matching is exact and case-sensitive: "ReadFailed" is found in
 * the audio table, "readFailed" is not. An identifier without an entry still gets reported, with
 * the handler's general message in place of a specific one.
 */
#include "core/ErrorTables.hpp"

namespace vennet {
namespace multimedia {

// Each table is built the first time an error is looked up (the guard of a
// local static makes that safe from any thread): built while the library
// loaded, their 40 entries were 63,000 instructions of every start,
// for tables that a run without an error never reads.
const ErrorTable& audioErrorTable() {
    // AudioEventHandler::throwOpenError fetches "FilePermissionDenied" with at(), so removing or
    // renaming that key would replace the AudioWriteException with std::out_of_range. Keys must
    // stay unique: the map keeps one entry per key, and the text of a duplicate would be dropped
    // without any diagnostic.
    static const ErrorTable table = {
        {"InitializationFailed", "Failed to initialize internal resources."},
        {"ReadCancelled", "Read was canceled by the user."},
        {"ReadFailed", "Unable to read the file."},
        {"Unexpected", "File could not be processed due to an unexpected error."},
        {"FilePermissionDenied", "Could not open the file.  Permission denied."},
        {"FileCorrupt", "Unable to read the file. The file appears to be corrupt."},
        {"FileTypeNotSupported", "The specified file type is not supported."},
        {"CodecNotFound", "The codec required to read this file is not available on you system."},
        {"UnknownCodec", "Unable to determine the codec required."},
        {"NoAudio", "File does not contain any audio."},
        {"DurationNotSupported",
         "The duration of this file cannot be determined. The file specified cannot be read if it "
         "has no duration."},
        {"SeekFailed",
         "Could not seek in file.  Sample accurate seeking is not supported for this file on the "
         "current platform."},
        {"StreamFormatChanged",
         "Audio file contains a mid-stream format change. This is currently unsupported in Velmora."},
        {"MetadataReadFailed", "Failed to read metadata from the file."},
        {"UnsupportedSampleRate", "Unsupported Sample Rate value."},
        {"UnsupportedBitRate", "Unsupported Bit Rate value."},
        {"UnsupportedOutputChannels", "Unsupported value for Number of Channels"},
        {"ReadNotSupported", "Reading a file of this type is not supported."},
        {"WriteNotSupported", "Writing a file of this type is not supported."},
        {"Mpeg4MinNumberOfSamplesRequired",
         "On Windows, writing MPEG-4 AAC files requires a minimum of 1025 samples."},
        {"WavSizeLimit", "Exceeded the 4GB file size limit imposed by the WAV format."},
        {"AudioPropertyUnavailable", "Cannot determine one or more properties of the audio stream."},
        {"MaxFlacSampleRate",
         "Sample rate exceeded 655350 Hz, the maximum sample rate supported by the FLAC format."},
        {"MinOggSampleRate", "Sample rate must be greater than 600 Hz for the OGG format."},
    };
    // The map lives until static objects are destroyed at exit, so callers may keep the reference,
    // and iterators into it, across calls.
    return table;
}

// These keys are not interchangeable with the audio ones: "initializationFailed" here and
// "InitializationFailed" there are separate identifiers with their own texts. "couldNotOpenFile"
// must remain, because VideoEventHandler::throwOpenError fetches it with at().
const ErrorTable& videoErrorTable() {
    static const ErrorTable table = {
        {"invalidFileName", "The file name must be specified as a string."},
        {"invalidFrameRate", "FrameRate must be a positive scalar."},
        {"jpeginit", ">Unable to initialize the JPEG compression library."},
        {"couldNotOpenFile", "Could not open the video file for writing."},
        {"couldNotInitFile", "Could not initialize the video file for writing."},
        {"couldNotWriteFrame", "Could not write a video frame."},
        {"jpegcompress", "Unable to compress a frame using the JPEG library."},
        {"kakaduError", "Unexpected error from Kakadu library"},
        {"invalidCharInFileName", "File name contains invalid characters."},
        {"initializationFailed", "Could not initialize the video file for writing."},
        {"openFailed", "Could not open the video file for writing."},
        {"writeFailed", "Could not write a video frame."},
        {"invalidInputs",
         "FrameRate is too high for the given video frame size. Please reduce the frame rate or "
         "image size."},
        {"apiInitFailed", "Failed to initialize MediaFoundation."},
        {"invalidDimensionsMinMax",
         "On Windows, frame must be between 64 by 64 and 1088 by 1920 when writing MPEG4 files."},
        {"unexpectedError", "Unexpected error writing file."},
    };
    return table;
}

}  // namespace multimedia
}  // namespace vennet
