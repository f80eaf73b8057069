#if defined(_WIN32)
#include <windows.h>

#include <climits>
#include <string>

#include "tolv/i18n.hpp"

namespace tolv {
namespace i18n {
namespace {

bool to_utf8_with(const std::u16string& utf16, DWORD flags, std::string& utf8) {
    utf8.clear();
    if (utf16.empty()) {
        return true;
    }
    if (utf16.size() > INT_MAX) {
        return false;
    }
    const wchar_t* source = reinterpret_cast<const wchar_t*>(utf16.data());
    const int length = static_cast<int>(utf16.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, flags, source, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return false;
    }
    utf8.resize(static_cast<std::size_t>(needed));
    if (::WideCharToMultiByte(CP_UTF8, flags, source, length, &utf8[0], needed, nullptr, nullptr) != needed) {
        utf8.clear();
        return false;
    }
    return true;
}

}  // namespace

std::u16string to_ustring(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return std::u16string();
    }
    const int length = static_cast<int>(utf8.size());
    // Without MB_ERR_INVALID_CHARS invalid bytes become U+FFFD.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::u16string();
    }
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    if (::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, reinterpret_cast<wchar_t*>(&out[0]), needed) !=
        needed) {
        return std::u16string();
    }
    return out;
}

std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    to_utf8_with(utf16, 0, out);
    return out;
}

bool to_utf8_strict(const std::u16string& utf16, std::string& utf8) {
    return to_utf8_with(utf16, WC_ERR_INVALID_CHARS, utf8);
}

namespace lcctype {

int compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength,
            const case_insensitive&) {
    static const wchar_t empty[1] = {0};
    const wchar_t* left = a != nullptr ? reinterpret_cast<const wchar_t*>(a) : empty;
    const wchar_t* right = b != nullptr ? reinterpret_cast<const wchar_t*>(b) : empty;
    if (a == nullptr) {
        aLength = 0;
    }
    if (b == nullptr) {
        bLength = 0;
    }
    if (aLength > INT_MAX || bLength > INT_MAX) {
        // Beyond what the system call takes; never claim equality unchecked.
        return aLength < bLength ? -1 : 1;
    }
    const int order =
        ::CompareStringOrdinal(left, static_cast<int>(aLength), right, static_cast<int>(bLength), TRUE);
    // CSTR_LESS_THAN, CSTR_EQUAL and CSTR_GREATER_THAN are 1, 2 and 3; 0 is a
    // failure, which must not read as "equal".
    return order == 0 ? (aLength < bLength ? -1 : 1) : order - CSTR_EQUAL;
}

}  // namespace lcctype
}  // namespace i18n
}  // namespace tolv
#endif
