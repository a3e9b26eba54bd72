/* The SQL dialect from a host program: opens (or creates) a database in the
 * directory named by its argument, creates a table of places with text,
 * vector and point columns and their indexes, inserts rows with
 * parameters, and asks it a filtered and ordered question, a BM25 ranking,
 * a nearest-vector question, a distance test and a GROUP BY. It then links
 * the places by an edge table and walks it with GRAPH_TABLE, writes through
 * a transaction handle, pages through a cursor and prints an EXPLAIN. Every
 * failure is reported with the message of dravino_last_error and the code
 * of dravino_last_error_code.
 *
 *   sql /tmp/places-db */
#include <stdio.h>

#include "dravino.h"

/* Prints why `call` failed and answers the exit status. */
static int report(const char* call) {
  char* message = dravino_last_error();
  fprintf(stderr, "%s failed with code %d: %s\n", call, (int)dravino_last_error_code(),
          message != NULL ? message : "(no message)");
  dravino_string_free(message);
  return 1;
}

/* Runs one writing statement. */
static int execute(dravino_db* db, const char* sql, const char* params) {
  if (dravino_execute(db, sql, params) < 0) return report(sql);
  return 0;
}

/* Runs one query and prints its rows under `label`. */
static int query(dravino_db* db, const char* label, const char* sql, const char* params) {
  char* rows = dravino_query(db, sql, params);
  if (rows == NULL) return report(sql);
  printf("%s:\n  %s\n", label, rows);
  dravino_string_free(rows);
  return 0;
}

static int create_and_fill(dravino_db* db) {
  /* The text and point columns get their btree and gist indexes with the
   * table; the text search and vector indexes are asked for. */
  if (execute(db,
              "CREATE TABLE places (name TEXT, blurb TEXT, kind TEXT, visits INT, emb VECTOR(3), "
              "loc GEOGRAPHY(POINT, 4326)) WITH (bm25: [blurb])",
              NULL) ||
      execute(db, "CREATE INDEX places_emb ON places USING exact (emb)", NULL)) {
    return 1;
  }
  static const char* const rows[] = {
      "[\"louvre\", \"Louvre\", \"a museum of art in a palace\", \"museum\", 90, \"[1,0,0]\", 2.3376, 48.8606]",
      "[\"orsay\", \"Orsay\", \"a museum of impressionist art in a station\", \"museum\", 40, \"[0.9,0.1,0]\", "
      "2.3266, 48.8600]",
      "[\"eiffel\", \"Eiffel Tower\", \"an iron tower with a view\", \"monument\", 70, \"[0,1,0]\", 2.2945, 48.8584]",
      "[\"tate\", \"Tate Modern\", \"a museum of modern art in a power station\", \"museum\", 55, \"[0.8,0,0.2]\", "
      "-0.0994, 51.5076]",
  };
  /* One prepared statement, run once for each row's parameters. */
  dravino_stmt* insert = dravino_prepare(
      db, "INSERT INTO places (_key, name, blurb, kind, visits, emb, loc) "
          "VALUES ($1, $2, $3, $4, $5, $6, ST_SetSRID(ST_MakePoint($7, $8), 4326))");
  if (insert == NULL) return report("dravino_prepare");
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    if (dravino_stmt_execute(insert, rows[i]) < 0) {
      dravino_stmt_free(insert);
      return report("dravino_stmt_execute");
    }
  }
  dravino_stmt_free(insert);
  return 0;
}

static int ask(dravino_db* db) {
  return query(db, "visited by more than 50, most first",
               "SELECT name, visits FROM places WHERE visits > $1 ORDER BY visits DESC LIMIT 2", "50") ||
         query(db, "BM25 ranking for 'station'",
               "SELECT name, bm25(blurb, 'station') AS score FROM places WHERE search(blurb, 'station') "
               "ORDER BY bm25(blurb, 'station') DESC",
               NULL) ||
         query(db, "nearest vector to [1,0,0]",
               "SELECT name, emb <-> $1 AS distance FROM places ORDER BY emb <-> $1 LIMIT 2", "[\"[1,0,0]\"]") ||
         query(db, "within 2 km of the Louvre",
               "SELECT name FROM places WHERE ST_DWithin(loc, ST_MakePoint(2.3376, 48.8606)::geography, 2000)",
               NULL) ||
         query(db, "visits by kind", "SELECT kind, count(*) AS n, sum(visits) AS visits FROM places GROUP BY kind",
               NULL);
}

/* An edge table between places, and a path question over it. */
static int walk(dravino_db* db) {
  if (execute(db,
              "CREATE TABLE route (src TEXT REFERENCES places, dst TEXT REFERENCES places, minutes INT, "
              "PRIMARY KEY (src, dst))",
              NULL) ||
      execute(db,
              "CREATE PROPERTY GRAPH city VERTEX TABLES (places) EDGE TABLES (route SOURCE KEY (src) "
              "REFERENCES places DESTINATION KEY (dst) REFERENCES places)",
              NULL) ||
      execute(db,
              "INSERT INTO route (src, dst, minutes) VALUES ('louvre', 'orsay', 10), ('orsay', 'eiffel', 25), "
              "('eiffel', 'tate', 180)",
              NULL)) {
    return 1;
  }
  return query(db, "reachable from the Louvre in up to three hops, with the minutes",
               "SELECT * FROM GRAPH_TABLE (city MATCH (a IS places WHERE a._key = $1)-[r IS route]->{1,3}(b) "
               "LET total = SUM(r.minutes) RETURN b.name AS reached, total ORDER BY total)",
               "\"louvre\"");
}

/* Two statements that commit together, and one that is rolled back. */
static int transact(dravino_db* db) {
  dravino_tx* tx = dravino_tx_begin(db);
  if (tx == NULL) return report("dravino_tx_begin");
  if (dravino_tx_execute(tx, "UPDATE places SET visits = 95 WHERE _key = 'louvre'", NULL) < 0 ||
      dravino_tx_execute(tx, "INSERT INTO route (src, dst, minutes) VALUES ('louvre', 'eiffel', 30)", NULL) < 0) {
    int status = report("dravino_tx_execute");
    dravino_tx_rollback(tx);
    return status;
  }
  if (dravino_tx_commit(tx) < 0) return report("dravino_tx_commit");

  tx = dravino_tx_begin(db);
  if (tx == NULL) return report("dravino_tx_begin");
  if (dravino_tx_execute(tx, "DELETE FROM places WHERE _key = 'tate' CASCADE", NULL) < 0) {
    int status = report("dravino_tx_execute");
    dravino_tx_rollback(tx);
    return status;
  }
  if (dravino_tx_rollback(tx) < 0) return report("dravino_tx_rollback");
  return query(db, "after the transactions", "SELECT name, visits FROM places WHERE visits >= 55 ORDER BY visits DESC",
               NULL);
}

/* A cursor hands the rows out two at a time. */
static int page(dravino_db* db) {
  dravino_cursor* cursor = dravino_query_open(db, "SELECT name FROM places WHERE kind = 'museum'", NULL, 2);
  if (cursor == NULL) return report("dravino_query_open");
  int status = 0;
  for (int n = 1;; ++n) {
    char* rows = dravino_query_next(cursor);
    if (rows == NULL) {
      if (dravino_last_error_code() != DRAVINO_OK) status = report("dravino_query_next");
      break;
    }
    printf("cursor page %d:\n  %s\n", n, rows);
    dravino_string_free(rows);
  }
  dravino_query_close(cursor);
  return status;
}

static int explain(dravino_db* db) {
  char* plan = dravino_explain(db, "SELECT name FROM places WHERE visits > 50 ORDER BY visits DESC LIMIT 2", NULL);
  if (plan == NULL) return report("dravino_explain");
  printf("EXPLAIN:\n%s", plan);
  dravino_string_free(plan);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  dravino_db* db = dravino_open(argv[1]);
  if (db == NULL) return report("dravino_open");
  const int status = create_and_fill(db) || ask(db) || walk(db) || transact(db) || page(db) || explain(db);
  dravino_close(db);
  return status;
}
