/* module-probe DLL SYMBOL: loads DLL as a host would and prints the string
 * that its exported data symbol SYMBOL (a const char* const) points at. */
#include <windows.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: module-probe DLL SYMBOL\n");
        return 2;
    }
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(argv[1], MAX_PATH, full, NULL);
    if (length == 0 || length >= MAX_PATH) {
        fprintf(stderr, "cannot resolve %s\n", argv[1]);
        return 1;
    }
    HMODULE module = LoadLibraryExA(full, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", full, (unsigned long)GetLastError());
        return 1;
    }
    const char* const* text = (const char* const*)(void*)GetProcAddress(module, argv[2]);
    if (text == NULL || *text == NULL) {
        fprintf(stderr, "%s has no %s\n", full, argv[2]);
        return 1;
    }
    printf("%s\n", *text);
    FreeLibrary(module);
    return 0;
}
