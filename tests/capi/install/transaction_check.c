/* Transaction handles seen from a C11 host that has only the installed
 * dravino.h and library, each group once on a single-mode handle and once
 * on a service-mode one, each in a forked child. Usage: transaction_check
 * DIRECTORY. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dravino.h"
#include "forked_groups.h"

/* Drives transactions through their whole life: a group seeds a database, begins a transaction,
   writes through its handle, ends it by commit or rollback, and reads the result back through the
   database handle. The expected outcome is mostly one line of text covering the documents the
   writes touch, plus the presence of an edge. Some expectations differ by mode, because a read
   beside an open transaction waits in single mode and answers from the last commit in service
   mode. main runs the same list of groups twice and switches the mode flag in between. A handle is
   not used again once it has been ended. */
static const char* root;
static int service_mode;
/* Numbers the databases within one process, as one group opens several. A forked child counts in
   its own copy, so the next child starts from the same number and the process id in the path keeps
   the two apart. */
static int opened;

/* A new database of the mode under test, with collection c holding a = 1,
 * b = 2 and gone = 3. */
static dravino_db* open_seeded(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s-%ld-%d", root, service_mode ? "service" : "single", (long)getpid(), ++opened);
  dravino_db* db = service_mode ? dravino_open_service(path) : dravino_open(path);
  CHECK(db != NULL);
  CHECK(dravino_execute(db, "CREATE TABLE c (n INT)", NULL) == 0);
  CHECK(dravino_execute(db, "INSERT INTO c (_key, n) VALUES ('a', 1), ('b', 2), ('gone', 3)", NULL) == 3);
  return db;
}

static int last_error_is(int32_t code, const char* message) {
  char* text = dravino_last_error();
  /* With a NULL message only the code is compared; otherwise the whole text must match. */
  const int same = dravino_last_error_code() == code && (message == NULL || (text != NULL && strcmp(text, message) == 0));
  if (!same) fprintf(stderr, "last error %d: %s\n", (int)dravino_last_error_code(), text ? text : "(none)");
  dravino_string_free(text);
  return same;
}

static int answers(char* answer, const char* expected) {
  const int same = answer != NULL && strcmp(answer, expected) == 0;
  if (!same) fprintf(stderr, "answer: %s\n", answer ? answer : "(null)");
  dravino_string_free(answer);
  return same;
}

/* What the writes of the groups touch: the documents a, b, gone and k
 * ("-" for none), then whether a has an edge. */
static int state_is(dravino_db* db, const char* documents, int edges) {
  char seen[512] = "";
  const char* keys[] = {"a", "b", "gone", "k"};
  for (int i = 0; i < 4; ++i) {
    char* document = dravino_get(db, "c", keys[i]);
    /* A missing document and a failed read both give NULL, so the error code decides between `-`
       and `(failed)`. The cap of 100 characters and the space make at most 4 * 101 = 404
       characters, which fits in `seen`. */
    strncat(seen, document ? document : (dravino_last_error_code() ? "(failed)" : "-"), 100);
    strcat(seen, " ");
    dravino_string_free(document);
  }
  char* neighbours = dravino_neighbours(db, "c", "a", "e", 0, 10);
  /* A failed call becomes -1, which equals neither 0 nor 1 and so fails the comparison for any
     expected edge. */
  const int found = neighbours == NULL ? -1 : (strcmp(neighbours, "[]") == 0 ? 0 : 1);
  dravino_string_free(neighbours);
  const int same = strcmp(seen, documents) == 0 && found == edges;
  if (!same) fprintf(stderr, "state: %s%d\n", seen, found);
  return same;
}

/* The documents in the order a, b, gone, k. The space at the end is needed, since state_is adds
   one after each entry. */
static const char* const SEEDED = "{\"_key\":\"a\",\"n\":1} {\"_key\":\"b\",\"n\":2} {\"_key\":\"gone\",\"n\":3} - ";

/* Puts, a delete, a link and a statement, ended by `end`. */
static dravino_db* write_all(int32_t (*end)(dravino_tx*)) {
  /* The handle is returned open for the caller to inspect and close; the transaction is already
     ended by then. */
  dravino_db* db = open_seeded();
  dravino_tx* tx = dravino_tx_begin(db);
  CHECK(tx != NULL);
  CHECK(dravino_tx_put(tx, "c", "k", "{\"n\": 9}") == 0);
  CHECK(dravino_tx_delete(tx, "c", "gone") == 1);
  CHECK(dravino_tx_link(tx, "c", "a", "e", "c", "b") == 0);
  /* The statement sees the transaction's own writes: k holds 9 and `gone` is deleted, so n <= 2
     matches just a and b, which become 11 and 12. */
  CHECK(dravino_tx_execute(tx, "UPDATE c SET n = n + $1 WHERE n <= 2", "[10]") == 2);
  /* Left out in single mode, where a read from another thread waits until the transaction ends. */
  if (service_mode) CHECK(state_is(db, SEEDED, 0)); /* reads see the last commit */
  CHECK(end(tx) == 0 && dravino_last_error_code() == DRAVINO_OK);
  return db;
}

static void a_commit_keeps_every_write(void) {
  dravino_db* db = write_all(dravino_tx_commit);
  /* All four kinds of write show: k is there, `gone` is not, a and b have grown by 10, and a has
     its edge. */
  CHECK(state_is(db, "{\"_key\":\"a\",\"n\":11} {\"_key\":\"b\",\"n\":12} - {\"_key\":\"k\",\"n\":9} ", 1));
  dravino_close(db);
}

static void a_rollback_leaves_no_trace(void) {
  dravino_db* db = write_all(dravino_tx_rollback);
  CHECK(state_is(db, SEEDED, 0));
  CHECK(dravino_put(db, "c", "after", "{}") == 0); /* the writer lock is free */
  dravino_close(db);
}

static void an_empty_transaction_commits(void) {
  dravino_db* db = open_seeded();
  dravino_tx* tx = dravino_tx_begin(db);
  CHECK(tx != NULL);
  CHECK(dravino_tx_commit(tx) == 0 && dravino_last_error_code() == DRAVINO_OK);
  CHECK(state_is(db, SEEDED, 0));
  /* Ending a transaction that wrote nothing must free the writer too, or this put could not go
     through. */
  CHECK(dravino_put(db, "c", "after", "{}") == 0);
  dravino_close(db);
}

static void failures_leave_the_transaction_open(void) {
  dravino_db* db = open_seeded();
  dravino_tx* tx = dravino_tx_begin(db);
  CHECK(tx != NULL);
  CHECK(dravino_tx_put(tx, "c", "k", "{\"n\": 9}") == 0);
  /* Deleting from an unknown collection or an unknown key is no error: the result is 0 rows and
     the code stays OK. The put into the same unknown collection below fails with -1. */
  CHECK(dravino_tx_delete(tx, "x", "a") == 0 && last_error_is(DRAVINO_OK, NULL));
  CHECK(dravino_tx_delete(tx, "c", "none") == 0 && last_error_is(DRAVINO_OK, NULL));
  CHECK(dravino_tx_put(tx, "x", "k", "{}") == -1 &&
        last_error_is(DRAVINO_INVALID_INPUT, "collection `x` is not in the catalog"));
  CHECK(dravino_tx_link(tx, "c", "a", "e", "c", "zz") == -1 &&
        last_error_is(DRAVINO_MISSING_ROW, "no row `zz` in collection `c`"));
  CHECK(dravino_tx_execute(tx, "SELECT n FROM c", NULL) == -1 && last_error_is(DRAVINO_REFUSED, NULL));
  if (service_mode) {
    /* Leading blanks and lower case do not hide the keyword. This runs in service mode only, as
       single mode has no such barrier. */
    CHECK(dravino_tx_execute(tx, "  commit", NULL) == -1 &&
          last_error_is(DRAVINO_REFUSED,
                        "COMMIT: BEGIN, COMMIT and ROLLBACK are the service's own barrier: use dravino_tx_begin with "
                        "dravino_tx_commit or dravino_tx_rollback so the change feed fires exactly once, after "
                        "durability"));
  }
  /* The handle still takes writes after all the failures above. The commit then keeps this delete
     and the first put, while the failed link leaves a without an edge. */
  CHECK(dravino_tx_delete(tx, "c", "gone") == 1);
  CHECK(dravino_tx_commit(tx) == 0);
  CHECK(state_is(db, "{\"_key\":\"a\",\"n\":1} {\"_key\":\"b\",\"n\":2} - {\"_key\":\"k\",\"n\":9} ", 0));
  dravino_close(db);
}

static void every_call_refuses_a_null_handle(void) {
  const char* const tx_null = "`tx` is NULL";
  CHECK(dravino_tx_put(NULL, "c", "k", "{}") == -1 && last_error_is(DRAVINO_INVALID_INPUT, tx_null));
  /* The delete answers -1 rather than 0, since 0 would mean that there was nothing to delete. */
  CHECK(dravino_tx_delete(NULL, "c", "k") == -1 && last_error_is(DRAVINO_INVALID_INPUT, tx_null));
  CHECK(dravino_tx_link(NULL, "c", "a", "e", "c", "b") == -1 && last_error_is(DRAVINO_INVALID_INPUT, tx_null));
  CHECK(dravino_tx_execute(NULL, "DELETE FROM c", NULL) == -1 && last_error_is(DRAVINO_INVALID_INPUT, tx_null));
  CHECK(dravino_tx_commit(NULL) == -1 && last_error_is(DRAVINO_INVALID_INPUT, tx_null));
  CHECK(dravino_tx_rollback(NULL) == -1 && last_error_is(DRAVINO_INVALID_INPUT, tx_null));
  CHECK(dravino_tx_begin(NULL) == NULL && last_error_is(DRAVINO_INVALID_INPUT, "`db` is NULL"));
}

struct reader {
  dravino_db* db;
  /* Atomic because the main thread polls it while the reader may be running; the plain fields are
     read only after the join. */
  atomic_int done;
  char* answer;
  int32_t code;
};

static void* read_k(void* argument) {
  struct reader* r = argument;
  r->answer = dravino_get(r->db, "c", "k");
  /* Taken on the reading thread straight after the read, before another call can replace the code. */
  r->code = dravino_last_error_code();
  atomic_store(&r->done, 1);
  return NULL;
}

static void pause_ms(long ms) {
  /* Split into seconds and nanoseconds because nanosleep refuses a nanosecond part of a full
     second or more: 1500 ms becomes 1 s and 500,000,000 ns. */
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Single mode: another thread's read waits for the end of the
 * transaction. Service mode: it answers from the last commit at once. */
static void reads_beside_an_open_transaction(void) {
  dravino_db* db = open_seeded();
  dravino_tx* tx = dravino_tx_begin(db);
  CHECK(tx != NULL);
  CHECK(dravino_tx_put(tx, "c", "k", "{\"n\": 9}") == 0);
  /* The code starts at -1, so a reader that never stored its result cannot pass for one that got
     OK. */
  struct reader r = {db, 0, NULL, -1};
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, read_k, &r) == 0);
  if (service_mode) {
    CHECK(pthread_join(thread, NULL) == 0); /* a read that waited would hang here: the alarm */
    /* NULL with an OK code means that k does not exist yet in the last commit, although the open
       transaction has put it. */
    CHECK(r.answer == NULL && r.code == DRAVINO_OK);
    CHECK(dravino_tx_commit(tx) == 0);
    CHECK(answers(dravino_get(db, "c", "k"), "{\"_key\":\"k\",\"n\":9}"));
  } else {
    pause_ms(200);
    CHECK(!atomic_load(&r.done));
    /* The commit has to come before the join here: the reader waits for the transaction, so
       joining first would block both threads. */
    CHECK(dravino_tx_commit(tx) == 0);
    CHECK(pthread_join(thread, NULL) == 0);
    CHECK(answers(r.answer, "{\"_key\":\"k\",\"n\":9}"));
    /* answers has freed the string, so the pointer is cleared before the shared free below. */
    r.answer = NULL;
  }
  dravino_string_free(r.answer);
  dravino_close(db);
}

/* Three threads take turns: the first begins, the second writes (and, for
 * one case, fails a write), the third ends the transaction; then each of the
 * three writes on its own. */
enum ending { COMMIT, ROLLBACK, COMMIT_AFTER_A_FAILED_WRITE };

/* Shared by the three threads. `turn` runs from 0 to 6: turns 0 to 2 begin, write and end the
   transaction, 3 to 5 are the separate puts, and 6 means finished. The other fields need no lock
   of their own, because a thread touches them only during its turn and the mutex passes its
   changes on to the next. */
struct turns {
  pthread_mutex_t mutex;
  pthread_cond_t moved;
  int turn;
  dravino_db* db;
  dravino_tx* tx;
  enum ending ending;
  int wrong;
};

struct turn_taker {
  struct turns* turns;
  int index;
};

static void wait_turn(struct turns* t, int turn) {
  /* The condition is tested again after each wake-up, since a broadcast wakes threads whose turn
     has not come and a wait may also return without one. */
  pthread_mutex_lock(&t->mutex);
  while (t->turn != turn) pthread_cond_wait(&t->moved, &t->mutex);
  pthread_mutex_unlock(&t->mutex);
}

static void next_turn(struct turns* t) {
  pthread_mutex_lock(&t->mutex);
  t->turn += 1;
  /* Several threads may wait for different turns. Waking a single one could pick the wrong thread,
     which would go back to sleep and leave the right one waiting forever. */
  pthread_cond_broadcast(&t->moved);
  pthread_mutex_unlock(&t->mutex);
}

static void* take_turns(void* argument) {
  struct turn_taker* me = argument;
  struct turns* t = me->turns;
  wait_turn(t, me->index);
  if (me->index == 0) {
    t->tx = dravino_tx_begin(t->db);
    /* A failure is only noted and the turn still moves on; returning here would leave the other
       two threads waiting. */
    if (t->tx == NULL) t->wrong = 1;
  } else if (me->index == 1) {
    if (dravino_tx_put(t->tx, "c", "k", "{}") != 0) t->wrong = 1;
    /* The failed put must not spoil the transaction: the third thread's commit still has to
       succeed. */
    if (t->ending == COMMIT_AFTER_A_FAILED_WRITE && dravino_tx_put(t->tx, "x", "k", "{}") != -1) t->wrong = 1;
  } else {
    const int32_t ended = t->ending == ROLLBACK ? dravino_tx_rollback(t->tx) : dravino_tx_commit(t->tx);
    if (ended != 0) t->wrong = 1;
  }
  next_turn(t);
  /* Thread 0 goes on at turn 3, thread 1 at 4 and thread 2 at 5, so each separate put runs after
     the transaction has ended. It shows that no thread is left holding the writer. */
  wait_turn(t, 3 + me->index);
  char key[8];
  snprintf(key, sizeof key, "w%d", me->index);
  if (dravino_put(t->db, "c", key, "{}") != 0) t->wrong = 1;
  next_turn(t);
  return NULL;
}

static void a_transaction_changes_threads(void) {
  for (int ending = COMMIT; ending <= COMMIT_AFTER_A_FAILED_WRITE; ++ending) {
    struct turns t = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, open_seeded(), NULL, ending, 0};
    struct turn_taker takers[3];
    pthread_t threads[3];
    for (int i = 0; i < 3; ++i) {
      /* Each thread gets a pointer into this array, which stays alive until the joins below. */
      takers[i] = (struct turn_taker){&t, i};
      CHECK(pthread_create(&threads[i], NULL, take_turns, &takers[i]) == 0);
    }
    for (int i = 0; i < 3; ++i) CHECK(pthread_join(threads[i], NULL) == 0);
    CHECK(!t.wrong);
    CHECK(dravino_exists(t.db, "c", "k") == (ending == ROLLBACK ? 0 : 1));
    /* Three seeded rows and the three separate puts make 6; a commit adds k for 7. The failed put
       into `x` adds nothing in either case. */
    CHECK(dravino_count_rows(t.db, "c") == (ending == ROLLBACK ? 6 : 7));
    dravino_close(t.db);
  }
}

static void run_groups(void) {
  run_group("a commit keeps every write", a_commit_keeps_every_write);
  run_group("a rollback leaves no trace", a_rollback_leaves_no_trace);
  run_group("an empty transaction commits", an_empty_transaction_commits);
  run_group("failures leave the transaction open", failures_leave_the_transaction_open);
  run_group("every call refuses a NULL handle", every_call_refuses_a_null_handle);
  run_group("reads beside an open transaction", reads_beside_an_open_transaction);
  run_group("a transaction changes threads", a_transaction_changes_threads);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  root = argv[1];
  group_context = " (single mode)";
  run_groups();
  /* Set between the two passes, so the children forked afterwards inherit it. */
  service_mode = 1;
  group_context = " (service mode)";
  run_groups();
  if (failures == 0) puts("transaction handles answer as documented");
  return failures == 0 ? 0 : 1;
}
