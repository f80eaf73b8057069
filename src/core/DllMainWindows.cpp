// The module entry routine: the library keeps no per-thread state, so thread
// attach and detach notifications are turned off. The error tables are
// namespace-scope objects, built by the runtime before this runs.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Fails in modules with thread-local storage; nothing depends on it.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
