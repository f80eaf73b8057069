#pragma once
// The writers' own argument checks, shared by the audio and video writers so
// that a host sees one identifier and one message per kind of misuse.
#include <cstddef>

#include "vennet/DataTypes.hpp"
#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {
namespace writer {

[[noreturn]] inline void throwNotOpen() {
    throw Exception("NotOpen", "The file must be opened before it is written");
}

[[noreturn]] inline void throwInvalidArgument(const char* message) {
    throw Exception("InvalidArgument", message);
}

/** a x b, or InvalidArgument when the product does not fit a size_t. */
inline std::size_t checkedProduct(std::size_t a, std::size_t b) {
    std::size_t product = 0;
    if (!multiplySizes(a, b, product)) throwInvalidArgument("The data is too large to be addressed");
    return product;
}

}  // namespace writer
}  // namespace multimedia
}  // namespace vennet
