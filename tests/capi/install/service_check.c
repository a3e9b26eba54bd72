/* Service mode seen from a C11 host that has only the installed dravino.h
 * and library: each group of cases runs in a forked child, so a crash or a
 * hang (an alarm) fails its group alone. Usage: service_check DIRECTORY. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravino.h"
#include "forked_groups.h"

/* Set in main before the first fork, so every child sees it; each group opens a directory of its
   own below it. */
static const char* root;

static void directory(char* out, size_t size, const char* name) { snprintf(out, size, "%s/%s", root, name); }

/* Whether the last error has this code and message. */
static int last_error_is(int32_t code, const char* message) {
  /* The text belongs to the caller and is released on both outcomes. A mismatch prints the actual
     code and message, which CHECK alone would not show. */
  char* text = dravino_last_error();
  const int same = dravino_last_error_code() == code && text != NULL && strcmp(text, message) == 0;
  if (!same) fprintf(stderr, "last error %d: %s\n", (int)dravino_last_error_code(), text ? text : "(none)");
  dravino_string_free(text);
  return same;
}

/* The statement bounds are every handle's; only the publication is a
 * service's, and a single-mode handle has nothing to publish. */
static void single_mode_bounds_statements_and_publishes_nothing(void) {
  char path[4096];
  directory(path, sizeof path, "single");
  dravino_db* db = dravino_open(path);
  CHECK(db != NULL);
  /* The cancel comes before the query, not during it. It is remembered, so the next statement
     fails with "Cancelled" until the interrupt is cleared. */
  CHECK(dravino_cancel(db) == 0);
  CHECK(dravino_query(db, "SELECT 1 AS one", NULL) == NULL && last_error_is(DRAVINO_BUSY, "Cancelled"));
  /* The answer 1 says that an interrupt was pending. It stays pending after the query it stopped,
     which is why it has to be cleared here. */
  CHECK(dravino_clear_interrupt(db) == 1);
  CHECK(dravino_statement_timeout_ms(db, 5) == 0);
  CHECK(dravino_statement_memory_bytes(db, 4096) == 0);
  /* Publishing in single mode is not refused, unlike the calls of the change feed: it answers 0
     and leaves the code at DRAVINO_OK. */
  CHECK(dravino_publish(db) == 0);
  CHECK(dravino_last_error_code() == DRAVINO_OK);
  CHECK(dravino_cancel(NULL) == -1 && last_error_is(DRAVINO_INVALID_INPUT, "`db` is NULL"));
  dravino_close(db);
}

static void a_service_handle_holds_its_directory(void) {
  char path[4096];
  /* The parent directory nested is not made by this check, so the open has to create both levels. */
  directory(path, sizeof path, "nested/service");
  dravino_db* db = dravino_open_service(path);
  CHECK(db != NULL);
  struct stat status;
  CHECK(stat(path, &status) == 0 && S_ISDIR(status.st_mode));
  /* The directory is held against either kind of open, even from the process that already holds
     it. */
  CHECK(dravino_open(path) == NULL && last_error_is(DRAVINO_BUSY, "Kernel(WriterLocked)"));
  CHECK(dravino_open_service(path) == NULL && last_error_is(DRAVINO_BUSY, "Kernel(WriterLocked)"));
  /* The same is tried from another process. The child only attempts an open and leaves by _exit,
     so it does not close the handle it inherited. Its status is 0 when it was refused with
     DRAVINO_BUSY. */
  const pid_t other = fork();
  if (other == 0) _exit(dravino_open_service(path) == NULL && dravino_last_error_code() == DRAVINO_BUSY ? 0 : 1);
  int status_code = 0;
  CHECK(waitpid(other, &status_code, 0) == other && WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0);
  dravino_close(db);
  /* Closing must give the directory up, so the same path opens again. */
  db = dravino_open_service(path);
  CHECK(db != NULL);
  dravino_close(db);
  CHECK(dravino_publish(NULL) == -1 && last_error_is(DRAVINO_INVALID_INPUT, "`db` is NULL"));
}

static void the_flags_take_no_lock_and_saturate(void) {
  char path[4096];
  directory(path, sizeof path, "flags");
  dravino_db* db = dravino_open_service(path);
  CHECK(db != NULL);
  CHECK(dravino_cancel(db) == 0);
  /* The first clear finds the cancel and answers 1; the second finds nothing left and answers 0. */
  CHECK(dravino_clear_interrupt(db) == 1);
  CHECK(dravino_clear_interrupt(db) == 0);
  /* Both ends of the range are accepted, and the publish and checkpoint after them still succeed. */
  CHECK(dravino_statement_timeout_ms(db, UINT64_MAX) == 0);
  CHECK(dravino_statement_timeout_ms(db, 0) == 0);
  CHECK(dravino_publish(db) == 0);
  CHECK(dravino_checkpoint(db) == 0);
  dravino_close(db);
}

/* Each reader has its own copy. The main thread looks at reads and wrong only after the join. */
struct reading_thread {
  dravino_db* db;
  volatile int stop;
  long reads;
  int wrong;
};

static void* read_while_writing(void* argument) {
  struct reading_thread* r = argument;
  while (!r->stop) {
    char* doc = dravino_get(r->db, "c", "k0");
    /* NULL with DRAVINO_OK is a normal answer until k0 is written; only NULL with an error code
       counts as wrong. */
    if (doc == NULL && dravino_last_error_code() != DRAVINO_OK) r->wrong = 1;
    dravino_string_free(doc);
    const int64_t rows = dravino_count_rows(r->db, "c");
    if (rows < 0) r->wrong = 1;
    r->reads += 1;
  }
  return NULL;
}

/* Writes with reading threads beside them: every write and read succeeds,
 * each write is seen once it returned, and the log stays bounded. */
static void writes_beside_readers(void) {
  char path[4096];
  directory(path, sizeof path, "busy");
  dravino_db* db = dravino_open_service(path);
  CHECK(db != NULL);
  CHECK(dravino_create_collection(db, "c", "[]") == 1);
  struct reading_thread readers[3];
  pthread_t threads[3];
  for (int t = 0; t < 3; ++t) {
    readers[t] = (struct reading_thread){db, 0, 0, 0};
    CHECK(pthread_create(&threads[t], NULL, read_while_writing, &readers[t]) == 0);
  }
  char key[32], document[320];
  int bad = 0;
  for (int i = 0; i < 2000 && !bad; ++i) {
    snprintf(key, sizeof key, "k%d", i);
    /* The pad is the number filled with zeros to 200 digits: for 7 that is 199 zeros and a 7. The
       longest document has 219 characters, which fits the 320 of the buffer. */
    snprintf(document, sizeof document, "{\"n\":%d,\"pad\":\"%0200d\"}", i, i);
    /* The lookup right after the put shows that a write is visible as soon as its call has
       returned. The first failure ends the loop, so one fault is reported once and not up to 2000
       times. */
    if (dravino_put(db, "c", key, document) != 0 || dravino_exists(db, "c", key) != 1) bad = 1;
  }
  CHECK(!bad);
  for (int t = 0; t < 3; ++t) {
    /* The readers are stopped one at a time, after the last write, so they have been running
       beside the whole loop. */
    readers[t].stop = 1;
    CHECK(pthread_join(threads[t], NULL) == 0);
    CHECK(!readers[t].wrong);
    CHECK(readers[t].reads > 0);
  }
  /* Every key k0 to k1999 is different, so each put must have added a row. */
  CHECK(dravino_count_rows(db, "c") == 2000);
  char wal[4200];
  snprintf(wal, sizeof wal, "%s/wal", path);
  struct stat status;
  /* The log is the file wal in the database directory; its size is read before the close, while
     the handle is still open. */
  CHECK(stat(wal, &status) == 0 && status.st_size < 64 * 1024 * 1024);
  dravino_close(db);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  /* The children copy this value at the fork, so it is set before the first group. */
  root = argv[1];
  run_group("single mode bounds statements and publishes nothing",
            single_mode_bounds_statements_and_publishes_nothing);
  run_group("a service handle holds its directory", a_service_handle_holds_its_directory);
  run_group("the flags", the_flags_take_no_lock_and_saturate);
  run_group("writes beside readers", writes_beside_readers);
  if (failures == 0) puts("service mode answers as documented");
  /* The status is 1 if any group failed and 0 if none did; a wrong number of arguments gave 2
     above. */
  return failures == 0 ? 0 : 1;
}
