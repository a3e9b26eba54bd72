// search() at compile time: the truncation notice, the statement's search
// record, and the refusals that leave both as they were.
#include "lang/compile/search_expand.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::lang::compile {
namespace {

namespace text = engine::index::text;
using engine::store::Kind;
using testing::must;

class SearchExpand : public ::testing::Test {
 protected:
  SearchExpand() {
    for (const char* body : {"cat", "catalog", "dog"}) must(table.insert({{"body", body}}));
    table.set_ready(index);
  }

  std::string expand(uint64_t id, std::string_view query) {
    SearchContext ctx{fixture.db(), notices, record};
    auto r = search_expand_terms(ctx, id, query);
    return r ? "ok" : r.error().display();
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}, {"title", Kind::Text}}};
  uint64_t index = table.add_index("body_text", "body");
  std::vector<std::string> notices;
  SearchRecord record;
};

TEST_F(SearchExpand, RecordsTheStatementsSearch) {
  EXPECT_EQ(expand(index, "cat"), "ok");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(record, SearchRecord(RecordedSearch{"cat", index}));
  EXPECT_EQ(expand(index, "dgo"), "ok");
  EXPECT_EQ(record, SearchRecord(SeveralSearches{}));
  EXPECT_EQ(expand(index, "cat"), "ok");
  EXPECT_EQ(record, SearchRecord(SeveralSearches{}));
  EXPECT_TRUE(notices.empty());
}

TEST_F(SearchExpand, NoticesAnExpansionStoppedAtItsBound) {
  const uint64_t titles = table.add_index("title_text", "title");
  table.set_ready(titles);
  auto writer = must(fixture.db().begin_store_write());
  for (int i = 0; i < 5000; ++i) {
    const auto key = text::term_statistics_key(titles, fmt::format("cat{:04}", i));
    must(engine::store::lift(writer->put(key, text::encode_term_statistics(1))));
  }
  EXPECT_EQ(expand(titles, "cat"), "ok");
  EXPECT_EQ(notices, std::vector<std::string>{
                         "search() stopped at its bound (4096 dictionary entries visited of 4096 allowed, 64 terms "
                         "kept of 64 allowed): the terms below are the best matches found up to that cap, not every "
                         "term within the edit bound"});
  EXPECT_EQ(record, SearchRecord(RecordedSearch{"cat", titles}));
}

TEST_F(SearchExpand, RefusalsLeaveTheStatementAsItWas) {
  const uint64_t building = table.add_index("title_text", "title");
  const uint64_t scalar = fixture.add_scalar_index(table.collection(), "title_index", "title", Kind::Text);
  const std::string words64 = fmt::format("{}", fmt::join(std::vector<std::string>(64, "cat"), " "));
  EXPECT_EQ(expand(building, "cat"), "engine: InvalidInput(\"index is not ready\")");
  EXPECT_EQ(expand(scalar, "cat"), "engine: Corrupt(\"text descriptor family/options\")");
  EXPECT_EQ(expand(999, "cat"), "engine: NotFound(\"index\")");
  EXPECT_EQ(expand(index, words64 + " cat"), "engine: InvalidInput(\"text phrase query exceeds 64 tokens\")");
  EXPECT_EQ(expand(index, std::string(70000, 'a')), "engine: InvalidInput(\"indexed text exceeds 64 KiB\")");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(record, SearchRecord{});
  EXPECT_EQ(expand(index, words64), "ok");
}

}  // namespace
}  // namespace dravino::lang::compile
