#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <string>

#include "tolv/i18n.hpp"

namespace tolv {
namespace i18n {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;
// ICU counts in int32_t; longer texts go through in pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 30;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Converts one piece of UTF-16 with ICU's pre-flight protocol; `sub` < 0 asks
// for strict conversion. Appends to `out`; false when ICU refuses the input.
bool append_utf8(const char16_t* text, std::size_t length, UChar32 sub, std::string& out) {
    const UChar* source = reinterpret_cast<const UChar*>(text);
    const int32_t sourceLength = static_cast<int32_t>(length);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8WithSub(nullptr, 0, &needed, source, sourceLength, sub, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return false;
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(&out[start], needed, nullptr, source, sourceLength, sub, nullptr, &status);
    if (U_FAILURE(status)) {
        out.resize(start);
        return false;
    }
    return true;
}

bool to_utf8_with(const std::u16string& utf16, UChar32 sub, std::string& utf8) {
    utf8.clear();
    std::size_t at = 0;
    while (at < utf16.size()) {
        std::size_t length = utf16.size() - at;
        if (length > kPiece) {
            length = kPiece;
            // Keep a surrogate pair in one piece.
            if (utf16[at + length - 1] >= 0xD800 && utf16[at + length - 1] <= 0xDBFF) {
                --length;
            }
        }
        if (!append_utf8(utf16.data() + at, length, sub, utf8)) {
            utf8.clear();
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

std::u16string to_ustring(const std::string& utf8) {
    std::u16string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t length = utf8.size() - at;
        if (length > kPiece) {
            length = kPiece;
            // Back up to a lead byte so that no sequence is split.
            while (length > kPiece - 4 && is_utf8_continuation(utf8[at + length])) {
                --length;
            }
        }
        const char* source = utf8.data() + at;
        const int32_t sourceLength = static_cast<int32_t>(length);
        UErrorCode status = U_ZERO_ERROR;
        int32_t needed = 0;
        u_strFromUTF8WithSub(nullptr, 0, &needed, source, sourceLength, kReplacement, nullptr, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
            // With a substitute ICU accepts any bytes; this is only reached on
            // an internal failure, and an empty text is the safe answer.
            return std::u16string();
        }
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(needed));
        status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(&out[start]), needed, nullptr, source, sourceLength,
                             kReplacement, nullptr, &status);
        if (U_FAILURE(status)) {
            return std::u16string();
        }
        at += length;
    }
    return out;
}

std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    to_utf8_with(utf16, kReplacement, out);
    return out;
}

bool to_utf8_strict(const std::u16string& utf16, std::string& utf8) { return to_utf8_with(utf16, -1, utf8); }

namespace lcctype {

int compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength,
            const case_insensitive&) {
    // ICU reports a null pointer as an argument error and answers 0, which
    // would read as "equal"; a null text is the empty text here.
    static const UChar empty[1] = {0};
    const UChar* left = a != nullptr ? reinterpret_cast<const UChar*>(a) : empty;
    const UChar* right = b != nullptr ? reinterpret_cast<const UChar*>(b) : empty;
    if (a == nullptr) {
        aLength = 0;
    }
    if (b == nullptr) {
        bLength = 0;
    }
    if (aLength <= INT32_MAX && bLength <= INT32_MAX) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t order = u_strCaseCompare(left, static_cast<int32_t>(aLength), right,
                                               static_cast<int32_t>(bLength), U_FOLD_CASE_DEFAULT, &status);
        if (U_SUCCESS(status)) {
            return order;
        }
    }
    // Texts beyond ICU's int32_t lengths: compare code point by code point
    // with simple case folding rather than give a wrong "equal".
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < aLength && j < bLength) {
        UChar32 ca;
        UChar32 cb;
        U16_NEXT(left, i, aLength, ca);
        U16_NEXT(right, j, bLength, cb);
        ca = u_foldCase(ca, U_FOLD_CASE_DEFAULT);
        cb = u_foldCase(cb, U_FOLD_CASE_DEFAULT);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (i < aLength) {
        return 1;
    }
    return j < bLength ? -1 : 0;
}

}  // namespace lcctype
}  // namespace i18n
}  // namespace tolv
