#pragma once
// Symbol visibility of the framework library: everything is hidden unless marked.
#if defined(_WIN32)
#  if defined(PELLORCORE_BUILD)
#    define PELLORCORE_API __declspec(dllexport)
#  else
#    define PELLORCORE_API __declspec(dllimport)
#  endif
#else
#  define PELLORCORE_API __attribute__((visibility("default")))
#endif
