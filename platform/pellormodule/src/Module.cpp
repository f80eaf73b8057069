#include <utility>

#include "pellormodule/Module.hpp"

namespace pellormodule {

// Ownership is the same on every platform; only unloading is the system's.
Module::Module(void* handle, std::string path) noexcept : handle_(handle), path_(std::move(path)) {}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) unload(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Module::~Module() {
    if (handle_ != nullptr) unload(handle_);
}

}  // namespace pellormodule
