// The two static information exports: they touch no thread state.
#include "dravino.h"

extern "C" {

DRAVINO_API const char* dravino_version(void) { return "0.18.0"; }

DRAVINO_API int32_t dravino_format_version(void) { return 2; }

}
