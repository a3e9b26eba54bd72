/* A first host program: opens (or creates) a database in the directory
 * named by its argument, creates a collection, puts one document alone and
 * three in one batch, reads them back, and prints the collection's
 * description and row count. Every failure is reported with the message of
 * dravino_last_error and the code of dravino_last_error_code.
 *
 *   documents /tmp/books-db */
#include <stdio.h>

#include "dravino.h"

/* Prints to `out` why `call` failed and answers the exit status. */
static int report_to(FILE* out, const char* call) {
  char* message = dravino_last_error();
  fprintf(out, "%s failed with code %d: %s\n", call, (int)dravino_last_error_code(),
          message != NULL ? message : "(no message)");
  dravino_string_free(message);
  return 1;
}

static int report(const char* call) { return report_to(stderr, call); }

/* Prints an answer the library returned, then releases it. */
static void print_answer(const char* label, char* answer) {
  printf("%s: %s\n", label, answer);
  dravino_string_free(answer);
}

static int run(dravino_db* db) {
  static const char* const fields =
      "[{\"name\":\"title\",\"kind\":\"text\"},"
      "{\"name\":\"year\",\"kind\":\"int\"},"
      "{\"name\":\"embedding\",\"kind\":\"vector\",\"dimension\":3}]";
  if (dravino_create_collection(db, "books", fields) < 0) return report("dravino_create_collection");

  if (dravino_put(db, "books", "dune",
                  "{\"title\":\"Dune\",\"year\":1965,\"embedding\":[0.1,0.2,0.3]}") < 0) {
    return report("dravino_put");
  }
  static const char* const batch =
      "[{\"key\":\"solaris\",\"doc\":{\"title\":\"Solaris\",\"year\":1961}},"
      "{\"key\":\"neuromancer\",\"doc\":{\"title\":\"Neuromancer\",\"year\":1984,\"tags\":[\"cyberpunk\"]}},"
      "{\"key\":\"foundation\",\"doc\":{\"title\":\"Foundation\",\"year\":1951}}]";
  const int64_t written = dravino_put_many(db, "books", batch);
  if (written < 0) return report("dravino_put_many");
  printf("dravino_put_many wrote %lld documents\n", (long long)written);

  static const char* const keys[] = {"dune", "solaris", "neuromancer", "foundation", "hyperion"};
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
    char* document = dravino_get(db, "books", keys[i]);
    if (document != NULL) {
      print_answer(keys[i], document);
    } else if (dravino_last_error_code() == DRAVINO_OK) {
      printf("%s: no such document\n", keys[i]);
    } else {
      return report("dravino_get");
    }
  }

  char* description = dravino_describe(db, "books");
  if (description == NULL) return report("dravino_describe");
  print_answer("describe", description);
  const int64_t rows = dravino_count_rows(db, "books");
  if (rows < 0) return report("dravino_count_rows");
  printf("books holds %lld documents\n", (long long)rows);

  /* A refusal, on purpose: the document's _key disagrees with its key. */
  if (dravino_put(db, "books", "dune", "{\"_key\":\"emma\"}") < 0) report_to(stdout, "dravino_put, as expected,");
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  printf("dravino %s, disk format %d\n", dravino_version(), (int)dravino_format_version());
  dravino_db* db = dravino_open(argv[1]);
  if (db == NULL) return report("dravino_open");
  const int status = run(db);
  dravino_close(db);
  return status;
}
