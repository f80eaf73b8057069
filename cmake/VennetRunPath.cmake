# vennet_run_path(<target> <install destination> <installed run path>)
# Call after the target's install(TARGETS). CMake's own handling leaves room
# in a build-tree run path for the one it writes at install by padding it
# with empty entries (":::::::", or one ":" after the folders), and ld.so
# reads an empty entry as the current folder: every library loaded through
# such a run path was first looked for there (about 60 failed look-ups a
# process, in whatever folder the host ran in). Here the build tree links
# with the one build folder of our shared libraries and nothing else, which
# CMake leaves as they are, and the install rewrites them in place into the
# installed run path, which is shorter.
function(vennet_run_path target destination installed)
  if(WIN32 OR APPLE)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${installed}")
    return()
  endif()
  # The install writes its run path over this one, which must be as long:
  # the folder is repeated as needed, and ld.so looks in it once.
  set(_build ${VENNET_LIBRARY_BUILD_DIR})
  string(LENGTH "${installed}" _need)
  string(LENGTH "${_build}" _have)
  while(_have LESS _need)
    string(APPEND _build ":${VENNET_LIBRARY_BUILD_DIR}")
    string(LENGTH "${_build}" _have)
  endwhile()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${_build}")
  if(IS_ABSOLUTE "${destination}")
    set(_file "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(_file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
  install(CODE "file(RPATH_CHANGE FILE \"${_file}\" OLD_RPATH \"${_build}\" NEW_RPATH \"${installed}\")")
endfunction()
