#pragma once
// The module's data symbols. Nothing in the library reads them.
#include "vennet/Export.hpp"

extern "C" {
/** Dotted four-part version, for example "1.0.0.0". */
VENNET_API extern const char* const vennetmultimedia_version;
/** Build date as the compiler writes it: "Mmm dd yyyy". */
VENNET_API extern const char* const vennetmultimedia_build_date;
/** The module's path within the installation ("bin\win64\vennetmultimedia.dll" on Windows). */
VENNET_API extern const char* const vennetmultimedia_relative_path;
}
