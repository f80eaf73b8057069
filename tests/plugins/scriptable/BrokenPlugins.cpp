// Plug-ins that are wrong on purpose, one per loader check; which one is
// chosen at build time (see CMakeLists.txt).
#include "pellorplugin/sdk.hpp"

namespace {

class Nothing final : public pellorplugin::IPluginObject {
public:
    const char* errorIdentifier() const noexcept override { return ""; }
    const char* errorMessage() const noexcept override { return ""; }
};

pellorplugin::IPluginObject* createNothing() { return new Nothing(); }
pellorplugin::IPluginObject* createNull() { return nullptr; }

constexpr std::uint32_t SIZE = sizeof(pellorplugin::PluginDescriptor);
constexpr std::uint32_t ABI = pellorplugin::ABI_VERSION;
constexpr pellorplugin::PluginKind DEVICE = pellorplugin::PluginKind::Device;

// Boost's version cannot be changed from the command line as the standard
// library's choices can: this build claims the next patch release.
constexpr pellorplugin::BuildFingerprint otherBoost() {
    pellorplugin::BuildFingerprint build = pellorplugin::buildFingerprint();
    build.boostVersion += 1;
    return build;
}

}  // namespace

#if defined(TEST_UNBOUND_FUNCTION)
// Defined nowhere: the plug-in links (a module may leave symbols to the
// loader) and loads only where functions are bound at their first call.
extern "C" void test_function_defined_nowhere();
extern "C" PELLORPLUGIN_EXPORT void test_calls_the_missing_function() { test_function_defined_nowhere(); }
#endif

#if defined(TEST_NO_ENTRY)
// A shared object with a symbol, but not the entry point.
extern "C" PELLORPLUGIN_EXPORT int test_no_entry_marker() { return 1; }
#else
extern "C" PELLORPLUGIN_EXPORT const pellorplugin::PluginDescriptor* PELLORPLUGIN_ENTRY() {
    [[maybe_unused]] const pellorplugin::BuildFingerprint build = pellorplugin::buildFingerprint();
#  if defined(TEST_WRONG_ABI)
    static const pellorplugin::PluginDescriptor d{SIZE, 999, build, DEVICE, "test_wrong_abi", &createNothing};
#  elif defined(TEST_WRONG_SIZE)
    static const pellorplugin::PluginDescriptor d{4, ABI, build, DEVICE, "test_wrong_size", &createNothing};
#  elif defined(TEST_NULL_FACTORY)
    static const pellorplugin::PluginDescriptor d{SIZE, ABI, build, DEVICE, "test_null_factory", nullptr};
#  elif defined(TEST_OTHER_BOOST)
    static const pellorplugin::PluginDescriptor d{SIZE, ABI, otherBoost(), DEVICE, "test_other_boost", &createNull};
#  elif defined(TEST_FAILING_FACTORY) || defined(TEST_UNBOUND_FUNCTION) || defined(TEST_OTHER_BUILD)
    // TEST_OTHER_BUILD: an ordinary descriptor, compiled with other standard
    // library settings; the factory is never reached.
    static const pellorplugin::PluginDescriptor d{SIZE, ABI, build, DEVICE, "test_failing_factory", &createNull};
#  elif defined(TEST_NULL_DESCRIPTOR)
    return nullptr;
#  else
#    error "define which check this plug-in fails (see CMakeLists.txt)"
#  endif
#  if !defined(TEST_NULL_DESCRIPTOR)
    return &d;
#  endif
}
#endif
