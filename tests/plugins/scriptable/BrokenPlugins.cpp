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
extern "C" PELLORPLUGIN_EXPORT const pellorplugin::PluginDescriptor* pellorplugin_entry_v1() {
#  if defined(TEST_WRONG_ABI)
    static const pellorplugin::PluginDescriptor d{sizeof(pellorplugin::PluginDescriptor), 999,
                                                  pellorplugin::PluginKind::Device, "test_wrong_abi", &createNothing};
#  elif defined(TEST_WRONG_SIZE)
    static const pellorplugin::PluginDescriptor d{4, pellorplugin::ABI_VERSION, pellorplugin::PluginKind::Device,
                                                  "test_wrong_size", &createNothing};
#  elif defined(TEST_NULL_FACTORY)
    static const pellorplugin::PluginDescriptor d{sizeof(pellorplugin::PluginDescriptor), pellorplugin::ABI_VERSION,
                                                  pellorplugin::PluginKind::Device, "test_null_factory", nullptr};
#  elif defined(TEST_FAILING_FACTORY) || defined(TEST_UNBOUND_FUNCTION)
    static const pellorplugin::PluginDescriptor d{sizeof(pellorplugin::PluginDescriptor), pellorplugin::ABI_VERSION,
                                                  pellorplugin::PluginKind::Device, "test_failing_factory", &createNull};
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
