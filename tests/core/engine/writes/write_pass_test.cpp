// The UPDATE and DELETE pass: pages bounded by the rows-written limit, pages
// fed by scripted candidate walks (an index walk, an empty page that does
// not say the walk is over, a candidate of another collection, a failing
// page), the patch and its expressions, the stored rows it writes, RESTRICT
// and CASCADE, and what a failure says about the rows the pass already wrote.
#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/database/external_keys.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/scalar_key.h"
#include "core/engine/writes/write_pass.h"
#include "core/kernel/kernel_error.h"
#include "support/catalog_fixture.h"
#include "support/store_pages.h"

namespace dravino::engine::writes {
namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using catalog::GraphNameKind;
using run::CandidateDriver;
using run::CandidatePage;
using run::CandidateWalk;
using run::DriverChoice;
using run::QueryBudget;
using run::ResumePoint;
using store::EntityId;
using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;
using State = WritePassOutcome::State;

// Every row of the collection, in entity order.
const query::plan::QueryCandidatePlanner every_row{};

constexpr const char* ALREADY_WRITTEN =
    " row(s) of this pass are ALREADY WRITTEN and UNCOMMITTED: zq has one transaction per handle and no savepoint, "
    "so the pass cannot undo only its own rows -- `rollback` discards them together with everything else uncommitted "
    "on this handle, and `commit` publishes them.]";

// What the pass asked of each page and what it was given.
struct PageLog {
  std::vector<uint64_t> sizes;
  std::vector<size_t> lengths;
  std::vector<std::optional<uint64_t>> resumed_after;
};

class LoggedWalk final : public CandidateWalk {
 public:
  LoggedWalk(std::unique_ptr<CandidateWalk> inner, PageLog& log) : inner_(std::move(inner)), log_(&log) {}
  CandidateDriver driver() const override { return inner_->driver(); }
  run::QueryResult<CandidatePage> drive(uint64_t page_size, run::BudgetMeter& meter) override {
    log_->sizes.push_back(page_size);
    auto page = inner_->drive(page_size, meter);
    if (page) log_->lengths.push_back(page->entities.size());
    return page;
  }

 private:
  std::unique_ptr<CandidateWalk> inner_;
  PageLog* log_;
};

// The collection's own walk, every page logged.
class LoggedEntityScan final : public CandidatePlanner {
 public:
  Result<std::unique_ptr<CandidateWalk>> plan(database::Database& db, uint32_t collection, DriverChoice choice,
                                              const std::optional<ResumePoint>& resume, bool with_rows) const override {
    log.resumed_after.push_back(resume ? std::optional(resume->last.sequence) : std::nullopt);
    auto walk = query::plan::QueryCandidatePlanner().plan(db, collection, choice, resume, with_rows);
    if (!walk) return walk;
    return std::make_unique<LoggedWalk>(std::move(*walk), log);
  }
  mutable PageLog log;
};

// One scripted page: its candidates and whether it ends the walk, or the
// failure of its drive.
struct Scripted {
  std::vector<EntityId> entities;
  bool exhausted = false;
  std::optional<Error> failure = std::nullopt;
};

class ScriptedWalk final : public CandidateWalk {
 public:
  ScriptedWalk(CandidateDriver driver, Scripted page) : driver_(driver), page_(std::move(page)) {}
  CandidateDriver driver() const override { return driver_; }
  run::QueryResult<CandidatePage> drive(uint64_t page_size, run::BudgetMeter&) override {
    if (page_.failure) return std::unexpected(run::QueryError::from_engine(*page_.failure));
    EXPECT_LE(page_.entities.size(), page_size);
    CandidatePage page{page_.entities, std::nullopt, page_.exhausted, {}, {}};
    if (!page.entities.empty()) page.resume = ResumePoint{0, {}, page.entities.back()};
    return page;
  }

 private:
  CandidateDriver driver_;
  Scripted page_;
};

// Hands out the scripted pages in turn; past the script, an exhausted empty
// page.
class ScriptedPlanner final : public CandidatePlanner {
 public:
  ScriptedPlanner(CandidateDriver driver, std::vector<Scripted> pages) : driver_(driver), pages_(std::move(pages)) {}
  Result<std::unique_ptr<CandidateWalk>> plan(database::Database&, uint32_t, DriverChoice,
                                              const std::optional<ResumePoint>& resume, bool) const override {
    log.resumed_after.push_back(resume ? std::optional(resume->last.sequence) : std::nullopt);
    const size_t n = log.resumed_after.size() - 1;
    return std::make_unique<ScriptedWalk>(driver_, n < pages_.size() ? pages_[n] : Scripted{{}, true});
  }
  mutable PageLog log;

 private:
  CandidateDriver driver_;
  std::vector<Scripted> pages_;
};

// Sets `column` to a value computed from the stored row: from any member,
// or from the named ones alone when `reads` lists them. With `fields` it
// takes the row's stored fields too, and hands `f` the row made of them.
class RowFunction final : public SetEvaluator {
 public:
  RowFunction(std::function<Result<JsonValue>(const JsonValue&)> f, std::optional<std::vector<std::string>> reads,
              bool fields)
      : f_(std::move(f)), reads_(std::move(reads)), fields_(fields) {}
  Result<JsonValue> evaluate(const JsonValue& row) override { return f_(row); }
  std::optional<std::span<const std::string>> reads() const override {
    if (!reads_) return std::nullopt;
    return *reads_;
  }
  std::optional<Result<JsonValue>> evaluate_fields(std::span<const store::ScalarField> fields,
                                                   std::span<const uint32_t> slots) override {
    if (!fields_) return std::nullopt;
    JsonValue row = JsonValue::object();
    for (size_t i = 0; i < slots.size(); ++i) {
      const store::ScalarField& field = fields[slots[i]];
      if (!std::holds_alternative<store::MissingField>(field)) row[(*reads_)[i]] = store::scalar_json(field);
    }
    return f_(row);
  }

 private:
  std::function<Result<JsonValue>(const JsonValue&)> f_;
  std::optional<std::vector<std::string>> reads_;
  bool fields_;
};

PatchValue computed(std::function<Result<JsonValue>(const JsonValue&)> f,
                    std::optional<std::vector<std::string>> reads = std::nullopt, bool fields = false) {
  return PatchValue::computed(std::make_shared<RowFunction>(std::move(f), std::move(reads), fields));
}

PatchValue member(const std::string& name) {
  return computed([name](const JsonValue& row) -> Result<JsonValue> { return row.value(name, JsonValue()); });
}

std::vector<PatchEntry> patch_of(std::vector<std::pair<std::string, PatchValue>> items) {
  std::vector<PatchEntry> patch;
  for (auto& [column, value] : items) must(check_patch(patch, column, std::move(value)));
  return patch;
}

QueryBudget rows_written(uint64_t limit) {
  QueryBudget budget;
  budget.rows_written = limit;
  return budget;
}

// Key -> document (managed fields and the key column dropped) of every row.
std::map<std::string, JsonValue> rows_of(database::Database& db, uint32_t collection) {
  std::map<std::string, JsonValue> rows;
  auto scan = must(db.open_collection_scan(collection, std::nullopt));
  while (auto row = must(scan.next())) {
    JsonValue document = row->document;
    const std::string key = document[std::string(catalog::KEY_COLUMN)];
    for (const auto name : {catalog::KEY_COLUMN, catalog::CREATED_FIELD, catalog::UPDATED_FIELD})
      document.erase(std::string(name));
    rows[key] = document;
  }
  return rows;
}

// The postings of scalar index `index` over `collection`, required to be
// exactly those its rows' images key.
std::vector<std::vector<uint8_t>> postings_as_the_rows_key_them(database::Database& db, uint32_t collection,
                                                                uint64_t index) {
  const auto descriptor = must(db.index_descriptor(index));
  std::vector<std::vector<uint8_t>> postings;
  must(database::collect_prefix_keys(db, descriptor.tree, index::scalar::scalar_posting_prefix(index, {}), SIZE_MAX,
                                     postings));
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& [key, document] : rows_of(db, collection)) {
    const auto entity = must(db.entity_by_external_key(collection, key));
    expected.push_back(index::scalar::scalar_posting_key(
        index, must(index::scalar::scalar_index_value(descriptor, document)), entity->id.sequence));
  }
  std::ranges::sort(expected);
  EXPECT_EQ(postings, expected);
  return postings;
}

std::string key_of(int i) { return "r" + std::to_string(1000 + i); }

// Collection `c` (Int fields n and f) with rows r1001.. holding n = i, at
// sequences 1..; committed.
struct PassFixture : CatalogFixture {
  explicit PassFixture(int rows) {
    collection = must(db().create_collection("public", "c", {{{"n", Kind::Int}, {"f", Kind::Int}}}));
    other = must(db().create_collection("public", "o", {}));
    for (int i = 1; i <= rows; ++i) must(db().put(collection, key_of(i), {{"n", i}}));
    must(db().put(other, "x", JsonValue::object()));
    must(db().commit());
  }
  EntityId row(uint64_t sequence) const { return EntityId{sequence, {collection}}; }
  std::vector<EntityId> rows(uint64_t first, uint64_t last) const {
    std::vector<EntityId> out;
    for (uint64_t s = first; s <= last; ++s) out.push_back(row(s));
    return out;
  }
  uint32_t collection = 0;
  uint32_t other = 0;
};

TEST(WritePass, PagesTakeAtMost256AndNeverMoreThanTheRowsLeftToWrite) {
  struct Case {
    const char* name;
    int rows;
    uint64_t limit;
    State state;
    uint64_t written;
    std::vector<uint64_t> sizes;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {"limit 0 plans nothing", 1000, 0, State::BudgetReached, 0, {}, {}},
      {"limit 300 over 1000 rows", 1000, 300, State::BudgetReached, 300, {256, 44}, {256, 44}},
      {"limit 1000 over 300 rows", 300, 1000, State::Complete, 300, {256, 256}, {256, 44}},
      {"the limit meets the last row", 300, 300, State::Complete, 300, {256, 44}, {256, 44}},
      {"an empty collection", 0, 5, State::Complete, 0, {5}, {0}},
  };
  for (const auto& c : cases) {
    for (const WriteKind kind : {WriteKind::Update, WriteKind::Delete}) {
      SCOPED_TRACE(std::string(c.name) + (kind == WriteKind::Update ? ", update" : ", delete"));
      PassFixture fixture(c.rows);
      database::Database& db = fixture.db();
      const LoggedEntityScan planner;
      const auto patch = patch_of({{"f", PatchValue::constant(7)}});
      WritePass pass{&planner, {}, fixture.collection, kind, false, patch, std::nullopt, rows_written(c.limit)};
      const auto done = must(db.update(pass));
      EXPECT_EQ(done.state, c.state);
      EXPECT_EQ(done.rows_written, c.written);
      EXPECT_EQ(planner.log.sizes, c.sizes);
      EXPECT_EQ(planner.log.lengths, c.lengths);
      if (c.written > 0) {
        EXPECT_EQ(done.resume->last, fixture.row(c.written));
        EXPECT_EQ(planner.log.resumed_after[1], std::optional<uint64_t>(256));
      }
      EXPECT_GE(done.work.primary_reads, c.written) << "each page's reads are in the total";
      // The first rows in entity order were written, no other.
      const auto rows = rows_of(db, fixture.collection);
      EXPECT_EQ(rows.size(), kind == WriteKind::Delete ? c.rows - c.written : c.rows);
      for (int i = 1; i <= c.rows; ++i) {
        const bool written = static_cast<uint64_t>(i) <= c.written;
        const auto it = rows.find(key_of(i));
        if (kind == WriteKind::Delete) {
          EXPECT_EQ(it == rows.end(), written) << i;
        } else {
          const JsonValue expected = written ? JsonValue{{"n", i}, {"f", 7}} : JsonValue{{"n", i}};
          EXPECT_EQ(it->second, expected) << i;
        }
      }
      // The pass never commits: its rows go with a rollback.
      must(db.rollback());
      EXPECT_EQ(rows_of(db, fixture.collection).size(), static_cast<size_t>(c.rows));
    }
  }
}

// An Entities walk tests a range over an indexed column through the range's
// set. While the pass writes nothing but its candidates the set is built
// once, on the first page, though an UPDATE moves rows forward within the
// range; a DELETE under the graph feature, whose cascade could remove rows
// ahead of the walk, builds it again on every page. Each row in the range
// is written once either way.
TEST(WritePass, ARangesSetIsBuiltOnceAPassWhileOnlyCandidatesAreWritten) {
  constexpr int64_t kRows = 3 * 256 + 17;
  constexpr int64_t kFrom = 100;
  constexpr uint64_t kMatched = kRows - kFrom;
  struct Case {
    WriteKind kind;
    bool graph;
    uint64_t postings;  // the range's postings read, each set counting the read past its last
  };
  const Case cases[] = {
      {WriteKind::Update, false, kMatched + 1},
      {WriteKind::Update, true, kMatched + 1},
      {WriteKind::Delete, false, kMatched + 1},
      {WriteKind::Delete, true, (kMatched + 1) + (kMatched - 256 + 1) + (kMatched - 512 + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.kind == WriteKind::Update ? "update" : "delete")
                                      << (c.graph ? " with the graph" : ""));
    PassFixture fixture(0);
    database::Database& db = fixture.db();
    const uint64_t by_n = fixture.add_scalar_index(fixture.collection, "by_n", "n", Kind::Int);
    auto descriptor = must(db.index_descriptor(by_n));
    descriptor.lifecycle = {catalog::IndexState::Ready, 0};
    must(db.write_index_descriptor(descriptor));
    if (c.graph) must(db.begin_graph_write());
    // n runs over 0..kRows-1 out of entity order.
    for (int64_t i = 1; i <= kRows; ++i) must(db.put(fixture.collection, key_of(i), {{"n", i * 389 % kRows}}));
    must(db.commit());
    const query::plan::QueryCandidatePlanner planner(std::vector<query::QueryFilter>{{query::QueryFilter::Scalar{
        by_n, {query::ScalarFilter::Range{query::ScalarBound::included(int64_t{kFrom}),
                                          query::ScalarBound::unbounded()}}}}});
    const auto patch = patch_of({{"n", computed([](const JsonValue& row) -> Result<JsonValue> {
                                    return row["n"].get<int64_t>() + 1;
                                  })}});
    const WritePass pass{&planner, {DriverChoice::Kind::Entities}, fixture.collection, c.kind, false, patch,
                         std::nullopt, QueryBudget{}};
    const auto done = must(db.update(pass));
    EXPECT_EQ(done.rows_written, kMatched);
    EXPECT_EQ(done.work.scalar_postings, c.postings);
    const auto rows = rows_of(db, fixture.collection);
    for (int64_t i = 1; i <= kRows; ++i) {
      const int64_t n = i * 389 % kRows;
      const auto it = rows.find(key_of(i));
      if (n < kFrom) {
        EXPECT_EQ(it->second, (JsonValue{{"n", n}})) << i;
      } else if (c.kind == WriteKind::Update) {
        EXPECT_EQ(it->second, (JsonValue{{"n", n + 1}})) << i;
      } else {
        EXPECT_EQ(it, rows.end()) << i;
      }
    }
  }
}

TEST(WritePass, ScriptedPagesEndTheWalkSkipVanishedRowsAndKeepToTheirCollection) {
  struct Case {
    const char* name;
    WriteKind kind;
    std::vector<Scripted> pages;  // over rows 1..5 of `c`; sequence 1 of `o` is a row
    std::string result;           // "Complete n" or the failure
    size_t plans;
  };
  // Every fresh fixture numbers its collections alike.
  const PassFixture ids(0);
  const uint32_t OTHER = ids.other;
  auto c = [&](uint64_t s) { return ids.row(s); };
  const Case cases[] = {
      {"an empty page ends the pass though not exhausted", WriteKind::Update,
       {{{c(1), c(2)}}, {{}}, {{c(3)}}}, "Complete 2", 2},
      {"a row deleted earlier in the pass is skipped", WriteKind::Delete,
       {{{c(1), c(2)}}, {{c(2), c(2), c(9), c(3)}, true}}, "Complete 3", 2},
      {"a candidate of another collection", WriteKind::Update, {{{EntityId{1, {OTHER}}}}},
       "InvalidInput(\"write candidate belongs to another collection\")", 1},
      {"a candidate of another collection, deleting", WriteKind::Delete, {{{c(1)}}, {{EntityId{1, {OTHER}}}}},
       std::string("InvalidInput(\"write candidate belongs to another collection [1") + ALREADY_WRITTEN + "\")", 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    PassFixture fixture(5);
    ASSERT_EQ(fixture.collection, ids.collection);
    const ScriptedPlanner planner(CandidateDriver{}, t.pages);
    const auto patch = patch_of({{"f", member("n")}});
    const WritePass pass{&planner, {}, fixture.collection, t.kind, false, patch, std::nullopt, QueryBudget{}};
    const auto done = fixture.db().update(pass);
    EXPECT_EQ(done ? fmt::format("Complete {}", done->rows_written) : done.error().display(), t.result);
    if (done) {
      EXPECT_EQ(done->state, State::Complete);
    }
    EXPECT_EQ(planner.log.resumed_after.size(), t.plans);
    EXPECT_FALSE(fixture.db().poisoned());
    if (t.plans > 1) {
      EXPECT_EQ(planner.log.resumed_after[1], t.pages[0].entities.back().sequence);
    }
  }
}

TEST(WritePass, AnUpdateMayNotWriteTheFieldOfTheIndexItsCandidatesRide) {
  PassFixture fixture(3);
  database::Database& db = fixture.db();
  const uint64_t i = fixture.add_scalar_index(fixture.collection, "i", "f", Kind::Int);
  must(db.commit());
  const std::string REFUSED =
      "InvalidInput(\"UPDATE ... SET `f`: the candidates ride index `i`, which is over `f`, so writing it would "
      "re-file the posting the walk is standing on and the pass could meet the same row twice. Drive the pass "
      "explicitly with `CandidateDriver::Entities` (a SCAN of the collection in entity-id order, which a write does "
      "not move), or narrow the WHERE with a predicate on a column the patch leaves alone.\")";
  using K = CandidateDriver::Kind;
  struct Case {
    K driver;
    WriteKind kind;
    const char* column;
    bool refused;
  };
  const Case cases[] = {
      {K::Scalar, WriteKind::Update, "f", true},      {K::Spatial, WriteKind::Update, "f", true},
      {K::Nearest, WriteKind::Update, "f", true},     {K::Geometry, WriteKind::Update, "f", true},
      {K::Scalar, WriteKind::Update, "n", false},     {K::Scalar, WriteKind::Delete, "f", false},
      {K::Entities, WriteKind::Update, "f", false},   {K::Text, WriteKind::Update, "f", false},
      {K::Membership, WriteKind::Update, "f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.driver) << " " << int(c.kind) << " " << c.column);
    const ScriptedPlanner planner(CandidateDriver{c.driver, i}, {{fixture.rows(1, 3), true}});
    const auto patch = patch_of({{c.column, PatchValue::constant(5)}});
    const WritePass pass{&planner, {}, fixture.collection, c.kind, true, patch, std::nullopt, QueryBudget{}};
    const auto done = db.update(pass);
    if (c.refused) {
      EXPECT_EQ(outcome(done), REFUSED);
      EXPECT_FALSE(db.pending_writes()) << "refused before any write";
      EXPECT_FALSE(db.poisoned());
    } else {
      EXPECT_EQ(must(done).rows_written, 3u);
    }
    must(db.rollback());
  }
  // The statement's own walk of the collection runs the same UPDATE.
  const auto patch = patch_of({{"f", member("n")}});
  const WritePass pass{&every_row, {DriverChoice::Kind::Entities}, fixture.collection, WriteKind::Update, false,
                       patch, std::nullopt, QueryBudget{}};
  EXPECT_EQ(must(db.update(pass)).rows_written, 3u);
  EXPECT_EQ(rows_of(db, fixture.collection)[key_of(2)], (JsonValue{{"n", 2}, {"f", 2}}));
}

TEST(WritePass, EveryExpressionSeesTheRowAsStored) {
  PassFixture fixture(0);
  database::Database& db = fixture.db();
  must(db.put(fixture.collection, "a", {{"n", 1}, {"f", 2}}));
  auto run = [&](std::vector<PatchEntry> patch) {
    const WritePass pass{&every_row, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt,
                         QueryBudget{}};
    return db.update(pass);
  };
  EXPECT_EQ(must(run(patch_of({{"n", member("f")}, {"f", member("n")}}))).rows_written, 1u);
  EXPECT_EQ(rows_of(db, fixture.collection)["a"], (JsonValue{{"n", 2}, {"f", 1}})) << "SET n = f, f = n swaps";

  // A literal, then an expression over the member it replaced.
  must(run(patch_of({{"f", PatchValue::constant(5)}, {"n", member("f")}})));
  EXPECT_EQ(rows_of(db, fixture.collection)["a"], (JsonValue{{"n", 1}, {"f", 5}}));

  // An expression that asks for its own value again, and one that fails.
  std::vector<PatchEntry> reentrant;
  auto inner = std::make_shared<PatchValue>(PatchValue::constant(0));
  must(check_patch(reentrant, "n", computed([inner](const JsonValue& row) { return inner->value_for(row); })));
  *inner = reentrant.front().value;
  EXPECT_EQ(outcome(run(std::move(reentrant))), "InvalidInput(\"a patch expression re-entered its own patch\")");
  *inner = PatchValue::constant(0);  // breaks the cycle of shared owners
  EXPECT_EQ(outcome(run(patch_of({{"n", computed([](const JsonValue&) -> Result<JsonValue> {
                                     return std::unexpected(Error::invalid_input("division by zero"));
                                   })}}))),
            "InvalidInput(\"division by zero\")");
  EXPECT_EQ(outcome(run({})), "InvalidInput(\"an UPDATE sets at least one column\")");
  const auto patch = patch_of({{"n", PatchValue::constant(1)}});
  const WritePass unwalked{nullptr, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(outcome(db.update(unwalked)), "InvalidInput(\"a write pass names the walk of its candidates\")");
  EXPECT_FALSE(db.poisoned());
}

// A pass reads its rows' columns into buffers it keeps from row to row: a
// row whose member is null or absent must not see the value a row before it
// held, whether no index moves or one (over the patched column) does.
TEST(WritePass, ARowReadInItsColumnsSeesNothingOfTheRowBefore) {
  PassFixture fixture(0);
  database::Database& db = fixture.db();
  const std::pair<const char*, JsonValue> stored[] = {
      {"a", {{"n", 0}, {"f", 7}}}, {"b", {{"n", 0}, {"f", nullptr}}}, {"c", {{"n", 0}}}, {"d", {{"n", 0}, {"f", 3}}}};
  // n = 10 f, -2 for a null f, -1 for an absent one, the row's key checked.
  const auto patch = patch_of({{"n", computed(
                                         [](const JsonValue& row) -> Result<JsonValue> {
                                           if (!row.at(catalog::KEY_COLUMN).is_string()) return JsonValue(-9);
                                           const auto f = row.find("f");
                                           if (f == row.end()) return JsonValue(-1);
                                           return f->is_null() ? JsonValue(-2) : JsonValue(10 * f->get<int64_t>());
                                         },
                                         std::vector<std::string>{"f", std::string(catalog::KEY_COLUMN)})}});
  const std::map<std::string, JsonValue> expected = {{"a", {{"n", 70}, {"f", 7}}},
                                                     {"b", {{"n", -2}, {"f", nullptr}}},
                                                     {"c", {{"n", -1}}},
                                                     {"d", {{"n", 30}, {"f", 3}}}};
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "an index over n moves" : "no index moves");
    for (const auto& [key, document] : stored) must(db.put(fixture.collection, key, document));
    if (indexed) fixture.add_scalar_index(fixture.collection, "by_n", "n", Kind::Int);
    must(db.commit());
    const WritePass pass{&every_row, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt, {}};
    EXPECT_EQ(must(db.update(pass)).rows_written, 4u);
    EXPECT_EQ(rows_of(db, fixture.collection), expected);
  }
  EXPECT_FALSE(db.poisoned());
}

// An UPDATE whose values read only declared scalar columns moves its rows'
// index entries from the images those columns give. Either route to the new
// row (the columns read, or the row read whole) must leave every moved
// index holding exactly the new image's posting, and both must end a pass
// that meets a unique clash alike.
TEST(WritePass, AnUpdateReadInItsColumnsRefilesEveryEntryItMoves) {
  const std::pair<const char*, JsonValue> stored[] = {{"a", {{"n", 1}, {"f", 7}}},
                                                      {"b", {{"n", 2}, {"f", nullptr}}},
                                                      {"c", {{"n", 3}}},
                                                      {"d", {{"n", 4}, {"f", 3}}}};
  const auto plus = [](int64_t add, std::string column) {
    return [add, column](const JsonValue& row) -> Result<JsonValue> {
      const auto v = row.find(column);
      if (v == row.end() || v->is_null()) return JsonValue(nullptr);
      return JsonValue(v->get<int64_t>() + add);
    };
  };
  std::vector<std::string> outcomes;
  for (const bool by_columns : {true, false}) {
    SCOPED_TRACE(by_columns ? "the columns read" : "the row read whole");
    const auto reads = [&](const char* column) {
      return by_columns ? std::optional<std::vector<std::string>>({column}) : std::nullopt;
    };
    PassFixture fixture(0);
    database::Database& db = fixture.db();
    const uint64_t by_n = fixture.add_scalar_index(fixture.collection, "by_n", "n", Kind::Int);
    const uint64_t by_f = fixture.add_scalar_index(fixture.collection, "by_f", "f", Kind::Int, true, true);
    for (const auto& [key, document] : stored) must(db.put(fixture.collection, key, document));
    must(db.commit());
    const auto postings = [&](uint64_t index) {
      const auto descriptor = must(db.index_descriptor(index));
      std::map<std::string, std::vector<uint8_t>> out;
      for (const auto& [key, document] : rows_of(db, fixture.collection)) {
        const auto entity = must(db.entity_by_external_key(fixture.collection, key));
        out[key] = index::scalar::scalar_posting_key(
            index, must(index::scalar::scalar_index_value(descriptor, document)), entity->id.sequence);
      }
      return out;
    };
    const auto before = std::array{postings(by_n), postings(by_f)};
    ASSERT_TRUE(must(db.index_get(must(db.index_descriptor(by_n)), before[0].at("c"))));
    const auto patch = patch_of({{"n", computed(plus(10, "n"), reads("n"))}, {"f", computed(plus(1, "f"), reads("f"))}});
    const WritePass pass{&every_row, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt, {}};
    EXPECT_EQ(must(db.update(pass)).rows_written, 4u);
    const std::array indexes{by_n, by_f};
    const auto after = std::array{postings(by_n), postings(by_f)};
    for (size_t i = 0; i < 2; ++i) {
      const auto descriptor = must(db.index_descriptor(indexes[i]));
      for (const auto& [key, posting] : after[i]) {
        EXPECT_TRUE(must(db.index_get(descriptor, posting))) << key;
        if (before[i].at(key) != posting) {
          EXPECT_FALSE(must(db.index_get(descriptor, before[i].at(key)))) << key;
        }
      }
    }
    EXPECT_EQ(rows_of(db, fixture.collection)["d"], (JsonValue{{"n", 14}, {"f", 4}}));
    // f = 8 for every row with an f, null or not: b clashes with a in by_f.
    const auto clash = patch_of({{"f", computed([](const JsonValue& row) -> Result<JsonValue> {
                                   return row.contains("f") ? JsonValue(8) : JsonValue(nullptr);
                                 }, reads("f"))}});
    outcomes.push_back(outcome(db.update({&every_row, {}, fixture.collection, WriteKind::Update, false, clash,
                                          std::nullopt, {}})));
  }
  EXPECT_EQ(outcomes[0], outcomes[1]);
  EXPECT_NE(outcomes[0].find("23505"), std::string::npos) << outcomes[0];
}

// An UPDATE whose moved indexes are all scalar ones over columns it reads
// keys them from the fields read and the patch's values, with no image of
// the row. Each such index must end holding exactly the postings of the rows
// as written, as the route through the whole row leaves it, and a value an
// index refuses or a unique clash must end the pass as it does there.
TEST(WritePass, AnIndexKeyedFromTheFieldsReadFilesWhatTheImageWould) {
  struct Case {
    const char* name;
    const char* field;
    Kind kind;
    std::optional<catalog::IndexExpression> expression;
    bool unique;
    catalog::IndexState state;
  };
  using catalog::IndexState;
  const Case cases[] = {
      {"an Int index over n", "n", Kind::Int, std::nullopt, false, IndexState::Ready},
      {"a Real index over the Int n", "n", Kind::Real, std::nullopt, false, IndexState::Ready},
      {"a Text index over t, which refuses d's new text", "t", Kind::Text, std::nullopt, false, IndexState::Ready},
      {"lower(t)", "t", Kind::Text, catalog::IndexExpression::lower(), false, IndexState::Ready},
      {"t->>'a'", "t", Kind::Text, catalog::IndexExpression::json_member("a"), false, IndexState::Ready},
      {"a unique index over n, which the first row clashes in", "n", Kind::Int, std::nullopt, true,
       IndexState::Ready},
      {"a building index over the untouched f", "f", Kind::Int, std::nullopt, false, IndexState::Building},
      {"a building index over n", "n", Kind::Int, std::nullopt, false, IndexState::Building},
  };
  const std::pair<const char*, JsonValue> stored[] = {{"a", {{"n", 1}, {"f", 7}, {"t", "Ab"}}},
                                                      {"b", {{"n", 2}, {"f", nullptr}, {"t", nullptr}}},
                                                      {"c", {{"n", 3}}},
                                                      {"d", {{"n", 5}, {"t", "CD"}}}};
  const auto n_plus_one = [](const JsonValue& row) -> Result<JsonValue> { return row.at("n").get<int64_t>() + 1; };
  const auto t_suffixed = [](const JsonValue& row) -> Result<JsonValue> {
    const auto t = row.find("t");
    if (t == row.end() || !t->is_string()) return JsonValue(nullptr);
    // Longer than a Text key may be.
    if (json::json_is_text(*t, "CD")) return JsonValue(std::string(1100, 'x'));
    return JsonValue(t->get<std::string>() + "Z");
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> outcomes;
    std::vector<std::vector<std::vector<uint8_t>>> filed;
    for (const bool by_columns : {true, false}) {
      SCOPED_TRACE(by_columns ? "the columns read" : "the row read whole");
      const auto reads = [&](const char* column) {
        return by_columns ? std::optional<std::vector<std::string>>({column}) : std::nullopt;
      };
      CatalogFixture fixture;
      database::Database& db = fixture.db();
      const uint32_t c =
          must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"f", Kind::Int}, {"t", Kind::Text}}}));
      const uint64_t index = fixture.add_scalar_index(c, "by", k.field, k.kind, true, k.unique, k.expression);
      auto descriptor = must(db.index_descriptor(index));
      descriptor.lifecycle = {k.state, 0};
      must(db.write_index_descriptor(descriptor));
      for (const auto& [key, document] : stored) must(db.put(c, key, document));
      must(db.commit());
      const auto patch = patch_of({{"n", computed(n_plus_one, reads("n"))}, {"t", computed(t_suffixed, reads("t"))}});
      const WritePass pass{&every_row, {}, c, WriteKind::Update, false, patch, std::nullopt, {}};
      outcomes.push_back(outcome(db.update(pass)));
      if (db.poisoned()) continue;
      filed.push_back(postings_as_the_rows_key_them(db, c, index));
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    ASSERT_NE(filed.size(), 1u) << "one route poisoned the database, the other not";
    if (filed.size() == 2) {
      EXPECT_EQ(filed[0], filed[1]);
    }
  }
}

// The column route moves each posting through the plan's own copies of its
// indexes. A move that outgrows its leaf splits that index's root, which
// rewrites its descriptor and moves the catalog on under the pass: the row
// must still be refiled in every index it moves, and each later row too,
// through the new root.
TEST(WritePass, AMoveThatSplitsAnIndexRootLeavesEveryRowFiledInEachIndex) {
  CatalogFixture fixture;
  database::Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"t", Kind::Text}}}));
  const uint64_t by_t = fixture.add_scalar_index(c, "by_t", "t", Kind::Text, true);
  const uint64_t by_n = fixture.add_scalar_index(c, "by_n", "n", Kind::Int, true);
  for (int i = 1; i <= 40; ++i) must(db.put(c, key_of(i), {{"n", i}, {"t", "a"}}));
  must(db.commit());
  const uint32_t root = must(db.index_descriptor(by_t)).tree->root;
  // About 200 bytes a posting: the one leaf of by_t overflows within the pass.
  const auto long_text = [](const JsonValue& row) -> Result<JsonValue> {
    return JsonValue(std::string(200, 'x') + std::to_string(row.at("n").get<int64_t>()));
  };
  const auto n_plus_one = [](const JsonValue& row) -> Result<JsonValue> { return row.at("n").get<int64_t>() + 1; };
  const std::vector<std::string> n{"n"};
  const auto patch = patch_of({{"t", computed(long_text, n)}, {"n", computed(n_plus_one, n)}});
  const WritePass pass{&every_row, {}, c, WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(must(db.update(pass)).rows_written, 40u);
  EXPECT_NE(must(db.index_descriptor(by_t)).tree->root, root);
  postings_as_the_rows_key_them(db, c, by_t);
  postings_as_the_rows_key_them(db, c, by_n);
  EXPECT_EQ(rows_of(db, c)[key_of(40)].at("n"), 41);
  EXPECT_FALSE(db.poisoned());
}

// A value SET in an indexed Int column is keyed, on the column route, as
// the field the row reads back: each value must file, or be refused, as the
// row image keys it, in an Int and a Real index.
TEST(WritePass, AValueSetInAnIndexedIntColumnIsKeyedAsTheImageKeysIt) {
  const JsonValue values[] = {JsonValue(-7),
                              JsonValue(0),
                              JsonValue(INT64_MAX),
                              JsonValue(INT64_MIN),
                              JsonValue(uint64_t{5}),
                              JsonValue(uint64_t{1} << 63),
                              JsonValue(2.0),
                              JsonValue(2.5),
                              JsonValue(nullptr),
                              JsonValue("3")};
  for (const Kind kind : {Kind::Int, Kind::Real}) {
    for (const JsonValue& value : values) {
      SCOPED_TRACE(fmt::format("{} index, n = {}", kind == Kind::Int ? "an Int" : "a Real", value.dump()));
      std::vector<std::string> outcomes;
      std::vector<std::vector<std::vector<uint8_t>>> filed;
      for (const bool by_columns : {true, false}) {
        SCOPED_TRACE(by_columns ? "the columns read" : "the row read whole");
        CatalogFixture fixture;
        database::Database& db = fixture.db();
        const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"t", Kind::Text}}}));
        const uint64_t index = fixture.add_scalar_index(c, "by_n", "n", kind, true, false, std::nullopt);
        for (const char* key : {"a", "b", "c"}) must(db.put(c, key, {{"n", 1}, {"t", key}}));
        must(db.commit());
        const auto reads = by_columns ? std::optional<std::vector<std::string>>({"n"}) : std::nullopt;
        const auto set = [&](const JsonValue&) -> Result<JsonValue> { return value; };
        const auto patch = patch_of({{"n", computed(set, reads)}});
        const WritePass pass{&every_row, {}, c, WriteKind::Update, false, patch, std::nullopt, {}};
        outcomes.push_back(outcome(db.update(pass)));
        ASSERT_FALSE(db.poisoned());
        filed.push_back(postings_as_the_rows_key_them(db, c, index));
      }
      EXPECT_EQ(outcomes[0], outcomes[1]);
      EXPECT_EQ(filed[0], filed[1]);
    }
  }
}

// The entity walk, which before its second page runs `between` on the
// database: a change of the catalog in the middle of a pass.
class ChangingEntityScan final : public CandidatePlanner {
 public:
  explicit ChangingEntityScan(std::function<void(database::Database&)> between) : between_(std::move(between)) {}
  Result<std::unique_ptr<CandidateWalk>> plan(database::Database& db, uint32_t collection, DriverChoice choice,
                                              const std::optional<ResumePoint>& resume, bool with_rows) const override {
    if (resume && !changed_) {
      changed_ = true;
      between_(db);
    }
    return every_row.plan(db, collection, choice, resume, with_rows);
  }

 private:
  std::function<void(database::Database&)> between_;
  mutable bool changed_ = false;
};

// SET n = n + 1 reads n alone, and with no index over n, or only scalar
// ones it keys from the fields read, the pass reads no key: a catalog that
// changes under the pass (an index over n appears, or only the generation
// moves) sends the rows after the change through the whole entity write,
// which must find their key, file them in the index and leave every row as
// the whole encoding writes it.
TEST(WritePass, ARowReadWithoutItsKeyIsWrittenWholeWhenTheCatalogMovesUnderThePass) {
  constexpr int kRows = 300;
  const auto increment = patch_of({{"n", computed([](const JsonValue& row) -> Result<JsonValue> {
                                      return row.at("n").get<int64_t>() + 1;
                                    }, std::vector<std::string>{"n"})}});
  struct Case {
    const char* name;
    bool index_first;  // an index over n before the rows
    bool add_index;    // else the generation moves
  };
  const Case cases[] = {{"the catalog generation moves", false, false},
                        {"an index over n appears", false, true},
                        {"the generation moves under an index over n", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PassFixture fixture(k.index_first ? 0 : kRows);
    database::Database& db = fixture.db();
    std::optional<uint64_t> index;
    if (k.index_first) {
      index = fixture.add_scalar_index(fixture.collection, "by_n", "n", Kind::Int);
      for (int i = 1; i <= kRows; ++i) must(db.put(fixture.collection, key_of(i), {{"n", i}}));
      must(db.commit());
    }
    const ChangingEntityScan scan([&](database::Database& changed) {
      if (k.add_index) {
        index = fixture.add_scalar_index(fixture.collection, "by_n", "n", Kind::Int);
      } else {
        changed.invalidate_index_cache();
      }
    });
    const WritePass pass{&scan, {}, fixture.collection, WriteKind::Update, false, increment, std::nullopt, {}};
    EXPECT_EQ(must(db.update(pass)).rows_written, static_cast<uint64_t>(kRows));
    const auto layout = must(db.layout(must(db.read_collection_descriptor(fixture.collection)).layout_id));
    for (int i = 1; i <= kRows; ++i) {
      const auto entity = must(db.entity_by_external_key(fixture.collection, key_of(i)));
      ASSERT_TRUE(entity);
      const JsonValue whole = {{std::string(catalog::KEY_COLUMN), key_of(i)}, {"n", i + 1}};
      const auto stored = must(store::lift(db.store().get(catalog::row_key(fixture.collection, entity->id.sequence))));
      ASSERT_TRUE(stored);
      const auto encoded = store::encode_dense_row(*layout, whole);
      ASSERT_TRUE(encoded);
      EXPECT_EQ(*stored, encoded->bytes) << i;
      if (index && (k.index_first || entity->id.sequence > WRITE_PASS_PAGE)) {
        const auto descriptor = must(db.index_descriptor(*index));
        const auto posting = [&](int64_t value) {
          const JsonValue n = value;
          const auto key = must(store::ScalarKey::encode_value(Kind::Int, &n));
          return must(db.index_get(descriptor, index::scalar::scalar_posting_key(*index, key, entity->id.sequence)));
        };
        EXPECT_TRUE(posting(i + 1)) << "row " << i << " is filed under its new value";
        if (k.index_first) {
          EXPECT_FALSE(posting(i)) << "row " << i << " left its old value";
        }
      }
    }
    EXPECT_FALSE(db.poisoned());
  }
}

// A SET value may take the row's stored fields instead of a document built
// of them, and the pass then builds that document only for a step that
// reads it: a value that takes none, an index filed from the row's image
// (a full-text index over t), or a row written whole after the catalog moves under the pass
// (its key read from the document). Each route must write the rows, and
// file them, as the values over documents do.
TEST(WritePass, ValuesFromTheStoredFieldsWriteWhatValuesFromTheRowWrite) {
  constexpr int kRows = 300;
  // n = 10 f, -2 for a null f, -1 for an absent one, the key checked; t
  // gains a "!".
  const auto tens = [](const JsonValue& row) -> Result<JsonValue> {
    if (!row.at(catalog::KEY_COLUMN).is_string()) return JsonValue(-9);
    const auto f = row.find("f");
    if (f == row.end()) return JsonValue(-1);
    return f->is_null() ? JsonValue(-2) : JsonValue(10 * f->get<int64_t>());
  };
  const auto bang = [](const JsonValue& row) -> Result<JsonValue> {
    const auto t = row.find("t");
    return t == row.end() || t->is_null() ? JsonValue(nullptr) : JsonValue(t->get<std::string>() + "!");
  };
  const auto stored_of = [](int i) -> JsonValue {
    JsonValue row = {{"n", 0}, {"t", fmt::format("T{}", i)}};
    if (i % 3 == 0) row["f"] = i;
    if (i % 3 == 1) row["f"] = nullptr;
    if (i % 5 == 0) row["t"] = nullptr;
    return row;
  };
  enum class Route { Plain, KeyedIndex, ImageIndex, CatalogMoves, RowValueToo };
  const std::pair<Route, const char*> routes[] = {{Route::Plain, "no index"},
                                                  {Route::KeyedIndex, "an index over n"},
                                                  {Route::ImageIndex, "a full-text index over t"},
                                                  {Route::CatalogMoves, "the catalog moves under the pass"},
                                                  {Route::RowValueToo, "a value that takes no fields beside it"}};
  for (const auto& [route, name] : routes) {
    std::map<std::string, JsonValue> outcomes[2];
    std::vector<std::vector<uint8_t>> postings[2];
    for (const bool fields : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", name, fields ? "from the fields" : "from the row"));
      CatalogFixture fixture;
      database::Database& db = fixture.db();
      const uint32_t c =
          must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"f", Kind::Int}, {"t", Kind::Text}}}));
      std::optional<uint64_t> index;
      if (route == Route::KeyedIndex) index = fixture.add_scalar_index(c, "by_n", "n", Kind::Int);
      if (route == Route::ImageIndex) {
        must(db.create_index(c, "words", database::IndexSpec{database::IndexSpec::Text{"t"}}));
      }
      for (int i = 1; i <= kRows; ++i) must(db.put(c, key_of(i), stored_of(i)));
      must(db.commit());
      const std::vector<std::string> reads_f = {"f", std::string(catalog::KEY_COLUMN)};
      const auto patch =
          patch_of({{"n", computed(tens, reads_f, fields)},
                    {"t", computed(bang, std::vector<std::string>{"t"}, fields && route != Route::RowValueToo)}});
      const ChangingEntityScan scan([&](database::Database& changed) {
        if (route == Route::CatalogMoves) changed.invalidate_index_cache();
      });
      const WritePass pass{&scan, {}, c, WriteKind::Update, false, patch, std::nullopt, {}};
      EXPECT_EQ(must(db.update(pass)).rows_written, static_cast<uint64_t>(kRows));
      outcomes[fields] = rows_of(db, c);
      for (int i = 1; i <= kRows; i += 7) {
        JsonValue want = stored_of(i);
        want["n"] = i % 3 == 0 ? 10 * i : i % 3 == 1 ? -2 : -1;
        if (!want["t"].is_null()) want["t"] = want["t"].get<std::string>() + "!";
        EXPECT_EQ(outcomes[fields][key_of(i)], want) << i;
      }
      if (route == Route::KeyedIndex) postings[fields] = postings_as_the_rows_key_them(db, c, *index);
      if (route == Route::ImageIndex) {
        // Every key of the index's tree (of the store, when it has none of
        // its own): its postings of the words.
        for (const auto& words : must(db.live_collection_indexes(c))) {
          must(database::collect_prefix_keys(db, words.tree, {}, SIZE_MAX, postings[fields]));
        }
        EXPECT_FALSE(postings[fields].empty());
      }
      EXPECT_FALSE(db.poisoned());
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << name;
    EXPECT_EQ(postings[0], postings[1]) << name;
  }
}

// A DELETE without indexes reads of its rows only their key. An index that
// appears under the pass, over a column that read leaves out, must still
// lose each later row's posting: those rows are read whole, whether the
// pass's pages hand it their rows or (with the graph on) it loads them.
TEST(WritePass, ADeleteReadsWholeTheRowsOfAnIndexThatAppearsUnderThePass) {
  constexpr int kRows = 300;
  for (const bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "rows loaded" : "rows handed");
    PassFixture fixture(0);
    database::Database& db = fixture.db();
    if (graph) must(db.begin_graph_write());
    for (int i = 1; i <= kRows; ++i) must(db.put(fixture.collection, key_of(i), {{"n", i}, {"f", 2 * i}}));
    must(db.commit());
    std::optional<uint64_t> index;
    // The postings of the rows left, which they file as they are written again
    // with another f.
    std::vector<std::vector<uint8_t>> postings;
    const ChangingEntityScan scan([&](database::Database& changed) {
      index = fixture.add_scalar_index(fixture.collection, "by_f", "f", Kind::Int, true);
      for (int i = WRITE_PASS_PAGE + 1; i <= kRows; ++i) {
        const EntityId id = must(changed.put(fixture.collection, key_of(i), {{"n", i}, {"f", 3 * i}}));
        const JsonValue f = 3 * i;
        const auto key = must(store::ScalarKey::encode_value(Kind::Int, &f));
        postings.push_back(index::scalar::scalar_posting_key(*index, key, id.sequence));
        EXPECT_TRUE(must(changed.index_get(must(changed.index_descriptor(*index)), postings.back()))) << i;
      }
    });
    const WritePass pass{&scan, {}, fixture.collection, WriteKind::Delete, false, {}, std::nullopt, {}};
    EXPECT_EQ(must(db.update(pass)).rows_written, static_cast<uint64_t>(kRows));
    ASSERT_EQ(postings.size(), static_cast<size_t>(kRows - WRITE_PASS_PAGE));
    const auto descriptor = must(db.index_descriptor(*index));
    for (const auto& posting : postings) EXPECT_FALSE(must(db.index_get(descriptor, posting)));
    EXPECT_TRUE(rows_of(db, fixture.collection).empty());
    EXPECT_FALSE(db.poisoned());
  }
}

// A DELETE keys each row's entries from the fields it read, each index's
// field found through the index: with indexes made in an order unlike their
// columns' (an expression over a Text, a unique Int, an Int in the primary
// tree, the same Text again), a pass that stops part way leaves exactly the
// postings of the rows left.
TEST(WritePass, ADeleteTakesOutEveryIndexsEntriesOfTheRowsItRemoves) {
  CatalogFixture fixture;
  database::Database& db = fixture.db();
  const uint32_t c =
      must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"f", Kind::Int}, {"t", Kind::Text}}}));
  const uint64_t indexes[] = {
      fixture.add_scalar_index(c, "by_lower_t", "t", Kind::Text, true, false, catalog::IndexExpression::lower()),
      fixture.add_scalar_index(c, "by_f", "f", Kind::Int, true, true),
      fixture.add_scalar_index(c, "by_n", "n", Kind::Int),
      fixture.add_scalar_index(c, "by_t", "t", Kind::Text, true),
  };
  for (int i = 1; i <= 600; ++i) {
    const JsonValue t = i % 50 == 0 ? JsonValue(nullptr) : JsonValue("Name " + std::to_string(i));
    must(db.put(c, key_of(i), {{"n", i % 7}, {"f", 2 * i}, {"t", t}}));
  }
  must(db.commit());
  const WritePass pass{&every_row, {}, c, WriteKind::Delete, false, {}, std::nullopt, rows_written(400)};
  EXPECT_EQ(must(db.update(pass)).rows_written, 400u);
  EXPECT_EQ(rows_of(db, c).size(), 200u);
  for (const uint64_t index : indexes) EXPECT_EQ(postings_as_the_rows_key_them(db, c, index).size(), 200u) << index;
  EXPECT_FALSE(db.poisoned());
}

// A DELETE of a collection without indexes removes each row through the
// key it read in the row's bytes: keys short and long, written in no order,
// leave no mapping behind for the rows removed (a lookup would find it
// pointing at nothing) and every other row's mapping in place; a removed
// key can be written again. Alike for a layout whose rows' header is one
// byte and one whose id takes two.
TEST(WritePass, ADeleteWithoutIndexesTakesOutTheExternalKeyOfEachRowItRemoves) {
  CatalogFixture fixture;
  database::Database& db = fixture.db();
  const uint32_t near = must(db.create_collection("public", "near", {{{"n", Kind::Int}, {"t", Kind::Text}}}));
  for (int i = 0; i < 32; ++i) must(db.create_collection("public", fmt::format("filler{}", i), {{{"n", Kind::Int}}}));
  const uint32_t far = must(db.create_collection("public", "far", {{{"n", Kind::Int}, {"t", Kind::Text}}}));
  auto long_key = [](int i) {
    const std::string digits = fmt::format("{:016x}", (uint64_t(i) * 0x9E3779B97F4A7C15ull) >> 3);
    return fmt::format("k{}-{}", i, digits.substr(0, 4 + 6 * (i % 3)));
  };
  constexpr int kRows = 600;
  for (const uint32_t c : {near, far}) {
    for (int i = 0; i < kRows; ++i) must(db.put(c, long_key(i), {{"n", i}, {"t", "Name " + std::to_string(i)}}));
  }
  must(db.commit());
  for (const uint32_t c : {near, far}) {
    SCOPED_TRACE(c);
    const auto entity = must(db.entity_by_external_key(c, long_key(0)));
    ASSERT_TRUE(entity);
    const auto row = must(store::lift(db.store().get(catalog::row_key(c, entity->id.sequence))));
    ASSERT_TRUE(row && !row->empty());
    EXPECT_EQ((*row)[0] >= 0x80, c == far) << "the header's length";
    const WritePass pass{&every_row, {}, c, WriteKind::Delete, false, {}, std::nullopt, rows_written(400)};
    EXPECT_EQ(must(db.update(pass)).rows_written, 400u);
    for (int i = 0; i < kRows; ++i) {
      const auto found = must(db.entity_by_external_key(c, long_key(i)));
      EXPECT_EQ(found.has_value(), i >= 400) << long_key(i);
    }
    must(db.put(c, long_key(7), {{"n", 7}}));
    EXPECT_TRUE(must(db.entity_by_external_key(c, long_key(7))));
    EXPECT_EQ(rows_of(db, c).size(), 201u);
  }
  EXPECT_FALSE(db.poisoned());
}

// However a DELETE pass ends (the walk runs out, the rows-written limit
// stops it within a page, the read budget stops the walk of a later page, a
// later page's walk fails, a candidate fails partway through a page, under
// an entity walk and under one of another kind), every row it removed has
// lost its external key and every other row keeps its own: keys in no
// order of their rows, short and long, sharing their first eight bytes or
// one a prefix of the next, and beyond ASCII. A removed key written again
// names a new entity, and the store's pages stay accounted for.
TEST(WritePass, ADeletePassLeavesNoExternalKeyOfARowItRemovedHoweverItEnds) {
  constexpr int kRows = 700;
  const auto key_of_row = [](int i) {
    const int group = i / 4;
    const std::string head = group % 7 == 0 ? "s" + std::to_string(group)
                                            : fmt::format("{:08x}", (uint32_t(group) * 2654435761u) ^ 0x5bd1e995u);
    switch (i % 4) {
      case 0: return head;
      case 1: return head + "a";
      case 2: return head + "\xc3\xa9t\xc3\xa9";
      default: return head + "-" + std::string(70, char('a' + group % 26));
    }
  };
  QueryBudget reads_600;
  reads_600.primary_reads = 600;
  struct Case {
    const char* name;
    std::optional<CandidateDriver> scripted;  // none: every row, in entity order
    std::vector<Scripted> pages;              // sequences of `c`; sequence 1 of `o` is a row
    QueryBudget budget;
    std::string result;  // "Complete n", "BudgetReached n" or the failure's start
    size_t removed;
  };
  const PassFixture ids(0);
  auto rows = [&](uint64_t first, uint64_t last) { return ids.rows(first, last); };
  auto with_other = [&](std::vector<EntityId> page) {
    page.insert(page.begin() + 40, EntityId{1, {ids.other}});
    return page;
  };
  const CandidateDriver keys{CandidateDriver::Kind::Keys};
  const Case cases[] = {
      {"every row", std::nullopt, {}, QueryBudget{}, "Complete 700", 700},
      {"the rows-written limit within a page", std::nullopt, {}, rows_written(300), "BudgetReached 300", 300},
      {"the read budget in the third page's walk", std::nullopt, {}, reads_600,
       "BudgetExceeded { resource: PrimaryReads", 512},
      {"a later page's walk fails", CandidateDriver{}, {{rows(1, 256)}, {rows(257, 512)}, {{}, false,
       Error::corrupt("entity identity")}}, QueryBudget{}, "Corrupt(\"entity identity [512", 512},
      {"a candidate fails partway", CandidateDriver{}, {{rows(1, 256)}, {with_other(rows(257, 400))}},
       QueryBudget{}, "InvalidInput(\"write candidate belongs to another collection [296", 296},
      {"a candidate fails partway under a walk by keys", keys, {{rows(1, 256)}, {with_other(rows(257, 400))}},
       QueryBudget{}, "InvalidInput(\"write candidate belongs to another collection [296", 296},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    CatalogFixture fixture;
    database::Database& db = fixture.db();
    const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"t", Kind::Text}}}));
    const uint32_t o = must(db.create_collection("public", "o", {}));
    ASSERT_EQ(c, ids.collection);
    ASSERT_EQ(o, ids.other);
    for (int i = 0; i < kRows; ++i) must(db.put(c, key_of_row(i), {{"n", i}, {"t", "Name " + std::to_string(i)}}));
    must(db.put(o, "x", JsonValue::object()));
    must(db.commit());

    const std::optional<ScriptedPlanner> scripted =
        t.scripted ? std::optional<ScriptedPlanner>(std::in_place, *t.scripted, t.pages) : std::nullopt;
    const CandidatePlanner* planner = scripted ? static_cast<const CandidatePlanner*>(&*scripted) : &every_row;
    const WritePass pass{planner, {}, c, WriteKind::Delete, false, {}, std::nullopt, t.budget};
    const auto done = db.update(pass);
    const std::string result =
        done ? fmt::format("{} {}", done->state == State::Complete ? "Complete" : "BudgetReached", done->rows_written)
             : done.error().display();
    EXPECT_TRUE(result.starts_with(t.result)) << result;
    EXPECT_FALSE(db.poisoned());

    // Rows go in entity order, that is in the order they were put.
    const auto left = rows_of(db, c);
    ASSERT_EQ(left.size(), kRows - t.removed);
    for (int i = 0; i < kRows; ++i) {
      const auto found = must(db.entity_by_external_key(c, key_of_row(i)));
      const bool kept = i >= int(t.removed);
      EXPECT_EQ(found.has_value(), kept) << key_of_row(i);
      EXPECT_EQ(left.contains(key_of_row(i)), kept) << key_of_row(i);
    }
    EXPECT_EQ(testing::count_keys(db, database::external_key_mapping_key(c, {})), kRows - t.removed);
    EXPECT_TRUE(must(db.entity_by_external_key(o, "x")));

    must(db.put(c, key_of_row(3), {{"n", -1}}));
    const auto again = must(db.entity_by_external_key(c, key_of_row(3)));
    ASSERT_TRUE(again);
    EXPECT_GT(again->id.sequence, uint64_t(kRows)) << "a new entity";
    must(db.commit());
    EXPECT_EQ(testing::check_page_accounting(fixture.store()), "");
  }
}

// Whatever route the pass takes to a new row (a patch spliced into the
// stored bytes, with the row read whole or only in the columns the values
// read, or the document encoded whole), the stored row is the one the whole
// encoding of the patched document writes.
TEST(WritePass, AnUpdateStoresTheRowTheWholeEncodingWrites) {
  CatalogFixture fixture;
  database::Database& db = fixture.db();
  const uint32_t t = must(db.create_collection(
      "public", "t",
      {{{"i", Kind::Int}, {"s", Kind::Text}, {"r", Kind::Real}, {"b", Kind::Bool}, {"j", Kind::Json},
        {"v", Kind::vector(2)}}}));
  std::map<std::string, JsonValue> expected = {
      {"plain", {{"i", 5}, {"s", "a"}, {"r", 1.5}, {"b", true}}},
      {"null", {{"i", 1}, {"s", nullptr}}},
      {"absent", {{"i", 1}}},
      {"spilled", {{"i", 1}, {"s", std::string(9000, 'x')}}},
      {"extras", {{"i", 1}, {"s", "a"}, {"extra", {{"z", 1}}}}},
      {"json", {{"i", 1}, {"j", {1, 2}}}},
      {"vector", {{"i", 3}, {"v", {0.5, 2.0}}}},
  };
  for (const auto& [key, document] : expected) must(db.put(t, key, document));
  must(db.commit());

  const auto times = [](int64_t factor, std::optional<std::vector<std::string>> reads) {
    return computed([factor](const JsonValue& row) -> Result<JsonValue> { return row.at("i").get<int64_t>() * factor; },
                    std::move(reads));
  };
  const std::vector<std::pair<const char*, std::vector<PatchEntry>>> passes = {
      {"an Int widening", patch_of({{"i", times(70000, std::nullopt)}})},
      {"an Int widening from the Int alone", patch_of({{"i", times(3, std::vector<std::string>{"i"})}})},
      {"an Int narrowing across the sign", patch_of({{"i", times(-1, std::vector<std::string>{"i"})}})},
      {"an Int of the same width", patch_of({{"i", computed([](const JsonValue& row) -> Result<JsonValue> {
                                                 return row.at("i").get<int64_t>() + 1;
                                               }, std::vector<std::string>{"i"})}})},
      {"Text to NULL", patch_of({{"s", PatchValue::constant(nullptr)}})},
      {"NULL to Text", patch_of({{"s", PatchValue::constant("back")}})},
      {"two columns", patch_of({{"b", PatchValue::constant(false)}, {"i", PatchValue::constant(0)}})},
      {"a Json value and an Int into a Real", patch_of({{"j", PatchValue::constant({{"k", 1}})}, {"r", PatchValue::constant(3)}})},
  };
  for (const auto& [name, patch] : passes) {
    SCOPED_TRACE(name);
    const WritePass pass{&every_row, {}, t, WriteKind::Update, false, patch, std::nullopt, {}};
    EXPECT_EQ(must(db.update(pass)).rows_written, expected.size());
    for (auto& [key, document] : expected) {
      for (const PatchEntry& entry : patch) document[entry.column] = must(entry.value.value_for(document));
    }
    for (const auto& [key, document] : expected) {
      const auto entity = must(db.entity_by_external_key(t, key));
      ASSERT_TRUE(entity);
      JsonValue read = entity->document;
      read.erase(std::string(catalog::KEY_COLUMN));
      EXPECT_EQ(read, document) << key;
      const auto stored = must(store::lift(db.store().get(catalog::row_key(t, entity->id.sequence))));
      ASSERT_TRUE(stored);
      const auto layout = must(db.layout(must(store::read_row_header(*stored))));
      JsonValue whole = document;
      whole[std::string(catalog::KEY_COLUMN)] = key;
      const auto encoded = store::encode_dense_row(*layout, whole);
      ASSERT_TRUE(encoded);
      EXPECT_EQ(*stored, encoded->bytes) << key;
    }
  }
}

// A row the pass splices is held to the record limit as a put is: the row
// that outgrows it is refused before it is written, the rows before it stay
// written, and nothing is poisoned.
TEST(WritePass, ASplicedRowAboveTheRecordLimitIsRefusedBeforeItIsWritten) {
  CatalogFixture fixture(kernel::ResourceLimits{1 << 24, 1 << 22, 1 << 30, 5000, 8, 1000});
  database::Database& db = fixture.db();
  const uint32_t t = must(db.create_collection("public", "t", {{{"s", Kind::Text}}}));
  must(db.put(t, "a", {{"s", std::string(100, 'a')}}));
  must(db.put(t, "b", {{"s", std::string(600, 'b')}}));
  must(db.commit());
  const auto doubled = computed(
      [](const JsonValue& row) -> Result<JsonValue> { return row.at("s").get<std::string>() + row.at("s").get<std::string>(); },
      std::vector<std::string>{"s"});
  const auto patch = patch_of({{"s", doubled}});
  const WritePass pass{&every_row, {}, t, WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(outcome(db.update(pass)),
            std::string("InvalidInput(\"encoded entity exceeds a configured record limit [1") + ALREADY_WRITTEN + "\")");
  EXPECT_FALSE(db.poisoned());
  EXPECT_EQ(rows_of(db, t)["a"], (JsonValue{{"s", std::string(200, 'a')}}));
  EXPECT_EQ(rows_of(db, t)["b"], (JsonValue{{"s", std::string(600, 'b')}}));
}

// So is one whose index moves: it is refused before its entry is moved,
// which would otherwise stay filed for a row never written.
TEST(WritePass, ARowAboveTheRecordLimitMovesNoIndexEntry) {
  CatalogFixture fixture(kernel::ResourceLimits{1 << 24, 1 << 22, 1 << 30, 5000, 8, 1000});
  database::Database& db = fixture.db();
  const uint32_t t = must(db.create_collection("public", "t", {{{"s", Kind::Text}, {"n", Kind::Int}}}));
  const uint64_t by_n = fixture.add_scalar_index(t, "by_n", "n", Kind::Int, true);
  must(db.put(t, "a", {{"s", std::string(100, 'a')}, {"n", 1}}));
  must(db.put(t, "b", {{"s", std::string(600, 'b')}, {"n", 2}}));
  must(db.commit());
  const auto grown = computed(
      [](const JsonValue& row) -> Result<JsonValue> { return row.at("s").get<std::string>() + row.at("s").get<std::string>(); },
      std::vector<std::string>{"s"});
  const auto plus_one = computed([](const JsonValue& row) -> Result<JsonValue> { return row.at("n").get<int64_t>() + 1; },
                                 std::vector<std::string>{"n"});
  const auto patch = patch_of({{"s", grown}, {"n", plus_one}});
  const WritePass pass{&every_row, {}, t, WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(outcome(db.update(pass)),
            std::string("InvalidInput(\"encoded entity exceeds a configured record limit [1") + ALREADY_WRITTEN + "\")");
  EXPECT_FALSE(db.poisoned());
  const auto descriptor = must(db.index_descriptor(by_n));
  const auto filed = [&](const char* key, int64_t n) {
    const JsonValue value = n;
    const auto entity = must(db.entity_by_external_key(t, key));
    return must(db.index_get(descriptor, index::scalar::scalar_posting_key(
                                             by_n, must(store::ScalarKey::encode_value(Kind::Int, &value)),
                                             entity->id.sequence)));
  };
  EXPECT_TRUE(filed("a", 2));
  EXPECT_FALSE(filed("a", 1));
  EXPECT_TRUE(filed("b", 2));
  EXPECT_FALSE(filed("b", 3));
  EXPECT_EQ(rows_of(db, t)["b"], (JsonValue{{"s", std::string(600, 'b')}, {"n", 2}}));
}

TEST(WritePass, APatchAdmitsEachColumnOnceUpToSixtyFour) {
  struct Case {
    std::string column;
    size_t already;  // columns c0.. in the patch before it
    std::string result;
  };
  const Case cases[] = {
      {"", 0, "InvalidInput(\"patched column must contain 1..1024 UTF-8 bytes\")"},
      {std::string(1025, 'x'), 0, "InvalidInput(\"patched column must contain 1..1024 UTF-8 bytes\")"},
      {std::string(1024, 'x'), 63, "ok"},
      {"_key", 0, "InvalidInput(\"`_key` is a managed/reserved field and is not patchable\")"},
      {"__zq_key", 0, "InvalidInput(\"`__zq_key` is a managed/reserved field and is not patchable\")"},
      {"_id", 0, "InvalidInput(\"`_id` is a managed/reserved field and is not patchable\")"},
      {"_collection", 0, "InvalidInput(\"`_collection` is a managed/reserved field and is not patchable\")"},
      {"_created_unix", 0, "InvalidInput(\"`_created_unix` is a managed/reserved field and is not patchable\")"},
      {"_updated_unix", 0, "InvalidInput(\"`_updated_unix` is a managed/reserved field and is not patchable\")"},
      {"_Key", 0, "ok"},
      {"c3", 5, "InvalidInput(\"`c3` is set twice by one patch\")"},
      {"c3", 64, "InvalidInput(\"`c3` is set twice by one patch\")"},
      {"c64", 64, "InvalidInput(\"a patch sets at most 64 columns\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column.substr(0, 20));
    std::vector<PatchEntry> patch;
    for (size_t i = 0; i < c.already; ++i) must(check_patch(patch, "c" + std::to_string(i), PatchValue::constant(1)));
    EXPECT_EQ(outcome(check_patch(patch, c.column, PatchValue::constant(2))), c.result);
    EXPECT_EQ(patch.size(), c.already + (c.result == "ok"));
  }
}

// Names edge type `t1` and graph context `c1`.
void name_type_and_context(database::Database& db) {
  must(db.begin_graph_write());
  auto header = must(db.graph_header());
  for (const auto kind : {GraphNameKind::EdgeType, GraphNameKind::Context}) {
    auto next = header;
    const bool type = kind == GraphNameKind::EdgeType;
    const uint64_t id = type ? next.next_edge_type++ : next.next_context++;
    ++(type ? next.edge_type_count : next.context_count);
    must(db.add_graph_name(kind, id, type ? "t1" : "c1", next));
    header = next;
  }
}

void link(database::Database& db, EntityId from, EntityId to, uint64_t context = 0) {
  static const auto PROPERTIES = must(index::graph::encode_edge_properties(JsonValue::object()));
  must(db.write_new_edge(EdgeKey{from, EdgeTypeId{1}, to, GraphContextId{context}}, PROPERTIES, false));
}

TEST(WritePass, DeleteRestrictsOnEdgesInAnyContextAndCascadesAtMost256) {
  PassFixture fixture(3);
  database::Database& db = fixture.db();
  name_type_and_context(db);
  const EntityId x{1, {fixture.other}};
  link(db, fixture.row(1), x, 0);
  link(db, x, fixture.row(1), 1);
  link(db, fixture.row(1), x, 1);
  must(db.commit());
  auto delete_rows = [&](const std::vector<EntityId>& rows, bool cascade) {
    const ScriptedPlanner planner(CandidateDriver{}, {{rows, true}});
    const WritePass pass{&planner, {}, fixture.collection, WriteKind::Delete, cascade, {}, std::nullopt,
                         QueryBudget{}};
    return db.update(pass);
  };
  const auto out_of = [&](const EntityId& e) {
    return testing::count_keys(db,
                               catalog::adjacency_prefix(catalog::tag::PRIMARY_EDGE, e, std::nullopt, std::nullopt));
  };

  // Row 2 goes first; row 1 is refused and stays, and so does the handle.
  EXPECT_EQ(outcome(delete_rows({fixture.row(2), fixture.row(1)}, false)),
            "InvalidInput(\"RESTRICT: row `r1001` cannot be deleted while graph edges reference it; 2 context(s) hold "
            "such edges: `(base graph)`, `c1`. Delete the edges, or ask for CASCADE. [1" +
                std::string(ALREADY_WRITTEN) + "\")");
  EXPECT_FALSE(db.poisoned());
  EXPECT_EQ(rows_of(db, fixture.collection).size(), 2u);
  EXPECT_EQ(must(delete_rows({fixture.row(1)}, true)).rows_written, 1u);
  EXPECT_EQ(out_of(fixture.row(1)) + out_of(x), 0u) << "the edges went with the row";
  EXPECT_EQ(must(delete_rows({fixture.row(3)}, false)).rows_written, 1u) << "a row without edges";
  must(db.rollback());

  // One direction with more contexts than the probe seeks.
  must(db.begin_graph_write());
  auto header = must(db.graph_header());
  for (uint64_t n = 0; n < 257; ++n) {
    auto next = header;
    const uint64_t id = next.next_context++;
    ++next.context_count;
    must(db.add_graph_name(GraphNameKind::Context, id, "k" + std::to_string(id), next));
    header = next;
    link(db, fixture.row(3), x, id);
  }
  const std::string refused = outcome(delete_rows({fixture.row(3)}, false));
  EXPECT_TRUE(refused.starts_with("InvalidInput(\"RESTRICT: row `r1003` cannot be deleted while graph edges reference "
                                  "it; 256 context(s) hold such edges: `k2`, `k3`,"))
      << refused;
  EXPECT_TRUE(refused.ends_with("`k257` (the probe stopped after 256 seeks per direction; there may be more). Delete "
                                "the edges, or ask for CASCADE.\")"))
      << refused;
  EXPECT_FALSE(db.poisoned());

  // 257 incident edges are more than one delete takes.
  EXPECT_EQ(outcome(delete_rows({fixture.row(3)}, true)),
            "InvalidInput(\"entity has more than 256 incident graph edges\")");
  EXPECT_TRUE(db.poisoned());
  EXPECT_EQ(outcome(delete_rows({fixture.row(2)}, true)), "Failed");
  must(db.rollback());
  EXPECT_EQ(rows_of(db, fixture.collection).size(), 3u);
}

TEST(WritePass, AFailureSaysWhatThePassAlreadyWroteUnlessItIsNotTheCallersInput) {
  PassFixture fixture(600);
  database::Database& db = fixture.db();
  const Error io_failure = Error::from_kernel(kernel::KernelError::os(EIO));
  struct Case {
    const char* name;
    Scripted third;
    std::string result;
  };
  const Case cases[] = {
      {"invalid input", {{EntityId{1, {fixture.other}}}},
       std::string("InvalidInput(\"write candidate belongs to another collection [512") + ALREADY_WRITTEN + "\")"},
      {"corrupt", {{}, false, Error::corrupt("entity identity")},
       std::string("Corrupt(\"entity identity [512") + ALREADY_WRITTEN + "\")"},
      {"kernel", {{}, false, io_failure}, io_failure.display()},
      {"not found", {{}, false, Error::not_found("graph endpoint")}, "NotFound(\"graph endpoint\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedPlanner planner(CandidateDriver{}, {{fixture.rows(1, 256)}, {fixture.rows(257, 512)}, c.third});
    const auto patch = patch_of({{"f", PatchValue::constant(1)}});
    const WritePass pass{&planner, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt,
                         QueryBudget{}};
    EXPECT_EQ(outcome(db.update(pass)), c.result);
    EXPECT_EQ(planner.log.resumed_after, (std::vector<std::optional<uint64_t>>{std::nullopt, 256, 512}));
    must(db.rollback());
  }

  // A page's budget failure is stated against the statement's limit: the
  // first page read 257 rows, the second had 43 left of 300.
  QueryBudget budget;
  budget.primary_reads = 300;
  const auto patch = patch_of({{"f", PatchValue::constant(1)}});
  const WritePass pass{&every_row, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt, budget};
  EXPECT_EQ(outcome(db.update(pass)), "BudgetExceeded { resource: PrimaryReads, limit: 300, attempted: 301 }");
  EXPECT_EQ(rows_of(db, fixture.collection)[key_of(256)], (JsonValue{{"n", 256}, {"f", 1}}));
}

// A collection that starts dropping in the middle of a page (here from the
// patch's own expression) takes no row after it: each candidate finds its
// collection live again, even one the pass would splice with no index.
TEST(WritePass, ARowAfterItsCollectionStartsDroppingIsRefused) {
  PassFixture fixture(20);
  database::Database& db = fixture.db();
  int evaluated = 0;
  const auto patch = patch_of({{"n", computed([&](const JsonValue& row) -> Result<JsonValue> {
                                  if (++evaluated == 5) {
                                    must(db.commit());
                                    must(db.begin_drop_collection(fixture.collection, catalog::DropMode::Restrict));
                                  }
                                  return row.at("n").get<int64_t>() + 1;
                                }, std::vector<std::string>{"n"})}});
  const WritePass pass{&every_row, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(outcome(db.update(pass)),
            std::string("InvalidInput(\"collection `c` is DROPPING (phase indexes, 0 entries removed): it holds no "
                        "readable state and accepts no writes; finish it with drop_collection_step [5") +
                ALREADY_WRITTEN + "\")");
  EXPECT_EQ(evaluated, 5);
}

// The buffers keep an integer member from row to row and overwrite it in
// place: each row must still see its value in the form a whole read gives
// it (unsigned from zero up, signed below), whatever the row before held.
TEST(WritePass, AnIntegerReadInItsColumnsKeepsTheFormOfAWholeRead) {
  PassFixture fixture(0);
  database::Database& db = fixture.db();
  const int64_t values[] = {5, -3, -4, 0, 6, 7, -1};
  for (size_t i = 0; i < std::size(values); ++i) {
    must(db.put(fixture.collection, key_of(static_cast<int>(i)), {{"f", values[i]}}));
  }
  must(db.commit());
  std::vector<std::pair<int64_t, bool>> seen;  // value, held unsigned
  const auto patch = patch_of({{"n", computed(
                                         [&](const JsonValue& row) -> Result<JsonValue> {
                                           const JsonValue& f = row.at("f");
                                           seen.emplace_back(f.get<int64_t>(), f.is_number_unsigned());
                                           return f;
                                         },
                                         std::vector<std::string>{"f"})}});
  const WritePass pass{&every_row, {}, fixture.collection, WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(must(db.update(pass)).rows_written, std::size(values));
  std::vector<std::pair<int64_t, bool>> expected;
  for (const int64_t v : values) expected.emplace_back(v, v >= 0);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace dravino::engine::writes
