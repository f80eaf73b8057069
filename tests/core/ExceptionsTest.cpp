/*
 * Checks that the exceptions of vennet::multimedia carry the right identifier, message and
 * optional detail, and that these texts survive copying, assignment and slicing. A table drives
 * one parameterised test: a row holds a factory and the three texts expected of what it makes, so
 * another exception class needs just another row. The plain tests after it cover what a row cannot
 * show: which handlers catch an exception, and who owns its texts once the source object is gone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "vennet/Exceptions.hpp"

using namespace vennet::multimedia;

namespace {

struct FixedCase {
    std::string label;
    // A subclass returned by a row's lambda is converted to Exception here, so the texts are
    // compared on a sliced copy and must all live in the base part.
    std::function<Exception()> make;
    std::string identifier;
    std::string message;
    // Rows that leave this out get an empty string, and so also require that the exception reports
    // no detail.
    std::string detail;
    friend void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.label; }
};

class FixedExceptionTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedExceptionTest, CarriesItsIdentifierAndMessage) {
    const Exception e = GetParam().make();
    // name() and what() give C strings, so the characters are compared; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(e.name(), GetParam().identifier.c_str());
    EXPECT_STREQ(e.what(), GetParam().message.c_str());
    EXPECT_EQ(e.detail(), GetParam().detail);
}

// The label names the test and need not equal the identifier: ReadTimeOut expects
// ReadTimeOutException, with a suffix the other identifiers lack.
const FixedCase kFixedCases[] = {
    {"ChannelCreationFailed", [] { return ChannelCreationFailedException(); }, "ChannelCreationFailed",
     "Could not create the channel to communicate with the file"},
    {"ConverterCreationFailed", [] { return ConverterCreationFailedException(); },
     "ConverterCreationFailed", "Unable to create the converter required to write data to the file"},
    {"FilterCreationFailed", [] { return FilterCreationFailedException(); }, "FilterCreationFailed",
     "Unable to add filter to the output stream"},
    {"InputFileNotFound", [] { return InputFileNotFoundException(); }, "InputFileNotFound",
     "Input File specified not found"},
    {"OutputFileLocationNotFound", [] { return OutputFileLocationNotFoundException(); },
     "OutputFileLocationNotFound", "The output file location specified is invalid"},
    {"ReadTimeOut", [] { return ReadTimeOutException(); }, "ReadTimeOutException",
     "Reading from the file timed-out"},
    {"AudioWrite", [] { return AudioWriteException("a"); }, "AudioWrite", "a"},
    {"VideoWrite", [] { return VideoWriteException("v"); }, "VideoWrite", "v"},
    {"Unexpected", [] { return UnexpectedException("u"); }, "Unexpected", "u"},
    {"EmptyAudioWrite", [] { return AudioWriteException(""); }, "AudioWrite", ""},
    // A detail adds the cause and leaves the table's identifier and message alone.
    {"InputFileNotFoundWithDetail", [] { return InputFileNotFoundException("/tmp/a b.wav: is a directory"); },
     "InputFileNotFound", "Input File specified not found", "/tmp/a b.wav: is a directory"},
    {"ReadTimeOutWithDetail", [] { return ReadTimeOutException("no record for 5 s"); },
     "ReadTimeOutException", "Reading from the file timed-out", "no record for 5 s"},
    {"UnexpectedWithDetail",
     [] { return UnexpectedException("u", "AudioWrite: Error while decoding \xC3\xA9t\xC3\xA9.mp3"); },
     "Unexpected", "u", "AudioWrite: Error while decoding \xC3\xA9t\xC3\xA9.mp3"},
    {"PlainWithDetail", [] { return Exception("NotOpen", "m", "closed"); }, "NotOpen", "m", "closed"},
};

// Gives names such as Family/FixedExceptionTest.CarriesItsIdentifierAndMessage/AudioWrite, so
// labels must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Family, FixedExceptionTest, ::testing::ValuesIn(kFixedCases),
                         [](const auto& info) { return info.param.label; });

TEST(ExceptionTest, EveryMemberIsCaughtAsStandardException) {
    try {
        throw ReadTimeOutException();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Reading from the file timed-out");
    }
    try {
        throw UnexpectedException("boom");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST(ExceptionTest, CopyOutlivesItsSourceWithBothTexts) {
    auto source = std::make_unique<Exception>("SomeId", "some message", "some detail");
    const Exception copy(*source);
    const char* sourceName = source->name();
    source.reset();
    // Different addresses show that the copy has its own identifier text; a borrowed pointer would
    // dangle after the reset.
    EXPECT_NE(copy.name(), sourceName);
    EXPECT_STREQ(copy.name(), "SomeId");
    EXPECT_STREQ(copy.what(), "some message");
    EXPECT_EQ(copy.detail(), "some detail");
}

TEST(ExceptionTest, AssignmentCopiesAndSelfAssignmentKeeps) {
    Exception target("A", "first", "old detail");
    const Exception other("B", "second");
    Exception& result = (target = other);
    EXPECT_EQ(&result, &target);
    EXPECT_STREQ(target.name(), "B");
    EXPECT_STREQ(target.what(), "second");
    // The assigned exception was made without a detail, so the old one must be replaced by an
    // empty text, not kept.
    EXPECT_EQ(target.detail(), "");
    Exception& self = target;
    target = self;
    EXPECT_STREQ(target.name(), "B");
    EXPECT_STREQ(target.what(), "second");
}

TEST(ExceptionTest, SlicedCopyKeepsSubclassTextsButNotItsClass) {
    // The reader and writer constructors rethrow holder failures this way.
    try {
        try {
            throw ChannelCreationFailedException("libaudiodevice.so: cannot open shared object file");
        } catch (const Exception& e) {
            // Throws an object whose type is exactly Exception. A bare rethrow would pass on the
            // original, which the subclass handler below would catch.
            throw Exception(e);
        }
    } catch (const ChannelCreationFailedException&) {
        // This handler has to stand before the one for Exception, which would otherwise take a
        // subclass too and hide the failure.
        FAIL() << "the plain copy must not be caught as the subclass";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "ChannelCreationFailed");
        EXPECT_STREQ(e.what(), "Could not create the channel to communicate with the file");
        EXPECT_EQ(e.detail(), "libaudiodevice.so: cannot open shared object file");
    }
}

}  // namespace
