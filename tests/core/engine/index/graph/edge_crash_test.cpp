// Crash safety of the graph's writes: a forked child runs numbered
// transactions of links, unlinks, edge-table inserts and deletes (what each
// does is a function of its number) and reports every acknowledged commit;
// the parent kills it with SIGKILL at a random moment and reopens. The open
// itself checks the graph catalog; then the stored edges are exactly those
// a replay of the durable transactions makes, every primary entry has its
// reverse entry, the endpoint sets hold exactly the ends of the edges, and
// the edge-id allocator is ahead of every edge id.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/open.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "support/crash_rounds.h"
#include "support/graph_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using catalog::EdgeKey;
using store::EntityId;
using store::pagewal::StoreConfig;
using testing::mix;

// Puts the same numbered operations through two paths and compares the results. In the child,
// run_edge_writer feeds ops_of(n) to run_op against the database; in the parent, check_edges feeds
// the same ops_of(n) to Model::apply in memory, so just the number n has to pass between them.
// That number is stored in the document "tx" in the same commit as the edges it stands for, which
// tells the parent how far to replay. A change to what run_op does to the database therefore needs
// the matching change in Model::apply.
constexpr uint64_t DOCUMENTS = 40;
const char* const LINK_TYPES[] = {"x", "y", "z"};
std::string doc_key(uint64_t i) { return fmt::format("k{}", i); }

// One step of a transaction. Table `t` has no key (every insert draws an
// edge id), table `p` is keyed by its ends (one id-less edge per pair).
struct CrashOp {
  enum Kind { Link, Unlink, InsertT, InsertP, DeleteT } kind;
  // Document numbers from 0 to DOCUMENTS - 1; they index the vector of document_ids, and doc_key
  // turns them into row keys.
  uint64_t from, to;
  std::string type;  // Link, Unlink: a link type or "T", t's label
  // Stored as the property `v` by links and inserts; unlinks and deletes carry it without using
  // it.
  int64_t value;
};

// The generator is seeded from n alone, so writer and checker get the same list. Adding, dropping
// or reordering a draw changes the operations that follow it, in both processes alike.
std::vector<CrashOp> ops_of(uint64_t n) {
  std::mt19937_64 rng(mix(n));
  // Usually 1 to 12 operations; one transaction in ten or so draws from 1 to 120.
  const uint64_t count = 1 + rng() % (rng() % 10 == 0 ? 120 : 12);
  std::vector<CrashOp> ops;
  for (uint64_t i = 0; i < count; ++i) {
    // Of the 20 values, 8 link, 3 unlink, 5 insert into t, 2 insert into p and 2 delete from t.
    const uint64_t what = rng() % 20, from = rng() % DOCUMENTS, to = rng() % DOCUMENTS;
    // With at most 120 operations in a transaction, i stays below 1000 and no two operations share
    // a value: transaction 7, step 3 writes 7003. A stale value left by an earlier transaction
    // therefore shows in the comparison.
    const auto value = static_cast<int64_t>(n * 1000 + i);
    if (what < 8) {
      ops.push_back({CrashOp::Link, from, to, LINK_TYPES[rng() % 3], value});
    } else if (what < 11) {
      // About a quarter of the unlinks aim at the label of table t, where one call has to take
      // away all parallel edges of the pair.
      ops.push_back({CrashOp::Unlink, from, to, rng() % 4 == 0 ? "T" : LINK_TYPES[rng() % 3], value});
    } else if (what < 16) {
      ops.push_back({CrashOp::InsertT, from, to, "", value});
    } else if (what < 18) {
      ops.push_back({CrashOp::InsertP, from, to, "", value});
    } else {
      ops.push_back({CrashOp::DeleteT, from, to, "", value});
    }
  }
  return ops;
}

// What the durable transactions leave, by document numbers.
struct Model {
  std::map<std::tuple<uint64_t, std::string, uint64_t>, int64_t> links;
  std::map<uint64_t, std::tuple<uint64_t, uint64_t, int64_t>> t_edges;  // by edge id
  std::map<std::pair<uint64_t, uint64_t>, int64_t> p_edges;
  // Counts as the allocator is expected to, from 1 and without reusing the ids of deleted edges.
  // The ids are part of the compared keys, so a single gap or repeat in the database makes the
  // comparison fail.
  uint64_t next_id = 1;

  void apply(const CrashOp& op) {
    switch (op.kind) {
      case CrashOp::Link:
        // A second link of the same ends and type replaces the value and adds no edge.
        links[{op.from, op.type, op.to}] = op.value;
        break;
      case CrashOp::Unlink:
        if (op.type == "T") {
          std::erase_if(t_edges, [&](const auto& e) {
            return std::get<0>(e.second) == op.from && std::get<1>(e.second) == op.to;
          });
        } else {
          links.erase({op.from, op.type, op.to});
        }
        break;
      case CrashOp::InsertT:
        t_edges[next_id++] = {op.from, op.to, op.value};
        break;
      case CrashOp::InsertP:
        // try_emplace keeps the first value, as the table does: a second row for the pair is
        // refused with AlreadyExists, which run_op lets pass.
        p_edges.try_emplace({op.from, op.to}, op.value);
        break;
      case CrashOp::DeleteT:
        // Matches on the source alone, like the filter on `s` in run_op.
        std::erase_if(t_edges, [&](const auto& e) { return std::get<0>(e.second) == op.from; });
        break;
    }
  }
};

struct Tables {
  uint32_t documents, t, p;
};

// Called by both the child and the checker. Creation ends in one commit, so a kill during it
// leaves either no collection `c` or the whole schema, and the next call starts over or takes what
// it finds.
Result<Tables> set_up(database::Database& db) {
  auto found = db.resolve_collection("public", "c");
  if (!found) return std::unexpected(std::move(found.error()));
  // Captures `found` by reference, so after a creation it sees the id of `c` that is assigned just
  // before the last return.
  auto ids = [&]() -> Result<Tables> {
    auto t = db.resolve_collection("public", "t");
    auto p = db.resolve_collection("public", "p");
    // `c` without `t` or `p` cannot come from a complete commit, so it is reported as corruption
    // and not repaired.
    if (!t || !p) return std::unexpected(Error::corrupt("tables"));
    return Tables{**found, **t, **p};
  };
  if (*found) return ids();
  if (auto r = db.begin_graph_write(); !r) return std::unexpected(std::move(r.error()));
  auto c = db.create_collection("public", "c", {});
  if (!c) return std::unexpected(std::move(c.error()));
  for (uint64_t i = 0; i < DOCUMENTS; ++i) {
    if (auto r = db.put(*c, doc_key(i), JsonValue::object()); !r) return std::unexpected(std::move(r.error()));
  }
  // Moves on with the loop, so that t gets the label T and p the label P.
  int label = 0;
  for (const char* name : {"t", "p"}) {
    auto table = db.create_collection("public", name,
                                      {{{"s", store::Kind::Text}, {"d", store::Kind::Text}, {"v", store::Kind::Int}}});
    if (!table) return std::unexpected(std::move(table.error()));
    // Left empty for t, which makes its edges draw ids; the key over both ends of p allows one
    // edge per pair.
    std::vector<std::string> key;
    if (std::string_view(name) == "p") key = {"s", "d"};
    if (auto r = db.create_edge_table(*table, {{"s", *c}, {"d", *c}}, key); !r) return std::unexpected(r.error());
    // Read after create_edge_table, so that declare_edge_type gets a descriptor that already has
    // the edge-table part.
    auto descriptor = db.read_collection_descriptor(*table);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    const std::string labels[] = {"T", "P"};
    if (auto r = db.declare_edge_type({labels[label++], *descriptor, "s", "d", "g"}); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = db.commit(); !r) return std::unexpected(std::move(r.error()));
  *found = *c;
  return ids();
}

Result<void> run_op(database::Database& db, const Tables& tables, const std::vector<EntityId>& docs, const CrashOp& op) {
  const JsonValue row = {{"s", doc_key(op.from)}, {"d", doc_key(op.to)}, {"v", op.value}};
  switch (op.kind) {
    case CrashOp::Link: {
      auto r = db.link(docs[op.from], op.type, docs[op.to], {{"v", op.value}});
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    }
    case CrashOp::Unlink: {
      auto r = db.unlink(docs[op.from], op.type, docs[op.to]);
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    }
    case CrashOp::InsertT:
    case CrashOp::InsertP: {
      auto r = testing::insert_edge_row(db, op.kind == CrashOp::InsertT ? tables.t : tables.p, row);
      // A repeated pair in p is an expected outcome and the transaction goes on; any other error
      // ends the writer.
      if (!r && r.error().kind() != Error::Kind::AlreadyExists) return std::unexpected(std::move(r.error()));
      return {};
    }
    case CrashOp::DeleteT: {
      auto r = testing::delete_edge_rows(db, tables.t, {{"s", doc_key(op.from)}});
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    }
  }
  return {};
}

// Position i of the result holds the id of the document with key doc_key(i), so an operation's
// numbers can index it directly.
Result<std::vector<EntityId>> document_ids(database::Database& db, uint32_t documents) {
  std::vector<EntityId> docs;
  for (uint64_t i = 0; i < DOCUMENTS; ++i) {
    auto found = db.entity_by_external_key(documents, doc_key(i));
    if (!found || !*found) return std::unexpected(Error::corrupt("document"));
    docs.push_back((*found)->id);
  }
  return docs;
}

// Without a "tx" document the answer is 0, and the writer's first transaction is then number 1. A
// failed read gives 0 as well, which check_edges notices once a commit has been acknowledged.
uint64_t last_transaction(database::Database& db, uint32_t documents) {
  auto tx = db.entity_by_external_key(documents, "tx");
  return tx && *tx ? (*tx)->document["n"].get<uint64_t>() : 0;
}

// Each exit code names the step that failed: 3 open, 7 setup, 8 document ids, 5 report, 4
// operation or commit, 6 checkpoint. _exit ends the process without running destructors or exit
// handlers.
[[noreturn]] void run_edge_writer(const std::filesystem::path& dir, uint64_t seed, int report_fd) {
  std::mt19937_64 rng(seed);
  // SIGKILL ends the process but not the kernel, so what was already written to the files outlives
  // it in either mode.
  const auto sync = rng() % 3 == 0 ? store::pagewal::SyncMode::Normal : store::pagewal::SyncMode::Off;
  auto opened = database::open_database(
      dir, StoreConfig{store::pagewal::MIN_BUDGET_BYTES, store::pagewal::IoMode::Buffered, sync});
  if (!opened) ::_exit(3);
  database::Database& db = **opened;
  auto tables = set_up(db);
  if (!tables) ::_exit(7);
  auto docs = document_ids(db, tables->documents);
  if (!docs) ::_exit(8);
  // Numbering goes on from the last durable transaction, so a later run on the same directory
  // extends the sequence that check_edges replays from 1.
  uint64_t n = last_transaction(db, tables->documents);
  uint64_t started = 0;
  if (::write(report_fd, &started, sizeof started) != sizeof started) ::_exit(5);
  while (true) {
    ++n;
    for (const auto& op : ops_of(n)) {
      if (!run_op(db, *tables, *docs, op)) ::_exit(4);
    }
    // The number goes into the same transaction as its edges: after a crash either both are there
    // or neither is.
    if (!db.put(tables->documents, "tx", {{"n", n}}) || !db.commit()) ::_exit(4);
    // Sent after the commit has returned. A kill between the two leaves a durable transaction that
    // was not reported, which is why the checker allows one more than was acknowledged.
    if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(5);
    if (rng() % 12 == 0 && !db.store().checkpoint()) ::_exit(6);
  }
}

// Every key with the prefix, with its value.
std::map<std::vector<uint8_t>, std::vector<uint8_t>> entries(database::Database& db, uint8_t prefix) {
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> out;
  auto cursor = testing::must(store::lift(db.store().seek(std::vector<uint8_t>{prefix})));
  // The scan starts at the one-byte prefix and stops at the first key with another leading byte,
  // which relies on the store returning keys in order.
  while (auto entry = testing::must(store::lift(cursor.next()))) {
    if (entry->key.empty() || entry->key[0] != prefix) break;
    out.emplace(std::move(entry->key), std::move(entry->value));
  }
  return out;
}

void check_edges(const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& last) {
  auto opened = database::open_database(dir, StoreConfig{});
  ASSERT_TRUE(opened) << opened.error().display();
  database::Database& db = **opened;
  // The kill may have come before the child's setup was committed; the schema is then created
  // here, and the comparison runs on an empty graph.
  auto tables = set_up(db);
  ASSERT_TRUE(tables) << tables.error().display();
  last = last_transaction(db, tables->documents);
  ASSERT_GE(last, acknowledged) << "an acknowledged commit is missing";
  // With 17 acknowledged, 17 and 18 pass; 19 would mean that a transaction was started before its
  // predecessor was reported.
  ASSERT_LE(last, acknowledged + 1) << "only the commit in flight may have become durable";
  const auto docs = testing::must(document_ids(db, tables->documents));

  Model model;
  // Starts at 1, not at this run's first transaction, because the stored graph is the sum of them
  // all.
  for (uint64_t n = 1; n <= last; ++n) {
    for (const auto& op : ops_of(n)) model.apply(op);
  }
  // set_up declares T and P alone. The names x, y and z are looked up just for links in the model,
  // so a type that has not been linked yet is not asked for.
  const auto type_of = [&](std::string_view name) { return testing::must(db.edge_type_id(name))->value; };
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> primary, reverse;
  std::set<std::vector<uint8_t>> members;
  uint64_t largest_id = 0;
  // Adds what one edge must leave in the store. Edges that are told apart by their ends and type,
  // the links and the rows of p, pass id 0.
  const auto expect = [&](uint64_t from, uint64_t type, uint64_t to, uint64_t id, int64_t value) {
    const EdgeKey key = testing::base_edge(docs[from], type, docs[to]);
    primary[catalog::edge_key(catalog::tag::PRIMARY_EDGE, key, id)] =
        testing::must(encode_edge_properties({{"v", value}}));
    reverse[catalog::edge_key(catalog::tag::REVERSE_EDGE, key, id)] = {};
    // Direction 0 files the source and 1 the destination. The set merges repeats: k1 to k2 and k1
    // to k3 of one type make four insertions but three members, since k1 is a source once.
    for (const uint8_t direction : {0, 1}) {
      const EntityId& end = direction == 0 ? key.source : key.destination;
      auto member = catalog::endpoint_key(key.context, key.edge_type, direction, end.collection.value);
      store::push_integer_key(member, end.sequence);
      members.insert(member);
    }
    largest_id = std::max(largest_id, id);
  };
  for (const auto& [tuple, value] : model.links) {
    const auto& [from, type, to] = tuple;
    expect(from, type_of(type), to, 0, value);
  }
  for (const auto& [id, edge] : model.t_edges) {
    expect(std::get<0>(edge), type_of("T"), std::get<1>(edge), id, std::get<2>(edge));
  }
  for (const auto& [ends, value] : model.p_edges) expect(ends.first, type_of("P"), ends.second, 0, value);

  // Comparing whole maps finds leftover entries as well as missing ones, and wrong values too.
  EXPECT_TRUE(entries(db, catalog::tag::PRIMARY_EDGE) == primary) << "the primary entries differ from the replay";
  EXPECT_TRUE(entries(db, catalog::tag::REVERSE_EDGE) == reverse) << "a primary entry without its reverse entry";
  if (db.has_feature(catalog::FEATURE_ENDPOINT_SETS)) {
    std::set<std::vector<uint8_t>> stored;
    for (auto& [key, value] : entries(db, catalog::tag::ENDPOINT_SET)) stored.insert(key);
    EXPECT_TRUE(stored == members) << "the endpoint sets differ from the ends of the edges";
  }
  // Ids belong to the rows of t, so without one left in the replay there is nothing to compare the
  // allocator with.
  if (largest_id > 0) {
    const auto next = testing::must(catalog::read_three_copies<uint64_t>(
        db.store(), catalog::copy_keys(catalog::edge_id_allocator_key), catalog::decode_edge_id_allocator));
    EXPECT_GT(next, largest_id) << "the edge-id allocator is behind an edge id";
  }
}

TEST(EdgeCrash, LinksUnlinksAndEdgeTableRowsSurviveSigkill) { testing::run_crash_rounds(run_edge_writer, check_edges); }

}  // namespace
}  // namespace dravino::engine::index::graph
