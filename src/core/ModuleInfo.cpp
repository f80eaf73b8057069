#include "vennet/ModuleInfo.hpp"

#ifndef VENNET_VERSION_TEXT
#  error "VENNET_VERSION_TEXT must come from the build"
#endif

// The declarations in the header carry the export attribute and extern "C".
extern "C" {
const char* const vennetmultimedia_version = VENNET_VERSION_TEXT;
const char* const vennetmultimedia_build_date = __DATE__;
#if defined(_WIN32)
const char* const vennetmultimedia_relative_path = "bin\\win64\\vennetmultimedia.dll";
#else
// Where the install puts the library; a Windows path would be a wrong answer here.
const char* const vennetmultimedia_relative_path = VENNET_RELATIVE_PATH_TEXT;
#endif
}
