/*
 * On Windows, exports marked symbols when QUENTI18N_BUILD is defined and imports them otherwise.
 */
#pragma once
#if defined(_WIN32)
#  if defined(QUENTI18N_BUILD)
#    define QUENTI18N_API __declspec(dllexport)
#  else
#    define QUENTI18N_API __declspec(dllimport)
#  endif
#else
#  define QUENTI18N_API __attribute__((visibility("default")))
#endif
