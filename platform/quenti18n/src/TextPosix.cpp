#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <string>

#include "pellormodule/Module.hpp"
#include "tolv/i18n.hpp"

// UTF-16 is encoded here (and UTF-8 decoded in Utf8Decoding.cpp), and ICU is
// loaded only for the first comparison that needs its case tables: linking it
// made every process that converts a file name map libicuuc and its 30 MB
// libicudata at start (two of the 21 shared objects a tiny WAV read loaded).

namespace tolv {
namespace i18n {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_lead_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_trail_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// `strict`: false on the first unpaired surrogate; otherwise each one
// becomes U+FFFD.
bool to_utf8_with(const std::u16string& utf16, bool strict, std::string& utf8) {
    utf8.clear();
    utf8.reserve(utf16.size());
    const std::size_t length = utf16.size();
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = utf16[i];
        if (is_surrogate(c)) {
            if (is_lead_surrogate(c) && i + 1 < length && is_trail_surrogate(utf16[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
            } else if (strict) {
                utf8.clear();
                return false;
            } else {
                c = kReplacement;
            }
        }
        append_utf8(c, utf8);
    }
    return true;
}

bool is_ascii(const char16_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] >= 0x80) return false;
    }
    return true;
}

char16_t fold_ascii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; }

// What ICU's default case folding answers for texts that are both ASCII: the
// only folding is A-Z to a-z, and a text that ends first sorts first.
int compare_ascii(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength) {
    const std::size_t common = aLength < bLength ? aLength : bLength;
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t ca = fold_ascii(a[i]);
        const char16_t cb = fold_ascii(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (aLength == bLength) return 0;
    return aLength < bLength ? -1 : 1;
}

#define QUENTI18N_NAME_TEXT(name) #name
// ICU's headers rename every function to carry its version (u_foldCase_72):
// the name to look up is the macro's expansion.
#define QUENTI18N_ICU_SYMBOL(name) QUENTI18N_NAME_TEXT(name)

/** ICU's common library, loaded at the first use and kept to the end of the process. */
class Icu {
public:
    static const Icu& get() {
        // Thread-safe initialisation; a failed load throws and is tried again next time.
        static const Icu icu;
        return icu;
    }

    decltype(&u_strCaseCompare) strCaseCompare;
    decltype(&u_foldCase) foldCase;

private:
    Icu() : module(pellormodule::Module::open(QUENTI18N_ICU_LIBRARY, pellormodule::Binding::Lazy)) {
        strCaseCompare = reinterpret_cast<decltype(&u_strCaseCompare)>(
            module.symbol(QUENTI18N_ICU_SYMBOL(u_strCaseCompare)));
        foldCase = reinterpret_cast<decltype(&u_foldCase)>(module.symbol(QUENTI18N_ICU_SYMBOL(u_foldCase)));
        if (strCaseCompare == nullptr || foldCase == nullptr) {
            throw pellormodule::LoadError(module.path(), "it has no case-folding functions of ICU " U_ICU_VERSION);
        }
    }

    pellormodule::Module module;
};

// U16_NEXT without ICU's macro header: a lone surrogate is its own code point.
char32_t next_utf16(const char16_t* text, std::size_t length, std::size_t& at) {
    const char32_t c = text[at++];
    if (is_lead_surrogate(c) && at < length && is_trail_surrogate(text[at])) {
        return 0x10000 + ((c - 0xD800) << 10) + (text[at++] - 0xDC00);
    }
    return c;
}

}  // namespace

std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    to_utf8_with(utf16, false, out);
    return out;
}

bool to_utf8_strict(const std::u16string& utf16, std::string& utf8) { return to_utf8_with(utf16, true, utf8); }

namespace lcctype {

int compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength,
            const case_insensitive&) {
    // A null text is the empty text (ICU would report an argument error and
    // answer 0, which would read as "equal").
    static const char16_t empty[1] = {0};
    if (a == nullptr) {
        a = empty;
        aLength = 0;
    }
    if (b == nullptr) {
        b = empty;
        bLength = 0;
    }
    // Extensions and option names are ASCII: they need no case tables.
    if (is_ascii(a, aLength) && is_ascii(b, bLength)) {
        return compare_ascii(a, aLength, b, bLength);
    }
    const Icu& icu = Icu::get();
    const UChar* left = reinterpret_cast<const UChar*>(a);
    const UChar* right = reinterpret_cast<const UChar*>(b);
    if (aLength <= INT32_MAX && bLength <= INT32_MAX) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t order = icu.strCaseCompare(left, static_cast<int32_t>(aLength), right,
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
        const UChar32 ca = icu.foldCase(static_cast<UChar32>(next_utf16(a, aLength, i)), U_FOLD_CASE_DEFAULT);
        const UChar32 cb = icu.foldCase(static_cast<UChar32>(next_utf16(b, bLength, j)), U_FOLD_CASE_DEFAULT);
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
