#pragma once
/**
 * The keys of the option maps that readers, writers and media information
 * send to the plug-ins, and of the init results they read back. The library
 * and the plug-ins both spell a key from here, so that a misspelt key fails
 * to compile instead of being sent to a plug-in that never reads it. The
 * value each key carries, and who sends it, is told in plugins/README.md.
 *
 * The readers' and writers' exported class constants (FILENAME, ...) point
 * at these texts.
 */

namespace vennet {
namespace multimedia {
namespace option {

// Reading: init, then open (a video seek opens with one of its two keys).
inline constexpr char FILENAME[] = "Filename";
inline constexpr char USE_HARDWARE_ACCELERATION[] = "UseHardwareAcceleration";
inline constexpr char START_SAMPLE[] = "StartSample";
inline constexpr char START_FRAME[] = "StartFrame";
inline constexpr char START_TIME[] = "StartTime";

// Reading: init results (all optional; media information reads them).
inline constexpr char SAMPLE_RATE[] = "SampleRate";
inline constexpr char NUMBER_OF_CHANNELS[] = "NumberOfChannels";
inline constexpr char DATA_TYPE[] = "DataType";
inline constexpr char BITS_PER_SAMPLE[] = "BitsPerSample";
inline constexpr char TOTAL_SAMPLES[] = "TotalSamples";
inline constexpr char TOTAL_SAMPLES_EXACT[] = "TotalSamplesExact";
inline constexpr char DURATION[] = "Duration";
inline constexpr char FILE_FORMAT[] = "FileFormat";
inline constexpr char CODEC[] = "Codec";
inline constexpr char WIDTH[] = "Width";
inline constexpr char HEIGHT[] = "Height";
inline constexpr char BANDS[] = "Bands";
inline constexpr char FRAME_RATE[] = "FrameRate";
inline constexpr char NUMBER_OF_FRAMES[] = "NumberOfFrames";
inline constexpr char NUMBER_OF_FRAMES_EXACT[] = "NumberOfFramesExact";
inline constexpr char ROTATION[] = "Rotation";

// Writing audio: init is FILENAME, its result DATA_TYPE; open adds these to
// SAMPLE_RATE and NUMBER_OF_CHANNELS.
inline constexpr char FILTER_TRANSFORM_TYPE[] = "FilterTransformType";
inline constexpr char FILTER_OUTPUT_DATA_TYPE[] = "FilterOutputDataType";
inline constexpr char BIT_RATE[] = "BitRate";
inline constexpr char QUALITY[] = "Quality";
inline constexpr char FILE_DATA_TYPE[] = "FileDataType";

// Writing video: init is OUTPUT_FILE_NAME and FILE_FORMAT, its result
// EXPECTED_FRAME_TYPE; the filter takes the three frame and data type keys;
// open takes FRAME_RATE, QUALITY, COMPRESSION_RATIO and LOSSY.
inline constexpr char OUTPUT_FILE_NAME[] = "OutputFileName";
inline constexpr char EXPECTED_FRAME_TYPE[] = "ExpectedFrameType";
inline constexpr char INPUT_FRAME_TYPE[] = "InputFrameType";
inline constexpr char OUTPUT_FRAME_TYPE[] = "OutputFrameType";
inline constexpr char OUTPUT_DATA_TYPE[] = "OutputDataType";
inline constexpr char COMPRESSION_RATIO[] = "CompressionRatio";
inline constexpr char LOSSY[] = "Lossy";

}  // namespace option
}  // namespace multimedia
}  // namespace vennet
