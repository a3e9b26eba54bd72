// GQL bodies compiled over a small fixed catalog (labels site and person,
// each with an index, edge type t1) and every plan that compiles run over
// its 20 nodes under small caps: each input ends in rows or a LangError,
// never a crash or an internal fault. The input follows
// `SELECT * FROM GRAPH_TABLE (base `: the parser fuzzer's corpus, read over
// the base graph where the edges are.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/json/json_value.h"
#include "lang/front/statement.h"
#include "lang/fuzz_checks.h"
#include "lang/gql/body_compile.h"
#include "lang/gql/page_run.h"
#include "lang/parse/parse_one.h"

using namespace dravino;
using namespace dravino::lang;

namespace {

// Unwraps a setup result or aborts. It moves a value out of the result, so it does not fit one
// that carries none.
template <typename T>
T plan_fuzz_must(engine::Result<T> r) {
  if (!r) std::abort();
  return std::move(*r);
}

// Adds an index, reads its descriptor back by id and rewrites it as Ready. The calls come while
// the collections are still empty, so there are no earlier rows that the index would lack.
void plan_fuzz_ready_index(engine::database::Database& db, uint32_t collection, const char* name, const char* field,
                           engine::store::Kind kind) {
  engine::database::IndexRequest request;
  request.collection = collection;
  request.name = name;
  request.field = field;
  request.kind = kind;
  auto descriptor = plan_fuzz_must(db.index_descriptor(plan_fuzz_must(db.add_index(request))));
  descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
  if (!db.write_index_descriptor(descriptor)) std::abort();
}

engine::database::Database& plan_fuzz_database() {
  static std::unique_ptr<engine::database::Database> db = [] {
    char dir[] = "/tmp/dravino-gql-plan-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    auto made = plan_fuzz_must(engine::database::open_database(dir, {}));
    // Opened before the collections, indexes, nodes and edges are made, and ended by the commit
    // after the last link.
    if (!made->begin_graph_write()) std::abort();
    using engine::store::Kind;
    const uint32_t site = plan_fuzz_must(made->create_collection(
        "public", "site", {.fields = {{"name", Kind::Text}, {"rating", Kind::Int}, {"city", Kind::Text}}}));
    const uint32_t person =
        plan_fuzz_must(made->create_collection("public", "person", {.fields = {{"name", Kind::Text}, {"age", Kind::Int}}}));
    plan_fuzz_ready_index(*made, site, "site_rating", "rating", Kind::Int);
    plan_fuzz_ready_index(*made, person, "person_age", "age", Kind::Int);
    std::vector<engine::store::EntityId> nodes;
    // Sites and persons alternate in nodes: s0 is at 0, p0 at 1, s1 at 2. Ratings and cities
    // repeat while ages do not: s7 gets rating 2 and city c1, p7 gets age 27.
    for (int i = 0; i < 10; ++i) {
      nodes.push_back(plan_fuzz_must(made->put(
          site, fmt::format("s{}", i),
          JsonValue::parse(fmt::format(R"({{"name":"s{}","rating":{},"city":"c{}"}})", i, i % 5, i % 3)))));
      nodes.push_back(plan_fuzz_must(made->put(
          person, fmt::format("p{}", i), JsonValue::parse(fmt::format(R"({{"name":"p{}","age":{}}})", i, 20 + i)))));
    }
    // Since 7 and 20 share no factor, the targets are all different and each node has one edge out
    // and one in. The step also flips odd and even, so every edge joins a site and a person. From
    // 0 the targets run 3, 4, 11 and back to 0, which gives cycles for path patterns to follow.
    for (size_t i = 0; i < nodes.size(); ++i) {
      plan_fuzz_must(made->link(nodes[i], "t1", nodes[(i * 7 + 3) % nodes.size()], JsonValue::object()));
    }
    if (!made->commit()) std::abort();
    std::filesystem::remove_all(dir);
    return made;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::database::Database& db = plan_fuzz_database();
  std::string text = "SELECT * FROM GRAPH_TABLE (base ";
  text.append(reinterpret_cast<const char*>(data), size);
  auto statement = parse::parse_one(text);
  if (!statement) {
    check_error(statement.error(), text);
    return 0;
  }
  const auto* graph_table = std::get_if<front::Statement::GraphTable>(&statement->node);
  if (!graph_table) return 0;
  std::vector<std::string> notices;
  auto plan = gql::compile_gql_body(*graph_table->select, db, notices);
  if (!plan) {
    fuzz_require(!plan.error().display().empty());
    return 0;
  }
  // These caps bound the work of a single input, so a pattern that goes round the cycles cannot
  // run on without end.
  engine::run::QueryBudget budget;
  budget.graph_edges = 10000;
  budget.queue_entries = 4096;
  budget.predecessor_arcs = 4096;
  budget.sort_bytes = 1 << 20;
  budget.list_bytes = 1 << 20;
  std::vector<value::ParamValue> params;
  // Parameters are integers whatever type the plan lists: three slots get 1, 2 and 3. A plan with
  // more than eight slots runs with a list that is too short.
  for (size_t i = 0; i < plan->parameter_types.size() && i < 8; ++i) {
    params.push_back(value::ParamValue::from_json(JsonValue(static_cast<int64_t>(i + 1))));
  }
  uint64_t rows = 0;
  auto ran = gql::run_gql_page(*plan, db, params, 7, budget, nullptr, [&](const gql::GqlPage& page) {
    rows += page.rows.size();
    // Each row must be as wide as the plan's column list; the empty result returned afterwards
    // reports success to the run.
    for (const auto& row : page.rows) fuzz_require(row.size() == plan->column_names.size());
    return LangResult<void>{};
  });
  if (!ran) fuzz_require(!ran.error().display().empty());
  return 0;
}
