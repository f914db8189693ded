// The helper library imported by OrvaneLumoUpdaterWithHelper; SAMPLE_HELPER_ORIGIN names the copy.
#include "updater_helper.h"

SAMPLE_HELPER_API const char* Orvane_Sample_HelperOrigin(void) { return SAMPLE_HELPER_ORIGIN; }
