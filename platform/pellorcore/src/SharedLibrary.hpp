#pragma once
// The operating system's half of plug-in loading. One implementation per
// platform (SharedLibraryPosix.cpp: dlopen; a SharedLibraryWindows.cpp with
// LoadLibraryExW slots in beside it); everything above it is portable.
#include <string>

namespace pellorcore {
namespace detail {

/** A loaded shared object; unloaded when the last owner lets go. Movable, not copyable. */
class SharedLibrary {
public:
    /**
     * Loads `path`. A path without a directory separator goes to the system
     * loader as it stands, so that the system's search path applies. Throws
     * `LoadError` with the path and the system's reason.
     */
    static SharedLibrary open(const std::string& path);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    /** The address of the exported symbol `name`, or null. */
    void* symbol(const char* name) const noexcept;
    const std::string& path() const noexcept { return path_; }

private:
    SharedLibrary(void* handle, std::string path) noexcept;

    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace detail
}  // namespace pellorcore
