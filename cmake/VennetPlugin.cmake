# vennet_add_plugin(<name> SOURCES ... [LIBRARIES ...] [TEST])
# Builds a plug-in module named exactly <name> (no "lib" prefix) with hidden
# symbols and the SDK on its include path. Shipped plug-ins go to the plug-in
# folder of the build tree and of the install; TEST plug-ins only to the
# test plug-in folder of the build tree.
function(vennet_add_plugin name)
  cmake_parse_arguments(ARG "TEST" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE pellorplugin_sdk ${ARG_LIBRARIES})
  # Installed under lib/vennetmultimedia/plugins: find our platform libraries in lib/.
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  if(ARG_TEST)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VENNET_TEST_PLUGIN_BUILD_DIR})
  else()
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VENNET_PLUGIN_BUILD_DIR})
    install(TARGETS ${name} LIBRARY DESTINATION ${VENNET_PLUGIN_INSTALL_DIR}
            RUNTIME DESTINATION ${VENNET_PLUGIN_INSTALL_DIR})
  endif()
endfunction()
