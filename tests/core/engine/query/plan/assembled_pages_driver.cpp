// Driver of the independent check of assembled pages
// (assembled_pages_vs_postgres.py). Loads random documents (an indexed Int
// "v", an Int "a", a Text "b" and an undeclared "c", each sometimes null or
// missing) and prints every document ("doc", sequence, the document as
// JSON), then the pages of prepared queries ordered by v with a random row
// limit ("run", limit or "none", page size, then per page "page", done
// flag, rows "seq=JSON of the fields" with a missing field as absent).
#include <iostream>
#include <random>
#include <string>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace assembled_pages_driver {

namespace {

using namespace dravino;
using engine::store::Kind;
namespace plan = engine::query::plan;

JsonValue random_member(std::mt19937_64& rng, Kind kind) {
  const uint64_t pick = rng() % 10;
  if (pick == 0) return nullptr;
  if (kind == Kind::Int) return static_cast<int64_t>(rng() % 21) - 10;
  if (kind == Kind::Text) return std::string(rng() % 4, static_cast<char>('a' + rng() % 3));
  return JsonValue{{"k", static_cast<int64_t>(rng() % 5)}, {"l", JsonValue::array({1, "x"})}};
}

int run() {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "docs", {{"v", Kind::Int}, {"a", Kind::Int}, {"b", Kind::Text}});
  const uint64_t index = fixture.add_scalar_index(table.collection(), "docs_v", "v", Kind::Int);
  table.set_ready(index);
  std::mt19937_64 rng(4747);
  const std::pair<const char*, Kind> members[] = {{"v", Kind::Int}, {"a", Kind::Int}, {"b", Kind::Text}, {"c", Kind::Json}};
  for (int i = 0; i < 300; ++i) {
    JsonValue doc = JsonValue::object();
    for (const auto& [name, kind] : members) {
      if (rng() % 5 != 0) doc[name] = random_member(rng, kind);
    }
    const uint64_t sequence = dravino::testing::must(table.insert(doc));
    std::cout << "doc\t" << sequence << "\t" << doc.dump() << "\n";
  }
  dravino::testing::must(fixture.db().commit());

  for (int r = 0; r < 12; ++r) {
    const std::optional<uint64_t> limit = r % 4 == 3 ? std::nullopt : std::optional<uint64_t>(rng() % 40);
    const uint64_t page_size = 1 + rng() % 5;
    engine::query::TypedQuery query{table.collection(), {}, {engine::query::QueryOrder::Scalar{index, false}},
                                    std::vector<std::string>{"a", "b", "c"}, limit, {}};
    auto prepared = dravino::testing::must_query(plan::plan_query(fixture.db(), query));
    std::cout << "run\t" << (limit ? std::to_string(*limit) : "none") << "\t" << page_size;
    for (int guard = 0; guard < 1000; ++guard) {
      auto page = dravino::testing::must_query(plan::drive_query_page(page_size, prepared, engine::run::QueryBudget{}, nullptr));
      std::cout << "\tpage\t" << page.done;
      for (const auto& row : page.rows) {
        JsonValue fields = JsonValue::object();
        for (const auto& f : row.fields) {
          if (const auto* json = std::get_if<JsonValue>(&f.value)) {
            fields[f.name] = *json;
          } else if (std::holds_alternative<engine::store::NullField>(f.value)) {
            fields[f.name] = nullptr;
          }
        }
        std::cout << "\t" << row.entity.sequence << "=" << fields.dump();
      }
      if (page.done) break;
    }
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

int driver_main(int, char**) { return run(); }

}  // namespace assembled_pages_driver
