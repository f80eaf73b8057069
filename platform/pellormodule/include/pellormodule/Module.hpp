#pragma once
/**
 * A module that a plug-in loads for itself, found beside the plug-in: the
 * part of a plug-in whose dependencies are too heavy to load with it (FFmpeg
 * for the audio device) and that it needs only for some files.
 *
 * One implementation per platform (ModulePosix.cpp: dladdr and dlopen;
 * ModuleWindows.cpp: GetModuleHandleExW and LoadLibraryExW). Paths are UTF-8.
 */
#include <stdexcept>
#include <string>

namespace pellormodule {

/** The system could not load a module or name one; `what()` holds the path and the system's reason. */
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/**
 * A loaded module; unloaded by the destructor, so everything made by its
 * code must be destroyed first. Movable, not copyable. Not thread-safe:
 * share one through a lock or a `std::shared_ptr<const Module>`.
 */
class Module {
public:
    /**
     * Loads the module at `path`; its own dependencies resolve as for a
     * plug-in (on Windows the module's folder is searched first). Throws
     * `LoadError` with the path and the system's reason.
     */
    static Module open(const std::string& path);

    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    /** The address of the exported symbol `name`, or null. */
    void* symbol(const char* name) const noexcept;
    const std::string& path() const noexcept { return path_; }

private:
    Module(void* handle, std::string path) noexcept;

    void* handle_ = nullptr;
    std::string path_;
};

/**
 * The absolute folder, without a trailing separator, of the loaded module
 * (plug-in, library or program) whose code or data holds `address`. A module
 * loaded by a relative path is resolved against the current folder: call it
 * before the host may change folders, for example while the module loads.
 * Throws `LoadError` when the system cannot tell.
 */
std::string folderOf(const void* address);

/** `folder` and `name` joined by the platform's separator. */
std::string pathIn(const std::string& folder, const std::string& name);

}  // namespace pellormodule
