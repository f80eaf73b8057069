#pragma once
/**
 * The one loader of shared objects: the framework loads plug-ins with it, and
 * a plug-in loads its own companion modules with it (FFmpeg for the audio
 * device, found beside the plug-in and loaded only for the files that need
 * it).
 *
 * One implementation per platform (ModulePosix.cpp: dlopen and dladdr;
 * ModuleWindows.cpp: LoadLibraryExW and GetModuleHandleExW) beside the
 * portable ownership in Module.cpp; everything above it is portable. Paths
 * are UTF-8.
 */
#include <stdexcept>
#include <string>

namespace pellormodule {

/**
 * The system could not load a module or name one. `what()` holds the path
 * and the system's reason; `reason()` the reason alone, for a caller that
 * words the failure its own way.
 */
class LoadError : public std::runtime_error {
public:
    LoadError(const std::string& path, const std::string& reason)
        : std::runtime_error("cannot load '" + path + "': " + reason), reason_(reason) {}
    explicit LoadError(const std::string& message) : std::runtime_error(message), reason_(message) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

/**
 * When a module's functions are bound to the libraries it needs. Either way
 * a missing library fails the load.
 * - `Now`: every function at load, so that a missing one fails the load too.
 * - `Lazy`: each function at its first call. For modules that link large
 *   libraries: binding all of FFmpeg's and its codecs' functions at load made
 *   a 100-file media information run 10 to 30 % slower.
 * Windows binds every import at load; there the choice changes nothing.
 */
enum class Binding { Now, Lazy };

/**
 * A loaded module; unloaded by the destructor, so everything made by its
 * code must be destroyed first. Movable, not copyable. Not thread-safe:
 * share one through a lock or a `std::shared_ptr<const Module>`.
 */
class Module {
public:
    /**
     * Loads the module at `path`. Its symbols stay its own: modules built
     * from the same headers never resolve each other's. A path without a
     * folder goes to the system loader as it stands, so that the system's
     * search path applies; with a folder, the module's own dependencies are
     * looked for as for a plug-in (on Windows in the module's folder first).
     * Throws `LoadError` with the path and the system's reason.
     */
    static Module open(const std::string& path, Binding binding);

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
    /** The platform's half of the destructor: unloads a non-null handle. */
    static void unload(void* handle) noexcept;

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
