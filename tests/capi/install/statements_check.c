/* The SQL statement calls and the row cursors seen from a C11 host that has
 * only the installed dravino.h and library, on a single-mode and on a
 * service-mode handle: each group of cases runs in a forked child per mode,
 * so a crash or a hang (an alarm) fails its group alone.
 * Usage: statements_check DIRECTORY. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravino.h"
#include "forked_groups.h"

/* Runs four groups of cases over the statement and cursor calls; each opens a database of its own,
   compares answers as exact JSON text and reads the last error straight after the call under test.
   main sets the mode flag and the context text before each run_group, so the forked child inherits
   both and the helper that opens the database picks its call by the flag. The answer and error
   helpers take over the strings they are given or fetch, and print what they saw on a mismatch.
   Statements and cursors are released before their database is closed. */
static const char* root;
/* 0 for the single-mode pass, 1 for the service-mode pass; main uses it as its loop variable. */
static int service;

/* A new database of the group's mode holding t with the rows n = 1 to 5,
 * keyed a to e. */
static dravino_db* open_with_five_rows(const char* name) {
  char path[4096];
  /* The mode and the group's name keep the databases apart under one root, as in `single-prepared`
     and `service-prepared`, so a new group needs a name not used yet. */
  snprintf(path, sizeof path, "%s/%s-%s", root, service ? "service" : "single", name);
  dravino_db* db = service ? dravino_open_service(path) : dravino_open(path);
  if (db == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    /* Every later call of the group needs the handle, so the child ends here. _exit skips the exit
       handlers and stdio buffers inherited from the parent. */
    _exit(1);
  }
  /* The result is the number of rows written: 0 for a definition, 5 for the insert below, which
     leaves -1 free to mean failure. */
  CHECK(dravino_execute(db, "CREATE TABLE t (n INT) WITH (index: [n])", NULL) == 0);
  CHECK(dravino_execute(db, "INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 5)",
                        NULL) == 5);
  return db;
}

/* Whether the last error has this code and its message starts with `prefix`. */
static int last_error_starts(int32_t code, const char* prefix) {
  char* text = dravino_last_error();
  /* Only the prefix is compared, so a message may end in detail that the caller does not pin down.
     A missing text counts as a mismatch. */
  const int same = dravino_last_error_code() == code && text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
  if (!same) fprintf(stderr, "last error %d: %s\n", (int)dravino_last_error_code(), text ? text : "(none)");
  dravino_string_free(text);
  return same;
}

/* Whether `answer` is `expected`; frees it. */
static int answers(char* answer, const char* expected) {
  /* A NULL answer is a mismatch, so the result of a call can be passed in directly. Key order and
     spacing count too. */
  const int same = answer != NULL && strcmp(answer, expected) == 0;
  if (!same) fprintf(stderr, "answer %s, expected %s\n", answer ? answer : "(null)", expected);
  dravino_string_free(answer);
  return same;
}

static void one_shot_calls(void) {
  dravino_db* db = open_with_five_rows("one-shot");
  /* An array gives one value per placeholder; the next case shows that a bare `5` binds to $1 as
     well, and the one after it that a blank text passes no values. */
  CHECK(answers(dravino_query(db, "SELECT n FROM t WHERE n >= $1 ORDER BY n", "[4]"), "[{\"n\":4},{\"n\":5}]"));
  CHECK(answers(dravino_query(db, "SELECT n FROM t WHERE n >= $1 ORDER BY n", "5"), "[{\"n\":5}]"));
  /* An empty result is `[]` with code 0, not NULL, which is kept for failures. */
  CHECK(answers(dravino_query(db, "SELECT n FROM t WHERE n > 9", " "), "[]") && dravino_last_error_code() == 0);
  CHECK(dravino_query(db, "INSERT INTO t (_key, n) VALUES ('z', 9)", NULL) == NULL);
  CHECK(last_error_starts(DRAVINO_REFUSED, "dravino_query on `INSERT INTO t` refused: the statement writes rows"));
  CHECK(dravino_query(db, "DROP TABLE t", NULL) == NULL);
  /* Still five rows: neither the refused INSERT nor the refused DROP ran. */
  CHECK(answers(dravino_query(db, "SELECT count(*) AS c FROM t", NULL), "[{\"c\":5}]"));
  CHECK(dravino_query(db, "SELECT n FROM t", "[1") == NULL);
  CHECK(last_error_starts(DRAVINO_INVALID_INPUT, "`params` is not JSON: "));

  /* Rows d and e match and become 14 and 15, which is why the plan below, asked for n >= 14, has
     to report 2 rows. */
  CHECK(dravino_execute(db, "UPDATE t SET n = n + 10 WHERE n >= $1", "[4]") == 2);
  CHECK(dravino_execute(db, "SELECT n FROM t", NULL) == -1);
  CHECK(last_error_starts(DRAVINO_REFUSED, "dravino_execute on `SELECT n FROM` refused: the statement returns rows"));
  char* plan = dravino_explain(db, "SELECT n FROM t WHERE n >= $1", "[14]");
  CHECK(plan != NULL && strstr(plan, "rows: 2") != NULL);
  dravino_string_free(plan);
  CHECK(dravino_explain(db, "SELEC n", NULL) == NULL && dravino_last_error_code() == DRAVINO_INVALID_INPUT);
  dravino_close(db);
}

static void prepared_statements(void) {
  dravino_db* db = open_with_five_rows("prepared");
  /* A prepared statement holds one statement; a text with two gives no handle. */
  CHECK(dravino_prepare(db, "SELECT 1; SELECT 2") == NULL);
  dravino_stmt* select = dravino_prepare(db, "SELECT n FROM t WHERE n = $1");
  CHECK(select != NULL);
  /* Asked before the first run, this answers 2; after the two runs below it answers 1, so the two
     checks must stay on either side of them. */
  CHECK(dravino_stmt_rebindable(select) == 2);
  CHECK(answers(dravino_stmt_query(select, "2"), "[{\"n\":2}]"));
  CHECK(answers(dravino_stmt_query(select, "[3]"), "[{\"n\":3}]"));
  CHECK(dravino_stmt_rebindable(select) == 1);
  dravino_stmt_free(select);

  dravino_stmt* insert = dravino_prepare(db, "INSERT INTO t (_key, n) VALUES ($1, $2)");
  CHECK(insert != NULL);
  /* The refusal must write nothing: with p and r added to the five seeded rows, the count below is
     7, and a stored q would make it 8. */
  CHECK(dravino_stmt_query(insert, "[\"q\", 7]") == NULL && dravino_last_error_code() == DRAVINO_REFUSED);
  CHECK(dravino_stmt_execute(insert, "[\"p\", 8]") == 1);
  CHECK(dravino_stmt_execute(insert, "[\"r\", 9]") == 1);
  dravino_stmt_free(insert);
  CHECK(dravino_count_rows(db, "t") == 7);

  CHECK(dravino_stmt_query(NULL, NULL) == NULL && last_error_starts(DRAVINO_INVALID_INPUT, "`stmt` is NULL"));
  CHECK(dravino_stmt_execute(NULL, NULL) == -1);
  dravino_stmt_free(NULL);
  dravino_close(db);
}

static void row_cursors(void) {
  dravino_db* db = open_with_five_rows("cursors");
  /* With two rows per batch the five rows arrive as 2, 2 and 1, and then NULL. */
  dravino_cursor* scan = dravino_scan_open(db, "t", 2);
  CHECK(scan != NULL);
  CHECK(answers(dravino_scan_next(scan), "[{\"_key\":\"a\",\"n\":1},{\"_key\":\"b\",\"n\":2}]"));
  /* Either next call reads either kind of cursor; the query cursor below is read through
     dravino_scan_next in turn. */
  CHECK(answers(dravino_query_next(scan), "[{\"_key\":\"c\",\"n\":3},{\"_key\":\"d\",\"n\":4}]"));
  CHECK(answers(dravino_scan_next(scan), "[{\"_key\":\"e\",\"n\":5}]"));
  /* NULL stands for the end as well as for a failure; only the error code tells them apart. */
  CHECK(dravino_scan_next(scan) == NULL && dravino_last_error_code() == DRAVINO_OK);
  dravino_scan_close(scan);
  CHECK(dravino_scan_open(db, "x", 0) == NULL);
  CHECK(last_error_starts(DRAVINO_INVALID_INPUT, "collection `x` is not in the catalog"));

  dravino_cursor* query = dravino_query_open(db, "SELECT n FROM t WHERE n >= $1 ORDER BY n", "[2]", 3);
  CHECK(query != NULL);
  CHECK(answers(dravino_query_next(query), "[{\"n\":2},{\"n\":3},{\"n\":4}]"));
  CHECK(answers(dravino_scan_next(query), "[{\"n\":5}]"));
  CHECK(dravino_query_next(query) == NULL && dravino_last_error_code() == DRAVINO_OK);
  dravino_query_close(query);
  /* 8193 rows per batch is refused, while 0 is accepted for this same statement in
     reads_beside_prepared_writes. */
  CHECK(dravino_query_open(db, "SELECT n FROM t", NULL, 8193) == NULL);
  /* An aggregate and an EXPLAIN open no cursor, although dravino_query answers an aggregate. */
  CHECK(dravino_query_open(db, "SELECT count(*) FROM t", NULL, 0) == NULL);
  CHECK(dravino_query_open(db, "EXPLAIN SELECT n FROM t", NULL, 0) == NULL);
  CHECK(dravino_query_next(NULL) == NULL && last_error_starts(DRAVINO_INVALID_INPUT, "`scan` is NULL"));
  dravino_query_close(NULL);
  dravino_close(db);
}

struct statements_writer {
  dravino_db* db;
  /* Written by the writing thread alone; the main thread reads it only after the join. */
  int wrong;
};

/* Prepared inserts of 200 rows, keyed w0 to w199, each its own commit. */
static void* insert_rows(void* argument) {
  struct statements_writer* w = argument;
  dravino_stmt* insert = dravino_prepare(w->db, "INSERT INTO t (_key, n) VALUES ($1, $2)");
  if (insert == NULL) w->wrong = 1;
  char params[64];
  /* The flag also skips the loop when the prepare failed, so a NULL statement is never executed
     here. */
  for (int i = 0; i < 200 && !w->wrong; ++i) {
    /* Row 7 becomes `["w7", 107]`. The longest text, `["w199", 299]`, has 13 characters and fits
       easily. */
    snprintf(params, sizeof params, "[\"w%d\", %d]", i, 100 + i);
    if (dravino_stmt_execute(insert, params) != 1) w->wrong = 1;
  }
  dravino_stmt_free(insert);
  return NULL;
}

/* The number of rows in a cursor's answers up to its end, or -1. */
static long rows_to_end(dravino_cursor* cursor) {
  long rows = 0;
  for (char* batch; (batch = dravino_query_next(cursor)) != NULL; dravino_string_free(batch)) {
    /* Each `{` counts as one row. That holds because the rows are flat objects and no key or value
       in this table contains a brace. */
    for (const char* at = strstr(batch, "{"); at != NULL; at = strstr(at + 1, "{")) rows += 1;
  }
  /* The loop ends right after the next call that gave NULL, so the code read here is that call's. */
  return dravino_last_error_code() == DRAVINO_OK ? rows : -1;
}

/* Service mode: reads beside a writing thread succeed, each seeing a whole
 * commit, and they never see fewer rows than a read before them. */
static void reads_beside_prepared_writes(void) {
  /* main runs this group in single mode too, with the same checks. */
  dravino_db* db = open_with_five_rows("beside");
  struct statements_writer writer = {db, 0};
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, insert_rows, &writer) == 0);
  long seen = 5;
  for (int i = 0; i < 100; ++i) {
    dravino_cursor* scan = dravino_scan_open(db, "t", 16);
    /* A cursor that did not open counts as -1 rows, which breaks the chain of comparisons below. */
    const long scanned = scan ? rows_to_end(scan) : -1;
    dravino_scan_close(scan);
    dravino_cursor* query = dravino_query_open(db, "SELECT n FROM t", NULL, 0);
    const long paged = query ? rows_to_end(query) : -1;
    dravino_query_close(query);
    char* counted = dravino_query(db, "SELECT count(*) AS c FROM t", NULL);
    /* Skips the six characters `[{"c":`; strtol then stops at the closing brace, so `[{"c":42}]`
       gives 42. */
    const long count = counted ? strtol(counted + strlen("[{\"c\":"), NULL, 10) : -1;
    dravino_string_free(counted);
    /* The three reads run in this order, so their counts may only grow. The ceiling is 5 seeded
       rows plus 200 inserted ones. */
    CHECK(scanned >= seen && paged >= scanned && count >= paged && count <= 205);
    /* Leaves at the first violation, so one fault is not reported again in each remaining pass. */
    if (scanned < seen || paged < scanned || count < paged) break;
    seen = count;
  }
  /* The join comes before the flag is read and before `writer`, which lives on this stack, goes
     away. */
  CHECK(pthread_join(thread, NULL) == 0);
  CHECK(!writer.wrong);
  CHECK(answers(dravino_query(db, "SELECT count(*) AS c FROM t", NULL), "[{\"c\":205}]"));
  dravino_close(db);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  root = argv[1];
  for (service = 0; service <= 1; ++service) {
    group_context = service ? " (service mode)" : " (single mode)";
    run_group("one-shot calls", one_shot_calls);
    run_group("prepared statements", prepared_statements);
    run_group("row cursors", row_cursors);
    run_group("reads beside prepared writes", reads_beside_prepared_writes);
  }
  if (failures == 0) puts("the statement calls and cursors answer as documented");
  return failures == 0 ? 0 : 1;
}
