# vennet_local_calls(<shared library target>)
# The library's, the framework's and the path library's calls to their own
# exported functions bind inside the object, at link time: no symbol look-up
# at load or at the first call, and the compiler may inline them. Data (the
# exported classes' vtables and type information) is still looked up, so a
# host's or a plug-in's copy stays the one every object agrees on. ELF only:
# a Windows DLL binds its own calls that way anyway.
function(vennet_local_calls target)
  if(WIN32 OR APPLE)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
  target_link_options(${target} PRIVATE LINKER:-Bsymbolic-functions)
endfunction()
