/*
 * Implements the library's exceptions, which carry three texts: an identifier from name(), a
 * message from the what() of std::runtime_error, and an optional detail. Two macros generate the
 * members of the derived classes, one for classes whose message is fixed and one for classes that
 * receive it from the thrower.
 */
#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {

Exception::Exception(const std::string& identifier, const std::string& message)
    : std::runtime_error(message), identifier(identifier) {}

// The detail stays out of what(); a handler that wants it must ask detail(), which is empty when
// the two-argument constructor was used.
Exception::Exception(const std::string& identifier, const std::string& message,
                     const std::string& detail)
    : std::runtime_error(message), identifier(identifier), detailText(detail) {}

Exception::Exception(const Exception& other) = default;
Exception& Exception::operator=(const Exception& other) = default;
Exception::~Exception() = default;

// The pointer refers to this object's own string: it is valid only while the exception lives and
// is not assigned to.
const char* Exception::name() const { return identifier.c_str(); }

const std::string& Exception::detail() const noexcept { return detailText; }

// The single string argument here is the detail, not the message. The body ends in its own
// semicolon, so the uses below carry none.
#define VENNET_DEFINE_FIXED(CLASS, IDENTIFIER, MESSAGE)              \
    CLASS::CLASS() : Exception(IDENTIFIER, MESSAGE) {}               \
    CLASS::CLASS(const std::string& detail)                          \
        : Exception(IDENTIFIER, MESSAGE, detail) {}                  \
    CLASS::CLASS(const CLASS& other) = default;                      \
    CLASS& CLASS::operator=(const CLASS& other) = default;           \
    CLASS::~CLASS() = default;

// Here a single string is the message, the reverse of the fixed classes, so moving a class between
// the macros changes what its existing throws mean.
#define VENNET_DEFINE_MESSAGE(CLASS, IDENTIFIER)                                  \
    CLASS::CLASS(const std::string& message) : Exception(IDENTIFIER, message) {}  \
    CLASS::CLASS(const std::string& message, const std::string& detail)          \
        : Exception(IDENTIFIER, message, detail) {}                               \
    CLASS::CLASS(const CLASS& other) = default;                                   \
    CLASS& CLASS::operator=(const CLASS& other) = default;                        \
    CLASS::~CLASS() = default;

// For example, ChannelCreationFailedException("x") has the name "ChannelCreationFailed", the fixed
// sentence as what() and "x" as its detail.
VENNET_DEFINE_FIXED(ChannelCreationFailedException, "ChannelCreationFailed",
                    "Could not create the channel to communicate with the file")
VENNET_DEFINE_FIXED(ConverterCreationFailedException, "ConverterCreationFailed",
                    "Unable to create the converter required to write data to the file")
VENNET_DEFINE_FIXED(FilterCreationFailedException, "FilterCreationFailed",
                    "Unable to add filter to the output stream")
VENNET_DEFINE_FIXED(InputFileNotFoundException, "InputFileNotFound",
                    "Input File specified not found")
VENNET_DEFINE_FIXED(OutputFileLocationNotFoundException, "OutputFileLocationNotFound",
                    "The output file location specified is invalid")
VENNET_DEFINE_FIXED(ReadTimeOutException, "ReadTimeOutException",
                    "Reading from the file timed-out")
VENNET_DEFINE_MESSAGE(AudioWriteException, "AudioWrite")
VENNET_DEFINE_MESSAGE(VideoWriteException, "VideoWrite")
VENNET_DEFINE_MESSAGE(UnexpectedException, "Unexpected")

#undef VENNET_DEFINE_FIXED
#undef VENNET_DEFINE_MESSAGE

}  // namespace multimedia
}  // namespace vennet
