/*
 * Moves hand the temporary file over, so one object at a time deletes it.
 */
#include <utility>

#include "tolv/spool.hpp"

namespace tolv {
namespace filesystem {

spooled_file::~spooled_file() { remove(); }

spooled_file::spooled_file(spooled_file&& other) noexcept
    : path_(std::move(other.path_)), size_(other.size_) {
    // A moved-from string may keep its text; other's destructor would then delete the file.
    other.path_.clear();
    other.size_ = 0;
}

spooled_file& spooled_file::operator=(spooled_file&& other) noexcept {
    if (this != &other) {
        // Overwriting path_ first would leave the old file on disk.
        remove();
        path_ = std::move(other.path_);
        size_ = other.size_;
        other.path_.clear();
        other.size_ = 0;
    }
    return *this;
}

}  // namespace filesystem
}  // namespace tolv
