// The driver of expand_vs_networkx.py: opens a database in the directory
// argv[1] with the graph turned on, edge types t1..t3 and graph context g1,
// reads one command a line (tab-separated fields) and answers one line
// each, or "ERR" and the error's display text: the graph commands of
// support/graph_commands.h, and
//
//   expand DIRECTION TYPES|- PAGE        every (near, edge, far) row of a
//                                        plan that scans both collections and
//                                        expands each node, as
//                                        NEAR>SOURCE>TYPE#ID>DESTINATION
//                                        items, in the order the run gave them
//
// DIRECTION is 0 (outgoing), 1 (incoming) or 2 (either); TYPES a comma list
// of type names; PAGE the page size of the run.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/page_run.h"
#include "support/catalog_fixture.h"
#include "support/graph_commands.h"

namespace expand_driver {

namespace {

using namespace dravino;
using engine::database::Database;
using lang::gql::GqlPlan;
using lang::gql::PlanItem;
using dravino::testing::GraphNames;

GqlPlan expand_plan(const GraphNames& names, const std::vector<std::string>& f) {
  GqlPlan plan;
  plan.leading_width = 3;
  plan.graph_context = engine::catalog::GraphContextId{0};
  lang::gql::SeedItem seed;
  seed.collections.emplace();
  for (const auto& [name, id] : names.collections) seed.collections->push_back(engine::store::CollectionId{id});
  plan.items.push_back(PlanItem{std::move(seed)});
  lang::gql::ExpandItem expand;
  expand.direction = static_cast<engine::query::gql::EdgeDirection>(std::stoul(f.at(1)));
  if (f.at(2) != "-") {
    expand.edge_types.emplace();
    std::istringstream types(f.at(2));
    for (std::string type; std::getline(types, type, ',');) expand.edge_types->push_back(type);
  }
  expand.near_slot = 0;
  expand.edge_slot = 1;
  expand.far_slot = 2;
  plan.items.push_back(PlanItem{std::move(expand)});
  lang::gql::ProjectItem project{{}, 3};
  for (uint16_t slot = 0; slot < 3; ++slot) {
    plan.expressions.push_back(lang::gql::bound_slot(slot));
    plan.expression_texts.emplace_back("slot");
    project.expressions.push_back(slot);
  }
  plan.items.push_back(PlanItem{std::move(project)});
  return plan;
}

engine::Result<std::string> apply(Database& db, GraphNames& names, const std::vector<std::string>& f) {
  if (auto shared = dravino::testing::apply_graph_command(db, names, f)) return std::move(*shared);
  if (f.at(0) != "expand") return std::unexpected(engine::Error::invalid_input("unknown driver command " + f.at(0)));
  const GqlPlan plan = expand_plan(names, f);
  std::string out;
  auto ran = lang::gql::run_gql_page(
      plan, db, {}, std::stoull(f.at(3)), engine::run::QueryBudget{}, nullptr,
      [&](const lang::gql::GqlPage& page) -> lang::LangResult<void> {
        for (const auto& row : page.rows) {
          const auto& edge = row[1].as_edge();
          out += (out.empty() ? "" : " ") + names.name(row[0].as_node().id) + ">" + names.name(edge.key.source) +
                 ">t" + std::to_string(edge.key.edge_type.value) + "#" + std::to_string(edge.id) + ">" +
                 names.name(edge.key.destination);
          if (row[2].as_node().id != (edge.key.source == row[0].as_node().id ? edge.key.destination
                                                                               : edge.key.source)) {
            return std::unexpected(lang::LangError::engine("the far node is not the edge's other end"));
          }
        }
        return {};
      });
  if (!ran) return std::unexpected(engine::Error::invalid_input(ran.error().display()));
  return out;
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = engine::database::open_database(argv[1], engine::store::pagewal::StoreConfig{});
  if (!opened) {
    std::cerr << "open: " << opened.error().display() << "\n";
    return 3;
  }
  std::unique_ptr<Database> db = std::move(*opened);
  dravino::testing::add_graph_names(*db, 3, 1);
  GraphNames names;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto answer = apply(*db, names, dravino::testing::command_fields(line));
    std::cout << (answer ? *answer : "ERR\t" + answer.error().display()) << "\n" << std::flush;
  }
  return 0;
}

}  // namespace expand_driver
