/* Dravino: an embedded, disk-first, multi-model database engine.
 *
 * The C interface of the shared library. Every function is named dravino_*.
 * Strings returned by the library belong to the caller and are released with
 * dravino_string_free, except the static text of dravino_version. */
#ifndef DRAVINO_H
#define DRAVINO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DRAVINO_API __attribute__((visibility("default")))
#else
#define DRAVINO_API
#endif

/* Error codes of dravino_last_error_code. */
enum {
  DRAVINO_OK = 0,
  DRAVINO_REFUSED = 1,
  DRAVINO_DAMAGED = 2,
  DRAVINO_UNSUPPORTED = 3,
  DRAVINO_IO = 4,
  DRAVINO_INVALID_INPUT = 5,
  DRAVINO_BUSY = 6,
  DRAVINO_MISSING_ROW = 7,
  DRAVINO_INTERNAL = 8
};

/* The library version text, "0.18.0". Static: never free it. */
DRAVINO_API const char* dravino_version(void);

/* The on-disk format version this build reads and writes: 2. */
DRAVINO_API int32_t dravino_format_version(void);

#ifdef __cplusplus
}
#endif

#endif /* DRAVINO_H */
