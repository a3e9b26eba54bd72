// The driver of path_search_vs_networkx.py: opens a database in argv[1]
// with the graph turned on and edge types t1..t3, then reads one command a
// line (tab-separated) and answers one line each, or "ERR" and the error:
//
//   put KEY                                 the new node's sequence
//   link K1 TYPE K2                         0 (the id-less edge of the key)
//   dup K1 TYPE K2                          the id of one more parallel edge
//   search SEL MODE DIR TYPE|- LO HI|- K    one "KEY:EDGES:COST" per row, in
//                                           row order; SEL 0..3, MODE 0..2
//   reach DIR TYPE|- LO HI K                the reached keys, in row order
//
// Each plan is Unit, a Let that puts the start in a slot, a bound Seed, then
// the PathSearch over (start) ()-[e]-(){LO,HI} (end) or the Reach. An
// edge's COST is 1 + (7 source + 13 destination + 3 id) mod 5 over its ends'
// sequences; COST sums the path's edges.
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/gql/operator_tree.h"
#include "support/catalog_fixture.h"

namespace path_search_driver {

namespace {

using namespace dravino::engine;
using namespace dravino::engine::query::gql;
using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

int64_t edge_cost(const EdgeRef& e) {
  return 1 + static_cast<int64_t>((7 * e.key.source.sequence + 13 * e.key.destination.sequence + 3 * e.id) % 5);
}

// Expression 0: the COST of the edge in slot 2; expression 1: the start.
class DriverEvaluator final : public GqlEvaluator {
 public:
  EntityId start;
  run::QueryResult<GqlValue> evaluate_value(uint32_t e, GqlRow row, EvalContext&) override {
    if (e == 0) return GqlValue::integer(edge_cost(row[2].as_edge()));
    return GqlValue::node(start);
  }
  run::QueryResult<Truth> evaluate_condition(uint32_t, GqlRow, EvalContext&) override { return Truth::True; }
  run::QueryResult<std::optional<query::TypedQuery>> eval_host_form(uint32_t, database::Database&, GqlRow,
                                                             EvalContext&) override {
    return std::nullopt;
  }
  run::QueryError overflow_error() override { return run::QueryError::database(Error::invalid_input("overflow")); }
};

constexpr uint16_t kWidth = 5;  // start, end, edge list, path, the let's start

SpecInput box(OperatorSpec::Body body) { return std::make_unique<OperatorSpec>(OperatorSpec{std::move(body)}); }

SpecInput seeded_start() {
  SeedSpec seed;
  seed.input = box(LetSpec{box(UnitSpec{kWidth}), {{4, 1}}});
  seed.kind = SeedKind::Bound;
  seed.operand = 4;
  seed.out_slot = 0;
  return box(std::move(seed));
}

std::optional<std::vector<EdgeTypeId>> types_of(const std::string& field) {
  if (field == "-") return std::nullopt;
  return std::vector<EdgeTypeId>{EdgeTypeId{std::stoull(field.substr(1))}};
}

PathAutomaton quantified(PathMode mode, EdgeDirection direction, std::optional<std::vector<EdgeTypeId>> types,
                         uint32_t lo, std::optional<uint32_t> hi) {
  auto position = [](std::optional<uint16_t> slot) { return AutomatonPosition{std::nullopt, std::nullopt, slot}; };
  AutomatonLink gap;
  gap.kind = AutomatonLink::Kind::NoEdge;
  AutomatonLink edge;
  edge.slot = 2;
  edge.direction = direction;
  edge.edge_types = std::move(types);
  PathAutomaton a;
  a.positions = {position(0), position(std::nullopt), position(std::nullopt), position(1)};
  a.links = {gap, edge, gap};
  a.repeats = {RepeatSpan{hi, lo, 1, 2}};
  a.group_slots = {GroupSlot{2, GqlType::of(GqlType::Tag::Edge)}};
  a.path_slot = 3;
  a.mode = mode;
  return a;
}

struct Names {
  std::map<std::string, EntityId> nodes;
  std::map<uint64_t, std::string> keys;
};

Result<std::string> run_plan(database::Database& db, DriverEvaluator& evaluator, const OperatorSpec& spec,
                             const Names& names, bool paths) {
  auto built = build_operator_tree(spec, {});
  if (!built) return std::unexpected(std::move(built.error()));
  run::QueryBudget budget;
  run::BudgetMeter meter(budget);
  GqlAccounting accounting(meter, budget, run::QueryWork{});
  GqlRunContext ctx{nullptr, db, evaluator, {}, accounting, 1, std::nullopt};
  std::string out;
  for (;;) {
    auto row = built->op->next_row(ctx);
    if (!row) return std::unexpected(std::move(row.error()).into_engine());
    if (!*row) return out;
    const BindingRow& r = **row;
    out += out.empty() ? "" : " ";
    out += names.keys.at(r[1].as_node().id.sequence);
    if (!paths) continue;
    int64_t cost = 0;
    const auto steps = collect_path_steps(r[3].as_path());
    for (const auto& [edge, forward] : steps.steps) cost += edge_cost(edge);
    out += ":" + std::to_string(steps.steps.size()) + ":" + std::to_string(cost);
  }
}

Result<std::string> apply(database::Database& db, uint32_t collection, Names& names, DriverEvaluator& evaluator,
                          const std::vector<std::string>& f) {
  const std::string& op = f.at(0);
  if (op == "put") {
    auto id = db.put(collection, f.at(1), dravino::JsonValue::object());
    if (!id) return std::unexpected(std::move(id.error()));
    names.nodes[f.at(1)] = *id;
    names.keys[id->sequence] = f.at(1);
    return std::to_string(id->sequence);
  }
  if (op == "link") {
    auto linked = db.link(names.nodes.at(f.at(1)), f.at(2), names.nodes.at(f.at(3)), dravino::JsonValue::object());
    if (!linked) return std::unexpected(std::move(linked.error()));
    return std::string("0");
  }
  if (op == "dup") {
    static const std::vector<uint8_t> none = *index::graph::encode_edge_properties(dravino::JsonValue::object());
    const EdgeKey key{names.nodes.at(f.at(1)), EdgeTypeId{std::stoull(f.at(2).substr(1))}, names.nodes.at(f.at(3)),
                      GraphContextId{0}};
    auto written = db.allocate_edge_id(key, none);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::to_string(written->second);
  }
  if (op == "search") {
    PathSearchSpec search;
    search.input = seeded_start();
    search.selector = static_cast<PathSelector>(std::stoul(f.at(1)));
    if (search.selector == PathSelector::AnyCheapest) search.cost = 0;
    std::optional<uint32_t> hi;
    if (f.at(6) != "-") hi = static_cast<uint32_t>(std::stoul(f.at(6)));
    search.automaton = quantified(static_cast<PathMode>(std::stoul(f.at(2))),
                                  static_cast<EdgeDirection>(std::stoul(f.at(3))), types_of(f.at(4)),
                                  static_cast<uint32_t>(std::stoul(f.at(5))), hi);
    evaluator.start = names.nodes.at(f.at(7));
    return run_plan(db, evaluator, OperatorSpec{std::move(search)}, names, true);
  }
  if (op == "reach") {
    ReachSpec reach;
    reach.input = seeded_start();
    reach.end_slot = 1;
    reach.direction = static_cast<EdgeDirection>(std::stoul(f.at(1)));
    reach.edge_types = types_of(f.at(2));
    reach.lo = static_cast<uint32_t>(std::stoul(f.at(3)));
    reach.hi = static_cast<uint32_t>(std::stoul(f.at(4)));
    evaluator.start = names.nodes.at(f.at(5));
    return run_plan(db, evaluator, OperatorSpec{std::move(reach)}, names, false);
  }
  return std::unexpected(Error::invalid_input("unknown driver command " + op));
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto db = database::open_database(argv[1], store::pagewal::StoreConfig{});
  if (!db) {
    std::cerr << "open: " << db.error().display() << "\n";
    return 3;
  }
  dravino::testing::add_graph_names(**db, 3, 0);
  auto collection = (*db)->create_collection("public", "n", {});
  if (!collection) return 4;
  Names names;
  DriverEvaluator evaluator;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto answer = apply(**db, *collection, names, evaluator, fields_of(line));
    std::cout << (answer ? *answer : "ERR\t" + answer.error().display()) << "\n" << std::flush;
  }
  return 0;
}

}  // namespace path_search_driver
