# Debian package of everything `cmake --install` puts in place: the library,
# the framework and path libraries, headers, plug-ins, pkg-config and CMake
# files, and vmm. In the build folder: `cpack -G DEB`.

# The pkg-config file is configured for CMAKE_INSTALL_PREFIX; an install into
# another prefix (cpack's /usr, `cmake --install --prefix P`) gets its prefix
# line rewritten, so that libdir, includedir and plugindir point where the
# files really went. Everything else in the file hangs off ${prefix}.
set(_vennet_fix_pc ${CMAKE_CURRENT_BINARY_DIR}/VennetFixPkgConfig.cmake)
file(WRITE ${_vennet_fix_pc}
  "set(_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vennetmultimedia.pc\")\n"
  [[
if(EXISTS "${_pc}")
  file(READ "${_pc}" _text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${CMAKE_INSTALL_PREFIX}" _text "${_text}")
  file(WRITE "${_pc}" "${_text}")
endif()
]])
install(SCRIPT ${_vennet_fix_pc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vennetmultimedia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vennetmultimedia")
set(CPACK_PACKAGE_CONTACT "vennetmultimedia developers <vennetmultimedia@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Reads and writes audio samples and video frames through device plug-ins")
set(CPACK_PACKAGE_DESCRIPTION
  "The vennetmultimedia library with its channel framework (libpellorcore), its path
library (libquenti18n), headers, pkg-config and CMake files, the device, converter
and filter plug-ins, and the vmm command-line tool.")
# Install as DESTDIR/usr, so that the install scripts see the real prefix
# (/usr, not the staging folder).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Runtime dependencies (FFmpeg, libsndfile, OpenJPEG, Boost, libpng) come
# from dpkg-shlibdeps; the headers need Boost's to compile a host.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libboost-dev")
# The path library loads ICU by name at run time, where dpkg-shlibdeps does
# not look: its Debian package is named after the same major version.
if(QUENTI18N_ICU_LIBRARY MATCHES "^libicuuc\\.so\\.([0-9]+)$")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, libicu${CMAKE_MATCH_1}")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config")
if(VENNET_BUILD_PYTHON)
  # The Python package is an extension for one interpreter version; NumPy is
  # only recommended, so that a host in C++ does not pull in Python.
  set(CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}
The Python package vennetmultimedia (NumPy arrays) for Python ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.")
  math(EXPR _vennet_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pkg-config, python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${_vennet_next_minor}), python3-numpy")
endif()
# Our own libraries lie inside the package; dpkg-shlibdeps finds them here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VENNET_LIBRARY_BUILD_DIR})
include(CPack)
