# vennet_add_plugin(<name> SOURCES ... [LIBRARIES ...] [TEST] [RESIDENT])
# Builds a plug-in module named exactly <name> (no "lib" prefix) with hidden
# symbols and the SDK on its include path. Shipped plug-ins go to the plug-in
# folder of the build tree and of the install; TEST plug-ins only to the
# test plug-in folder of the build tree. A RESIDENT module stays loaded from
# its first load to the end of the process (ELF platforms), for modules that
# cost more to load again than to keep: FFmpeg's libraries take tens of
# milliseconds to load and keep some memory on every unload. THREADED marks a
# module that starts threads of its own: it stays loaded except under
# AddressSanitizer, whose leak check at exit (GCC 12) crashes walking the
# thread-local storage of such modules while they are still loaded.
function(vennet_add_plugin name)
  cmake_parse_arguments(ARG "TEST;RESIDENT;THREADED" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(ARG_THREADED AND (VENNET_ASAN OR CMAKE_CXX_FLAGS MATCHES "sanitize=[^ ]*address"))
    set(ARG_RESIDENT FALSE)
  endif()
  if(ARG_RESIDENT AND NOT WIN32 AND NOT APPLE)
    target_link_options(${name} PRIVATE LINKER:-z,nodelete)
  endif()
  target_link_libraries(${name} PRIVATE pellorplugin_sdk ${ARG_LIBRARIES})
  if(ARG_TEST)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VENNET_TEST_PLUGIN_BUILD_DIR})
  else()
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VENNET_PLUGIN_BUILD_DIR})
    install(TARGETS ${name} LIBRARY DESTINATION ${VENNET_PLUGIN_INSTALL_DIR}
            RUNTIME DESTINATION ${VENNET_PLUGIN_INSTALL_DIR})
    # Installed under lib/vennetmultimedia/plugins: find our platform libraries in lib/.
    vennet_run_path(${name} ${VENNET_PLUGIN_INSTALL_DIR} "$ORIGIN/../..")
  endif()
endfunction()
