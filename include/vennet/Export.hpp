#pragma once
// Symbol visibility: the library hides everything but what carries VENNET_API.
#if defined(_WIN32)
#  if defined(VENNET_BUILD)
#    define VENNET_API __declspec(dllexport)
#  elif defined(VENNET_STATIC)
#    define VENNET_API
#  else
#    define VENNET_API __declspec(dllimport)
#  endif
#else
#  define VENNET_API __attribute__((visibility("default")))
#endif
