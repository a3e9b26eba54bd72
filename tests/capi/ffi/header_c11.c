/* The public header as a C11 program sees it: it compiles with every
 * warning an error, and its declarations link and answer. */
#include <stdio.h>
#include <string.h>

#include "dravino.h"

int main(void) {
  int64_t (*put_many)(dravino_db*, const char*, const char*) = dravino_put_many;
  int64_t (*count)(dravino_db*, const char*) = dravino_count_rows;
  int32_t (*put)(dravino_db*, const char*, const char*, const char*) = dravino_put;
  char* (*get)(dravino_db*, const char*, const char*) = dravino_get;
  if (put_many(NULL, "c", "[]") != -1 || count(NULL, "c") != -1 || put(NULL, "c", "k", "{}") != -1 ||
      get(NULL, "c", "k") != NULL) {
    fputs("a NULL handle was accepted\n", stderr);
    return 1;
  }
  if (dravino_last_error_code() != DRAVINO_INVALID_INPUT) return 1;
  char* message = dravino_last_error();
  const int same = message != NULL && strcmp(message, "`db` is NULL") == 0;
  dravino_string_free(message);
  if (!same || strcmp(dravino_version(), "0.18.0") != 0 || dravino_format_version() != 2) return 1;
  return 0;
}
