#include "lang/compile/semi_join.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/json/json_value.h"
#include "core/unicode/unicode.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/relations.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::store::EntityId;

// The rows read between two checks of the bound.
constexpr size_t kSemiJoinPageRows = 1024;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

template <typename T>
LangResult<T> engine_result(engine::Result<T> r) {
  if (!r) return std::unexpected(LangError::from_engine(std::move(r.error())));
  return std::move(*r);
}

// The edge type of that name, none when the name cannot be one: the graph
// was never written, or the name's length is outside what an edge type's
// can be. Any other failure of the lookup is a failure of the statement, so
// a damaged dictionary is not hidden behind a table's rows.
LangResult<std::optional<engine::catalog::EdgeTypeId>> edge_type_named(engine::database::Database& db,
                                                                      std::string_view name) {
  if (!db.has_feature(engine::catalog::FEATURE_GRAPH)) return std::nullopt;
  if (name.empty() || name.size() > engine::catalog::MAX_GRAPH_NAME_BYTES) return std::nullopt;
  return engine_result(db.edge_type_id(name));
}

LangResult<std::vector<EntityId>> edge_ends(CompileCtx& ctx, uint32_t outer, engine::catalog::EdgeTypeId edge_type,
                                            std::string_view table, std::string_view column) {
  const bool destination = ascii_iequals(column, "destination");
  if (!destination && !ascii_iequals(column, "source")) {
    return std::unexpected(LangError::unsupported(
        fmt::format("a semi-join on `{}.{}`: an edge type's columns are `source` and `destination`, which are the "
                    "two ends the edge keyspace is filed by",
                    table, column)));
  }
  if (LANG_TRY(engine_result(ctx.database.endpoint_sets_enabled()))) {
    ctx.notices.push_back(
        fmt::format("semi-join over `{}.{}`: endpoint set -- one posting per distinct entity in one range", table, column));
  } else {
    ctx.notices.push_back(fmt::format(
        "semi-join over `{}.{}`: edge walk -- this file carries no endpoint sets, so the walk seeks past each matched "
        "entity's edges (Database::backfill_endpoint_sets builds them once)",
        table, column));
  }
  return engine_result(
      ctx.database.endpoint_entities(outer, edge_type, destination ? 1 : 0, ctx.budget, ctx.interruption));
}

std::string_view json_kind_phrase(const JsonValue& value) {
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_array()) return "an array";
  return "an object";
}

// The table's rows in sequence order, each row's value of `column` looked
// up as an external key of the outer collection. The statement's budget
// bounds the read: one candidate and one primary read per row.
LangResult<std::vector<EntityId>> table_keys(CompileCtx& ctx, uint32_t outer, std::string_view table,
                                             std::string_view column) {
  auto& db = ctx.database;
  const uint32_t inner = LANG_TRY(resolve_collection(db, table));
  const bool key_column = column == "_key";
  if (!key_column) LANG_TRY_VOID(find_column(db, inner, column));
  const std::string member = key_column ? std::string("__zq_key") : std::string(column);
  const std::string shown = display_relation_name(table);

  engine::run::BudgetMeter meter(ctx.budget, ctx.interruption);
  auto charge = [&]() -> LangResult<void> {
    for (auto resource : {engine::store::BudgetResource::Candidates, engine::store::BudgetResource::PrimaryReads}) {
      if (auto r = meter.charge(resource, 1); !r) return std::unexpected(LangError::from_query(std::move(r.error())));
    }
    return {};
  };

  auto scan = LANG_TRY(engine_result(db.open_collection_scan(inner, std::nullopt)));
  std::vector<EntityId> ids;
  size_t page_rows = 0;
  while (true) {
    auto row = LANG_TRY(engine_result(scan.next()));
    if (row) {
      LANG_TRY_VOID(charge());
      auto found = row->document.find(member);
      if (found != row->document.end() && !found->is_null()) {
        if (!found->is_string()) {
          return std::unexpected(LangError::unsupported(fmt::format(
              "a semi-join over `{}` projects `{}`, which holds {}: an outer row is named by its external key, "
              "which is text, so there is no id this column could name",
              shown, column, json_kind_phrase(*found))));
        }
        auto entity =
            LANG_TRY(engine_result(db.external_key_lookup(outer, found->get_ref<const std::string&>(), false, false)));
        if (entity) ids.push_back(entity->id);
      }
    }
    if (++page_rows == kSemiJoinPageRows || !row) {
      page_rows = 0;
      if (ids.size() > kSemiJoinMaxIds) {
        return std::unexpected(LangError::engine(fmt::format(
            "a semi-join over `{}` named more than {} outer rows: the set is held in memory and is bounded, not "
            "spilled",
            shown, kSemiJoinMaxIds)));
      }
    }
    if (!row) break;
  }
  auto by_sequence = [](const EntityId& a, const EntityId& b) { return a.sequence < b.sequence; };
  std::ranges::sort(ids, by_sequence);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  return ids;
}

}  // namespace

LangResult<std::vector<EntityId>> compile_comparison(CompileCtx& ctx, uint32_t outer, std::string_view table,
                                                     std::string_view column) {
  ctx.add_fold_note(fmt::format(
      "a semi-join over `{}.{}` builds its membership set while the statement compiles (QL_CONTRACT §3)",
      display_relation_name(table), column));
  if (auto edge_type = LANG_TRY(edge_type_named(ctx.database, table))) {
    return edge_ends(ctx, outer, *edge_type, display_relation_name(table), column);
  }
  return table_keys(ctx, outer, table, column);
}

}  // namespace dravino::lang::compile
