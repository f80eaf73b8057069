#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a host with
# find_package(vennetmultimedia): the CMake package gives vennet::multimedia,
# and the host runs against the installed library and plug-in folder.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
mkdir -p "$work/host"
cat > "$work/host/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(host CXX)
find_package(vennetmultimedia REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE vennet::multimedia)
target_compile_definitions(host PRIVATE PLUGIN_DIR="${VENNETMULTIMEDIA_PLUGIN_DIR}")
CM
cat > "$work/host/host.cpp" <<'CPP'
#include <vennet/multimedia.hpp>
#include <cstdio>
#include <string>
int main() {
    // A missing input must arrive as the library's own exception through the installed plug-ins.
    try {
        vennet::multimedia::fmmfb2audioreader r(u"/no/such/file.wav", PLUGIN_DIR "/vmm_audiodevice.so",
                                                PLUGIN_DIR "/vmm_audioconverter.so", 0);
    } catch (const vennet::multimedia::Exception& e) {
        std::printf("%s %s\n", vennetmultimedia_version, e.name());
        return std::string(e.name()) == "InputFileNotFound" ? 0 : 1;
    }
    return 1;
}
CPP
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/host/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
"$work/host/build/host"
test -f "$work/prefix/lib/vennetmultimedia/plugins/vmm_audiodevice.so"
test -f "$work/prefix/lib/pkgconfig/vennetmultimedia.pc"
