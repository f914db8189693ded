// A helper library that one variant of the sample updater library imports, to show where the
// loader takes an updater library's own dependencies from.
#pragma once

// The helper's own build defines SAMPLE_HELPER_ORIGIN and exports; the updater imports.
#if defined(_WIN32) && defined(SAMPLE_HELPER_ORIGIN)
#define SAMPLE_HELPER_API extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define SAMPLE_HELPER_API extern "C" __declspec(dllimport)
#else
#define SAMPLE_HELPER_API extern "C" __attribute__((visibility("default")))
#endif

// Which copy of the helper this is: "beside the library" for the one installed with the updater
// library, something else for a copy of the same name planted elsewhere.
SAMPLE_HELPER_API const char* Orvane_Sample_HelperOrigin(void);
