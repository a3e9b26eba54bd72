// Crash safety: a forked child commits numbered transactions (random sizes,
// some large enough to spill pages into the log before their commit, some
// checkpoints) and reports each acknowledged commit through a pipe; the parent
// kills it with SIGKILL at a random moment, reopens the directory and checks
// that every acknowledged transaction is there whole and nothing of a later
// one is visible. The rounds share one directory, so each child also starts
// from the state the previous crash left.
//
// Every transaction also writes the catalog through the engine: collections,
// descriptors, the header, index registrations, the counters written at
// commit, and the graph: a new edge type in the name dictionary while it has
// room, an edge with its endpoint-set entries, and the removal of an older
// edge. After each reopen the open's whole catalog check has passed, the three copies of every
// record agree and the catalog holds exactly what the acknowledged
// transactions wrote.
//
// A second test kills a writer of documents: puts, replaces, merges and
// deletes in a collection with two scalar indexes, one unique and in a tree
// of its own. After each reopen every row has one key mapping and one
// posting per index, nothing exists without its row, and the live row count
// equals the rows.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds of each test (default 12).
#include <unistd.h>

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/database/open.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "core/engine/writes/write_pass.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/key_order.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"
#include "support/crash_rounds.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"

namespace dravino::engine::store::pagewal {
namespace {

using database::Database;
using testing::mix;
using testing::run_crash_rounds;

using testing::bytes;

// What transaction n writes, the same in the child and in the parent.
bool is_large(uint64_t n) { return mix(n) % 9 == 0; }
uint64_t records_of(uint64_t n) { return is_large(n) ? 60 + mix(n) % 60 : 1 + mix(n) % 30; }
std::string key_of(uint64_t n, uint64_t i) { return fmt::format("k{:08}-{:04}", n, i); }
std::string value_of(uint64_t n, uint64_t i) {
  size_t length = is_large(n) ? 600 + mix(n * 1000 + i) % 900 : 1 + mix(n * 1000 + i) % 200;
  std::string v = fmt::format("{}:{}:", n, i);
  v.resize(std::max(length, v.size()), static_cast<char>('a' + (n + i) % 26));
  return v;
}
constexpr uint64_t kDeleteLag = 3;  // transaction n deletes the odd keys of n - 3
constexpr uint64_t kHotKeys = 7;    // and sets "hot{n % 7}" to n

std::optional<uint64_t> read_number(PageWalStore& store, const std::string& key) {
  auto v = store.get(bytes(key));
  if (!v || !*v) return std::nullopt;
  return std::stoull(std::string((*v)->begin(), (*v)->end()));
}

// The catalog side of transaction n. Transactions come in groups of four,
// group g owning collection g {n Int, t Text}: the first creates it, the
// second indexes n (with a tree of its own every other group), the third
// indexes lower(t), the fourth rewrites its descriptor. Every one allocates
// rows in its collection and one in the previous one, counts them live, and
// draws the edge-id allocator to n + 1.
uint32_t group_of(uint64_t n) { return static_cast<uint32_t>((n - 1) / 4 + 1); }
uint64_t rows_of(uint64_t n) { return 1 + mix(n * 7) % 5; }

Result<void> add_rows(Database& db, uint32_t collection, uint64_t rows) {
  for (uint64_t i = 0; i < rows; ++i) {
    if (auto s = db.allocate_entity_sequence(collection); !s) return std::unexpected(std::move(s.error()));
    if (auto r = db.add_live_row_delta(collection, +1); !r) return r;
  }
  return {};
}

// The dictionary holds at most 4096 edge types: transactions 1 to 4096
// declare type n, "e{n}", and later ones reuse the types in turn, so that
// any number of rounds stays within the limit.
bool declares_type(uint64_t n) { return n <= catalog::MAX_GRAPH_NAMES; }
catalog::EdgeTypeId type_of(uint64_t n) { return catalog::EdgeTypeId{(n - 1) % catalog::MAX_GRAPH_NAMES + 1}; }

// Transaction n's edge: from (group, n) to (group, n + 1), with the
// endpoint-set entries of both ends.
catalog::EdgeKey edge_of(uint64_t n) {
  const store::CollectionId g{group_of(n)};
  return {{n, g}, type_of(n), {n + 1, g}, catalog::GraphContextId{0}};
}

std::array<std::vector<uint8_t>, 4> edge_keys_of(uint64_t n) {
  using namespace catalog;
  using namespace index::graph;
  const EdgeKey edge = edge_of(n);
  auto source =
      catalog::endpoint_key(edge.context, edge.edge_type, catalog::DIRECTION_SOURCE, edge.source.collection.value);
  push_integer_key(source, edge.source.sequence);
  auto destination = catalog::endpoint_key(edge.context, edge.edge_type, catalog::DIRECTION_DESTINATION,
                                           edge.destination.collection.value);
  push_integer_key(destination, edge.destination.sequence);
  return {catalog::edge_key('q', edge, 0), catalog::edge_key('r', edge, 0), source, destination};
}

// The graph side of transaction n: edge type "e{n}" through the dictionary's
// writers while it has room, its edge, the removal of the edge of n - 3, and
// the edge-id allocator drawn to n + 1.
Result<void> write_graph(Database& db, uint64_t n) {
  using namespace catalog;
  using namespace database;
  if (auto r = db.begin_graph_write(); !r) return r;
  if (auto r = db.admit_feature(FEATURE_ENDPOINT_SETS); !r) return r;
  if (auto r = db.admit_feature(FEATURE_EDGE_IDENTITY); !r) return r;
  if (declares_type(n)) {
    auto header = db.graph_header();
    if (!header) return std::unexpected(std::move(header.error()));
    catalog::GraphHeader next = *header;
    ++next.next_edge_type;
    ++next.edge_type_count;
    if (auto r =
            db.add_graph_name(catalog::GraphNameKind::EdgeType, header->next_edge_type, fmt::format("e{}", n), next);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  PageWalStore& store = db.store();
  const auto properties = index::graph::encode_edge_properties(nlohmann::json::object());
  if (!properties) return std::unexpected(std::move(properties.error()));
  const auto keys = edge_keys_of(n);
  if (auto r = lift(store.put(keys[0], *properties)); !r) return r;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (auto r = lift(store.put(keys[i], {})); !r) return r;
  }
  if (n > kDeleteLag) {
    for (const auto& key : edge_keys_of(n - kDeleteLag)) {
      if (auto removed = lift(store.remove(key)); !removed) return std::unexpected(std::move(removed.error()));
    }
  }
  db.edge_id_cache() = {n + 1, true};
  return {};
}

Result<void> write_catalog(Database& db, uint64_t n) {
  using namespace catalog;
  using namespace database;
  if (auto r = db.admit_feature(FEATURE_LIVE_ROW_COUNTS); !r) return r;
  const uint32_t g = group_of(n);
  IndexRequest index;
  index.collection = g;
  switch (n % 4) {
    case 1: {
      auto id = testing::write_collection_records(db, fmt::format("c{}", g), {{"n", Kind::Int}, {"t", Kind::Text}});
      if (!id) return std::unexpected(std::move(id.error()));
      break;
    }
    case 2:
      index.name = fmt::format("n{}", n);
      index.field = "n";
      index.kind = Kind::Int;
      index.per_index_tree = g % 2 == 0;
      if (auto r = db.add_index(index); !r) return std::unexpected(std::move(r.error()));
      break;
    case 3:
      index.name = fmt::format("t{}", n);
      index.field = "t";
      index.kind = Kind::Text;
      index.features = FEATURE_EXPRESSION_INDEX;
      index.per_index_tree = true;
      index.expression = IndexExpression::lower();
      if (auto r = db.add_index(index); !r) return std::unexpected(std::move(r.error()));
      break;
    case 0: {
      if (auto r = db.admit_feature(FEATURE_DECLARED_TYPES); !r) return r;
      auto d = db.read_collection_descriptor(g);
      if (!d) return std::unexpected(std::move(d.error()));
      d->declared_types = {{"n", fmt::format("INT{}", n)}};
      if (auto r = db.write_collection_descriptor(*d); !r) return r;
      break;
    }
  }
  if (auto r = add_rows(db, g, rows_of(n)); !r) return r;
  if (g > 1) {
    if (auto r = add_rows(db, g - 1, 1); !r) return r;
  }
  return write_graph(db, n);
}

Result<void> write_transaction(Database& db, uint64_t n) {
  PageWalStore& store = db.store();
  for (uint64_t i = 0; i < records_of(n); ++i) {
    if (auto r = lift(store.put(bytes(key_of(n, i)), bytes(value_of(n, i)))); !r) return r;
  }
  if (n > kDeleteLag) {
    uint64_t old = n - kDeleteLag;
    for (uint64_t i = 1; i < records_of(old); i += 2) {
      if (auto removed = lift(store.remove(bytes(key_of(old, i)))); !removed) {
        return std::unexpected(std::move(removed.error()));
      }
    }
  }
  if (auto r = lift(store.put(bytes(fmt::format("hot{}", n % kHotKeys)), bytes(std::to_string(n)))); !r) return r;
  if (auto r = lift(store.put(bytes(std::string("last")), bytes(std::to_string(n)))); !r) return r;
  if (auto r = write_catalog(db, n); !r) return r;
  return db.commit();
}

// The child: commits until it is killed. Exit codes name a failure.
[[noreturn]] void run_writer(const std::filesystem::path& dir, uint64_t seed, int report_fd) {
  std::mt19937_64 rng(seed);
  SyncMode sync = rng() % 3 == 0 ? SyncMode::Normal : SyncMode::Off;
  auto opened = database::open_database(dir, StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, sync});
  if (!opened) ::_exit(3);
  Database& db = **opened;
  uint64_t n = read_number(db.store(), "last").value_or(0);
  // Tells the parent that the open is done and commits begin.
  uint64_t started = 0;
  if (::write(report_fd, &started, sizeof started) != sizeof started) ::_exit(5);
  while (true) {
    ++n;
    if (!write_transaction(db, n)) ::_exit(4);
    if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(5);
    if (rng() % 12 == 0 && !db.store().checkpoint()) ::_exit(6);
  }
}

// Every copy-0 key of a three-copy record has two byte-equal siblings, and
// each kind holds as many records as transactions 1 to `last` made: one
// header and one edge-id allocator, a layout, descriptor and sequence record
// per collection, a descriptor per index. The first index descriptor comes
// with transaction 2, so a crash that leaves transaction 1 alone leaves none.
void check_copies_agree(PageWalStore& store, uint64_t last) {
  using namespace catalog;
  using namespace database;
  const uint64_t groups = group_of(last);
  uint64_t indexes = 0;
  for (uint64_t n = 1; n <= last; ++n) indexes += n % 4 == 2 || n % 4 == 3;
  struct Run {
    std::vector<uint8_t> start;
    size_t copy_at;  // the copy byte; none for layouts, whose u64 carries it
    uint64_t expected;
  };
  const Run runs[] = {{{0x00, 0x00}, 2, 1},
                      {{0x00, 0xF0}, SIZE_MAX, groups},
                      {{tag::COLLECTION}, 1, groups},
                      {{tag::SEQUENCE}, 1, groups},
                      {{tag::INDEX_DESCRIPTOR}, 1, indexes},
                      {{tag::EDGE_ID_ALLOCATOR}, 1, 1}};
  for (const auto& run : runs) {
    auto cursor = store.seek(run.start);
    ASSERT_TRUE(cursor);
    size_t records = 0;
    while (true) {
      auto entry = cursor->next();
      ASSERT_TRUE(entry);
      if (!*entry || !kernel::has_prefix((*entry)->key, run.start)) break;
      auto key = (*entry)->key;
      if (run.copy_at == SIZE_MAX) {
        const uint64_t slot = kernel::load_be<uint64_t>(key.data() + 2);
        if (slot % 3 != 0) continue;
        for (uint8_t copy = 1; copy < 3; ++copy) {
          auto sibling = store.get(layout_replica_key(static_cast<uint32_t>(slot / 3), copy));
          ASSERT_TRUE(sibling && *sibling) << testing::to_hex(key);
          EXPECT_EQ(**sibling, (*entry)->value) << testing::to_hex(key);
        }
      } else {
        if (key[run.copy_at] != 0) continue;
        for (uint8_t copy = 1; copy < 3; ++copy) {
          key[run.copy_at] = copy;
          auto sibling = store.get(key);
          ASSERT_TRUE(sibling && *sibling) << testing::to_hex(key);
          EXPECT_EQ(**sibling, (*entry)->value) << testing::to_hex(key);
        }
      }
      ++records;
    }
    EXPECT_EQ(records, run.expected) << testing::to_hex(run.start);
  }
}

// The catalog holds what transactions 1 to `last` wrote, no more.
void check_catalog(Database& db, uint64_t last) {
  using namespace catalog;
  using namespace database;
  if (last == 0) return;
  check_copies_agree(db.store(), last);
  const uint32_t groups = group_of(last);
  uint32_t indexes = 0;
  std::vector<uint64_t> rows(groups + 1, 0);
  for (uint64_t n = 1; n <= last; ++n) {
    indexes += n % 4 == 2 || n % 4 == 3;
    rows[group_of(n)] += rows_of(n);
    if (group_of(n) > 1) rows[group_of(n) - 1] += 1;
  }
  auto header = load_collection_header(db.store());
  ASSERT_TRUE(header) << header.error().display();
  EXPECT_EQ(header->counters, (HeaderCounters{groups + 1, groups + 1}));
  ASSERT_TRUE(header->index_fields);
  EXPECT_EQ(header->index_fields->count, indexes);
  EXPECT_EQ(header->index_fields->allocator, indexes + 1u);
  for (uint32_t g = 1; g <= groups; ++g) {
    EXPECT_EQ(db.read_sequence_record(g).value_or(0), rows[g] + 1) << "collection " << g;
    auto count = db.store().get(live_row_count_key(g));
    ASSERT_TRUE(count && *count);
    EXPECT_EQ(decode_live_row_count(**count)->count, rows[g]) << "collection " << g;
    auto registry = db.index_registry(g);
    ASSERT_TRUE(registry) << registry.error().display();
    const uint64_t first = 4 * uint64_t{g} - 3;
    EXPECT_EQ(registry->size(), std::min<uint64_t>(2, last >= first + 1 ? last - first : 0));
    auto descriptor = db.read_collection_descriptor(g);
    ASSERT_TRUE(descriptor) << descriptor.error().display();
    EXPECT_EQ(descriptor->declared_types.size(), last >= first + 3 ? 1u : 0u);
  }
  auto allocator = read_three_copies<uint64_t>(db.store(), copy_keys(catalog::edge_id_allocator_key),
                                               catalog::decode_edge_id_allocator);
  EXPECT_EQ(allocator.value_or(0), last + 1);
  auto graph = db.graph_header();
  ASSERT_TRUE(graph) << graph.error().display();
  const uint64_t types = std::min<uint64_t>(last, MAX_GRAPH_NAMES);
  EXPECT_EQ(graph->edge_type_count, types);
  EXPECT_EQ(db.edge_type_id(fmt::format("e{}", types)).value_or(std::nullopt), catalog::EdgeTypeId{types});
  for (uint64_t n = 1; n <= last; ++n) {
    const bool removed = n + kDeleteLag <= last;
    for (const auto& key : edge_keys_of(n)) {
      auto entry = db.store().get(key);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->has_value(), !removed) << testing::to_hex(key);
    }
  }
}

// Checks the state after a crash; `acknowledged` is the last commit reported
// or seen before. Sets `last` to the last transaction found.
void check_state(const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& last) {
  auto opened = database::open_database(dir, StoreConfig{});
  ASSERT_TRUE(opened) << opened.error().display();
  PageWalStore& store = (*opened)->store();
  last = read_number(store, "last").value_or(0);
  ASSERT_GE(last, acknowledged) << "an acknowledged commit is missing";
  ASSERT_LE(last, acknowledged + 1) << "only the commit in flight may have become durable";
  for (uint64_t n = 1; n <= last; ++n) {
    for (uint64_t i = 0; i < records_of(n); ++i) {
      bool deleted = i % 2 == 1 && n + kDeleteLag <= last;
      auto v = store.get(bytes(key_of(n, i)));
      ASSERT_TRUE(v) << v.error().display();
      if (deleted) {
        ASSERT_FALSE(*v) << key_of(n, i) << " was deleted by transaction " << n + kDeleteLag;
      } else {
        ASSERT_TRUE(*v) << key_of(n, i) << " of transaction " << n << " is missing";
        ASSERT_EQ(std::string((*v)->begin(), (*v)->end()), value_of(n, i));
      }
    }
  }
  for (uint64_t h = 0; h < kHotKeys && last > 0; ++h) {
    std::optional<uint64_t> expected;
    for (uint64_t n = last; n >= 1 && !expected; --n) {
      if (n % kHotKeys == h) expected = n;
    }
    ASSERT_EQ(read_number(store, fmt::format("hot{}", h)), expected);
  }
  auto cursor = store.seek(bytes(fmt::format("k{:08}", last + 1)));
  ASSERT_TRUE(cursor);
  auto next = cursor->next();
  ASSERT_TRUE(next);
  ASSERT_TRUE(!*next || (*next)->key[0] != 'k') << "a key of an unacknowledged transaction is visible";
  check_catalog(**opened, last);
}

TEST(CrashSafety, EveryAcknowledgedCommitSurvivesSigkill) { run_crash_rounds(run_writer, check_state); }

// How far a killed writer gets depends on the machine's load, so a crash
// round may leave any number of transactions, the first alone included.
// Here each count up to the second group's rewrite is reached on purpose,
// with a clean close, and must satisfy the same check.
TEST(CrashSafety, TheCheckHoldsAfterAnyNumberOfCommits) {
  testing::TempDir tmp;
  for (uint64_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(fmt::format("after transaction {}", n));
    {
      auto opened = database::open_database(tmp.path(), StoreConfig{});
      ASSERT_TRUE(opened) << opened.error().display();
      auto written = write_transaction(**opened, n);
      ASSERT_TRUE(written) << written.error().display();
    }
    uint64_t found = 0;
    check_state(tmp.path(), n, found);
    if (HasFatalFailure()) return;
    EXPECT_EQ(found, n);
  }
}

// The documents of the second test: keys k0..k299, an Int `n` with repeats
// under a plain index in the primary tree and a Text `u`, unique to its key
// or absent, under a unique index with a tree of its own. The row "tx"
// holds the number of the last transaction.
constexpr const char* DOCS = "docs";
constexpr uint64_t kDocumentKeys = 300;

Result<uint32_t> docs_collection(Database& db) {
  auto found = db.resolve_collection("public", DOCS);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return **found;
  auto id = db.create_collection("public", DOCS, {{{"n", Kind::Int}, {"u", Kind::Text}}});
  if (!id) return id;
  database::IndexRequest plain;
  plain.collection = *id;
  plain.name = "by_n";
  plain.field = "n";
  plain.kind = Kind::Int;
  if (auto r = db.add_index(plain); !r) return std::unexpected(std::move(r.error()));
  database::IndexRequest unique = plain;
  unique.name = "by_u";
  unique.field = "u";
  unique.kind = Kind::Text;
  unique.unique = true;
  unique.per_index_tree = true;
  if (auto r = db.add_index(unique); !r) return std::unexpected(std::move(r.error()));
  if (auto r = db.commit(); !r) return std::unexpected(std::move(r.error()));
  return *id;
}

Result<void> write_documents(Database& db, uint32_t c, uint64_t n, std::mt19937_64& rng) {
  const uint64_t ops = 1 + rng() % (rng() % 8 == 0 ? 150 : 20);
  for (uint64_t i = 0; i < ops; ++i) {
    const std::string key = fmt::format("k{}", rng() % kDocumentKeys);
    const uint64_t what = rng() % 10;
    JsonValue doc = {{"n", static_cast<int64_t>(rng() % 50)}};
    if (rng() % 4 != 0) doc["u"] = fmt::format("{}:{}:{}", key, n, i);
    if (what < 6) {
      if (auto r = db.put(c, key, std::move(doc)); !r) return std::unexpected(std::move(r.error()));
    } else if (what < 8) {
      auto r = db.merge_patch(c, key, doc);
      if (!r && r.error().kind() != Error::Kind::NotFound) return std::unexpected(std::move(r.error()));
    } else if (auto r = db.remove(c, key); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (rng() % 8 == 0) {
    // A DELETE pass over the first few rows in entity order.
    const query::plan::QueryCandidatePlanner every_row{};
    run::QueryBudget budget;
    budget.rows_written = 1 + rng() % 8;
    const writes::WritePass pass{&every_row, {}, c, writes::WriteKind::Delete, false, {}, std::nullopt, budget};
    if (auto r = db.update(pass); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = db.put(c, "tx", {{"n", n}}); !r) return std::unexpected(std::move(r.error()));
  return db.commit();
}

[[noreturn]] void run_document_writer(const std::filesystem::path& dir, uint64_t seed, int report_fd) {
  std::mt19937_64 rng(seed);
  SyncMode sync = rng() % 3 == 0 ? SyncMode::Normal : SyncMode::Off;
  auto opened = database::open_database(dir, StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, sync});
  if (!opened) ::_exit(3);
  Database& db = **opened;
  auto c = docs_collection(db);
  if (!c) ::_exit(7);
  auto tx = db.entity_by_external_key(*c, "tx");
  if (!tx) ::_exit(8);
  uint64_t n = *tx ? (*tx)->document["n"].get<uint64_t>() : 0;
  uint64_t started = 0;
  if (::write(report_fd, &started, sizeof started) != sizeof started) ::_exit(5);
  while (true) {
    ++n;
    if (!write_documents(db, *c, n, rng)) ::_exit(4);
    if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(5);
    if (rng() % 12 == 0 && !db.store().checkpoint()) ::_exit(6);
  }
}

// Every row has one key mapping and one posting per index, nothing exists
// without its row, and the live row count is the number of rows.
void check_documents(const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& last) {
  using namespace catalog;
  using namespace database;
  auto opened = open_database(dir, StoreConfig{});
  ASSERT_TRUE(opened) << opened.error().display();
  Database& db = **opened;
  auto found = db.resolve_collection("public", DOCS);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(*found || acknowledged == 0) << "the collection is gone";
  if (!*found) return;
  const uint32_t c = **found;
  auto tx = db.entity_by_external_key(c, "tx");
  ASSERT_TRUE(tx) << tx.error().display();
  last = *tx ? (*tx)->document["n"].get<uint64_t>() : 0;
  ASSERT_GE(last, acknowledged) << "an acknowledged commit is missing";
  ASSERT_LE(last, acknowledged + 1) << "only the commit in flight may have become durable";

  std::map<uint64_t, JsonValue> rows;
  {
    auto scan = db.open_collection_scan(c, std::nullopt);
    ASSERT_TRUE(scan) << scan.error().display();
    while (true) {
      auto row = scan->next();
      ASSERT_TRUE(row) << row.error().display();
      if (!*row) break;
      rows[(*row)->id.sequence] = std::move((*row)->document);
    }
  }
  {
    const auto prefix = keyspace_prefix(tag::EXTERNAL_KEY, c);
    auto cursor = db.store().seek(prefix);
    ASSERT_TRUE(cursor);
    size_t mappings = 0;
    while (true) {
      auto entry = cursor->next();
      ASSERT_TRUE(entry);
      if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) break;
      size_t position = 0;
      auto sequence = decode_integer_key((*entry)->value, position);
      ASSERT_TRUE(sequence && rows.contains(*sequence)) << "a key mapping without its row";
      const std::string key((*entry)->key.begin() + prefix.size(), (*entry)->key.end());
      EXPECT_EQ(rows[*sequence]["__zq_key"], key);
      ++mappings;
    }
    EXPECT_EQ(mappings, rows.size());
  }
  auto indexes = db.index_registry(c);
  ASSERT_TRUE(indexes && indexes->size() == 2);
  for (const auto& index : *indexes) {
    const auto prefix = keyspace_prefix(tag::SCALAR_INDEX, index.id);
    std::vector<std::vector<uint8_t>> keys;
    auto collected = collect_prefix_keys(db, index.tree, prefix, SIZE_MAX, keys);
    ASSERT_TRUE(collected) << collected.error().display();
    const std::set<std::vector<uint8_t>> seen(keys.begin(), keys.end());
    for (const auto& [sequence, document] : rows) {
      auto value = index::scalar::scalar_index_value(index, document);
      ASSERT_TRUE(value);
      EXPECT_TRUE(seen.contains(index::scalar::scalar_posting_key(index.id, *value, sequence)))
          << index.name << " " << sequence;
    }
    EXPECT_EQ(seen.size(), rows.size()) << index.name << ": a posting without its row";
  }
  auto count = db.store().get(live_row_count_key(c));
  ASSERT_TRUE(count && *count);
  EXPECT_EQ(decode_live_row_count(**count)->count, rows.size());
}

TEST(CrashSafety, DocumentWritesKeepRowsKeysPostingsAndCountsTogether) {
  run_crash_rounds(run_document_writer, check_documents);
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
