# Windows settings of the project, read by the top folder right after project().

# Windows finds a program's DLLs beside it, not through an rpath: programs,
# the library, the framework and the path library share one folder. Plug-ins
# (MODULE libraries) keep their own folders.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Checks of the DLL as a Windows host sees it: what its export table holds,
# and what its relative path symbol says once loaded.
add_executable(vennet_module_probe ${CMAKE_CURRENT_LIST_DIR}/ModuleProbe.c)
set_target_properties(vennet_module_probe PROPERTIES OUTPUT_NAME module-probe)
add_test(NAME dll_exports_only_vennet_multimedia_and_data_symbols
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-exports $<TARGET_FILE:vennetmultimedia>)
set_tests_properties(dll_exports_only_vennet_multimedia_and_data_symbols PROPERTIES TIMEOUT 60)
add_test(NAME dll_relative_path_names_bin_win64
  COMMAND vennet_module_probe $<TARGET_FILE:vennetmultimedia> vennetmultimedia_relative_path)
set_tests_properties(dll_relative_path_names_bin_win64 PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^bin\\\\win64\\\\vennetmultimedia\\.dll\r?\n$")

set(_vennet_windows_dir ${CMAKE_CURRENT_LIST_DIR})

# Run at the end of the top folder, once the targets below exist.
function(_vennet_windows_finish)
  # Round trips through the DLL and the shipped plug-ins, checked without the
  # Linux tests' sox and ffmpeg.
  if(VENNET_BUILD_TESTS AND TARGET GTest::gtest_main)
    include(GoogleTest)
    foreach(_medium audio video)
      if(TARGET vmm_${_medium}device AND TARGET vmm_${_medium}converter AND TARGET vmm_${_medium}filter)
        set(_test windows_${_medium}_round_trip_tests)
        if(_medium STREQUAL "audio")
          add_executable(${_test} ${_vennet_windows_dir}/AudioRoundTripTest.cpp)
        else()
          add_executable(${_test} ${_vennet_windows_dir}/VideoRoundTripTest.cpp)
        endif()
        target_link_libraries(${_test} PRIVATE vennetmultimedia GTest::gtest_main)
        target_compile_definitions(${_test} PRIVATE
          VENNET_PLUGIN_DIR="${VENNET_PLUGIN_BUILD_DIR}" VENNET_PLUGIN_SUFFIX="${CMAKE_SHARED_MODULE_SUFFIX}")
        add_dependencies(${_test} vmm_${_medium}device vmm_${_medium}converter vmm_${_medium}filter)
        gtest_discover_tests(${_test} PROPERTIES TIMEOUT 60)
      endif()
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vennet_windows_finish)

# Windows names a DLL without the "lib" of the Unix convention
# (vennetmultimedia.dll); import libraries keep it (libvennetmultimedia.dll.a).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
