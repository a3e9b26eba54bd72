// compile_gql_body: one parsed GQL body (the body of GRAPH_TABLE, with its
// outer SELECT when there is one) compiled against the catalog into a
// GqlPlan. Stage by stage it plans the clauses and compiles the RETURN,
// joins stages by NEXT and UNION (branches checked to return the same
// columns), decides which path searches the node BFS answers, resolves the
// graph, and lowers the plan once when every edge type name resolved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "lang/gql/graph_table.h"
#include "lang/gql/plan.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// The most stages a body holds: stage numbers are u16 from 1.
inline constexpr size_t kMaxGqlStages = 65535;

// Whether a GRAPH_TABLE names the base graph: "base" in any ASCII case.
bool is_base_graph(std::string_view name);

// Appends its notices to `notices`, which keeps them when compilation fails.
LangResult<GqlPlan> compile_gql_body(const GraphTableSelect& select, engine::database::Database& db,
                                     std::vector<std::string>& notices);

}  // namespace dravino::lang::gql
