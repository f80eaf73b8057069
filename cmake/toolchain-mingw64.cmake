# Cross-builds the library for Windows x86-64 with Debian's mingw-w64 (GCC,
# posix thread model: std::thread and std::mutex need it) and runs the tests
# under wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DVENNET_WINDOWS_DEPS=<prefix of the cross-built Boost, GoogleTest, libsndfile>
#
# scripts/test-windows builds those dependencies and passes their prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vennet_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vennet_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vennet_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vennet_triple}-windres)

# try_compile projects read the toolchain file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VENNET_WINDOWS_DEPS)
if(NOT VENNET_WINDOWS_DEPS AND DEFINED ENV{VENNET_WINDOWS_DEPS})
  set(VENNET_WINDOWS_DEPS $ENV{VENNET_WINDOWS_DEPS})
endif()
if(NOT VENNET_WINDOWS_DEPS)
  set(VENNET_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-win/deps/prefix)
endif()
get_filename_component(VENNET_WINDOWS_DEPS "${VENNET_WINDOWS_DEPS}" ABSOLUTE)
set(VENNET_WINDOWS_DEPS "${VENNET_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built dependencies")

# Headers and libraries only from the mingw sysroot and our own prefix, never
# from the build machine; programs (pkg-config, sh) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_vennet_triple} ${VENNET_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${VENNET_WINDOWS_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} ${VENNET_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes, winpthreads and Boost go into each module, so that
# the DLLs depend on system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
set(GTEST_ROOT ${VENNET_WINDOWS_DEPS})

# The module's place in a Windows installation; the import library and the
# headers keep their usual lib/ and include/.
set(CMAKE_INSTALL_BINDIR bin/win64 CACHE PATH "Executables and DLLs")

# Test programs run under wine, in a prefix of the build folder.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/windows/wine-run ${CMAKE_BINARY_DIR}/wine)
endif()
