#pragma once
/**
 * The library's exception family. Every failure reaches the host as a
 * `vennet::multimedia::Exception` (a `std::runtime_error`) with an
 * identifier (`name()`), by which a program tells failures apart, and a
 * message for people (`what()`). Some failures of construction arrive as a
 * plain `Exception` carrying a subclass's identifier: switch on `name()`,
 * not on the class.
 *
 * Identifiers used by the library besides the classes below: "NotOpen"
 * (a data call on a reader or writer that is not open), "InvalidDataType"
 * (a sample or element type outside its table), "InvalidFourCC" (a plane
 * layout the operation cannot handle), "InvalidArgument" (a null pointer
 * where data is needed).
 *
 * Besides the identifier and the message, which come from fixed tables and
 * stay the same for one kind of failure, an exception may carry a detail
 * (`detail()`): UTF-8 text for the person reading it, naming the file, the
 * plug-in and the codec library's own words where they are known. Never
 * match on the detail either.
 */
#include <stdexcept>
#include <string>

#include "vennet/Export.hpp"

namespace vennet {
namespace multimedia {

class VENNET_API Exception : public std::runtime_error {
public:
    Exception(const std::string& identifier, const std::string& message);
    Exception(const std::string& identifier, const std::string& message,
              const std::string& detail);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    virtual ~Exception();

    /** The identifier; valid while this object lives. */
    const char* name() const;

    /** Why it failed, in words (UTF-8); empty when nothing more is known. */
    const std::string& detail() const noexcept;

private:
    std::string identifier;
    std::string detailText;
};

#define VENNET_FIXED_EXCEPTION(CLASS)                 \
    class VENNET_API CLASS : public Exception {       \
    public:                                           \
        CLASS();                                      \
        explicit CLASS(const std::string& detail);    \
        CLASS(const CLASS& other);                    \
        CLASS& operator=(const CLASS& other);         \
        ~CLASS() override;                            \
    };

#define VENNET_MESSAGE_EXCEPTION(CLASS)               \
    class VENNET_API CLASS : public Exception {       \
    public:                                           \
        explicit CLASS(const std::string& message);   \
        CLASS(const std::string& message,             \
              const std::string& detail);             \
        CLASS(const CLASS& other);                    \
        CLASS& operator=(const CLASS& other);         \
        ~CLASS() override;                            \
    };

/** "ChannelCreationFailed": the device plug-in could not be loaded into a channel. */
VENNET_FIXED_EXCEPTION(ChannelCreationFailedException)
/** "ConverterCreationFailed": the converter plug-in could not be loaded. */
VENNET_FIXED_EXCEPTION(ConverterCreationFailedException)
/** "FilterCreationFailed": the filter plug-in could not be added. */
VENNET_FIXED_EXCEPTION(FilterCreationFailedException)
/** "InputFileNotFound": a reader's file does not exist. */
VENNET_FIXED_EXCEPTION(InputFileNotFoundException)
/** "OutputFileLocationNotFound": a writer's folder does not exist. */
VENNET_FIXED_EXCEPTION(OutputFileLocationNotFoundException)
/** "ReadTimeOutException": no data for 5 seconds while the device was not done. */
VENNET_FIXED_EXCEPTION(ReadTimeOutException)
/** "AudioWrite": a plug-in error on an audio reader or writer. */
VENNET_MESSAGE_EXCEPTION(AudioWriteException)
/** "VideoWrite": a plug-in error on a video reader or writer. */
VENNET_MESSAGE_EXCEPTION(VideoWriteException)
/** "Unexpected": a framework failure or a failure inside a data loop. */
VENNET_MESSAGE_EXCEPTION(UnexpectedException)

#undef VENNET_FIXED_EXCEPTION
#undef VENNET_MESSAGE_EXCEPTION

}  // namespace multimedia
}  // namespace vennet
