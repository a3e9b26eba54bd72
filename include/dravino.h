/* Dravino: an embedded, disk-first, multi-model database engine.
 *
 * The C interface of the shared library. Every function is named dravino_*.
 *
 * Errors: every call except dravino_version, dravino_format_version, the
 * last-error readers, dravino_string_free and dravino_close first clears the
 * calling thread's last error; a failing call sets it. A function returning
 * a pointer gives NULL on failure, one returning an integer gives -1. Read
 * the message and the code (DRAVINO_* below) after the failing call and
 * before the thread's next call; each thread has its own last error.
 *
 * Ownership: every char* a function returns belongs to the caller, who
 * releases it with dravino_string_free; the static text of dravino_version
 * is the one exception. Arguments are borrowed for the call only. Text
 * arguments are NUL-terminated UTF-8; JSON arguments are JSON text.
 *
 * Threads: the library starts no thread. Any thread may call; calls on one
 * handle wait for each other, except the four calls that bound statements
 * (dravino_cancel and the three below it), which never wait, and
 * dravino_close, which must not run while another call on the same handle
 * is in progress. After dravino_close the handle is invalid: passing it to
 * any call, a second dravino_close included, is undefined behaviour. A handle opened with
 * dravino_open_service changes this: writes still wait for each other, but
 * reading calls (get, exists, collections, counts, describe, storage,
 * neighbours) never wait for a write: each answers from the newest
 * published commit, and a read begun after a write returned sees it.
 *
 * Failures: each call is its own transaction, but for the calls made
 * through a transaction handle (dravino_tx_*). A call that fails is rolled
 * back before it returns (a collection drop keeps the steps it committed),
 * and the handle stays usable. Should the undoing of a
 * failed call itself fail, every later call first tries it again and,
 * while it fails, fails with DRAVINO_INTERNAL and a message saying so. */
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
  /* No error. */
  DRAVINO_OK = 0,
  /* A designed limit or a rule of the system; the message names the
   * operation and the reason. Retrying the same call fails the same way. */
  DRAVINO_REFUSED = 1,
  /* Damaged data: a checksum, page, log or catalog record failed its
   * verification. */
  DRAVINO_DAMAGED = 2,
  /* A feature, mode or on-disk format this build does not provide. */
  DRAVINO_UNSUPPORTED = 3,
  /* The operating system reported an input/output failure. */
  DRAVINO_IO = 4,
  /* Invalid input: a NULL or malformed argument, an unknown name, a
   * violated constraint. */
  DRAVINO_INVALID_INPUT = 5,
  /* Busy or over a limit: the writer lock is held by another handle (worth
   * retrying later), or a memory, resource or query budget was exhausted,
   * such as a transaction larger than the write-ahead log allows (retrying
   * the same call fails again; split the work). */
  DRAVINO_BUSY = 6,
  /* An edge endpoint names no document. */
  DRAVINO_MISSING_ROW = 7,
  /* Internal failure: an internal fault was caught, an answer could not be
   * written, or the handle could not undo a failed call and refuses work. */
  DRAVINO_INTERNAL = 8
};

/* An open database. Opaque; released with dravino_close. */
typedef struct dravino_db dravino_db;
/* A prepared statement. Opaque; released with dravino_stmt_free before its
 * database is closed. */
typedef struct dravino_stmt dravino_stmt;
/* A row cursor, of a query or of a collection scan. Opaque; released with
 * dravino_query_close or dravino_scan_close (the same call) before its
 * database is closed. */
typedef struct dravino_cursor dravino_cursor;
/* A transaction spanning several calls. Opaque; dravino_tx_commit or
 * dravino_tx_rollback releases it, whatever they answer, and it must be
 * ended before its database is closed. */
typedef struct dravino_tx dravino_tx;

/* ---- Information and errors. */

/* The library version text, "0.18.0". Static: never free it. */
DRAVINO_API const char* dravino_version(void);

/* The on-disk format version this build reads and writes: 2. */
DRAVINO_API int32_t dravino_format_version(void);

/* A new copy of the calling thread's last error message, NULL when there is
 * none. The caller frees it with dravino_string_free. Reading does not
 * clear the error. */
DRAVINO_API char* dravino_last_error(void);

/* The calling thread's last error code, DRAVINO_OK when there is none. */
DRAVINO_API int32_t dravino_last_error_code(void);

/* Releases a string a dravino_ function returned. NULL does nothing. */
DRAVINO_API void dravino_string_free(char* text);

/* ---- Open and close. */

/* Opens the database in directory `path`, creating it (and any missing
 * parent directories) on first use, with the default settings: a 64 MiB
 * page cache, buffered I/O, sync "normal". One open handle per directory,
 * across processes: a second open fails with DRAVINO_BUSY. NULL on failure.
 * The handle belongs to the caller until dravino_close. */
DRAVINO_API dravino_db* dravino_open(const char* path);

/* As dravino_open, with `config` a JSON object of settings, or NULL for the
 * defaults: "budget_bytes" (page cache bytes, at least 65536), "io"
 * ("buffered"; "direct" is refused) and "sync" ("full", "normal" syncing
 * each commit's data, or "off"). */
DRAVINO_API dravino_db* dravino_open_with_config(const char* path, const char* config);

/* Always NULL with DRAVINO_REFUSED: the database lives on disk. */
DRAVINO_API dravino_db* dravino_open_memory(void);

/* Opens the database in directory `path` in service mode, creating it on
 * first use with the default settings: one writer and any number of reading
 * threads. Each commit is published to readers before the write returns;
 * readers hold at most eight published snapshots at once, across
 * processes. The same directory cannot be opened again, in this process or
 * another, while the handle is open (DRAVINO_BUSY). NULL on failure; the
 * handle belongs to the caller until dravino_close. */
DRAVINO_API dravino_db* dravino_open_service(const char* path);

/* Service mode: publishes the newest commit to readers now, even while a
 * write is open; 0, or -1 on failure. A single-mode handle has nothing to
 * publish and answers 0. */
DRAVINO_API int32_t dravino_publish(dravino_db* db);

/* ---- Statement bounds, on a handle of either mode.
 *
 * Every SQL statement a handle runs (dravino_query, dravino_execute,
 * dravino_explain, the prepared statements, dravino_query_open and
 * dravino_tx_execute) is bounded by the handle's time-out and interrupt
 * flag as it compiles and, for a read or the row pass of an UPDATE or
 * DELETE, as it runs; the rows a read answers are bounded by the handle's
 * answer ceiling. A statement stopped by one of them fails with
 * DRAVINO_BUSY and a message naming Deadline, Cancelled or OutputBytes; a
 * statement of a single call writes nothing (in a transaction, see
 * dravino_tx_execute). The time-out is tested once every 1024 steps of a
 * statement's work, so a statement stops soon after its time, not at it.
 * These calls take no lock: any thread may call them while a statement of
 * the handle runs. 0, or -1 for a NULL handle. */

/* Sets the handle's interrupt flag: a running statement fails cancelled at
 * its next step, and every statement started later fails at once, until
 * dravino_clear_interrupt. */
DRAVINO_API int32_t dravino_cancel(dravino_db* db);

/* Clears the interrupt flag; 1 if it was set, 0 if not. */
DRAVINO_API int32_t dravino_clear_interrupt(dravino_db* db);

/* The time-out, in milliseconds, of the statements started after the call
 * (0, the default: none; a product past 64 bits of microseconds is the
 * longest time-out, which no statement reaches). A statement over its time
 * fails over its Deadline budget. */
DRAVINO_API int32_t dravino_statement_timeout_ms(dravino_db* db, uint64_t ms);

/* The ceiling, in bytes, on the rows the answer of one statement started
 * after the call may hold: 268435456 (256 MiB) by default, which 0
 * restores. A row counts its values' own sizes and the bytes of their texts
 * and JSON texts; the statement whose next row would pass the ceiling fails
 * over its OutputBytes budget instead of holding it. The JSON text of an
 * answer takes about as much again. */
DRAVINO_API int32_t dravino_statement_memory_bytes(dravino_db* db, uint64_t bytes);

/* ---- Change feed (service mode).
 *
 * A subscription hears of every commit that changed documents, edges or
 * rows after it opened: one event per committing write, offered once the
 * commit is durable and before any read can see it. An event is a JSON
 * object: {"collections":[collection ids in order of first touch],
 * "edge_types":[edge type ids],"keys":[{"collection":id,"key":"...",
 * "kind":"put" or "delete"}, in order],"keys_total":n,"keys_truncated":
 * false or true,"rows_affected":n,"sequence":n,"unnamed_writes":n}. "keys"
 * lists every key a write put or deleted, or none once it touched more than
 * 1024 ("keys_truncated" true; "keys_total" counts them all); a SQL write
 * counts in "unnamed_writes" and "rows_affected" instead. Creating or
 * dropping a collection and a write that changed nothing send no event.
 * Events are numbered from 1 per open handle. Each subscription queues at
 * most 256 events; the writer never waits for a subscriber, and an event
 * that finds the queue full is lost for that subscription alone, which
 * sees the loss as a gap in "sequence". A single-mode handle refuses these
 * calls (DRAVINO_REFUSED; -1, or NULL from dravino_next_change). */

/* Opens a subscription: its id (1 for the handle's first, then 2, ...), or
 * -1 on failure. It stays open until dravino_unsubscribe or dravino_close. */
DRAVINO_API int64_t dravino_subscribe(dravino_db* db);

/* The subscription's oldest queued event, as a new JSON string the caller
 * frees with dravino_string_free. Waits up to `timeout_ms` milliseconds for
 * one: 0 takes only what is queued, UINT64_MAX (or any wait past the
 * clock's range) waits until an event comes. NULL with code DRAVINO_OK when
 * none came in time, or when another thread unsubscribed it during the
 * wait; NULL with the last error set on failure (a negative id or one not
 * open on this handle: DRAVINO_INVALID_INPUT). Threads waiting on different
 * subscriptions do not wait for each other. */
DRAVINO_API char* dravino_next_change(dravino_db* db, int64_t subscription, uint64_t timeout_ms);

/* Closes a subscription and drops its queued events: 1 when it was open, 0
 * when no subscription of that id was (never issued or closed already), -1
 * on failure (a negative id: DRAVINO_INVALID_INPUT). */
DRAVINO_API int32_t dravino_unsubscribe(dravino_db* db, int64_t subscription);

/* Releases the handle: work not committed is rolled back, files and locks
 * are released. NULL does nothing. Leaves the last error as it was. No
 * other call on the handle may be in progress, and the handle is invalid
 * afterwards. */
DRAVINO_API void dravino_close(dravino_db* db);

/* ---- Documents: JSON objects addressed by collection and external key
 * (1 to 1024 UTF-8 bytes). A document's "_key" member, when present, must
 * equal the key. Each write commits before it returns. */

/* Stores (inserts or replaces) `document` under `key`: 0, or -1. */
DRAVINO_API int32_t dravino_put(dravino_db* db, const char* collection, const char* key, const char* document);

/* Stores every row of `rows`, a JSON array of {"key": ..., "doc": ...}, in
 * one transaction: all or none. The number of rows written, or -1. */
DRAVINO_API int64_t dravino_put_many(dravino_db* db, const char* collection, const char* rows);

/* The document with its "_key", as a new JSON string the caller frees with
 * dravino_string_free. NULL with code DRAVINO_OK when the collection or the
 * key does not exist; NULL with another code on failure. */
DRAVINO_API char* dravino_get(dravino_db* db, const char* collection, const char* key);

/* 1 when the document exists, 0 when it (or its collection) does not, -1. */
DRAVINO_API int32_t dravino_exists(dravino_db* db, const char* collection, const char* key);

/* 1 when a document was deleted, 0 when there was none, -1 on failure. */
DRAVINO_API int32_t dravino_delete(dravino_db* db, const char* collection, const char* key);

/* ---- Collections. */

/* Creates collection `name` with `fields`, a JSON array of {"name": ...,
 * "kind": ...}; kinds are text, int, real, bool, json, geo, point and
 * vector, which also needs "dimension". 1 created, 0 when the name exists
 * (that collection is left as it is), -1 on failure. */
DRAVINO_API int32_t dravino_create_collection(dravino_db* db, const char* name, const char* fields);

/* Drops collection `name` with its documents, indexes and the edges that
 * reference its documents. 1 dropped, 0 when no collection has that name,
 * -1 on failure. The drop commits in bounded steps; a drop cut short (by a
 * crash or a failure) leaves the collection unreadable until this call is
 * made again for it, which finishes the drop and answers 1. */
DRAVINO_API int32_t dravino_drop_collection(dravino_db* db, const char* name);

/* The collection names as a new JSON array of strings in byte order; the
 * caller frees it with dravino_string_free. NULL on failure. */
DRAVINO_API char* dravino_collections(dravino_db* db);

/* The collection's row count, from its maintained count, or -1. */
DRAVINO_API int64_t dravino_count_rows(dravino_db* db, const char* collection);

/* The collection's row count found by scanning its rows, or -1. */
DRAVINO_API int64_t dravino_scan_count_rows(dravino_db* db, const char* collection);

/* The collection's fields, indexes, live row count and timestamps flag as a
 * new JSON object the caller frees with dravino_string_free. NULL with code
 * DRAVINO_OK when no such collection exists; NULL with another code on
 * failure. */
DRAVINO_API char* dravino_describe(dravino_db* db, const char* collection);

/* ---- Edges: typed, directed edges between documents, each named by its
 * collection and key. One edge per (from, type, to); an edge type is named
 * by 1 to 128 UTF-8 bytes and made on its first link. A document's delete
 * takes its edges with it. */

/* Creates the edge, or resets the properties of the existing one to {}:
 * 0, or -1 (code DRAVINO_MISSING_ROW when a document does not exist). */
DRAVINO_API int32_t dravino_link(dravino_db* db, const char* from_collection, const char* from_key,
                                 const char* edge_type, const char* to_collection, const char* to_key);

/* The same with `properties`, a JSON object, as the edge's properties. */
DRAVINO_API int32_t dravino_link_with(dravino_db* db, const char* from_collection, const char* from_key,
                                      const char* edge_type, const char* to_collection, const char* to_key,
                                      const char* properties);

/* Removes the edges of (from, type, to): 1 when one was removed, 0 when
 * there was none (a database without any edge answers 0 without looking at
 * the arguments), -1 on failure. */
DRAVINO_API int32_t dravino_unlink(dravino_db* db, const char* from_collection, const char* from_key,
                                   const char* edge_type, const char* to_collection, const char* to_key);

/* The distinct documents at the other end of the document's edges of
 * `edge_type` (NULL: every type), `direction` read from its low byte: 0
 * outgoing, 1 incoming, any other byte both (so 256 is outgoing and 257
 * incoming), as a new JSON array of {"collection", "document", "key"}
 * in the order the documents were created, the caller frees it with
 * dravino_string_free. The answer is complete or refused: more than `limit`
 * neighbours fail, and a limit above 256 is refused (DRAVINO_REFUSED). NULL
 * on failure. */
DRAVINO_API char* dravino_neighbours(dravino_db* db, const char* collection, const char* key, const char* edge_type,
                                     int32_t direction, uint64_t limit);

/* The number of edges in the database, found by walking them, or -1. */
DRAVINO_API int64_t dravino_scan_count_edges(dravino_db* db);

/* ---- Maintenance. */

/* Folds the committed write-ahead log into the data file: 1 folded, 0 not
 * folded, -1 on failure. A service-mode handle folds its log as it commits
 * and answers 0 here. */
DRAVINO_API int32_t dravino_checkpoint(dravino_db* db);

/* {"data_bytes", "total_bytes", "wal_bytes"} as a new JSON string the caller
 * frees with dravino_string_free; NULL on failure. */
DRAVINO_API char* dravino_storage(dravino_db* db);

/* Always refused (-1, or NULL, with DRAVINO_REFUSED); the message says what
 * to use instead. No argument is read. */
DRAVINO_API int32_t dravino_compact(dravino_db* db);
DRAVINO_API int32_t dravino_trim_memory(dravino_db* db);
DRAVINO_API char* dravino_show(dravino_db* db, const char* what);

/* ---- SQL statements.
 *
 * `sql` holds exactly one statement. `params` is JSON text or NULL: NULL,
 * empty or white space give no parameters, a JSON array gives $1 to $n in
 * order, and any other JSON value is $1. A query answer is a new JSON array
 * with one object per row, each column a member, in byte order of the
 * names (a missing value has no member, a float that is not finite is
 * null, an entity id is "collection:sequence"); the caller frees it with
 * dravino_string_free. On a handle opened with dravino_open_service the
 * query calls, dravino_explain and both cursors read the newest published
 * commit and never wait for a write. */

/* The rows of a reading statement (SELECT, aggregate, ...); [] when there
 * are none. A statement that writes, or an EXPLAIN, is refused
 * (DRAVINO_REFUSED) before it writes anything, naming the call to use.
 * Repeated texts reuse a cached plan with the new parameters. NULL on
 * failure. */
DRAVINO_API char* dravino_query(dravino_db* db, const char* sql, const char* params);

/* Runs one writing statement as its own transaction and returns the rows it
 * affected (0 for a statement that answers a notice), or -1. A statement
 * that returns rows or a plan is refused and what it did is rolled back. On
 * a service handle BEGIN, COMMIT and ROLLBACK are refused. */
DRAVINO_API int64_t dravino_execute(dravino_db* db, const char* sql, const char* params);

/* The EXPLAIN text (plain text, not JSON) of a statement; the caller frees
 * it with dravino_string_free. A SELECT over a collection or GRAPH_TABLE is
 * run to produce it; a SELECT of catalog rows or of an edge table and an
 * EXPLAIN of a predicated UPDATE or DELETE, DROP TABLE or ALTER TABLE are
 * described without running anything. A write without its EXPLAIN is
 * refused. NULL on failure. */
DRAVINO_API char* dravino_explain(dravino_db* db, const char* sql, const char* params);

/* A statement handle for `sql`, which must parse as one statement; it is
 * compiled at its first run. NULL on failure. */
DRAVINO_API dravino_stmt* dravino_prepare(dravino_db* db, const char* sql);
/* As dravino_query and dravino_execute, for a prepared statement and new
 * parameters. A handle is run by one thread at a time. */
DRAVINO_API char* dravino_stmt_query(dravino_stmt* stmt, const char* params);
DRAVINO_API int64_t dravino_stmt_execute(dravino_stmt* stmt, const char* params);
/* 2 before the statement's first successful compile; then 1 when new
 * parameters are written into the same plan, 0 when each run compiles the
 * statement again; -1 on failure. */
DRAVINO_API int32_t dravino_stmt_rebindable(dravino_stmt* stmt);
/* Releases a statement handle; NULL does nothing. */
DRAVINO_API void dravino_stmt_free(dravino_stmt* stmt);

/* ---- Transactions: the puts, deletes, links and statements made through
 * one transaction handle commit or roll back together.
 *
 * The handle holds the database's writer lock from dravino_tx_begin until
 * dravino_tx_commit or dravino_tx_rollback. On a single-mode handle every
 * other call on the database, reads included, waits until then; on a
 * service-mode handle only writes wait, and reads answer from the last
 * commit. So the thread holding a transaction makes no other call on the
 * same database (on a service handle: no other write) before it ends the
 * transaction: it would wait for itself. A transaction handle may be passed
 * to another thread, and any thread may end it, but it is used by one
 * thread at a time.
 *
 * A failed call (-1) leaves the transaction open with what it wrote before,
 * a statement that failed part-way included; commit keeps it or roll back.
 * A failure that leaves the database unable to go on makes the commit fail
 * and undo the whole transaction. A statement that changes the catalog
 * (CREATE, ALTER, DROP) commits as it goes, the transaction's earlier writes
 * with it. Every call fails "`tx` is NULL" (DRAVINO_INVALID_INPUT) for a
 * NULL handle. */

/* Waits for the writer lock and begins a transaction: a new handle that the
 * caller ends with dravino_tx_commit or dravino_tx_rollback, never both,
 * never twice. NULL on failure. */
DRAVINO_API dravino_tx* dravino_tx_begin(dravino_db* db);

/* As dravino_put inside the transaction: 0, or -1 (a collection that does
 * not exist fails with DRAVINO_INVALID_INPUT). */
DRAVINO_API int32_t dravino_tx_put(dravino_tx* tx, const char* collection, const char* key, const char* document);

/* As dravino_delete: 1 when a document was deleted, 0 when there was none
 * (or no such collection), -1 on failure. */
DRAVINO_API int32_t dravino_tx_delete(dravino_tx* tx, const char* collection, const char* key);

/* As dravino_link: 0, or -1 (DRAVINO_MISSING_ROW when a document does not
 * exist). */
DRAVINO_API int32_t dravino_tx_link(dravino_tx* tx, const char* from_collection, const char* from_key,
                                    const char* edge_type, const char* to_collection, const char* to_key);

/* As dravino_execute inside the transaction: the rows the statement
 * affected (0 for one that answers a notice), or -1. BEGIN, START, COMMIT,
 * END and ROLLBACK are refused (DRAVINO_REFUSED) in both modes: end the
 * transaction with dravino_tx_commit or dravino_tx_rollback. */
DRAVINO_API int64_t dravino_tx_execute(dravino_tx* tx, const char* sql, const char* params);

/* Commits the transaction: 0, or -1 when the commit failed, which undid
 * the transaction. Releases the handle either way. */
DRAVINO_API int32_t dravino_tx_commit(dravino_tx* tx);

/* Undoes the transaction: 0, or -1 on failure. Releases the handle either
 * way. */
DRAVINO_API int32_t dravino_tx_rollback(dravino_tx* tx);

/* ---- Row cursors.
 *
 * A next call returns a new JSON array of the next rows, which the caller
 * frees with dravino_string_free, or NULL: at the end with code DRAVINO_OK,
 * on failure with the last error set. dravino_query_next and
 * dravino_scan_next are the same call, as are the two close calls. */

/* Runs a row SELECT to its end and keeps its rows; each next call hands
 * out `page_rows` of them (0 means 4096; at most 8192). Other statements
 * are refused. NULL on failure. */
DRAVINO_API dravino_cursor* dravino_query_open(dravino_db* db, const char* sql, const char* params,
                                               uint64_t page_rows);
/* Walks the live documents of a collection in the order they were first
 * stored, `batch_rows` a call (0 means 256), reading storage at each call
 * and holding no lock between calls: documents added later are seen, those
 * deleted before they are reached are not. NULL on failure. */
DRAVINO_API dravino_cursor* dravino_scan_open(dravino_db* db, const char* collection, uint64_t batch_rows);
DRAVINO_API char* dravino_query_next(dravino_cursor* scan);
DRAVINO_API char* dravino_scan_next(dravino_cursor* scan);
/* Releases a cursor; NULL does nothing. */
DRAVINO_API void dravino_query_close(dravino_cursor* scan);
DRAVINO_API void dravino_scan_close(dravino_cursor* scan);

#ifdef __cplusplus
}
#endif

#endif /* DRAVINO_H */
