// Every allocation and every I/O call may fail. For a workload of each family
// of C calls this program counts the fault sites of the call under test
// (the allocations it makes through operator new and the library's own C
// allocations, and, separately, its file system calls), then fails the Nth
// site of one kind and checks what the call leaves behind:
//   - it answers an error code with a message (an allocation that fails says
//     memory ran out, never an internal panic), or succeeds with the answer
//     of an undisturbed run when the fault was absorbed;
//   - the same handle then either works (a failed call retried succeeds) or
//     refuses every call with one message until it is closed;
//   - the call's changes are all there or all absent, every earlier commit
//     is whole, in the handle and after a reopen, whose checkpoint and data
//     pages pass their checks;
//   - no descriptor, lock or scratch file outlives the handle.
// The process staying alive is checked by its running on.
//
// Which N run: every site of a kind when a case has at most
// DRAVINO_FAULT_SAMPLE of them (default 3), else a fixed, seeded sample of
// that many, always with the first and the last; DRAVINO_FAULT_SAMPLE=all
// runs every site (scripts/fault-sweep). Each case prints what its faults
// did. This program replaces the global allocator
// (operator new, support/allocation_verdict.h), so it stands alone.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/kernel/alloc_hook.h"
#include "core/kernel/io_hook.h"
#include "dravino.h"
#include "support/allocation_verdict.h"
#include "support/capi.h"
#include "support/data_pages.h"
#include "support/fd_probe.h"
#include "support/temp_dir.h"

namespace {

enum class Site { Allocation, Io };

// The sites of one kind, counted while armed; the one numbered `fail_at`
// (from 1) fails, once. Only the thread that armed the plan counts.
struct FaultPlan {
  std::atomic<bool> armed{false};
  Site kind = Site::Allocation;
  uint64_t fail_at = 0;  // 0: count only
  uint64_t seen[2] = {0, 0};
  bool fired = false;
  int paused = 0;  // the test's own work between the calls
  pthread_t thread{};

  bool fails(Site site) {
    if (!armed.load(std::memory_order_relaxed) || paused > 0 || !pthread_equal(thread, pthread_self())) return false;
    const uint64_t n = ++seen[static_cast<int>(site)];
    if (site != kind || n != fail_at) return false;
    fired = true;
    return true;
  }
};

FaultPlan plan;

}  // namespace

// A JSON object built from an initializer list keeps the members it has made
// when an allocation fails inside its constructor, which never finishes and
// so releases nothing: memory the JSON library leaks on such a failure.
extern "C" const char* __lsan_default_suppressions() { return "leak:*basic_json*initializer_list*\n"; }

namespace dravino::testing {
namespace {

namespace fs = std::filesystem;

struct LibraryAllocations final : kernel::AllocHook {
  bool refuse(size_t) override { return plan.fails(Site::Allocation); }
};

// A write that fails finds the disk full; every other call an I/O error.
struct FileCalls final : kernel::IoHook {
  int before(const kernel::IoEvent& event) override {
    if (!plan.fails(Site::Io)) return 0;
    return event.call == kernel::IoCall::Write || event.call == kernel::IoCall::Truncate ? ENOSPC : EIO;
  }
};

LibraryAllocations library_allocations;
FileCalls file_calls;

// Arms the plan for the life of the object: counts both kinds, fails the
// `fail_at`th site of `kind` (none when 0).
class Armed {
 public:
  Armed(Site kind, uint64_t fail_at) {
    plan.kind = kind;
    plan.fail_at = fail_at;
    plan.seen[0] = plan.seen[1] = 0;
    plan.fired = false;
    plan.thread = pthread_self();
    set_allocation_verdict([] { return plan.fails(Site::Allocation); });
    kernel::set_alloc_hook(&library_allocations);
    kernel::set_io_hook(&file_calls);
    plan.armed.store(true);
  }
  ~Armed() {
    plan.armed.store(false);
    kernel::set_io_hook(nullptr);
    kernel::set_alloc_hook(nullptr);
    set_allocation_verdict(nullptr);
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// The test's own work inside an armed stretch: its allocations are not the
// library's.
struct Paused {
  Paused() { ++plan.paused; }
  ~Paused() { --plan.paused; }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
};

// What a call (or a sequence of calls) answered.
struct Outcome {
  bool ok = true;
  int32_t code = 0;
  std::string message;
  std::string answer;
};

Outcome failed() {
  const Paused paused;
  return {false, dravino_last_error_code(), last_error(), {}};
}
Outcome succeeded(std::string answer) { return {true, 0, {}, std::move(answer)}; }
// A call answering an integer: negative on failure.
Outcome integer(int64_t answer) {
  const Paused paused;
  return answer < 0 ? failed() : succeeded(std::to_string(answer));
}
// A call answering a string: NULL on failure, or with code 0 for none.
Outcome text(char* answer) {
  const Paused paused;
  auto taken = take(answer);
  if (taken) return succeeded(std::move(*taken));
  return dravino_last_error_code() == 0 ? succeeded("(none)") : failed();
}

// Every page of a cursor, closed at the end or at the first failure.
Outcome pages(dravino_cursor* cursor) {
  if (cursor == nullptr) return failed();
  std::string rows;
  while (true) {
    Outcome page = text(dravino_query_next(cursor));
    if (!page.ok || page.answer == "(none)") {
      dravino_query_close(cursor);
      const Paused paused;
      return page.ok ? succeeded(std::move(rows)) : page;
    }
    const Paused paused;
    rows += page.answer;
  }
}

// One handle on a copy of a case's database, with what the case keeps
// beside it (a subscription).
struct CaseRun {
  Handle db;
  fs::path path;
  int64_t subscription = 0;
  std::string events;  // every change event taken so far
};

// A state read through the handle: none when the handle refused it.
using State = std::optional<std::string>;

struct Case {
  std::string family;
  std::string name;
  bool service = false;
  // Builds the database every run copies, through its own handle.
  std::function<void(dravino_db*)> setup;
  // Runs on each run's handle before the fault is armed.
  std::function<void(CaseRun&)> prepare;
  // The calls under test. A read's answer on success must equal the
  // undisturbed run's.
  std::function<Outcome(CaseRun&)> call;
  // What the call may change, read through the handle.
  std::function<State(CaseRun&)> state;
  // What of it a reopen finds; the whole state when none.
  std::function<State(CaseRun&)> durable = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.family << "/" << c.name; }

// The steps of a sequence of calls: the first failure is the outcome.
Outcome first_failure(std::initializer_list<std::function<Outcome()>> steps) {
  std::string answer;
  for (const auto& step : steps) {
    Outcome o = step();
    if (!o.ok) return o;
    const Paused paused;
    answer += o.answer;
    answer += '\n';
  }
  const Paused paused;
  return succeeded(std::move(answer));
}

State read_state(std::initializer_list<std::function<Outcome(dravino_db*)>> reads, dravino_db* db) {
  std::string state;
  for (const auto& read : reads) {
    Outcome o = read(db);
    if (!o.ok) return std::nullopt;
    state += o.answer;
    state += '\n';
  }
  return state;
}

Outcome query(dravino_db* db, const char* sql) { return text(dravino_query(db, sql, nullptr)); }
// A query whose refusal is part of the state (it names an index that may
// not exist): its answer, or its message.
Outcome probe(dravino_db* db, const char* sql) {
  Outcome o = query(db, sql);
  return o.ok ? o : succeeded("refused: " + o.message);
}
Outcome execute(dravino_db* db, const char* sql) { return integer(dravino_execute(db, sql, nullptr)); }
std::function<Outcome(dravino_db*)> reading(const char* sql) {
  return [sql](dravino_db* db) { return query(db, sql); };
}

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(fmt::format("setup: {}: {}", what, last_error()));
}
void must_execute(dravino_db* db, const std::string& sql) { must(dravino_execute(db, sql.c_str(), nullptr) >= 0, sql); }

// A collection `docs` of `count` documents with a text and a number.
void documents(dravino_db* db, int count) {
  must(dravino_create_collection(db, "docs", R"([{"name":"title","kind":"text"},{"name":"n","kind":"int"}])") >= 0,
       "docs");
  std::string rows = "[";
  for (int i = 0; i < count; ++i) {
    rows += fmt::format(R"({}{{"key":"d{}","doc":{{"title":"t{}","n":{}}}}})", i ? "," : "", i, i, i);
  }
  must(dravino_put_many(db, "docs", (rows + "]").c_str()) == count, "put_many");
}

// A table `t` of `count` rows with a column of each kind an index takes.
void typed_table(dravino_db* db, int count) {
  must_execute(db,
               "CREATE TABLE t (n INT, u INT, s TEXT, j JSONB, body TEXT, p GEOGRAPHY(POINT, 4326), "
               "g GEOMETRY(POLYGON, 4326), v VECTOR(4)) WITH (index: none)");
  for (int first = 0; first < count; first += 100) {
    std::string insert = "INSERT INTO t (_key, n, u, s, j, body, p, g, v) VALUES ";
    for (int i = first; i < std::min(count, first + 100); ++i) {
      const double x = (i % 37) * 0.5, y = (i % 23) * 0.25;
      insert += fmt::format(
          "{}('r{}', {}, {}, 'Name{}', '{{\"k\":\"v{}\"}}', 'word{} common text{}', 'POINT({} {})', "
          "'POLYGON(({} {}, {} {}, {} {}, {} {}))', '[{},{},{},{}]')",
          i == first ? "" : ", ", i, i % 50, i, i % 7, i % 11, i % 13, i % 3, x, y, x, y, x + 0.1, y, x + 0.1, y + 0.1,
          x, y, i % 5, i % 7, (i * 3) % 11, 1 + i % 2);
    }
    must_execute(db, insert);
  }
}

std::string series(const char* format, int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += fmt::format(fmt::runtime(format), i ? "," : "", i);
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const auto docs_state = [](CaseRun& r) {
    return read_state({reading("SELECT count(*) AS c, sum(n) AS s FROM docs"),
                       [](dravino_db* db) { return text(dravino_get(db, "docs", "d3")); },
                       [](dravino_db* db) { return text(dravino_get(db, "docs", "new")); }},
                      r.db.get());
  };

  // Closing a handle and opening the directory again.
  all.push_back({"open", "close_and_open", false, [](dravino_db* db) { documents(db, 40); }, {},
                 [](CaseRun& r) {
                   r.db.reset();
                   r.db.reset(dravino_open(r.path.c_str()));
                   return r.db ? succeeded("open") : failed();
                 },
                 docs_state});

  // Documents and put_many.
  all.push_back({"documents", "put", false, [](dravino_db* db) { documents(db, 40); }, {},
                 [](CaseRun& r) {
                   return integer(dravino_put(r.db.get(), "docs", "new", R"({"title":"fresh","n":1000})"));
                 },
                 docs_state});
  all.push_back({"documents", "put_many", false, [](dravino_db* db) { documents(db, 40); }, {},
                 [rows = "[" + series(R"({}{{"key":"m{}","doc":{{"title":"many","n":7}}}})", 0, 120) + "]"](
                     CaseRun& r) { return integer(dravino_put_many(r.db.get(), "docs", rows.c_str())); },
                 docs_state});
  all.push_back({"documents", "delete", false, [](dravino_db* db) { documents(db, 40); }, {},
                 [](CaseRun& r) { return integer(dravino_delete(r.db.get(), "docs", "d3")); }, docs_state});
  all.push_back({"documents", "get", false, [](dravino_db* db) { documents(db, 40); }, {},
                 [](CaseRun& r) { return text(dravino_get(r.db.get(), "docs", "d7")); }, docs_state});
  all.push_back({"documents", "checkpoint", false, [](dravino_db* db) { documents(db, 300); }, {},
                 [](CaseRun& r) { return integer(dravino_checkpoint(r.db.get())); }, docs_state});

  // Collections and DDL.
  const auto catalog_state = [](CaseRun& r) {
    return read_state({[](dravino_db* db) { return text(dravino_collections(db)); },
                       [](dravino_db* db) { return text(dravino_describe(db, "docs")); }},
                      r.db.get());
  };
  all.push_back({"collections", "create_collection", false, [](dravino_db* db) { documents(db, 20); }, {},
                 [](CaseRun& r) {
                   return integer(dravino_create_collection(
                       r.db.get(), "extra", R"([{"name":"a","kind":"text"},{"name":"b","kind":"real"}])"));
                 },
                 catalog_state});
  all.push_back({"collections", "drop_collection", false, [](dravino_db* db) { documents(db, 20); }, {},
                 [](CaseRun& r) { return integer(dravino_drop_collection(r.db.get(), "docs")); },
                 // A drop that stops partway leaves the collection DROPPING, refusing
                 // reads until the drop is called again and finishes it.
                 [](CaseRun& r) {
                   return read_state({[](dravino_db* db) { return text(dravino_collections(db)); }}, r.db.get());
                 }});
  all.push_back({"collections", "create_table", false, [](dravino_db* db) { documents(db, 20); }, {},
                 [](CaseRun& r) { return execute(r.db.get(), "CREATE TABLE extra (a TEXT, b INT) WITH (index: [b])"); },
                 catalog_state});
  all.push_back({"collections", "alter_table", false, [](dravino_db* db) { documents(db, 20); }, {},
                 [](CaseRun& r) { return execute(r.db.get(), "ALTER TABLE docs ADD COLUMN extra TEXT"); },
                 catalog_state});

  // Edges.
  const auto edges_setup = [](dravino_db* db) {
    documents(db, 30);
    for (int i = 0; i < 20; ++i) {
      const std::string from = fmt::format("d{}", i), to = fmt::format("d{}", (i * 7 + 3) % 30);
      must(dravino_link(db, "docs", from.c_str(), "knows", "docs", to.c_str()) >= 0, "link");
    }
  };
  const auto edges_state = [](CaseRun& r) {
    return read_state({[](dravino_db* db) { return integer(dravino_scan_count_edges(db)); },
                       [](dravino_db* db) { return text(dravino_neighbours(db, "docs", "d1", "knows", 0, 50)); },
                       [](dravino_db* db) { return text(dravino_neighbours(db, "docs", "d29", "knows", 1, 50)); }},
                      r.db.get());
  };
  all.push_back({"edges", "link", false, edges_setup, {},
                 [](CaseRun& r) { return integer(dravino_link(r.db.get(), "docs", "d1", "knows", "docs", "d29")); },
                 edges_state});
  all.push_back({"edges", "link_with", false, edges_setup, {},
                 [](CaseRun& r) {
                   return integer(dravino_link_with(r.db.get(), "docs", "d2", "likes", "docs", "d28", R"({"w":2.5})"));
                 },
                 edges_state});
  all.push_back({"edges", "unlink", false, edges_setup, {},
                 [](CaseRun& r) { return integer(dravino_unlink(r.db.get(), "docs", "d1", "knows", "docs", "d10")); },
                 edges_state});
  all.push_back({"edges", "neighbours", false, edges_setup, {},
                 [](CaseRun& r) { return text(dravino_neighbours(r.db.get(), "docs", "d1", "knows", 2, 50)); },
                 edges_state});

  // SQL writes and a transaction handle.
  const auto table_setup = [](dravino_db* db) {
    must_execute(db, "CREATE TABLE s (n INT, label TEXT) WITH (index: [n])");
    must_execute(db, "INSERT INTO s (_key, n, label) VALUES " + series("{}('k{}', 1, 'x')", 0, 250));
  };
  const auto table_state = [](CaseRun& r) {
    return read_state({reading("SELECT count(*) AS c, sum(n) AS s FROM s"),
                       reading("SELECT count(*) AS c FROM s WHERE n = 2"),
                       reading("SELECT _key, n, label FROM s WHERE _key IN ('k0', 'k249', 'new1', 'new2')")},
                      r.db.get());
  };
  all.push_back({"sql", "insert", false, table_setup, {},
                 [](CaseRun& r) {
                   return execute(r.db.get(),
                                  "INSERT INTO s (_key, n, label) VALUES ('new1', 5, 'a'), ('new2', 6, 'b')");
                 },
                 table_state});
  all.push_back({"sql", "update", false, table_setup, {},
                 [](CaseRun& r) { return execute(r.db.get(), "UPDATE s SET n = 2, label = 'updated' WHERE n = 1"); },
                 table_state});
  all.push_back({"sql", "delete", false, table_setup, {},
                 [](CaseRun& r) { return execute(r.db.get(), "DELETE FROM s WHERE n = 1"); }, table_state});
  all.push_back({"sql", "transaction", false,
                 [=](dravino_db* db) {
                   table_setup(db);
                   documents(db, 10);
                 },
                 {},
                 [](CaseRun& r) {
                   dravino_tx* tx = dravino_tx_begin(r.db.get());
                   if (tx == nullptr) return failed();
                   Outcome o = first_failure({
                       [&] { return integer(dravino_tx_put(tx, "docs", "new", R"({"title":"tx","n":9})")); },
                       [&] { return integer(dravino_tx_delete(tx, "docs", "d3")); },
                       [&] { return integer(dravino_tx_link(tx, "docs", "d1", "knows", "docs", "d2")); },
                       [&] {
                         return integer(dravino_tx_execute(
                             tx, "INSERT INTO s (_key, n, label) VALUES ('new1', 5, 'a'), ('new2', 6, 'b')", nullptr));
                       },
                       [&] { return integer(dravino_tx_execute(tx, "UPDATE s SET n = 2 WHERE n = 1", nullptr)); },
                   });
                   if (!o.ok) {
                     dravino_tx_rollback(tx);
                     return o;
                   }
                   return integer(dravino_tx_commit(tx));
                 },
                 [=](CaseRun& r) -> State {
                   auto a = table_state(r);
                   auto b = docs_state(r);
                   auto e = integer(dravino_scan_count_edges(r.db.get()));
                   if (!a || !b || !e.ok) return std::nullopt;
                   return *a + *b + e.answer;
                 }});

  // CREATE INDEX over rows, for each index family. The state reads through
  // the index where it serves the query.
  struct IndexForm {
    const char* name;
    const char* sql;
    const char* probe;
  };
  static const IndexForm forms[] = {
      {"btree", "CREATE INDEX ix ON t (n)", "SELECT count(*) AS c FROM t WHERE n >= 10 AND n < 30"},
      {"btree_unique", "CREATE UNIQUE INDEX ix ON t (u)", "SELECT count(*) AS c FROM t WHERE u >= 100"},
      {"lower", "CREATE INDEX ix ON t (lower(s))", "SELECT count(*) AS c FROM t WHERE lower(s) = 'name3'"},
      {"json_member", "CREATE INDEX ix ON t ((j->>'k'))", "SELECT count(*) AS c FROM t WHERE j->>'k' = 'v4'"},
      {"gin", "CREATE INDEX ix ON t USING gin (to_tsvector('simple', body))",
       "SELECT _key FROM t WHERE search(body, 'word5') ORDER BY _key"},
      {"gist_point", "CREATE INDEX ix ON t USING gist (p)",
       "SELECT _key FROM t WHERE ST_DWithin(p, 'POINT(3 2)', 200000) ORDER BY _key"},
      {"gist_geometry", "CREATE INDEX ix ON t USING gist (g)",
       "SELECT _key FROM t WHERE ST_Intersects(g, 'POINT(3.05 2.05)') ORDER BY _key"},
      {"exact", "CREATE INDEX ix ON t USING exact (v)", "SELECT _key FROM t ORDER BY v <-> '[1,2,3,1]' LIMIT 5"},
      {"quantized", "CREATE INDEX ix ON t USING quantized (v)",
       "SELECT _key FROM t ORDER BY v <-> '[1,2,3,1]' LIMIT 5"},
      {"vamana", "CREATE INDEX ix ON t USING vamana (v)", "SELECT _key FROM t ORDER BY v <-> '[1,2,3,1]' LIMIT 5"},
  };
  for (const IndexForm& form : forms) {
    all.push_back({"create_index", form.name, false, [](dravino_db* db) { typed_table(db, 300); }, {},
                   [sql = form.sql](CaseRun& r) { return execute(r.db.get(), sql); },
                   [probe = form.probe](CaseRun& r) {
                     return read_state({[](dravino_db* db) { return text(dravino_describe(db, "t")); },
                                        [probe](dravino_db* db) { return dravino::testing::probe(db, probe); }},
                                       r.db.get());
                   }});
  }

  // Reads: SELECT with a cursor, aggregates, GRAPH_TABLE.
  const auto read_setup = [](dravino_db* db) {
    typed_table(db, 150);
    must_execute(db, "CREATE INDEX by_n ON t (n)");
  };
  const auto nothing_changes = [](CaseRun& r) { return read_state({reading("SELECT count(*) AS c FROM t")}, r.db.get()); };
  all.push_back({"select", "cursor", false, read_setup, {},
                 [](CaseRun& r) {
                   return pages(
                       dravino_query_open(r.db.get(), "SELECT _key, n, s, j FROM t WHERE n < 40 ORDER BY n", nullptr, 16));
                 },
                 nothing_changes});
  all.push_back({"select", "query", false, read_setup, {},
                 [](CaseRun& r) { return query(r.db.get(), "SELECT _key, s, j, p, v FROM t WHERE n BETWEEN 5 AND 9"); },
                 nothing_changes});
  all.push_back({"select", "group_by", false, read_setup, {},
                 [](CaseRun& r) {
                   return query(r.db.get(), "SELECT s, count(*) AS c, sum(n) AS total FROM t GROUP BY s ORDER BY s");
                 },
                 nothing_changes});
  all.push_back({"select", "scan", false, read_setup, {},
                 [](CaseRun& r) { return pages(dravino_scan_open(r.db.get(), "t", 64)); },
                 nothing_changes});
  all.push_back({"graph_table", "match", false, edges_setup, {},
                 [](CaseRun& r) {
                   return query(r.db.get(),
                                "SELECT * FROM GRAPH_TABLE (g MATCH (a IS docs)-[e IS knows]->(b IS docs) "
                                "RETURN a.title AS a, b.title AS b) ORDER BY a, b");
                 },
                 edges_state});

  // Service mode: a write published to readers, and the change feed.
  all.push_back({"service", "publish_and_read", true, [](dravino_db* db) { documents(db, 40); }, {},
                 [](CaseRun& r) {
                   return first_failure({
                       [&] { return integer(dravino_put(r.db.get(), "docs", "new", R"({"title":"fresh","n":1000})")); },
                       [&] { return integer(dravino_publish(r.db.get())); },
                       [&] { return text(dravino_get(r.db.get(), "docs", "new")); },
                       [&] { return integer(dravino_count_rows(r.db.get(), "docs")); },
                   });
                 },
                 docs_state});
  all.push_back({"change_feed", "put_and_next", true, [](dravino_db* db) { documents(db, 10); },
                 [](CaseRun& r) { must((r.subscription = dravino_subscribe(r.db.get())) > 0, "subscribe"); },
                 [](CaseRun& r) {
                   return first_failure({
                       [&] { return integer(dravino_put(r.db.get(), "docs", "new", R"({"title":"fresh","n":1000})")); },
                       [&] {
                         Outcome event = text(dravino_next_change(r.db.get(), r.subscription, 0));
                         const Paused paused;
                         if (event.ok && event.answer != "(none)") r.events += event.answer;
                         return event;
                       },
                   });
                 },
                 // The documents, and no event unless the put is there: a
                 // rolled-back write is never announced. (A call that fails
                 // after its commit reached the log announces nothing; one that
                 // succeeds answers its event.)
                 [=](CaseRun& r) -> State {
                   auto docs = docs_state(r);
                   if (!docs) return std::nullopt;
                   while (true) {
                     Outcome event = text(dravino_next_change(r.db.get(), r.subscription, 0));
                     if (!event.ok) return std::nullopt;
                     if (event.answer == "(none)") break;
                     r.events += event.answer;
                   }
                   const bool put = docs->find("fresh") != std::string::npos;
                   return put || r.events.empty() ? *docs : *docs + "announced: " + r.events;
                 },
                 docs_state});
  return all;
}

// The database directory's own files; anything else is a stray.
bool own_file(const std::string& name) {
  static const std::set<std::string> names = [] {
    std::set<std::string> s{"data", "wal", "writer.lock", "readers.lock"};
    for (int i = 0; i < 8; ++i) s.insert(fmt::format("reader-{}.lock", i));
    return s;
  }();
  return names.contains(name);
}

// What the temporary directory holds besides the index sort's bases
// (zq-index-sort and one directory per database below it).
std::vector<std::string> scratch_left(const fs::path& tmp) {
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(tmp); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), tmp);
    const auto depth = std::distance(rel.begin(), rel.end());
    if (it->is_directory() && depth <= 2 && rel.begin()->string() == "zq-index-sort") continue;
    left.push_back(rel.string());
  }
  return left;
}

struct Tally {
  uint64_t sites = 0, injected = 0, errors = 0, absorbed = 0, recovered = 0, refused = 0;
  std::map<int32_t, uint64_t> codes;
};

std::optional<uint64_t> sample_size() {
  const char* env = std::getenv("DRAVINO_FAULT_SAMPLE");
  if (env == nullptr) return 3;
  if (std::string_view(env) == "all") return std::nullopt;
  return std::max(1, std::atoi(env));
}

// The N to fail of `sites`: all, or the first, the last and a seeded sample
// between them.
std::vector<uint64_t> chosen(uint64_t sites, const std::string& seed) {
  std::vector<uint64_t> ns;
  const auto size = sample_size();
  if (!size || *size >= sites) {
    for (uint64_t n = 1; n <= sites; ++n) ns.push_back(n);
    return ns;
  }
  std::set<uint64_t> picked{1, sites};
  std::mt19937_64 random(std::hash<std::string>{}(seed));
  while (picked.size() < std::min<uint64_t>(sites, *size)) picked.insert(1 + random() % sites);
  return {picked.begin(), picked.end()};
}

class FaultSweep : public ::testing::TestWithParam<Case> {
 protected:
  dravino_db* open(const fs::path& dir) const {
    return GetParam().service ? dravino_open_service(dir.c_str()) : dravino_open(dir.c_str());
  }

  // A fresh copy of the case's database.
  fs::path copy(const std::string& name) {
    const fs::path to = work_.path() / name;
    fs::remove_all(to);
    fs::copy(template_, to, fs::copy_options::recursive);
    return to;
  }

  // The state of a handle opened on `dir` in single mode, and its checks on
  // disk: a checkpoint folds the log and every data page verifies.
  State reopened_state(const fs::path& dir) {
    CaseRun run{Handle(dravino_open(dir.c_str())), dir, 0, {}};
    EXPECT_TRUE(run.db) << "reopen: " << last_error();
    if (!run.db) return std::nullopt;
    const Case& c = GetParam();
    State state = c.durable ? c.durable(run) : c.state(run);
    EXPECT_TRUE(state) << "state after reopen: " << last_error();
    EXPECT_GE(dravino_checkpoint(run.db.get()), 0) << last_error();
    run.db.reset();
    expect_data_pages_verify(dir / "data");
    return state;
  }

  // Everything the handle and the call left behind, once it is closed.
  void expect_nothing_left(const fs::path& dir, const std::string& where) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_TRUE(own_file(entry.path().filename().string())) << where << ": stray " << entry.path();
      EXPECT_TRUE(descriptors_open_on(entry.path()).empty()) << where << ": still open " << entry.path();
    }
    EXPECT_EQ(scratch_left(scratch_.path()), std::vector<std::string>{}) << where;
  }

  void SetUp() override {
    const Case& c = GetParam();
    template_ = work_.path() / "template";
    {
      Handle db(open(template_));
      ASSERT_TRUE(db) << last_error();
      c.setup(db.get());
    }
    // The state before the call, read beside a first undisturbed call that
    // also makes what a process makes once (statics) before any counting.
    {
      const fs::path dir = copy("run");
      CaseRun run{Handle(open(dir)), dir, 0, {}};
      ASSERT_TRUE(run.db) << last_error();
      if (c.prepare) c.prepare(run);
      before_ = c.state(run);
      ASSERT_TRUE(before_) << "state before: " << last_error();
      durable_before_ = c.durable ? c.durable(run) : before_;
      ASSERT_TRUE(c.call(run).ok) << last_error();
    }
    // The undisturbed run, as each faulted one runs: its answer, the state
    // after it and the sites of each kind.
    const fs::path dir = copy("run");
    CaseRun run{Handle(open(dir)), dir, 0, {}};
    ASSERT_TRUE(run.db) << last_error();
    if (c.prepare) c.prepare(run);
    {
      Armed counting(Site::Allocation, 0);
      reference_ = c.call(run);
    }
    sites_[0] = plan.seen[0];
    sites_[1] = plan.seen[1];
    ASSERT_TRUE(reference_.ok) << reference_.message;
    after_ = c.state(run);
    ASSERT_TRUE(after_) << "state after: " << last_error();
    durable_after_ = c.durable ? c.durable(run) : after_;
    run.db.reset();
    expect_nothing_left(dir, "undisturbed run");
  }

  // One run with the `n`th site of `kind` failing.
  void inject(Site kind, uint64_t n, Tally& tally) {
    const Case& c = GetParam();
    const std::string where = fmt::format("{} {} #{}", kind == Site::Allocation ? "allocation" : "I/O call", n,
                                          c.family + "/" + c.name);
    SCOPED_TRACE(where);
    const fs::path dir = copy("run");
    const size_t descriptors = open_descriptor_count();
    CaseRun run{Handle(open(dir)), dir, 0, {}};
    ASSERT_TRUE(run.db) << last_error();
    if (c.prepare) c.prepare(run);
    Outcome outcome;
    {
      Armed armed(kind, n);
      outcome = c.call(run);
      ASSERT_TRUE(plan.fired) << "the site was not met again";
    }
    ++tally.injected;
    // Whether the handle's and the reopened state may be the one before
    // the call: not once a call or its retry has succeeded.
    bool may_be_before = true;
    if (outcome.ok) {
      ++tally.absorbed;
      EXPECT_EQ(outcome.answer, reference_.answer) << "an absorbed fault answers as an undisturbed call";
      may_be_before = false;
    } else {
      ++tally.errors;
      ++tally.codes[outcome.code];
      EXPECT_NE(outcome.code, 0);
      EXPECT_FALSE(outcome.message.empty());
      EXPECT_NE(outcome.message, "a panic was caught at the C boundary");
      if (kind == Site::Allocation && outcome.code == DRAVINO_INTERNAL) {
        ADD_FAILURE() << "an allocation that fails reports as over a limit, not " << outcome.message;
      }
    }
    State state = c.state(run);
    if (!state && c.family == "open") {
      // No handle came of the open; the retry brings one.
      Outcome retry = c.call(run);
      EXPECT_TRUE(retry.ok) << "retry: " << retry.message;
      state = c.state(run);
      EXPECT_TRUE(state) << last_error();
    }
    if (!state) {
      // The handle refuses: every call, with one message, until closed.
      ++tally.refused;
      const std::string refusal = last_error();
      EXPECT_FALSE(refusal.empty());
      EXPECT_FALSE(c.state(run));
      EXPECT_EQ(last_error(), refusal);
      EXPECT_FALSE(c.call(run).ok);
      EXPECT_EQ(last_error(), refusal);
    } else {
      EXPECT_TRUE(*state == *before_ || *state == *after_) << "the call's changes are all there or all absent:\n"
                                                           << *state << "\nbefore:\n"
                                                           << *before_ << "\nafter:\n"
                                                           << *after_;
      if (*state == *after_ && *after_ != *before_) may_be_before = false;
      if (!outcome.ok) {
        if (*state == *before_) {
          Outcome retry = c.call(run);
          EXPECT_TRUE(retry.ok) << "retry: " << retry.message;
          if (retry.ok) {
            EXPECT_EQ(retry.answer, reference_.answer);
            may_be_before = false;
          }
          EXPECT_EQ(c.state(run), after_) << "after the retry";
        }
        ++tally.recovered;
      } else {
        EXPECT_EQ(*state, *after_) << "a call that succeeded is whole";
      }
    }
    run.db.reset();
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a descriptor outlives the handle";
    expect_nothing_left(dir, where);
    State reopened = reopened_state(dir);
    if (reopened) {
      EXPECT_TRUE(*reopened == *durable_after_ || (may_be_before && *reopened == *durable_before_))
          << "after reopen:\n"
          << *reopened << "\nbefore:\n"
          << *durable_before_ << "\nafter:\n"
          << *durable_after_;
    }
  }

  TempDir work_;
  TmpdirOverride scratch_;
  fs::path template_;
  State before_, after_, durable_before_, durable_after_;
  Outcome reference_;
  uint64_t sites_[2] = {0, 0};
};

TEST_P(FaultSweep, EveryFailedSiteLeavesTheDatabaseWholeAndTheHandleUsable) {
  const Case& c = GetParam();
  for (Site kind : {Site::Allocation, Site::Io}) {
    Tally tally;
    tally.sites = sites_[static_cast<int>(kind)];
    for (uint64_t n : chosen(tally.sites, c.family + c.name + (kind == Site::Allocation ? "a" : "i"))) {
      inject(kind, n, tally);
      if (HasFatalFailure()) return;
    }
    std::string codes;
    for (const auto& [code, count] : tally.codes) codes += fmt::format(" {}:{}", code, count);
    std::printf(
        "%-12s %-18s %-10s sites %6llu, injected %5llu, errors %5llu (codes%s), absorbed %4llu, recovered %5llu, "
        "refused %4llu\n",
        c.family.c_str(), c.name.c_str(), kind == Site::Allocation ? "allocation" : "I/O",
        static_cast<unsigned long long>(tally.sites), static_cast<unsigned long long>(tally.injected),
        static_cast<unsigned long long>(tally.errors), codes.c_str(), static_cast<unsigned long long>(tally.absorbed),
        static_cast<unsigned long long>(tally.recovered), static_cast<unsigned long long>(tally.refused));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.family + "_" + info.param.name;
                         });

}  // namespace
}  // namespace dravino::testing
