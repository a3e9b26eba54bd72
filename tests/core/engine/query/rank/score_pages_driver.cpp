// Driver of the independent check of Score-ordered pages
// (score_pages_vs_postgres.py). Fills "scored" {r Real, s Real, n Int,
// b Bool}, each under a scalar index, with small numbers, zeros of both
// signs, nulls and missing fields; prints each row ("row", its sequence,
// its document as JSON), then the pages of every run ("pages", the
// expression's number, "asc" or "desc", page size, "=", then per row
// "seq:bits" with the score's 16 hex digits, "|" between pages).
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

namespace score_pages_driver {

namespace {

using namespace dravino;
using engine::query::QueryOrder;
using engine::query::ScoreNode;
using engine::query::TypedQuery;
using engine::store::Kind;

ScoreNode::Operand node(ScoreNode n) { return std::make_shared<const ScoreNode>(std::move(n)); }

JsonValue random_real(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0:
      return nullptr;
    case 1:
      return 0.0;
    case 2:
      return -0.0;
    case 3:
    case 4:
      return static_cast<double>(static_cast<int64_t>(rng() % 161) - 80) / 8;
    default:
      return static_cast<double>(static_cast<int64_t>(rng() % 200001) - 100000) / 1000;
  }
}

int run() {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "scored",
                                    {{"r", Kind::Real}, {"s", Kind::Real}, {"n", Kind::Int}, {"b", Kind::Bool}});
  std::map<std::string, uint64_t> leaf;
  for (const auto& [field, kind] : {std::pair{"r", Kind::Real}, {"s", Kind::Real}, {"n", Kind::Int}, {"b", Kind::Bool}}) {
    leaf[field] = fixture.add_scalar_index(table.collection(), std::string(field) + "_idx", field, kind);
    table.set_ready(leaf[field]);
  }
  std::mt19937_64 rng(4647);
  for (int i = 0; i < 300; ++i) {
    JsonValue document = JsonValue::object();
    if (rng() % 10 != 0) document["r"] = random_real(rng);
    if (rng() % 10 != 0) document["s"] = random_real(rng);
    if (rng() % 10 != 0) document["n"] = rng() % 8 == 0 ? JsonValue(nullptr) : JsonValue(static_cast<int64_t>(rng() % 11) - 5);
    if (rng() % 10 != 0) document["b"] = rng() % 5 == 0 ? JsonValue(nullptr) : JsonValue(rng() % 2 == 0);
    const uint64_t sequence = dravino::testing::must(table.insert(document));
    std::cout << "row " << sequence << " " << json::render_json(document) << "\n";
  }
  dravino::testing::must(fixture.db().commit());

  const auto scalar = [&](const char* field) { return node({ScoreNode::Scalar{leaf.at(field)}}); };
  const auto literal = [](double v) { return node({ScoreNode::Literal{v}}); };
  // The same expressions, in the same order, as the script's SQL.
  const ScoreNode expressions[] = {
      // (r + n) / s
      {ScoreNode::Div{node({ScoreNode::Add{scalar("r"), scalar("n")}}), scalar("s")}},
      // r * s - b * 2.5
      {ScoreNode::Sub{node({ScoreNode::Mul{scalar("r"), scalar("s")}}),
                      node({ScoreNode::Mul{scalar("b"), literal(2.5)}})}},
      // -(n / (r - s)) + 1
      {ScoreNode::Add{node({ScoreNode::Neg{node({ScoreNode::Div{scalar("n"), node({ScoreNode::Sub{scalar("r"), scalar("s")}})}})}}),
                      literal(1)}},
      // r
      {ScoreNode::Scalar{leaf.at("r")}},
  };
  for (size_t e = 0; e < std::size(expressions); ++e) {
    for (const bool descending : {false, true}) {
      for (const uint64_t size : {1, 7, 500}) {
        TypedQuery q{table.collection(), {}, {QueryOrder::Score{expressions[e], descending}}, std::nullopt,
                     std::nullopt, {}};
        auto prepared = dravino::testing::must_query(engine::query::plan::plan_query(fixture.db(), q));
        auto pages = dravino::testing::drive_valued_pages(prepared, size);
        if (!pages) {
          std::cerr << pages.error() << "\n";
          return 1;
        }
        std::string text;
        for (const auto& page : *pages) {
          if (!text.empty()) text += " |";
          for (const auto& row : page.rows) {
            if (!row.value) {
              std::cerr << "a Score row without its score\n";
              return 1;
            }
            text += fmt::format(" {}:{:016x}", row.sequence, std::bit_cast<uint64_t>(*row.value));
          }
        }
        std::cout << fmt::format("pages {} {} {} ={}\n", e, descending ? "desc" : "asc", size, text);
      }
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

}  // namespace score_pages_driver
