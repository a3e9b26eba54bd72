// Driver of the independent check of Scalar-ordered pages
// (scalar_pages_vs_postgres.py). Loads random Int, Real and Text rows, with
// nulls and missing fields and many ties, into collections with a scalar
// index each, and prints every row ("row", kind, sequence, the value as
// JSON or "missing"), then the pages of every run ("pages", kind, "asc" or
// "desc", page size, route, the sequences of each page, pages split by
// "|"): route "index" walks the ordering index, "rows" keys every row of
// the collection from its stored field and carries the surplus.
#include <iostream>
#include <random>
#include <string>

#include "core/engine/query/cursors/driver_opening.h"
#include "support/catalog_fixture.h"
#include "support/rank_pages.h"
#include "support/text_table.h"

namespace scalar_pages_driver {

namespace {

using namespace dravino;
using engine::query::cursors::PreparedDriver;
using engine::query::rank::RankedQuery;
using engine::query::rank::RankOrder;
using engine::query::rank::WalkRelation;
using engine::store::Kind;

JsonValue random_value(Kind kind, std::mt19937_64& rng) {
  if (kind == Kind::Int) return JsonValue(static_cast<int64_t>(rng() % 41) - 20);
  if (kind == Kind::Real) return JsonValue(static_cast<double>(static_cast<int64_t>(rng() % 81) - 40) / 4);
  static const char* const pieces[] = {"a", "A", "b", "z", "~", "\xc3\xa9", " "};
  std::string text;
  for (uint64_t n = rng() % 4; n > 0; --n) text += pieces[rng() % 7];
  return JsonValue(text);
}

int run() {
  dravino::testing::CatalogFixture fixture;
  std::mt19937_64 rng(20260);
  const std::pair<Kind, const char*> kinds[] = {{Kind::Int, "int"}, {Kind::Real, "real"}, {Kind::Text, "text"}};
  for (const auto& [kind, name] : kinds) {
    dravino::testing::TextTable table(fixture, name, {{"v", kind}});
    const uint64_t index = fixture.add_scalar_index(table.collection(), std::string(name) + "_v", "v", kind);
    for (int i = 0; i < 400; ++i) {
      JsonValue doc = JsonValue::object();
      const uint64_t pick = rng() % 100;
      std::string shown = "missing";
      if (pick < 15) {
        doc["v"] = nullptr;
        shown = "null";
      } else if (pick >= 30) {
        doc["v"] = random_value(kind, rng);
        shown = json::render_json(doc["v"]);
      }
      const uint64_t sequence = dravino::testing::must(table.insert(doc));
      std::cout << "row\t" << name << "\t" << sequence << "\t" << shown << "\n";
    }
    dravino::testing::must(fixture.db().commit());
    const auto descriptor = dravino::testing::must(fixture.db().index_descriptor(index));
    for (const bool descending : {false, true}) {
      for (const uint64_t size : {1, 7, 256}) {
        for (const bool by_index : {true, false}) {
          const PreparedDriver driver = by_index
                                            ? PreparedDriver{PreparedDriver::Scalar{std::nullopt, descriptor,
                                                                                    engine::query::ScalarKeyRange::Range{}}}
                                            : PreparedDriver{PreparedDriver::Entities{}};
          const RankOrder order{RankOrder::Scalar{descriptor, descending}};
          engine::query::rank::PageCursor cursor;
          RankedQuery q{fixture.db(), table.collection(), driver, {}, {}, order, false, !by_index, cursor};
          dravino::testing::RankPagePlan plan;
          if (by_index) {
            plan.walk = descending ? WalkRelation::InOrderTiesReversed : WalkRelation::InOrder;
            plan.flags = engine::query::cursors::execution_flag::KEEP_SCALAR_KEYS;
            plan.reverse_walk = descending;
          }
          dravino::testing::RankStubFilters filters(fixture.db(), [](uint64_t) { return true; });
          engine::run::BudgetMeter meter(engine::run::QueryBudget{});
          auto pages = dravino::testing::drive_rank_pages(q, meter, size, plan, filters, dravino::testing::listing_assembly());
          if (!pages) {
            std::cerr << name << ": " << pages.error() << "\n";
            return 1;
          }
          std::cout << "pages\t" << name << "\t" << (descending ? "desc" : "asc") << "\t" << size << "\t"
                    << (by_index ? "index" : "rows") << "\t";
          for (size_t p = 0; p < pages->size(); ++p) {
            if (p > 0) std::cout << "|";
            for (size_t i = 0; i < (*pages)[p].size(); ++i) std::cout << (i ? "," : "") << (*pages)[p][i];
          }
          std::cout << "\n";
        }
      }
    }
  }
  return 0;
}

}  // namespace

int driver_main(int, char**) { return run(); }

}  // namespace scalar_pages_driver
