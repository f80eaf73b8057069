#pragma once
/** UTF conversion and case-insensitive comparison. Invalid input never crashes. */
#include <cstddef>
#include <string>

#include "tolv/Export.hpp"

namespace tolv {
namespace i18n {

/** UTF-8 to UTF-16; invalid sequences become U+FFFD. */
QUENTI18N_API std::u16string to_ustring(const std::string& utf8);
/** UTF-16 to UTF-8; unpaired surrogates become U+FFFD. */
QUENTI18N_API std::string to_utf8(const std::u16string& utf16);
/** UTF-16 to UTF-8; false (and `utf8` empty) when `utf16` is not valid UTF-16. */
QUENTI18N_API bool to_utf8_strict(const std::u16string& utf16, std::string& utf8);

/** Tag selecting Unicode default case folding. */
struct case_insensitive {};

namespace lcctype {
/**
 * <0, 0, >0 as `a` sorts before, equal to or after `b`, ignoring case. Texts
 * that are both ASCII are compared without the case tables; any other text
 * loads them at its first comparison (POSIX: ICU's common library, kept to
 * the end of the process) and throws `std::runtime_error` when they cannot
 * be loaded. Thread-safe.
 */
QUENTI18N_API int compare(const char16_t* a, std::size_t aLength, const char16_t* b,
                          std::size_t bLength, const case_insensitive& rule);
}  // namespace lcctype

}  // namespace i18n
}  // namespace tolv
