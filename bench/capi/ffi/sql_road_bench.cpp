// The everyday SQL work of a host beside SQLite 3, through the C interface,
// on one table of 100,000 rows (key TEXT, a INT indexed, b DOUBLE PRECISION,
// g INT of 100 values, s TEXT): point SELECTs by key and by the indexed
// column, a range of the index in its order with a LIMIT, a count over an
// index range, a GROUP BY of the whole table, every row through a query
// cursor, bulk loads (one prepared 1,000-row INSERT per batch, and a
// transaction handle with one statement per row), and single-row INSERT,
// UPDATE and DELETE, durable and with sync off.
//
// SQLite runs in WAL mode with the same 64 MiB cache; both sides run
// prepared statements (ours through dravino_prepare, but for the transaction
// handle, which takes text) with the host's parameter texts built before
// timing. Durability is like with like: our sync "normal" syncs the log at
// every commit, as SQLite's synchronous=FULL does in WAL mode.
//
// Each benchmark runs both engines in one run, in rounds that alternate
// between them over the same parameters, and reports each side's median
// rate of the rounds and `ours_per_sqlite`, our median over SQLite's. Before
// timing, every reading workload checks on a sample of its parameters that
// both engines answer the same rows (in order where the statement orders
// them), and every writing one checks afterwards that both tables hold the
// same rows.
//
// Where our own design sets a floor above SQLite's cost, the floor is timed
// in the same rounds and reported as `floor_per_s` and `ours_per_floor`:
// under the query cursor and the range with a LIMIT, SQLite's rows
// rendered as the answer's JSON text, a page or an answer at a time (the
// interface answers JSON text); under a bulk load and a durable single-row
// write, the file writes and syncs that our commits of the same statements
// make (support/log_floor.h: each commit's page frames, page 0
// and commit frame, and the checkpoints).
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/log_floor.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace sql_road_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRows = 100'000;
constexpr int64_t kBatch = 1'000;
constexpr int kRounds = 3;
constexpr int kCheckedParameters = 200;

// ---- The table, the same on both sides.

// A parameter as both sides take it.
using Value = std::variant<int64_t, double, std::string>;
using Values = std::vector<Value>;

// Our parameter list: a JSON array.
std::string json_params(const Values& values) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& v : values) std::visit([&](const auto& x) { array.push_back(x); }, v);
  return array.dump();
}

// SQLite's: bound from ?`first` on; the values outlive the statement's run.
void bind_values(sqlite3_stmt* stmt, const Values& values, int first = 1) {
  for (const auto& v : values) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
      sqlite3_bind_int64(stmt, first++, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(stmt, first++, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      sqlite3_bind_text(stmt, first++, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
  }
}

// Row i: key, a, b, g, s. `a` runs over 0..kRows-1 in an order unlike the
// keys', and every `b` is a quarter, so sums are exact whatever order adds
// them.
Values row_of(int64_t i) {
  return {scrambled_key(i), (i * 7919) % kRows, static_cast<double>(i % 4000) * 0.25, i % 100,
          "row " + std::to_string(i) + " of the road"};
}

// Our key is the first column, which is also the row's external key, `_key`;
// only `a` is indexed (a table otherwise indexes every scalar column).
constexpr const char* kCreate =
    "CREATE TABLE t (key TEXT, a INT, b DOUBLE PRECISION, g INT, s TEXT) WITH (index: [a])";
constexpr const char* kSqliteSchema =
    "CREATE TABLE t (key TEXT PRIMARY KEY, a INTEGER, b REAL, g INTEGER, s TEXT); CREATE INDEX t_a ON t (a)";
constexpr const char* kInsertOne = "INSERT INTO t (key, a, b, g, s) VALUES ($1, $2, $3, $4, $5)";
constexpr const char* kSqliteInsertOne = "INSERT INTO t VALUES (?, ?, ?, ?, ?)";

// INSERT of `rows` rows of five parameters each, numbered from $1 (or
// SQLite's ?).
std::string insert_of(int64_t rows, bool numbered) {
  std::string sql = numbered ? "INSERT INTO t (key, a, b, g, s) VALUES " : "INSERT INTO t VALUES ";
  for (int64_t r = 0; r < rows; ++r) {
    sql += r > 0 ? ",(" : "(";
    for (int64_t c = 0; c < 5; ++c) {
      if (c > 0) sql += ", ";
      sql += numbered ? "$" + std::to_string(r * 5 + c + 1) : "?";
    }
    sql += ')';
  }
  return sql;
}

// ---- Both engines.

const char* const kOurSync[] = {"normal", "off"};
const char* const kSqliteSync[] = {"FULL", "OFF"};

struct Ours {
  TempDir dir;
  dravino_db* db = nullptr;

  // An empty table with its index.
  explicit Ours(const char* sync) {
    open(sync);
    must_call(dravino_execute(db, kCreate, nullptr) == 0, "create");
  }
  ~Ours() { dravino_close(db); }
  void open(const char* sync) {
    const std::string config = std::string(R"({"sync":")") + sync + R"("})";
    db = dravino_open_with_config((dir.path() / "db").c_str(), config.c_str());
    must_call(db != nullptr, "open");
  }
  void reopen(const char* sync) {
    dravino_close(db);
    open(sync);
  }
  std::filesystem::path path() const { return dir.path() / "db"; }
  // Rows first..last-1 through put_many, outside any timing.
  void load(int64_t first, int64_t last) {
    for (int64_t at = first; at < last; at += kBatch) {
      const int64_t end = std::min(last, at + kBatch);
      nlohmann::json rows = nlohmann::json::array();
      for (int64_t i = at; i < end; ++i) {
        const Values r = row_of(i);
        rows.push_back({{"key", std::get<std::string>(r[0])},
                        {"doc", {{"key", std::get<std::string>(r[0])}, {"a", std::get<int64_t>(r[1])}, {"b", std::get<double>(r[2])},
                                 {"g", std::get<int64_t>(r[3])}, {"s", std::get<std::string>(r[4])}}}});
      }
      must_call(dravino_put_many(db, "t", rows.dump().c_str()) == end - at, "load");
    }
  }
};

struct Theirs {
  SqliteFile file{std::string("PRAGMA journal_mode=WAL; PRAGMA cache_size=-65536; ") + kSqliteSchema};
  sqlite3* db() const { return file.db(); }
  void sync(const char* mode) { exec(db(), std::string("PRAGMA synchronous=") + mode); }
  void load(int64_t first, int64_t last) {
    Statement insert(db(), kSqliteInsertOne);
    exec(db(), "BEGIN");
    for (int64_t i = first; i < last; ++i) {
      const Values r = row_of(i);
      bind_values(insert.get(), r);
      insert.run();
    }
    exec(db(), "COMMIT");
  }
};

// The loaded table the reading workloads share.
struct Loaded {
  Ours ours{"off"};
  Theirs theirs;
  Loaded() {
    ours.load(0, kRows);
    theirs.sync("OFF");
    theirs.load(0, kRows);
  }
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

// ---- Rows as each side answers them.

using Answer = std::vector<std::vector<nlohmann::json>>;

// Our answer's rows, each object's members in the order `columns` names.
void add_rows(Answer& answer, const char* text, const std::vector<std::string>& columns) {
  for (const auto& object : nlohmann::json::parse(text)) {
    std::vector<nlohmann::json> row;
    for (const auto& column : columns) row.push_back(object.contains(column) ? object[column] : nlohmann::json());
    answer.push_back(std::move(row));
  }
}

// SQLite's rows, the same way.
Answer sqlite_rows(sqlite3_stmt* stmt) {
  Answer answer;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<nlohmann::json> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.emplace_back(sqlite3_column_int64(stmt, c)); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_TEXT: row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))); break;
        default: row.emplace_back(nullptr);
      }
    }
    answer.push_back(std::move(row));
  }
  sqlite3_reset(stmt);
  return answer;
}

// Numbers compare by value (a whole double may come back as an integer);
// rows in order, or as sets.
void must_agree(Answer ours, Answer theirs, bool ordered, const std::string& what) {
  for (Answer* rows : {&ours, &theirs}) {
    for (auto& row : *rows) {
      for (auto& v : row) {
        if (v.is_number()) v = v.get<double>();
      }
    }
    if (!ordered) std::ranges::sort(*rows);
  }
  if (ours == theirs) return;
  std::fprintf(stderr, "benchmark failed: the engines answer %s differently (%zu rows against %zu)\n", what.c_str(),
               ours.size(), theirs.size());
  std::abort();
}

// ---- Rounds.

using Round = std::function<void(int round)>;

// Times `ours` and `theirs` (and `floor`, when given), each doing `items`
// items a round, in rounds that alternate between them, and reports the
// median rates and our median over SQLite's (and over the floor's).
void compare(benchmark::State& state, int64_t items, const Round& ours, const Round& theirs,
             const Round& floor = nullptr) {
  std::vector<double> our_rates, their_rates, floor_rates;
  auto rate = [&](const Round& side, int round) {
    const auto start = Clock::now();
    side(round);
    return static_cast<double>(items) / std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      our_rates.push_back(rate(ours, round));
      their_rates.push_back(rate(theirs, round));
      if (floor) floor_rates.push_back(rate(floor, round));
    }
  }
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  state.counters["ours_per_s"] = median(our_rates);
  state.counters["sqlite_per_s"] = median(their_rates);
  state.counters["ours_per_sqlite"] = median(our_rates) / median(their_rates);
  if (floor) {
    state.counters["floor_per_s"] = median(floor_rates);
    state.counters["ours_per_floor"] = median(our_rates) / median(floor_rates);
  }
}

void rounds(benchmark::internal::Benchmark* b) { b->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond); }

// ---- Reads over prepared statements, one parameter list per operation.

// Our columns as our answers name them; SQLite names `key` what we name
// `_key`.
const std::vector<std::string> kAllColumns = {"_key", "a", "b", "g", "s"};

struct Read {
  const char* ours_sql;
  const char* sqlite_sql;
  std::vector<std::string> columns;  // ours, in the order SQLite answers them
  bool ordered;
  int64_t operations;
  Values (*params)(std::mt19937_64& random);
  // Whether to time the floor of an answer of every column: SQLite's rows
  // rendered as our answer's JSON text (render_rows).
  bool rendered_floor = false;
};

void render_rows(sqlite3_stmt* s);

void run_read(benchmark::State& state, const Read& read) {
  Loaded& l = loaded();
  dravino_stmt* stmt = dravino_prepare(l.ours.db, read.ours_sql);
  must_call(stmt != nullptr, "prepare");
  Statement select(l.theirs.db(), read.sqlite_sql);
  std::mt19937_64 random(7);
  std::vector<Values> values;
  std::vector<std::string> texts;
  for (int64_t i = 0; i < read.operations; ++i) {
    values.push_back(read.params(random));
    texts.push_back(json_params(values.back()));
  }
  for (int64_t i = 0; i < std::min<int64_t>(kCheckedParameters, read.operations); ++i) {
    char* text = dravino_stmt_query(stmt, texts[i].c_str());
    must_call(text != nullptr, "stmt_query");
    Answer ours;
    add_rows(ours, text, read.columns);
    dravino_string_free(text);
    bind_values(select.get(), values[i]);
    must_agree(ours, sqlite_rows(select.get()), read.ordered, read.ours_sql);
  }
  compare(
      state, read.operations,
      [&](int) {
        for (const auto& p : texts) {
          char* text = dravino_stmt_query(stmt, p.c_str());
          must_call(text != nullptr, "stmt_query");
          dravino_string_free(text);
        }
      },
      [&](int) {
        sqlite3_stmt* s = select.get();
        for (const auto& v : values) {
          bind_values(s, v);
          while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
              if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
                benchmark::DoNotOptimize(sqlite3_column_text(s, c));
              } else {
                benchmark::DoNotOptimize(sqlite3_column_double(s, c));
              }
            }
          }
          sqlite3_reset(s);
        }
      },
      read.rendered_floor ? Round([&](int) {
        for (const auto& v : values) {
          bind_values(select.get(), v);
          render_rows(select.get());
        }
      })
                          : Round());
  dravino_stmt_free(stmt);
}

int64_t any_row(std::mt19937_64& random) { return static_cast<int64_t>(random() % kRows); }

void BM_SqlRoadPointByKey(benchmark::State& state) {
  run_read(state, Read{"SELECT _key, a, b, g, s FROM t WHERE _key = $1", "SELECT key, a, b, g, s FROM t WHERE key = ?",
                       kAllColumns, true, 20'000,
                       [](std::mt19937_64& random) { return Values{scrambled_key(any_row(random))}; }});
}

void BM_SqlRoadPointByIndex(benchmark::State& state) {
  run_read(state, Read{"SELECT _key, a, b, g, s FROM t WHERE a = $1", "SELECT key, a, b, g, s FROM t WHERE a = ?",
                       kAllColumns, true, 20'000, [](std::mt19937_64& random) { return Values{any_row(random)}; }});
}

void BM_SqlRoadRangeLimit(benchmark::State& state) {
  run_read(state, Read{"SELECT _key, a, b, g, s FROM t WHERE a BETWEEN $1 AND $2 ORDER BY a LIMIT 50",
                       "SELECT key, a, b, g, s FROM t WHERE a BETWEEN ?1 AND ?2 ORDER BY a LIMIT 50", kAllColumns,
                       true, 5'000, [](std::mt19937_64& random) {
                         const int64_t x = any_row(random);
                         return Values{x, x + 100};
                       },
                       true});
}

void BM_SqlRoadCountBelow(benchmark::State& state) {
  run_read(state, Read{"SELECT count(*) AS n FROM t WHERE a < $1", "SELECT count(*) AS n FROM t WHERE a < ?", {"n"},
                       true, 300, [](std::mt19937_64& random) { return Values{any_row(random)}; }});
}

void BM_SqlRoadGroupBy(benchmark::State& state) {
  run_read(state, Read{"SELECT g, count(*) AS n, sum(b) AS total, avg(b) AS mean FROM t GROUP BY g",
                       "SELECT g, count(*) AS n, sum(b) AS total, avg(b) AS mean FROM t GROUP BY g",
                       {"g", "n", "total", "mean"}, false, 20, [](std::mt19937_64&) { return Values{}; }});
}

// ---- Every row through a query cursor, against SQLite stepping them.

constexpr const char* kEveryRow = "SELECT _key, a, b, g, s FROM t";
constexpr const char* kSqliteEveryRow = "SELECT key, a, b, g, s FROM t";

// Our rows of kEveryRow through a query cursor, kept in `answer` when given.
int64_t cursor_rows(dravino_db* db, Answer* answer) {
  dravino_cursor* cursor = dravino_query_open(db, kEveryRow, nullptr, 0);
  must_call(cursor != nullptr, "query_open");
  int64_t pages = 0;
  for (char* page; (page = dravino_query_next(cursor)) != nullptr; ++pages) {
    if (answer) add_rows(*answer, page, kAllColumns);
    dravino_string_free(page);
  }
  must_call(dravino_last_error_code() == DRAVINO_OK, "query_next");
  dravino_query_close(cursor);
  return pages;
}

// The floor the interface sets under a query cursor, and under a read
// answered whole: each row rendered as its answer object (members in byte
// order of their names, a double in its shortest form), a page of 4096
// rows at a time (or the whole answer) copied out as the host's string and
// freed, over rows SQLite reads.
void append_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_number(std::string& out, double d) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, d).ptr;
  const std::string_view text(digits, static_cast<size_t>(end - digits));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void render_rows(sqlite3_stmt* s) {
  std::string page;
  int64_t rows = 0;
  auto hand_out = [&] {
    page.push_back(']');
    char* text = static_cast<char*>(std::malloc(page.size() + 1));
    std::memcpy(text, page.c_str(), page.size() + 1);
    benchmark::DoNotOptimize(text[0]);
    std::free(text);
  };
  while (sqlite3_step(s) == SQLITE_ROW) {
    page += rows % 4096 == 0 ? "[" : ",";
    page += "{\"_key\":";
    append_text(page, reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    page += ",\"a\":" + std::to_string(sqlite3_column_int64(s, 1)) + ",\"b\":";
    append_number(page, sqlite3_column_double(s, 2));
    page += ",\"g\":" + std::to_string(sqlite3_column_int64(s, 3)) + ",\"s\":";
    append_text(page, reinterpret_cast<const char*>(sqlite3_column_text(s, 4)));
    page.push_back('}');
    if (++rows % 4096 == 0) {
      hand_out();
      page.clear();
    }
  }
  if (rows % 4096 != 0) hand_out();
  sqlite3_reset(s);
}

void BM_SqlRoadQueryCursor(benchmark::State& state) {
  Loaded& l = loaded();
  Statement scan(l.theirs.db(), kSqliteEveryRow);
  Answer ours;
  cursor_rows(l.ours.db, &ours);
  must_agree(ours, sqlite_rows(scan.get()), true, kEveryRow);
  compare(
      state, kRows, [&](int) { must(cursor_rows(l.ours.db, nullptr) == (kRows + 4095) / 4096, "pages"); },
      [&](int) {
        sqlite3_stmt* s = scan.get();
        while (sqlite3_step(s) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
          benchmark::DoNotOptimize(sqlite3_column_int64(s, 1));
          benchmark::DoNotOptimize(sqlite3_column_double(s, 2));
          benchmark::DoNotOptimize(sqlite3_column_int64(s, 3));
          benchmark::DoNotOptimize(sqlite3_column_text(s, 4));
        }
        sqlite3_reset(s);
      },
      [&](int) { render_rows(scan.get()); });
}

// ---- Writes.

// Both tables must hold the same rows once the writes are done.
void must_hold_the_same(dravino_db* ours, sqlite3* theirs, const std::string& what) {
  Answer our_rows;
  cursor_rows(ours, &our_rows);
  Statement all(theirs, kSqliteEveryRow);
  must_agree(our_rows, sqlite_rows(all.get()), false, what);
}

// A fresh pair of empty tables for each round of a bulk load, durable.
struct LoadRounds {
  std::vector<std::unique_ptr<Ours>> ours;
  std::vector<std::unique_ptr<Theirs>> theirs;
  std::vector<Values> rows;
  std::optional<LogPattern> pattern;
  LoadRounds() {
    for (int round = 0; round < kRounds; ++round) {
      ours.push_back(std::make_unique<Ours>("normal"));
      theirs.push_back(std::make_unique<Theirs>());
      theirs.back()->sync("FULL");
    }
    for (int64_t i = 0; i < kRows; ++i) rows.push_back(row_of(i));
  }
  // The floor replays the file writes and syncs of the load's kRows / kBatch
  // commits, recorded on an empty table of its own; `batch`(db, i) makes the
  // i-th commit.
  LogFloor floor(const std::function<void(dravino_db*, int64_t)>& batch) {
    Ours recorded("off");
    pattern = record_log_pattern(recorded.db, recorded.path(), kRows / kBatch,
                                 [&](int64_t i) { batch(recorded.db, i); });
    return LogFloor(*pattern, 1);
  }
  Round floor_round(LogFloor& floor) const {
    return [&floor](int) {
      for (int64_t i = 0; i < kRows / kBatch; ++i) floor.commit();
    };
  }
};

void BM_SqlRoadBulkInsertBatches(benchmark::State& state) {
  LoadRounds load;
  const std::string ours_sql = insert_of(kBatch, true), sqlite_sql = insert_of(kBatch, false);
  std::vector<Values> batches;
  std::vector<std::string> texts;
  for (int64_t at = 0; at < kRows; at += kBatch) {
    batches.emplace_back();
    for (int64_t i = at; i < at + kBatch; ++i) batches.back().insert(batches.back().end(), load.rows[i].begin(), load.rows[i].end());
    texts.push_back(json_params(batches.back()));
  }
  LogFloor floor = load.floor([&](dravino_db* db, int64_t i) {
    must_call(dravino_execute(db, ours_sql.c_str(), texts[static_cast<size_t>(i)].c_str()) == kBatch, "record");
  });
  compare(
      state, kRows,
      [&](int round) {
        dravino_stmt* stmt = dravino_prepare(load.ours[round]->db, ours_sql.c_str());
        must_call(stmt != nullptr, "prepare");
        for (const auto& p : texts) must_call(dravino_stmt_execute(stmt, p.c_str()) == kBatch, "stmt_execute");
        dravino_stmt_free(stmt);
      },
      [&](int round) {
        Statement insert(load.theirs[round]->db(), sqlite_sql.c_str());
        for (const auto& batch : batches) {
          bind_values(insert.get(), batch);
          insert.run();
        }
      },
      load.floor_round(floor));
  must_hold_the_same(load.ours[0]->db, load.theirs[0]->db(), "the batched load");
}

void BM_SqlRoadBulkTransactionRows(benchmark::State& state) {
  LoadRounds load;
  std::vector<std::string> texts;
  for (const auto& row : load.rows) texts.push_back(json_params(row));
  auto batch = [&](dravino_db* db, int64_t at) {
    dravino_tx* tx = dravino_tx_begin(db);
    must_call(tx != nullptr, "tx_begin");
    for (int64_t i = at; i < at + kBatch; ++i) {
      must_call(dravino_tx_execute(tx, kInsertOne, texts[i].c_str()) == 1, "tx_execute");
    }
    must_call(dravino_tx_commit(tx) == 0, "tx_commit");
  };
  LogFloor floor = load.floor([&](dravino_db* db, int64_t i) { batch(db, i * kBatch); });
  compare(
      state, kRows,
      [&](int round) {
        for (int64_t at = 0; at < kRows; at += kBatch) batch(load.ours[round]->db, at);
      },
      [&](int round) {
        sqlite3* db = load.theirs[round]->db();
        Statement insert(db, kSqliteInsertOne);
        for (int64_t at = 0; at < kRows; at += kBatch) {
          exec(db, "BEGIN");
          for (int64_t i = at; i < at + kBatch; ++i) {
            bind_values(insert.get(), load.rows[i]);
            insert.run();
          }
          exec(db, "COMMIT");
        }
      },
      load.floor_round(floor));
  must_hold_the_same(load.ours[0]->db, load.theirs[0]->db(), "the load by transaction");
}

// Single-row writes, each its own transaction, on a table of kRows rows
// shared by the three statements. Argument: 0 durable (ours normal, SQLite
// FULL), 1 sync off on both.
struct Written {
  Ours ours{"off"};
  Theirs theirs;
  // The loaded rows shuffled: DELETE takes them from the front, UPDATE
  // from the back, each row once (SQLite skips an UPDATE that changes
  // nothing, so no row is given the same value twice).
  std::vector<int64_t> order;
  int64_t next_new = kRows;  // the row the next INSERT adds
  int64_t deleted = 0;
  int64_t updated = 0;
  Written() {
    ours.load(0, kRows);
    theirs.sync("OFF");
    theirs.load(0, kRows);
    for (int64_t i = 0; i < kRows; ++i) order.push_back(i);
    std::ranges::shuffle(order, std::mt19937_64(11));
  }
};

Written& written() {
  static Written w;
  return w;
}

// Runs our `sql` against SQLite's `sqlite_sql`, each operation with the
// parameters `params` gives for one row of those `take` hands each round.
void single_write(benchmark::State& state, const char* sql, const char* sqlite_sql,
                  std::vector<int64_t> (*take)(Written&, int64_t), Values (*params)(int64_t row)) {
  const int mode = static_cast<int>(state.range(0));
  Written& w = written();
  w.ours.reopen(kOurSync[mode]);
  w.theirs.sync(kSqliteSync[mode]);
  const int64_t n = mode == 0 ? 300 : 5'000;
  std::vector<std::vector<Values>> values(kRounds);
  std::vector<std::vector<std::string>> texts(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    for (int64_t row : take(w, n)) {
      values[round].push_back(params(row));
      texts[round].push_back(json_params(values[round].back()));
    }
  }
  // Durable, the floor replays the file writes and syncs of round 0's
  // statements, recorded on a copy of our table as it stands.
  std::optional<LogPattern> pattern;
  if (mode == 0) {
    TempDir copy;
    dravino_close(w.ours.db);
    std::filesystem::copy(w.ours.path(), copy / "db", std::filesystem::copy_options::recursive);
    w.ours.open(kOurSync[mode]);
    dravino_db* db = dravino_open_with_config((copy / "db").c_str(), R"({"sync":"off"})");
    must_call(db != nullptr, "open copy");
    dravino_stmt* recorder = dravino_prepare(db, sql);
    must_call(recorder != nullptr, "prepare");
    pattern = record_log_pattern(db, copy / "db", n, [&](int64_t i) {
      must_call(dravino_stmt_execute(recorder, texts[0][static_cast<size_t>(i)].c_str()) == 1, "record");
    });
    dravino_stmt_free(recorder);
    dravino_close(db);
  }
  std::optional<LogFloor> floor;
  if (pattern) floor.emplace(*pattern, 1);
  dravino_stmt* stmt = dravino_prepare(w.ours.db, sql);
  must_call(stmt != nullptr, "prepare");
  Statement write(w.theirs.db(), sqlite_sql);
  compare(
      state, n,
      [&](int round) {
        for (const auto& p : texts[round]) must_call(dravino_stmt_execute(stmt, p.c_str()) == 1, "stmt_execute");
      },
      [&](int round) {
        for (const auto& v : values[round]) {
          bind_values(write.get(), v);
          write.run();
        }
      },
      floor ? Round([&](int) {
        for (int64_t i = 0; i < n; ++i) floor->commit();
      })
            : Round());
  dravino_stmt_free(stmt);
  must_hold_the_same(w.ours.db, w.theirs.db(), sql);
}

std::vector<int64_t> new_rows(Written& w, int64_t n) {
  std::vector<int64_t> rows;
  for (int64_t i = 0; i < n; ++i) rows.push_back(w.next_new++);
  return rows;
}

std::vector<int64_t> updated_rows(Written& w, int64_t n) {
  std::vector<int64_t> rows(w.order.rbegin() + w.updated, w.order.rbegin() + w.updated + n);
  w.updated += n;
  return rows;
}

std::vector<int64_t> deleted_rows(Written& w, int64_t n) {
  std::vector<int64_t> rows(w.order.begin() + w.deleted, w.order.begin() + w.deleted + n);
  w.deleted += n;
  return rows;
}

void BM_SqlRoadInsertOne(benchmark::State& state) {
  single_write(state, kInsertOne, kSqliteInsertOne, new_rows, row_of);
}

void BM_SqlRoadUpdateOne(benchmark::State& state) {
  single_write(state, "UPDATE t SET b = $2 WHERE _key = $1", "UPDATE t SET b = ?2 WHERE key = ?1", updated_rows,
               [](int64_t row) { return Values{scrambled_key(row), static_cast<double>(row % 977) + 0.5}; });
}

void BM_SqlRoadDeleteOne(benchmark::State& state) {
  single_write(state, "DELETE FROM t WHERE _key = $1", "DELETE FROM t WHERE key = ?", deleted_rows,
               [](int64_t row) { return Values{scrambled_key(row)}; });
}

void sync_modes(benchmark::internal::Benchmark* b) { b->ArgName("sync_off")->Arg(0)->Arg(1)->Apply(rounds); }

BENCHMARK(BM_SqlRoadPointByKey)->Apply(rounds);
BENCHMARK(BM_SqlRoadPointByIndex)->Apply(rounds);
BENCHMARK(BM_SqlRoadRangeLimit)->Apply(rounds);
BENCHMARK(BM_SqlRoadCountBelow)->Apply(rounds);
BENCHMARK(BM_SqlRoadGroupBy)->Apply(rounds);
BENCHMARK(BM_SqlRoadQueryCursor)->Apply(rounds);
BENCHMARK(BM_SqlRoadBulkInsertBatches)->Apply(rounds);
BENCHMARK(BM_SqlRoadBulkTransactionRows)->Apply(rounds);
BENCHMARK(BM_SqlRoadInsertOne)->Apply(sync_modes);
BENCHMARK(BM_SqlRoadUpdateOne)->Apply(sync_modes);
BENCHMARK(BM_SqlRoadDeleteOne)->Apply(sync_modes);

}  // namespace sql_road_bench
