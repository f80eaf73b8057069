#pragma once
#include <string>

namespace vmmtest {

/** ASCII (the tests' keys and paths) to UTF-16, as the library takes file names. */
inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace vmmtest
