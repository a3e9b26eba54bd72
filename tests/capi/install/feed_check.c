/* The change feed seen from a C11 host that has only the installed
 * dravino.h and library: each group of cases runs in a forked child, so a
 * crash or a hang (an alarm) fails its group alone; the subscribers of the
 * threaded groups drain on threads of their own. Usage: feed_check DIRECTORY. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dravino.h"
#include "forked_groups.h"

/* Set once in main before the groups run, so each forked child inherits it. Every group uses a
   name of its own below it and so has its own database. */
static const char* root;

/* Both the code and the exact message must match. On a mismatch the actual pair is printed,
   because CHECK itself shows only the condition. The text is owned by the caller and goes back
   through dravino_string_free. */
static int last_error_is(int32_t code, const char* message) {
  char* text = dravino_last_error();
  const int same = dravino_last_error_code() == code && text != NULL && strcmp(text, message) == 0;
  if (!same) fprintf(stderr, "last error %d: %s\n", (int)dravino_last_error_code(), text ? text : "(none)");
  dravino_string_free(text);
  return same;
}

/* A service handle over a new directory with collections a (id 1, an
 * indexed int n) and b (id 2). */
static dravino_db* open_feed(const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", root, name);
  dravino_db* db = dravino_open_service(path);
  /* The order matters: a is created first and gets id 1, b gets id 2, and the expected events
     spell out these numbers. The || stops at the first failure, so no later call gets a NULL
     handle. */
  if (db == NULL || dravino_execute(db, "CREATE TABLE a (n INT) WITH (index: [n])", NULL) != 0 ||
      dravino_create_collection(db, "b", "[]") != 1) {
    fprintf(stderr, "cannot open %s\n", path);
    /* Ends the forked child at once with a status that run_group counts as a failure. None of the
       group's checks would mean anything without the handle. */
    _exit(1);
  }
  return db;
}

/* Whether the subscription's next event, taken at once, is `expected`
 * (NULL: none, with no error). */
static int next_is(dravino_db* db, int64_t subscription, const char* expected) {
  /* The wait of 0 makes the call answer at once, with an event if one is queued and otherwise
     NULL. */
  char* event = dravino_next_change(db, subscription, 0);
  /* NULL can mean an empty queue or an error, so when no event is expected the code must be
     DRAVINO_OK too. An expected event is compared byte for byte, including the order of its
     fields. */
  const int same = expected == NULL ? event == NULL && dravino_last_error_code() == DRAVINO_OK
                                    : event != NULL && strcmp(event, expected) == 0;
  if (!same) fprintf(stderr, "event: %s\nwanted: %s\n", event ? event : "(none)", expected ? expected : "(none)");
  dravino_string_free(event);
  return same;
}

/* Whether the text holds `needle`. */
static int holds(const char* text, const char* needle) { return text != NULL && strstr(text, needle) != NULL; }

static double elapsed_ms(const struct timespec* since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  /* The nanosecond part may be negative, and the sum still comes out right: from 1 s 900000000 ns
     to 2 s 100000000 ns it is 1000 - 800 = 200 ms. */
  return (double)(now.tv_sec - since->tv_sec) * 1e3 + (double)(now.tv_nsec - since->tv_nsec) / 1e6;
}

static void single_mode_refuses_the_feed(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/single", root);
  dravino_db* db = dravino_open(path);
  CHECK(db != NULL);
  /* The three messages differ only in the function's name at the front, so the rest is kept once,
     with its leading blank. */
  const char* reason =
      " refused: this handle was opened in single mode, which has no change feed; open it with dravino_open_service";
  char expected[512];
  CHECK(dravino_subscribe(db) == -1);
  snprintf(expected, sizeof expected, "dravino_subscribe%s", reason);
  CHECK(last_error_is(DRAVINO_REFUSED, expected));
  /* No subscription 1 exists, yet the answer is about the mode: on a service handle an id that is
     not open gives DRAVINO_INVALID_INPUT instead. */
  CHECK(dravino_next_change(db, 1, 0) == NULL);
  snprintf(expected, sizeof expected, "dravino_next_change%s", reason);
  CHECK(last_error_is(DRAVINO_REFUSED, expected));
  CHECK(dravino_unsubscribe(db, 1) == -1);
  snprintf(expected, sizeof expected, "dravino_unsubscribe%s", reason);
  CHECK(last_error_is(DRAVINO_REFUSED, expected));
  CHECK(dravino_subscribe(NULL) == -1 && last_error_is(DRAVINO_INVALID_INPUT, "`db` is NULL"));
  dravino_close(db);
}

static void events_tell_what_each_commit_changed(void) {
  dravino_db* db = open_feed("events");
  /* Both subscriptions are opened before the first write, because a subscriber hears only what is
     committed after it joined. The ids count up from 1. */
  CHECK(dravino_subscribe(db) == 1);
  CHECK(dravino_subscribe(db) == 2);
  /* The key k1 is written twice in one call. The event must list both writes in order and count 3
     keys, though only two rows result. */
  CHECK(dravino_put_many(db, "a", "[{\"key\":\"k1\",\"doc\":{\"n\":1}},{\"key\":\"k1\",\"doc\":{\"n\":2}},{\"key\":\"k2\",\"doc\":{\"n\":3}}]") ==
        3);
  const char* puts =
      "{\"collections\":[1],\"edge_types\":[],\"keys\":[{\"collection\":1,\"key\":\"k1\",\"kind\":\"put\"},"
      "{\"collection\":1,\"key\":\"k1\",\"kind\":\"put\"},{\"collection\":1,\"key\":\"k2\",\"kind\":\"put\"}],"
      "\"keys_total\":3,\"keys_truncated\":false,\"rows_affected\":0,\"sequence\":1,\"unnamed_writes\":0}";
  /* Each subscription has a queue of its own: taking the event from the first leaves it in place
     for the second. */
  CHECK(next_is(db, 1, puts));
  CHECK(next_is(db, 2, puts));
  /* A delete that finds nothing, a new collection and a refused put announce nothing. They take no
     number either, as the next event has sequence 2. */
  CHECK(dravino_delete(db, "b", "missing") == 0);
  CHECK(dravino_create_collection(db, "c", "[]") == 1);
  CHECK(dravino_put(db, "a", "bad", "[]") == -1);
  CHECK(next_is(db, 1, NULL));
  /* Two calls are two commits, so they arrive as two events, 2 and 3, although the row is gone
     again by the time either is read. */
  CHECK(dravino_put(db, "b", "x", "{}") == 0 && dravino_delete(db, "b", "x") == 1);
  CHECK(next_is(db, 1,
                "{\"collections\":[2],\"edge_types\":[],\"keys\":[{\"collection\":2,\"key\":\"x\",\"kind\":\"put\"}],"
                "\"keys_total\":1,\"keys_truncated\":false,\"rows_affected\":0,\"sequence\":2,\"unnamed_writes\":0}"));
  CHECK(next_is(db, 1,
                "{\"collections\":[2],\"edge_types\":[],\"keys\":[{\"collection\":2,\"key\":\"x\",\"kind\":\"delete\"}"
                "],\"keys_total\":1,\"keys_truncated\":false,\"rows_affected\":0,\"sequence\":3,\"unnamed_writes\":0}"));
  CHECK(dravino_put_many(db, "a", "[{\"key\":\"k3\",\"doc\":{\"n\":4}},{\"key\":\"k4\",\"doc\":{\"n\":5}},{\"key\":\"k5\",\"doc\":{\"n\":6}}]") ==
        3);
  /* The five rows are k1 and k2 from the first batch and k3 to k5 from the second. An UPDATE by
     predicate names no keys: its event reports 5 rows affected and one unnamed write, with the
     lists empty. */
  CHECK(dravino_execute(db, "UPDATE a SET n = 0 WHERE n >= 0", NULL) == 5);
  /* The link changes no document, so its event holds only an edge type. The 1 in that list is an
     id of its own kind, not the collection a. */
  CHECK(dravino_link(db, "a", "k1", "knows", "a", "k2") == 0);
  char* skipped = dravino_next_change(db, 1, 0);
  /* The batch of k3 to k5 is event 4. Only its number is checked, since the form of such an event
     was compared in full above. */
  CHECK(holds(skipped, "\"sequence\":4"));
  dravino_string_free(skipped);
  CHECK(next_is(db, 1,
                "{\"collections\":[],\"edge_types\":[],\"keys\":[],\"keys_total\":0,\"keys_truncated\":false,"
                "\"rows_affected\":5,\"sequence\":5,\"unnamed_writes\":1}"));
  CHECK(next_is(db, 1,
                "{\"collections\":[],\"edge_types\":[1],\"keys\":[],\"keys_total\":0,\"keys_truncated\":false,"
                "\"rows_affected\":0,\"sequence\":6,\"unnamed_writes\":0}"));
  dravino_close(db);
}

static void a_write_of_1025_keys_is_announced_by_its_counts(void) {
  dravino_db* db = open_feed("truncated");
  CHECK(dravino_subscribe(db) == 1);
  /* The longest row, such as ,{"key":"k1024","doc":{}}, has 25 characters, so 32 for each leaves
     ample room for the brackets and the closing null byte as well. */
  size_t size = 1025 * 32 + 2, used = 0;
  char* rows = malloc(size);
  CHECK(rows != NULL);
  /* CHECK only counts a failure and goes on, so the group has to return by itself before the
     pointer is used. */
  if (rows == NULL) return;
  used += (size_t)snprintf(rows + used, size - used, "[");
  /* snprintf returns the length without the null byte, so each piece starts on the null byte of
     the one before and overwrites it. */
  for (int i = 0; i < 1025; ++i) used += (size_t)snprintf(rows + used, size - used, "%s{\"key\":\"k%d\",\"doc\":{}}", i ? "," : "", i);
  snprintf(rows + used, size - used, "]");
  CHECK(dravino_put_many(db, "b", rows) == 1025);
  free(rows);
  /* The event gives up its list of keys, not its totals: keys is empty and keys_truncated is true,
     while keys_total still says 1025 and the collection is named. */
  CHECK(next_is(db, 1,
                "{\"collections\":[2],\"edge_types\":[],\"keys\":[],\"keys_total\":1025,\"keys_truncated\":true,"
                "\"rows_affected\":0,\"sequence\":1,\"unnamed_writes\":0}"));
  dravino_close(db);
}

static void queues_are_bounded_and_waits_time_out(void) {
  dravino_db* db = open_feed("bounded");
  CHECK(dravino_subscribe(db) == 1);
  char key[32];
  /* Nothing is taken while these 300 commits run, so the queue must reach its bound. No put fails
     because of it. */
  for (int n = 1; n <= 300; ++n) {
    snprintf(key, sizeof key, "k%d", n);
    CHECK(dravino_put(db, "b", key, "{}") == 0);
  }
  int kept = 0, in_order = 1;
  char* event;
  char wanted[64];
  /* The loop ends at the first NULL. The check after it needs DRAVINO_OK, which tells an empty
     queue from a failed call. */
  while ((event = dravino_next_change(db, 1, 0)) != NULL) {
    kept += 1;
    /* The comma after the number makes the match exact; without it "sequence":1 would also be
       found in the event numbered 10. */
    snprintf(wanted, sizeof wanted, "\"sequence\":%d,", kept);
    in_order = in_order && holds(event, wanted);
    dravino_string_free(event);
  }
  /* Of 300 events the first 256 are kept, in order, and the 44 that came when the queue was full
     are lost. */
  CHECK(kept == 256 && in_order && dravino_last_error_code() == DRAVINO_OK);
  CHECK(dravino_put(db, "b", "after", "{}") == 0);
  event = dravino_next_change(db, 1, 0);
  /* The lost events had taken their numbers all the same, so the next commit is 301. The jump from
     256 to 301 is how a subscriber can tell that it missed some. */
  CHECK(holds(event, "\"sequence\":301,"));
  dravino_string_free(event);

  struct timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  /* A wait that runs out is no error: NULL with DRAVINO_OK, the same answer as an empty queue
     gives with no wait. */
  CHECK(dravino_next_change(db, 1, 50) == NULL && dravino_last_error_code() == DRAVINO_OK);
  CHECK(elapsed_ms(&started) >= 50.0);

  /* The answers of unsubscribe tell three cases apart: 1 for a subscription it closed, 0 without
     an error for one already closed, and -1 for a number that cannot be an id. Taking an event
     from a closed one is an error. */
  CHECK(dravino_unsubscribe(db, 1) == 1);
  CHECK(dravino_next_change(db, 1, 0) == NULL &&
        last_error_is(DRAVINO_INVALID_INPUT, "subscription 1 is not open on this handle"));
  CHECK(dravino_unsubscribe(db, 1) == 0 && dravino_last_error_code() == DRAVINO_OK);
  CHECK(dravino_unsubscribe(db, -1) == -1 &&
        last_error_is(DRAVINO_INVALID_INPUT, "`subscription` is not an id dravino_subscribe returned"));
  /* With no subscription open, a commit takes no number. */
  CHECK(dravino_put(db, "b", "unheard", "{}") == 0);
  /* Ids are not used again: after subscription 1 was closed the next is 2. The sequence goes on
     from 301, so the commit heard next is 302. */
  CHECK(dravino_subscribe(db) == 2);
  CHECK(dravino_put(db, "b", "heard", "{}") == 0);
  event = dravino_next_change(db, 2, 0);
  CHECK(holds(event, "\"sequence\":302,"));
  dravino_string_free(event);
  dravino_close(db);
}

/* The 200 commits stay below the 256 events a queue keeps, so a drainer that falls far behind
   still loses none and can expect every number. */
enum { kDrainedCommits = 200, kDrainers = 3 };

/* The main thread fills this before it starts the thread and reads it again only after the join,
   so no lock is needed. wait_once uses in_order for its own verdict. */
struct drainer {
  dravino_db* db;
  int64_t subscription;
  int received;
  int in_order;
};

/* Takes events, waiting without a deadline, until it has them all. */
static void* drain(void* argument) {
  struct drainer* d = argument;
  char wanted[64];
  while (d->received < kDrainedCommits) {
    char* event = dravino_next_change(d->db, d->subscription, UINT64_MAX);
    /* An early NULL ends the thread with too few events received, which the main thread reports
       after the join. */
    if (event == NULL) break;
    d->received += 1;
    /* The feed is new and each drainer subscribed before the first commit, so the nth event it
       takes must have sequence n. */
    snprintf(wanted, sizeof wanted, "\"sequence\":%d,", d->received);
    d->in_order = d->in_order && holds(event, wanted);
    dravino_string_free(event);
  }
  return NULL;
}

/* One wait without a deadline; whether it ended with no event, the
 * subscription closed during the wait (no error) or before it (refused). */
static void* wait_once(void* argument) {
  struct drainer* d = argument;
  char* event = dravino_next_change(d->db, d->subscription, UINT64_MAX);
  const int32_t code = dravino_last_error_code();
  /* Both codes are accepted because the order of the two threads is not fixed: DRAVINO_OK if the
     wait had begun when the subscription closed, DRAVINO_INVALID_INPUT if it was closed first. */
  d->in_order = event == NULL && (code == DRAVINO_OK || code == DRAVINO_INVALID_INPUT);
  dravino_string_free(event);
  return NULL;
}

/* Subscribers on threads of their own, each waiting without a deadline,
 * hear every commit of a writer on the main thread, in order, and one
 * waiting thread is released by its unsubscribe. */
static void subscribers_on_their_own_threads(void) {
  dravino_db* db = open_feed("threads");
  struct drainer drainers[kDrainers];
  pthread_t threads[kDrainers];
  for (int t = 0; t < kDrainers; ++t) {
    /* The subscription is opened here and not in the thread, so that all are in place before the
       first put, however late a thread starts. */
    drainers[t] = (struct drainer){db, dravino_subscribe(db), 0, 1};
    CHECK(pthread_create(&threads[t], NULL, drain, &drainers[t]) == 0);
  }
  char key[32];
  for (int n = 0; n < kDrainedCommits; ++n) {
    snprintf(key, sizeof key, "k%d", n);
    CHECK(dravino_put(db, "b", key, "{}") == 0);
  }
  for (int t = 0; t < kDrainers; ++t) {
    CHECK(pthread_join(threads[t], NULL) == 0);
    CHECK(drainers[t].received == kDrainedCommits && drainers[t].in_order);
  }
  /* in_order starts at 0 here, so the final check passes only if wait_once ran and set it. */
  struct drainer idle = {db, dravino_subscribe(db), 0, 0};
  pthread_t waiting;
  CHECK(pthread_create(&waiting, NULL, wait_once, &idle) == 0);
  /* The 20 ms make it likely, not certain, that the thread is waiting when its subscription
     closes. */
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, NULL);
  CHECK(dravino_unsubscribe(db, idle.subscription) == 1);
  /* If unsubscribe did not wake the thread, this join would hang until the alarm of run_group ends
     the child. */
  CHECK(pthread_join(waiting, NULL) == 0);
  CHECK(idle.in_order);
  dravino_close(db);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  /* This must come before the first run_group, as the children get their copy at the fork. */
  root = argv[1];
  run_group("single mode refuses the feed", single_mode_refuses_the_feed);
  run_group("events tell what each commit changed", events_tell_what_each_commit_changed);
  run_group("a write of 1025 keys", a_write_of_1025_keys_is_announced_by_its_counts);
  run_group("bounded queues and time-outs", queues_are_bounded_and_waits_time_out);
  run_group("subscribers on their own threads", subscribers_on_their_own_threads);
  /* The counter here holds failed groups only: a child's own count stays in the child, and
     run_group learns of it through the exit status. */
  if (failures == 0) puts("the change feed answers as documented");
  return failures == 0 ? 0 : 1;
}
