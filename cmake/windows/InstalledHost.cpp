// A host built against the install tree only, as a Windows program that uses
// the DLL would be: it opens a reader on a file that is not there and must
// catch the library's exception by its class, thrown inside the DLL.
#include <cstdio>
#include <cstring>
#include <string>

#include <vennet/multimedia.hpp>

int main(int argc, char** argv) {
    using namespace vennet::multimedia;
    if (argc != 2) return 2;
    const std::string device = std::string(argv[1]) + "/vmm_audiodevice.dll";
    const std::string converter = std::string(argv[1]) + "/vmm_audioconverter.dll";
    try {
        fmmfb2audioreader reader(u"no such file.wav", device.c_str(), converter.c_str(), 0);
        std::puts("no exception for a missing file");
        return 1;
    } catch (const InputFileNotFoundException& e) {
        std::printf("%s: %s\n", e.name(), e.what());
        std::printf("relative path %s\n", vennetmultimedia_relative_path);
        return std::strcmp(vennetmultimedia_relative_path, "bin\\win64\\vennetmultimedia.dll") == 0 ? 0 : 1;
    } catch (...) {
        std::puts("an exception of another class");
        return 1;
    }
}
