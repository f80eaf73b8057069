// Loading plug-ins by path: every check of the loader fails with a message
// that names the path and the check, and the bare-name form uses the
// system's search path.
#include <boost/version.hpp>

#include "ChannelTestSupport.hpp"
#include "pellorplugin/Plugin.hpp"

using namespace pctest;

namespace {

enum class LoadAs { Converter, Device, Filter };

struct LoadCase {
    const char* name;
    std::string path;
    LoadAs as;
    std::string expected;  // part of the message
};

// Builds just enough for the path to reach the loader in the given role. The other plug-ins it
// needs are the ordinary test ones, so that an error comes from the path under test. Whatever was
// built is destroyed when its case ends.
void load(const std::string& path, LoadAs as) {
    switch (as) {
    case LoadAs::Converter: {
        pellorcore::Converter converter(path);
        break;
    }
    case LoadAs::Device: {
        pellorcore::Converter converter(testPlugin("test_converter"));
        RecordingHandler handler;
        pellorcore::Channel channel(path, converter, handler, 0, 0);
        break;
    }
    case LoadAs::Filter: {
        pellorcore::Converter converter(testPlugin("test_converter"));
        RecordingHandler handler;
        pellorcore::Channel channel(testPlugin("test_device"), converter, handler, 0, 10);
        // A filter is loaded by a stream, not by a constructor of its own, so a complete channel
        // has to exist first.
        channel.getOutputStream()->addFilter(path, {});
        break;
    }
    }
}

// GoogleTest finds this through the argument's type, so it must stay in the namespace of LoadCase.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadFailure : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFailure, ThrowsLoadErrorNamingPathAndCheck) {
    const LoadCase& c = GetParam();
    try {
        // An exception of another type is not caught below; it leaves the test body and GoogleTest
        // reports it as a failure.
        load(c.path, c.as);
        FAIL() << "loading " << c.path << " did not throw";
    } catch (const pellorcore::LoadError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        // The expected text is a fragment, so the wording around it may change; a mismatch prints
        // the whole message.
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// The same plug-in can stand in several rows because the outcome depends on the role:
// test_unbound_function gets as far as its factory as a device but fails at load as a converter or
// filter. OtherBoost computes its text from this build's Boost with the patch level raised by one:
// a BOOST_VERSION of 107400 gives 1, 74 and 0 + 1, so "Boost 1.74.1".
const LoadCase loadCases[] = {
    {"MissingFile", "/nonexistent/dir/test_device" VENNET_PLUGIN_SUFFIX, LoadAs::Device,
     "cannot load plug-in"},
    {"MissingBareName", "no_such_plugin" VENNET_PLUGIN_SUFFIX, LoadAs::Converter, "cannot load plug-in"},
    {"NotASharedObject", VENNET_TEST_PLUGIN_DIR "/../CMakeCache.txt", LoadAs::Converter, "cannot load plug-in"},
    {"NoEntryPoint", testPlugin("test_no_entry"), LoadAs::Device, "no entry point " PELLORPLUGIN_ENTRY_NAME},
    {"NullDescriptor", testPlugin("test_null_descriptor"), LoadAs::Device, "returned no descriptor"},
    {"WrongDescriptorSize", testPlugin("test_wrong_size"), LoadAs::Device, "descriptor size 4"},
    {"WrongAbi", testPlugin("test_wrong_abi"), LoadAs::Device, "ABI version 999"},
    {"OtherBoost", testPlugin("test_other_boost"), LoadAs::Device,
     "built differently from this framework: Boost " + std::to_string(BOOST_VERSION / 100000) + "." +
         std::to_string(BOOST_VERSION / 100 % 1000) + "." + std::to_string(BOOST_VERSION % 100 + 1)},
#if defined(__GNUC__) && !defined(__clang__)
    {"OldStringAbi", testPlugin("test_old_string_abi"), LoadAs::Device,
     "libstdc++ with the old string ABI, this framework libstdc++ with the C++11 string ABI"},
    {"DebugContainers", testPlugin("test_debug_containers"), LoadAs::Converter,
     "debug containers, this framework release containers"},
#endif
    {"NoFactory", testPlugin("test_null_factory"), LoadAs::Device, "has no factory"},
    {"FactoryMakesNothing", testPlugin("test_failing_factory"), LoadAs::Device, "factory made no object"},
    {"ConverterAsDevice", testPlugin("test_converter"), LoadAs::Device, "is a converter plug-in, not a device"},
    {"DeviceAsConverter", testPlugin("test_device"), LoadAs::Converter, "is a device plug-in, not a converter"},
    {"DeviceAsFilter", testPlugin("test_device"), LoadAs::Filter, "is a device plug-in, not a filter"},
    {"FilterAsDevice", testPlugin("test_filter"), LoadAs::Device, "is a filter plug-in, not a device"},
#if !defined(_WIN32)
    // A device binds its functions at their first call, so an unresolved one
    // does not stop its load (the factory check is reached); converters and
    // filters bind at load, which names the function.
    {"UnboundFunctionInADevice", testPlugin("test_unbound_function"), LoadAs::Device, "factory made no object"},
    {"UnboundFunctionInAConverter", testPlugin("test_unbound_function"), LoadAs::Converter,
     "test_function_defined_nowhere"},
    {"UnboundFunctionInAFilter", testPlugin("test_unbound_function"), LoadAs::Filter,
     "test_function_defined_nowhere"},
#endif
};

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Loader, LoadFailure, ::testing::ValuesIn(loadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind of plug-in is tried with a folder that does not exist and then by its bare name. The
// first must fail even though the same file name is on the search path: the loader may not fall
// back to searching when a folder was given.
TEST(Loader, BareFileNameLoadsFromTheSearchPathWhereTheFullPathFails) {
    // ctest puts test-plugins-bare on LD_LIBRARY_PATH for this executable (wine-run makes it WINEPATH).
    EXPECT_THROW(pellorcore::Converter("/nonexistent/dir/test_bare_converter" VENNET_PLUGIN_SUFFIX),
                 pellorcore::LoadError);
    pellorcore::Converter converter("test_bare_converter" VENNET_PLUGIN_SUFFIX);
    // The file is called test_bare_converter, so the name reported is not derived from the path.
    EXPECT_EQ(converter.getName(), "test_converter");

    RecordingHandler handler;
    EXPECT_THROW(pellorcore::Channel("/nonexistent/dir/test_bare_device" VENNET_PLUGIN_SUFFIX, converter, handler,
                                     0, 0),
                 pellorcore::LoadError);
    // Takes the same converter and handler as the failed attempt above, which must have left them
    // usable.
    pellorcore::Channel channel("test_bare_device" VENNET_PLUGIN_SUFFIX, converter, handler, 0, 10);
    EXPECT_THROW(channel.getOutputStream()->addFilter("/nonexistent/dir/test_bare_filter" VENNET_PLUGIN_SUFFIX,
                                                      {}),
                 pellorcore::LoadError);
    // This needs no check of its own, since an exception here fails the test.
    channel.getOutputStream()->addFilter("test_bare_filter" VENNET_PLUGIN_SUFFIX, {});
}

TEST(Loader, ChannelOfAConverterAsDeviceLeavesTheConverterUsable) {
    pellorcore::Converter converter(testPlugin("test_converter"));
    RecordingHandler handler;
    // The constructor throws after it was handed the converter, so the failure must not close or
    // change an object that belongs to the caller. The next channel proves it by using the same
    // one.
    EXPECT_THROW(pellorcore::Channel(testPlugin("test_converter"), converter, handler, 0, 0), pellorcore::LoadError);
    pellorcore::Channel channel(testPlugin("test_device"), converter, handler, 0, 0);
    EXPECT_NE(channel.getInputStream(), nullptr);
    EXPECT_NE(channel.getOutputStream(), nullptr);
    // The load failure was reported by the exception alone, without a message event as well.
    EXPECT_TRUE(handler.messages().empty());
}

}  // namespace
