include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vennet DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vennetmultimedia EXPORT vennetmultimediaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pellorcore quenti18n EXPORT vennetmultimediaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pellorplugin_sdk EXPORT vennetmultimediaTargets)
foreach(_lib vennetmultimedia pellorcore quenti18n)
  vennet_run_path(${_lib} ${CMAKE_INSTALL_LIBDIR} "$ORIGIN")
endforeach()

install(EXPORT vennetmultimediaTargets NAMESPACE vennet::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vennetmultimedia)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vennetmultimediaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vennetmultimediaConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vennetmultimedia
  PATH_VARS VENNET_PLUGIN_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vennetmultimediaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vennetmultimediaConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vennetmultimediaConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vennetmultimedia)

configure_file(${PROJECT_SOURCE_DIR}/cmake/vennetmultimedia.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/vennetmultimedia.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vennetmultimedia.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
