#pragma once
// The few facts about path syntax that differ between platforms. The element
// extraction in PathElements.cpp is written once on top of them.
#include <cstddef>
#include <string>

namespace tolv {
namespace filesystem {
namespace detail {

/** True for a character that separates path elements in native form. */
bool is_separator(char16_t c);
/** Length of the root at the start of a native path ("/", "C:\\"); 0 when relative. */
std::size_t root_length(const std::u16string& path);

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
