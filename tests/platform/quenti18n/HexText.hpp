#pragma once
// Hex dumps of texts, so that a failure shows which bytes or code units differ.
#include <cstdio>
#include <string>

namespace quenti18n_test {

inline std::string hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

inline std::string hex(const std::u16string& units) {
    std::string out;
    char buffer[8];
    for (char16_t c : units) {
        std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(c));
        out += buffer;
    }
    return out;
}

}  // namespace quenti18n_test
