// Driver of the independent check of BM25 pages (bm25_pages_vs_python.py).
// Writes a seeded ASCII corpus into "docs" {body Text} under a text index:
// texts of a few Zipf-weighted words in mixed case between punctuation,
// with repeats, empty texts, nulls and missing fields. Prints each row
// ("doc", its sequence, its document as JSON), then the pages of Any, All
// and Phrase queries ("pages", mode, page size, the query text as JSON,
// "=", then
// per row "seq:bits" with the score's 16 hex digits, "|" between pages).
#include <fmt/format.h>

#include <bit>
#include <iostream>
#include <random>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/query_pages.h"
#include "support/text_table.h"

namespace bm25_pages_driver {

namespace {

using namespace dravino;
using engine::index::text::TextMatch;
using engine::query::QueryOrder;
using engine::query::TypedQuery;
using engine::store::Kind;

const char* const kBm25Words[] = {"a", "ab", "river", "stone", "b", "bridge", "x9", "mill", "lane", "old", "Q"};
const char* const kBm25Separators[] = {" ", " ", " ", "  ", ", ", ". ", "-", "'", "\n", "/", " (", ") "};

std::string bm25_word(std::mt19937_64& rng) {
  // Zipf-like: the early words far more often, so terms repeat in a text.
  const size_t n = std::size(kBm25Words);
  size_t i = 0;
  while (i + 1 < n && rng() % 3 != 0) ++i;
  std::string word = kBm25Words[rng() % 4 == 0 ? rng() % n : i];
  if (rng() % 8 == 0) {
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return word;
}

std::string bm25_text(std::mt19937_64& rng, size_t words) {
  std::string text;
  for (size_t i = 0; i < words; ++i) text += bm25_word(rng) + kBm25Separators[rng() % std::size(kBm25Separators)];
  return text;
}

int run() {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "docs", {{"body", Kind::Text}});
  const uint64_t index = table.add_index("body_text", "body");
  table.set_ready(index);
  std::mt19937_64 rng(4648);
  for (int i = 0; i < 400; ++i) {
    JsonValue document = JsonValue::object();
    const uint64_t shape = rng() % 40;
    if (shape == 0) document["body"] = nullptr;
    if (shape == 1) document["body"] = "?! --";
    if (shape > 2) document["body"] = bm25_text(rng, 1 + rng() % 20);
    const uint64_t sequence = dravino::testing::must(table.insert(document));
    std::cout << "doc " << sequence << " " << json::render_json(document) << "\n";
  }
  dravino::testing::must(fixture.db().commit());

  std::vector<std::pair<TextMatch, std::string>> queries = {{TextMatch::Phrase, "a a"}, {TextMatch::Phrase, "a, A a"},
                                                            {TextMatch::Any, "zebra"}, {TextMatch::All, "river zebra"}};
  for (int i = 0; i < 30; ++i) {
    const TextMatch mode = static_cast<TextMatch>(i % 3);
    queries.push_back({mode, bm25_text(rng, 1 + rng() % (mode == TextMatch::Phrase ? 3 : 4))});
  }
  for (const auto& [mode, text] : queries) {
    for (const uint64_t size : {3, 1000}) {
      TypedQuery q{table.collection(), {}, {QueryOrder::Bm25{index, text, mode}}, std::nullopt, std::nullopt, {}};
      auto prepared = dravino::testing::must_query(engine::query::plan::plan_query(fixture.db(), q));
      auto pages = dravino::testing::drive_valued_pages(prepared, size);
      if (!pages) {
        std::cerr << pages.error() << "\n";
        return 1;
      }
      std::string rows;
      for (const auto& page : *pages) {
        if (!rows.empty()) rows += " |";
        for (const auto& row : page.rows) {
          rows += fmt::format(" {}:{:016x}", row.sequence, std::bit_cast<uint64_t>(row.value.value_or(0)));
        }
      }
      const char* name = mode == TextMatch::Any ? "any" : mode == TextMatch::All ? "all" : "phrase";
      std::cout << fmt::format("pages {} {} {} ={}\n", name, size, json::render_json(JsonValue(text)), rows);
    }
  }
  return 0;
}

}  // namespace

int driver_main(int, char**) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace bm25_pages_driver
